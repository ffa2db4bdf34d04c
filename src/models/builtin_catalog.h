// The provider and model catalog compiled into the program.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk {

// Compact JSON: {"providers":[{"id","name","env","baseUrl","defaultModel","models":[...]}, ...]}.
extern const std::string_view BuiltinCatalog;

// The parsed catalog; a discarded value if it ever failed to parse. Parsed anew on each call:
// nothing keeps the document after loading.
nlohmann::ordered_json parseBuiltinCatalog();

// The provider object whose "id" equals the id, or null.
const nlohmann::ordered_json* findCatalogProvider(const nlohmann::ordered_json& catalog,
                                                  std::string_view providerId);

} // namespace vesk
