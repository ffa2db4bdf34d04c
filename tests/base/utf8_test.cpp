#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The edges of every lead byte's range: the first and last well-formed sequences, and the
// neighbours just outside them.
TEST(Utf8, SequenceLengthAtTheEdgesOfEachRange) {
    struct Case {
        std::string_view bytes;
        size_t length;
    };
    const Case cases[] = {
        {"A", 1},
        {"\x7F", 1},
        {"\x80", 0},     // a continuation byte cannot lead
        {"\xC1\xBF", 0}, // overlong two-byte form
        {"\xC2\x80", 2},
        {"\xDF\xBF", 2},
        {"\xC2", 0},         // cut off by the end of the text
        {"\xC2\x41", 0},     // not followed by a continuation byte
        {"\xE0\x9F\xBF", 0}, // overlong three-byte form
        {"\xE0\xA0\x80", 3},
        {"\xED\x9F\xBF", 3}, // last before the surrogates
        {"\xED\xA0\x80", 0}, // a surrogate
        {"\xEF\xBF\xBF", 3},
        {"\xF0\x8F\xBF\xBF", 0}, // overlong four-byte form
        {"\xF0\x90\x80\x80", 4},
        {"\xF4\x8F\xBF\xBF", 4}, // U+10FFFF
        {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\xF0\x9F\x98", 0}, // cut off
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8SequenceLength(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
    // Only the bytes from the position on count.
    EXPECT_EQ(utf8SequenceLength("ab\xC3\xA9", 2), 2u);
    EXPECT_EQ(utf8SequenceLength("\xC3\xA9x", 1), 0u);
}

TEST(Utf8, WholeTextsAndReplacement) {
    // A bad byte after the ASCII fast path's 16-byte steps, and one inside them.
    const std::string longAscii(40, 'a');
    EXPECT_TRUE(isValidUtf8(longAscii + "\xE2\x82\xAC" + longAscii));
    EXPECT_FALSE(isValidUtf8(longAscii + "\xE2\x82" + longAscii));
    EXPECT_FALSE(isValidUtf8(std::string(5, 'a') + "\xFF" + longAscii));
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_EQ(sanitizeUtf8("a\xFF\xC3\xA9\xE2\x82"),
              "a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(sanitizeUtf8(longAscii), longAscii);
}

// Bytes that form no sequence become "?" one by one, as request bodies are written; only a
// sequence cut off by the end of the text stands for one "?" whole.
TEST(Utf8, IllFormedBytesBecomeQuestionMarks) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a?b"},
        {"\xE4\xB8x", "??x"},    // a lead byte whose sequence breaks off early
        {"\xED\xA0\x80", "???"}, // a surrogate
        {"\xC0\xAF", "??"},      // an overlong form
        {"x\xE4\xB8", "x?"},     // cut off by the end
        {"x\xF0\x9F\x98", "x?"},
        {"\x80\x80", "??"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(replaceIllFormedUtf8(in), out) << testing::PrintToString(in);
}

} // namespace
} // namespace vesk
