// The two readers of a session's message lines must give the same record for every line: the
// quick reader, which steps over the line in place, and the full parser, which builds a JSON
// document. The loader's check of a line must also agree with the JSON library under the rules
// every reader shares (no NUL byte, nesting within the session-line limit), so a line is indexed
// exactly when the full parser could read it.
#include "agent/message_json.h"
#include "base/json/json_scan.h"
#include "session/message_line_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

[[noreturn]] void disagree(const char* what) {
    std::fprintf(stderr, "readers disagree: %s\n", what);
    __builtin_trap();
}

bool libraryAccepts(std::string_view line) {
    if (line.find('\0') != std::string_view::npos ||
        !vesk::jsonNestingWithin(line, vesk::kMaxMessageLineNesting))
        return false;
    return !nlohmann::ordered_json::parse(line, nullptr, false).is_discarded();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::optional<Message> full = parseMessageJson(line);
    if (auto quick = readMessageLineQuick(line); quick && *quick != full)
        disagree("quick reader on an unchecked line");
    if (readMessageLine(line) != full)
        disagree("reader with fallback on an unchecked line");

    const bool valid = isValidJson(line, kMaxMessageLineNesting);
    if (valid != libraryAccepts(line))
        disagree("validator against the JSON library");
    static constexpr std::array<std::string_view, 3> kKeys = {"type", "id", "parentId"};
    std::array<std::optional<std::string_view>, 3> values;
    const bool indexed = validJsonObjectMembers(line, kKeys, values, kMaxMessageLineNesting);
    if (indexed != (valid && isJsonObjectText(line.substr(skipJsonWhitespace(line, 0)))))
        disagree("loader's check against the validator");
    if (full && !indexed)
        disagree("a message on a line the loader would skip");
    if (indexed) {
        if (auto quick = readMessageLineQuick(line, true); quick && *quick != full)
            disagree("quick reader on a checked line");
        if (readMessageLine(line, true) != full)
            disagree("reader with fallback on a checked line");
    }
    return 0;
}
