#include "base/json/json_document.h"

#include <nlohmann/json.hpp>

#include "base/json/json_scan.h"
#include "base/json/json_text.h"

namespace vesk {

nlohmann::ordered_json parseJsonDocument(std::string_view text, size_t maxNesting) {
    // The parser takes a NUL byte for the end of its input and would read `{...} NUL garbage` as
    // the object alone; JSON holds no NUL outside a string's escapes, so the text is refused.
    if (text.find('\0') != std::string_view::npos || !jsonNestingWithin(text, maxNesting))
        return nlohmann::ordered_json::value_t::discarded;
    return nlohmann::ordered_json::parse(text, nullptr, false);
}

nlohmann::ordered_json parseIncomingJsonDocument(std::string_view text) {
    auto doc = parseJsonDocument(text);
    if (!doc.is_discarded())
        return doc;
    if (auto repaired = repairIncomingJson(text))
        return parseJsonDocument(*repaired);
    return doc;
}

} // namespace vesk
