// The edit tool works on text with LF breaks and no byte-order mark, and writes the file back in
// the style it found: the UTF-8 mark put back, and CR LF everywhere when the first break was CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// The UTF-8 byte-order mark; no other mark is recognised.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// "\r\n" when the byte before the text's first LF is CR, else "\n" (also without any LF).
std::string_view detectLineEnding(std::string_view text);

// CR LF and lone CR become LF; the result holds no CR.
std::string normalizeToLf(std::string_view text);
// The same, appended to `out`. A text without CR needs none of it: callers check
// hasCarriageReturn first and use the text as it is.
void appendNormalizedToLf(std::string& out, std::string_view text);
bool hasCarriageReturn(std::string_view text);

// A copy of an LF text with every LF written as the line-ending text ("\n" or "\r\n").
std::string restoreLineEndings(std::string_view lfText, std::string_view lineEnding);
// The same, appended to `out`, which grows once by exactly what the copy needs.
void appendRestoredLineEndings(std::string& out, std::string_view lfText,
                               std::string_view lineEnding);

// The number of LF bytes in the text.
size_t countLineFeeds(std::string_view text);

} // namespace vesk
