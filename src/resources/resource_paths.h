// How this module joins folder and file names: with "/", none added when the folder already ends
// with one, and an empty folder gives the bare name (so the root "/" and "AGENTS.md" give
// "/AGENTS.md").
#pragma once

#include <string>
#include <string_view>

namespace vesk {

std::string joinResourcePath(std::string_view folder, std::string_view name);

} // namespace vesk
