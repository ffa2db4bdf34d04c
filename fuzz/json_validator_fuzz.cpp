// The program's own JSON check and the in-place readers built on it, against the JSON library:
// isValidJson accepts exactly the texts the library parses, and on a valid text the nesting
// depth, the members picked out of an object, the elements of an array and the end of the value
// are those of the library's document.
//
// Where the two differ by design the reference is adjusted, not the check:
// - a NUL byte makes a text invalid wherever it stands, where the library takes it for the end of
//   its input ("[1]\0x" is one array to it);
// - arrays and objects nested deeper than the limit given are refused; the library has no limit.
#include "base/json/json_scan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using namespace vesk;

[[noreturn]] void disagree(const char* what) {
    std::fprintf(stderr, "JSON check and library disagree: %s\n", what);
    __builtin_trap();
}

Json reference(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return Json::value_t::discarded;
    return Json::parse(text, nullptr, false);
}

// The nesting depth of a valid text, read from the text itself: the library's document keeps one
// value of a repeated key, so in {"a":[[1]],"a":1} it would miss the deeper one. Containers
// count, empty ones too: "{}" is one level deep.
size_t depthOf(std::string_view text) {
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// A raw value the scanner handed out must be exactly the library's value.
void checkRaw(std::optional<std::string_view> raw, const Json& expected, const char* what) {
    if (!raw)
        disagree(what);
    if (Json::parse(*raw, nullptr, false) != expected)
        disagree(what);
    if (expected.is_string() != (jsonStringValue(raw) != std::nullopt))
        disagree("string value of a member");
    if (expected.is_string() && *jsonStringValue(raw) != expected.get_ref<const std::string&>())
        disagree("decoded string of a member");
}

void checkObject(std::string_view text, size_t first, size_t end, const Json& doc) {
    // Up to three of the object's own keys (the library keeps the last value of a repeated key,
    // at the place of the first), and one it does not have.
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) {
        if (keys.size() == 3)
            break;
        keys.push_back(key);
    }
    std::string absent = "absent";
    while (doc.contains(absent))
        absent += '_';
    keys.push_back(absent);

    std::vector<std::string_view> views(keys.begin(), keys.end());
    std::array<std::optional<std::string_view>, 4> picked;
    std::array<std::optional<std::string_view>, 4> scanned;
    auto slots = std::span(picked).first(views.size());
    if (!validJsonObjectMembers(text, views, slots))
        disagree("object members refused on a valid object");
    if (scanJsonMembers(text.substr(first), views, std::span(scanned).first(views.size())) !=
        end - first)
        disagree("end of the scanned object");
    for (size_t i = 0; i + 1 < views.size(); ++i) {
        const Json& expected = doc[keys[i]];
        checkRaw(picked[i], expected, "member picked out while checking");
        checkRaw(scanned[i], expected, "member scanned");
        checkRaw(findJsonMember(text.substr(first), views[i]), expected, "member found");
    }
    if (picked[views.size() - 1] || scanned[views.size() - 1])
        disagree("a member the object does not have");
}

void checkArray(std::string_view text, const Json& doc) {
    size_t index = 0;
    forEachJsonElement(text, [&](std::string_view element) {
        if (index >= doc.size() || Json::parse(element, nullptr, false) != doc[index])
            disagree("array element");
        ++index;
        return true;
    });
    if (index != doc.size())
        disagree("number of array elements");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const Json doc = reference(text);
    const bool valid = isValidJson(text);
    if (valid != !doc.is_discarded())
        disagree(valid ? "accepted a text the library refuses"
                       : "refused a text the library reads");

    std::array<std::optional<std::string_view>, 1> slot;
    const std::array<std::string_view, 1> typeKey = {"type"};
    if (!valid) {
        if (validJsonObjectMembers(text, typeKey, slot) || slot[0])
            disagree("object members of an invalid text");
        return 0;
    }

    const size_t depth = depthOf(text);
    if (!isValidJson(text, depth) || !jsonNestingWithin(text, depth))
        disagree("refused at its own depth");
    if (depth > 0 && (isValidJson(text, depth - 1) || jsonNestingWithin(text, depth - 1)))
        disagree("accepted below its depth");

    const size_t first = skipJsonWhitespace(text, 0);
    const size_t end = skipJsonValue(text, first);
    if (skipJsonWhitespace(text, end) != text.size())
        disagree("end of the value");
    if (Json::parse(text.substr(first, end - first), nullptr, false) != doc)
        disagree("the value stepped over");

    if (doc.is_object())
        checkObject(text, first, end, doc);
    else if (validJsonObjectMembers(text, typeKey, slot) || slot[0])
        disagree("object members of a text that is no object");
    if (doc.is_array())
        checkArray(text, doc);
    return 0;
}
