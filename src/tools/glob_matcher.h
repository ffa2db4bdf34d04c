// The one glob matcher: file names and relative paths for find and grep, tool names for the tool
// filters. Works on bytes; "/" is the only separator; "?", "*", "**", bracket sets; no escapes.
#pragma once

#include <string_view>

namespace vesk {

// True when the whole text matches the whole pattern.
//   ?        one byte other than "/"
//   [set]    one byte (ranges x-y, a leading "!" or "^" negates, "]" first closes: "[]" is
//            empty); may match "/"; an unclosed set makes the whole pattern match nothing
//   *        any run of bytes without "/"
//   ** at the end   anything
//   **/      the rest matches here or at any later byte (not only after a "/")
//   **x      the rest matches here or at any later position, "/" crossed freely
// Runs in time proportional to pattern length times text length, without recursion, whatever
// the pattern.
bool matchGlob(std::string_view pattern, std::string_view text);

} // namespace vesk
