// Text routines shared by the tool-call views: line splitting and trimming, expand hints and the
// head of a long output, paths shown with the home folder as "~" and linked as file URLs,
// placeholders for missing or mistyped arguments, limit, offset and duration texts, argument
// getters that never fail, and the compact JSON of the generic view's summary.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h" // tildeHomePath
#include "views/tool_view.h"

namespace vesk {

// A string argument: missing or null, present but not a string, or a string.
struct TextArg {
    enum Kind : uint8_t { absent, invalid, string };
    Kind kind = absent;
    std::string_view text;
};
// The member as a TextArg; absent for arguments that are not an object.
TextArg getTextArg(const JsonValue& args, std::string_view member);
// "file_path" when present and not null, else "path".
TextArg getPathArg(const JsonValue& args);
// An integer member, also from a float (truncated, saturated) or a decimal string ("1_000").
std::optional<int64_t> jsonGetInt(const JsonValue& args, std::string_view member);

// Cut at every line feed: n line feeds give n + 1 lines, so "" is one empty line and a final
// line feed leaves an empty last line (tools/output_limits.h has the reading without those).
std::vector<std::string_view> splitAllLines(std::string_view text);
// The first `count` lines of splitAllLines (fewer when the text has fewer).
std::vector<std::string_view> splitFirstLines(std::string_view text, uint64_t count);
// Removes trailing lines that are empty or only spaces.
void dropTrailingBlankLines(std::vector<std::string_view>& lines);
// Without line feeds and spaces at both ends.
std::string_view trimOutput(std::string_view text);
// Line feeds become spaces.
std::string flattenLines(std::string text);

// "... (" text ", " key " to expand)" as one wrapped line.
void renderExpandHint(ToolViewBuilder& b, std::string_view text);
// The first `limit` lines (all when expanded) in `style`, then a hint of how many more.
void renderHeadLines(ToolViewBuilder& b, const std::vector<std::string_view>& lines, size_t limit,
                     std::string_view style, std::string_view suffix);
// The same when `lines` are only the first of `total` lines.
void renderHeadLines(ToolViewBuilder& b, const std::vector<std::string_view>& lines, uint64_t total,
                     size_t limit, std::string_view style, std::string_view suffix);

std::string makeFileUrl(std::string_view path);
std::string wrapOsc8Link(std::string_view text, std::string_view url);
// The path argument in the path colour, linked when the terminal renders links; "..." when
// missing and no fallback is given, "[invalid arg]" when not a string.
StyledSegment renderPathSegment(ToolViewBuilder& b, TextArg arg,
                                std::optional<std::string_view> fallback);
// A folder argument, dim and unlinked; "." when missing.
StyledSegment renderDirSegment(ToolViewBuilder& b, TextArg arg);

std::string renderLimitSuffix(int64_t n);
std::string formatOffsetSuffix(int64_t n);
// "1.2s", "2m 5s", "1h 0m 7s".
std::string formatDuration(uint64_t ms);
std::string formatTookFooter(std::string_view duration);

} // namespace vesk
