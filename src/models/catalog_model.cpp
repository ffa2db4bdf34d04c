/*
 * Turns one JSON model entry into a Model through small member readers. Each reader falls back to
 * an absence or a default when a member is missing or mistyped, and never fails. The models.json
 * reader reuses the same readers under its own member names, so both sources treat bad values
 * alike.
 */
#include "models/catalog_model.h"

#include <cmath>

namespace vesk {

using nlohmann::ordered_json;

std::optional<std::string> jsonStringMember(const ordered_json& object, std::string_view name) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Example: 200000 gives 200000; -5 and the string "200000" give the fallback; 1.9 gives 1; NaN
// fails the >= 0 test below and also gives the fallback.
uint64_t jsonTokenCount(const ordered_json& object, std::string_view name, uint64_t fallback) {
    auto it = object.find(name);
    if (it == object.end())
        return fallback;
    // Unsigned is tested first because nlohmann keeps a parsed non-negative integer as unsigned,
    // and is_number_integer is true for signed and unsigned values alike.
    if (it->is_number_unsigned())
        return it->get<uint64_t>();
    // Negative and out-of-range counts would wrap into absurd limits; the default is the safe
    // reading of a value that cannot be a token count.
    if (it->is_number_integer()) {
        int64_t value = it->get<int64_t>();
        return value < 0 ? fallback : static_cast<uint64_t>(value);
    }
    if (it->is_number_float()) {
        double value = std::trunc(it->get<double>());
        // The upper bound keeps the cast below within uint64_t's range, and the negated test also
        // catches NaN, for which every comparison is false.
        if (!(value >= 0.0) || value >= 18446744073709551616.0)
            return fallback;
        return static_cast<uint64_t>(value);
    }
    return fallback;
}

std::optional<double> jsonPrice(const ordered_json& object, std::string_view name) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(name);
    // is_number covers integers and floats, so a price of 3 reads as 3.0, and 0 stays a present 0,
    // unlike a missing member.
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

ModelCost jsonCosts(const ordered_json& object, std::string_view input, std::string_view output,
                    std::string_view cacheRead, std::string_view cacheWrite) {
    return {jsonPrice(object, input), jsonPrice(object, output), jsonPrice(object, cacheRead),
            jsonPrice(object, cacheWrite)};
}

bool jsonIsTrue(const ordered_json& object, std::string_view name) {
    if (!object.is_object())
        return false;
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

ThinkingLevelMap jsonThinkingLevelMap(const ordered_json& map) {
    ThinkingLevelMap result;
    if (!map.is_object())
        return result;
    static constexpr std::string_view kWords[] = {"off", "low", "medium", "high", "xhigh", "max"};
    // Position i follows the word order off..max, which is the ThinkingLevel order the map is
    // indexed by, so each word lands in its level's slot.
    for (size_t i = 0; i < 6; ++i) {
        auto it = map.find(kWords[i]);
        if (it != map.end() && it->is_string())
            result[i] = it->get<std::string>();
    }
    return result;
}

bool parseCatalogModel(std::vector<Model>& models, const ordered_json& entry,
                       std::string_view providerId, std::string_view providerBaseUrl,
                       std::string_view apiKey) {
    if (!entry.is_object())
        return false;
    std::optional<std::string> id = jsonStringMember(entry, "id");
    if (!id)
        return false;
    // The entry's own string baseUrl wins over the provider's; an entry without one under a
    // provider with an empty one is skipped.
    std::string baseUrl = jsonStringMember(entry, "baseUrl").value_or(std::string(providerBaseUrl));
    if (baseUrl.empty())
        return false;

    Model model;
    model.provider = providerId;
    model.name = jsonStringMember(entry, "name").value_or(*id);
    // The name is read before the id is moved out, because the name may fall back to that id.
    model.id = std::move(*id);
    model.baseUrl = std::move(baseUrl);
    model.api = jsonStringMember(entry, "api").value_or("openai-completions");
    model.apiKey = apiKey;
    model.contextWindow = jsonTokenCount(entry, "ctx", 128000);
    model.maxTokens = jsonTokenCount(entry, "max", 16384);
    model.reasoning = jsonIsTrue(entry, "reasoning");
    model.thinkingLevel = model.reasoning ? ThinkingLevel::High : ThinkingLevel::Off;
    if (auto tf = jsonStringMember(entry, "tf"))
        model.thinkingFormat = thinkingFormatFromText(*tf);
    auto images = entry.find("images");
    // Images stay on unless the member is exactly the boolean false; a missing or non-boolean
    // member keeps them on.
    model.images = !(images != entry.end() && images->is_boolean() && !images->get<bool>());
    if (auto map = entry.find("map"); map != entry.end())
        model.thinkingLevelMap = jsonThinkingLevelMap(*map);
    model.cost = jsonCosts(entry, "ci", "co", "cr", "cw");
    models.push_back(std::move(model));
    return true;
}

} // namespace vesk
