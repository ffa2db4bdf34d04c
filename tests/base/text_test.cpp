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

// $EDITOR read as the shell would read it, with nothing expanded.
TEST(Text, ShellWords) {
    using W = std::vector<std::string>;
    struct Case {
        std::string_view line;
        std::optional<W> words;
    };
    const Case cases[] = {
        {"code --wait", W{"code", "--wait"}},
        {"  vim \t-n\n", W{"vim", "-n"}},
        {"", W{}},
        {" \t ", W{}},
        {"\"/opt/My Editor/ed\" -f", W{"/opt/My Editor/ed", "-f"}},
        {"'/opt/My Editor/ed'", W{"/opt/My Editor/ed"}},
        {"a\"b c\"'d e'f", W{"ab cd ef"}},
        {"my\\ editor \\'x", W{"my editor", "'x"}},
        {"emacs -nw '' \"\"", W{"emacs", "-nw", "", ""}},
        // Inside double quotes a backslash escapes only $ ` " \ and a line feed.
        {R"("a\"b\$c\\d\e")", W{R"(a"b$c\d\e)"}},
        {R"('a\b' 'it'\''s')", W{R"(a\b)", "it's"}},
        {"$EDITOR ~/x * `cmd`", W{"$EDITOR", "~/x", "*", "`cmd`"}},
        {"a \\\n b", W{"a", "b"}},
        {"\"x\\\ny\"", W{"xy"}},
        {"ed\\", W{"ed\\"}},
        {"\"open", std::nullopt},
        {"ed 'open", std::nullopt},
        {"ed \"a\\\"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitShellWords(c.line), c.words) << c.line;
}

} // namespace
} // namespace vesk
