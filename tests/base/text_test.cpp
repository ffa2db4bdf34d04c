#include "base/text.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Text, AsciiCaseOnly) {
    EXPECT_TRUE(equalsIgnoringAsciiCase("OpenAI", "openai"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("openai", "openai "));
    // Bytes above ASCII are compared as they are: "É" is not "é".
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xc3\x89", "\xc3\xa9"));
    EXPECT_TRUE(containsIgnoringAsciiCase("claude-Sonnet-4-5", "SONNET"));
    EXPECT_TRUE(containsIgnoringAsciiCase("abc", ""));
    EXPECT_TRUE(containsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(containsIgnoringAsciiCase("ab", "abc"));
    EXPECT_TRUE(containsIgnoringAsciiCase("xxab", "AB")); // at the very end
}

TEST(Text, Trim) {
    EXPECT_EQ(trimSpacesTabs(" \t key \t"), "key");
    EXPECT_EQ(trimSpacesTabs(" a b "), "a b");
    EXPECT_EQ(trimSpacesTabs(" \t "), "");
    EXPECT_EQ(trimSpacesTabs("\nkey\n"), "\nkey\n"); // line breaks are not in the set
    EXPECT_EQ(trimBytes("\r\nkey\r\n", " \t\r\n"), "key");
}

TEST(Text, Utf8PrefixNeverSplitsACharacter) {
    const std::string_view euro = "a\xe2\x82\xac"; // "a€": 1 + 3 bytes
    EXPECT_EQ(utf8Prefix(euro, 10), euro);
    EXPECT_EQ(utf8Prefix(euro, 4), euro);
    EXPECT_EQ(utf8Prefix(euro, 3), "a");
    EXPECT_EQ(utf8Prefix(euro, 2), "a");
    EXPECT_EQ(utf8Prefix(euro, 1), "a");
    EXPECT_EQ(utf8Prefix(euro, 0), "");
}

// The walk up from a folder ends at "/", whose parent is none.
TEST(Text, ParentFolder) {
    using P = std::optional<std::string>;
    EXPECT_EQ(parentFolder("/a/b"), P{"/a"});
    EXPECT_EQ(parentFolder("/a/b//"), P{"/a"});
    EXPECT_EQ(parentFolder("/a"), P{"/"});
    EXPECT_EQ(parentFolder("/"), P{});
    EXPECT_EQ(parentFolder("a/b"), P{"a"});
    EXPECT_EQ(parentFolder("a"), P{});
    EXPECT_EQ(parentFolder(""), P{});
}

} // namespace
} // namespace vesk
