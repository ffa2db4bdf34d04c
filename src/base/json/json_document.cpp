#include "base/json/json_document.h"

#include <nlohmann/json.hpp>

#include "base/json/json_scan.h"

namespace vesk {

nlohmann::ordered_json parseJsonDocument(std::string_view text) {
    if (!jsonNestingWithin(text, kMaxJsonNesting))
        return nlohmann::ordered_json::value_t::discarded;
    return nlohmann::ordered_json::parse(text, nullptr, false);
}

} // namespace vesk
