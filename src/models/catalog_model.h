// Reading one model entry (of the built-in catalog or of models.json) into a Model, and the member
// readers the models.json reader shares with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/model.h"

namespace vesk {

// A string member's text, or none when missing or of another type.
std::optional<std::string> jsonStringMember(const nlohmann::ordered_json& object,
                                            std::string_view name);

// Appends the Model of one catalog model entry (with the provider's id, base URL and resolved
// key) to the list. False when the entry was skipped: no string "id", or an empty effective base
// URL.
bool parseCatalogModel(std::vector<Model>& models, const nlohmann::ordered_json& entry,
                       std::string_view providerId, std::string_view providerBaseUrl,
                       std::string_view apiKey);

// Integer members are taken whole, numbers with a fraction cut toward zero; anything else gives
// the fallback.
uint64_t jsonTokenCount(const nlohmann::ordered_json& object, std::string_view name,
                        uint64_t fallback);
// A JSON integer or number as a float; anything else is absent.
std::optional<double> jsonPrice(const nlohmann::ordered_json& object, std::string_view name);
// The four prices from the members with these names (input, output, cache read, cache write).
ModelCost jsonCosts(const nlohmann::ordered_json& object, std::string_view input,
                    std::string_view output, std::string_view cacheRead,
                    std::string_view cacheWrite);
// Whether the member is the JSON value true (a string "true" is not).
bool jsonIsTrue(const nlohmann::ordered_json& object, std::string_view name);
// The six optional level words of a map object ("off" .. "max"); non-string members are absent.
ThinkingLevelMap jsonThinkingLevelMap(const nlohmann::ordered_json& map);

} // namespace vesk
