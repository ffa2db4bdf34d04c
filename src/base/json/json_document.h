// Parsing a whole JSON text that came from outside (a configuration file, a peer's reply) into a
// document. The library parses any depth without recursion, but copying, comparing and writing a
// document back recurse once per level, so a text nested a few ten thousand levels deep would end
// the program on its stack; such a text is read as invalid instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json/json_scan.h"

namespace vesk {

// The parsed document, or a discarded value when the text is no JSON, holds a NUL byte anywhere or
// nests arrays and objects deeper than `maxNesting` (refused before anything is built, so a
// hostile text costs one scan up to the point where it goes too deep).
nlohmann::ordered_json parseJsonDocument(std::string_view text,
                                         size_t maxNesting = kMaxJsonNesting);

// The same for a text a peer sent: when it is refused as it stands, it is read again repaired by
// repairIncomingJson, so one bad character costs that character and not the whole message.
nlohmann::ordered_json parseIncomingJsonDocument(std::string_view text);

// Where and why parseJsonDocument refuses a text, for a message that sends the user to the place:
// the line and the column (both from 1, the column in characters, a byte-order mark opening the
// text not counted) of the first character that cannot be read, and the reason in a few words.
struct JsonSyntaxError {
    size_t line = 1;
    size_t column = 1;
    std::string reason;
};
// For a text parseJsonDocument refused; the text is parsed again to find the place.
JsonSyntaxError locateJsonSyntaxError(std::string_view text);

} // namespace vesk
