/*
 * Checks matchGlob three ways: fixed cases, agreement with a recursive reference on 20,000 random
 * short pairs, and patterns that would make a backtracking search run far too long. In both the
 * reference and the cases, '?' and a single '*' never cross '/', a run of two or more stars may,
 * and bracket sets may take '/'.
 */
#include "tools/glob_matcher.h"

#include <gtest/gtest.h>

#include <random>

namespace vesk {
namespace {

// The backtracking definition, step by step, as a reference for small inputs.
bool reference(std::string_view p, size_t pi, std::string_view t, size_t ti) {
    // Walks the pattern and recurses only at stars; plain bytes, '?' and sets each consume one
    // text byte.
    while (true) {
        if (pi == p.size())
            return ti == t.size();
        char c = p[pi];
        if (c == '?') {
            if (ti == t.size() || t[ti] == '/')
                return false;
            ++pi, ++ti;
        } else if (c == '[') {
            // A '[' as the pattern's last byte matches nothing, not even a literal '['.
            if (pi + 1 == p.size())
                return false;
            size_t i = pi + 1;
            bool neg = false;
            if (p[i] == '^' || p[i] == '!')
                neg = true, ++i;
            if (ti == t.size())
                return false;
            auto b = static_cast<unsigned char>(t[ti]);
            bool found = false, closed = false;
            while (i < p.size()) {
                if (p[i] == ']') {
                    closed = true;
                    break;
                }
                // A range needs a byte after '-' that is not ']', so in "[a-]" and "[-a]" the '-'
                // is a member.
                if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
                    auto lo = static_cast<unsigned char>(p[i]),
                         hi = static_cast<unsigned char>(p[i + 2]);
                    found |= lo <= b && b <= hi;
                    i += 3;
                } else {
                    found |= static_cast<unsigned char>(p[i]) == b;
                    i += 1;
                }
            }
            // An unclosed set fails. found == neg covers both kinds: a plain set needs a hit and a
            // negated set needs a miss. So "[]" matches nothing and "[!]" matches any byte, '/'
            // included.
            if (!closed || found == neg)
                return false;
            pi = i + 1, ++ti;
        } else if (c == '*') {
            size_t run = 0;
            while (pi < p.size() && p[pi] == '*')
                ++run, ++pi;
            // A single star tries each end point within the current segment, shortest first, and
            // gives up at '/' or the text's end.
            if (run == 1) {
                for (;;) {
                    if (reference(p, pi, t, ti))
                        return true;
                    if (ti == t.size() || t[ti] == '/')
                        return false;
                    ++ti;
                }
            }
            if (pi == p.size())
                return true;
            if (p[pi] == '/') {
                ++pi;
                if (reference(p, pi, t, ti))
                    return true;
                if (ti == t.size())
                    return false;
                for (size_t k = ti; k < t.size(); ++k)
                    if (reference(p, pi, t, k))
                        return true;
                return false;
            }
            // Stars followed by anything else may swallow any bytes, slashes included, up to the
            // whole rest of the text.
            for (size_t k = ti; k <= t.size(); ++k)
                if (reference(p, pi, t, k))
                    return true;
            return false;
        } else {
            if (ti == t.size() || t[ti] != c)
                return false;
            ++pi, ++ti;
        }
    }
}

struct Case {
    const char* pattern;
    const char* text;
    bool match;
};

TEST(MatchGlob, Cases) {
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "abc", true},
        {"*", "a.b", true},
        {"*", "a/b", false},
        {"**", "", true},
        {"**", "a/b/c", true},
        {"*.ts", "a.ts", true},
        {"*.ts", ".ts", true},
        {"*.ts", "src/a.ts", false},
        {"**/*.json", "x.json", true},
        {"**/*.json", "a/b/x.json", true},
        {"src/**/*.ts", "src/a.ts", true},
        {"src/**/*.ts", "src/a/b/c.ts", true},
        {"src/**/*.ts", "lib/a.ts", false},
        {"**/foo.ts", "foo.ts", true},
        {"**/foo.ts", "a/b/foo.ts", true},
        {"**/foo.ts", "afoo.ts", true},
        {"a/**/", "a/", true},
        {"a/**/", "a/b", false},
        {"a/**/", "a/b/", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"a?c", "ac", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[^a-c]x", "/x", true},
        {"[!a-c]x", "ax", false},
        {"[-a]", "-", true},
        {"[-a]", "a", true},
        {"[a-]", "-", true},
        {"[a-]", "a", true},
        {"[z-a]", "m", false},
        {"[]", "]", false},
        {"[]", "", false},
        {"[!]", "/", true},
        {"[!]", "x", true},
        {"a[", "a[", false},
        {"a[bc", "ab", false},
        {"a[bc", "a[bc", false},
        {"[!", "!", false},
        {"A*", "abc", false},
        {"a\\b", "a\\b", true},
        {"a\\b", "a/b", false},
        {"**x", "a/b/x", true},
        {"a**", "a/b", true},
        {"mcp__*", "mcp__srv__tool", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchGlob(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(MatchGlob, AgreesWithBacktrackingDefinition) {
    // The fixed seed makes a failing pair reproducible. Lengths of 0 to 8 keep the exponential
    // reference cheap, and the small alphabets hit the special bytes often.
    std::mt19937 rng(12345);
    const std::string patternAlphabet = "ab/*?[]!-^";
    const std::string textAlphabet = "ab/-]";
    for (int round = 0; round < 20000; ++round) {
        std::string p, t;
        size_t pl = rng() % 9, tl = rng() % 9;
        for (size_t i = 0; i < pl; ++i)
            p += patternAlphabet[rng() % patternAlphabet.size()];
        for (size_t i = 0; i < tl; ++i)
            t += textAlphabet[rng() % textAlphabet.size()];
        ASSERT_EQ(matchGlob(p, t), reference(p, 0, t, 0)) << "'" << p << "' vs '" << t << "'";
    }
}

TEST(MatchGlob, PathologicalPatternsFinishAtOnce) {
    std::string longName(20000, 'a');
    // On 20,000 bytes a backtracking search over these stars explodes; matchGlob must still return
    // promptly.
    EXPECT_FALSE(matchGlob("*a*a*a*a*a*a*a*a*a*b", longName));
    EXPECT_FALSE(matchGlob("**a**a**a**a**a**a**a**b", longName));
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "**/";
    deep += "x";
    EXPECT_TRUE(matchGlob(deep, "a/b/c/x"));
    EXPECT_FALSE(matchGlob(deep, std::string(2000, 'a')));
}

} // namespace
} // namespace vesk
