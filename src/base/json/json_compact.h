// Writes a parsed JSON value back as compact text (no spaces, no line breaks) with the program's
// own string escaper, so configuration files it rewrites keep a known, stable form.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

void writeCompactJson(std::string& out, const nlohmann::ordered_json& value);
std::string writeCompactJson(const nlohmann::ordered_json& value);

} // namespace vesk
