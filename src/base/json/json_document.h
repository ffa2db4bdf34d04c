// Parsing a whole JSON text that came from outside (a configuration file, a peer's reply) into a
// document. The library parses any depth without recursion, but copying, comparing and writing a
// document back recurse once per level, so a text nested a few ten thousand levels deep would end
// the program on its stack; such a text is read as invalid instead.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

// The parsed document, or a discarded value when the text is no JSON or nests arrays and objects
// deeper than kMaxJsonNesting.
nlohmann::ordered_json parseJsonDocument(std::string_view text);

} // namespace vesk
