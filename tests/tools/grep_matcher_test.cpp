/*
 * Tests the grep matcher against a small dialect: '.', bracket sets, backslash escapes, '*', '+'
 * and '?' after one element, and '^' or '$' only at the pattern's ends. A recursive reference
 * (elementWidth, elementTakes, matchHere, reference) defines the dialect. Fixed cases check both
 * the reference and lineMatches, and random cases check GrepMatcher against the reference in
 * several forms. Further tests cover long lines, abort polling and the prefilter that finds where
 * a match may start.
 */
#include "tools/grep_matcher.h"

#include <gtest/gtest.h>

#include <random>

namespace vesk {
namespace {

// The dialect's definition as a greedy backtracking search, for small inputs: the matcher must
// give the same answer on every pattern and line.
size_t elementWidth(std::string_view p) {
    // Gives the bytes taken by the element at the pattern's start. An escape takes two bytes, and
    // a set runs through the first ']' after its '['. So "[]" is a two-byte empty set, and an
    // unclosed set runs to the pattern's end ("[abc*" holds its '*').
    if (p[0] == '\\')
        return 2;
    if (p[0] == '[') {
        size_t close = p.find(']', 1);
        return close == std::string_view::npos ? p.size() : close + 1;
    }
    return 1;
}

bool elementTakes(std::string_view e, unsigned char c) {
    // An escape takes exactly its second byte; a lone backslash takes nothing.
    if (e[0] == '\\')
        return e.size() == 2 && static_cast<unsigned char>(e[1]) == c;
    if (e[0] == '.')
        return true;
    if (e[0] != '[')
        return static_cast<unsigned char>(e[0]) == c;
    // The brackets and a leading '!' or '^' are stripped, so "[^]" leaves an empty negated set
    // that is true for every byte.
    std::string_view m = e.substr(1);
    if (!m.empty() && m.back() == ']')
        m.remove_suffix(1);
    bool negate = !m.empty() && (m[0] == '!' || m[0] == '^');
    if (negate)
        m.remove_prefix(1);
    bool found = false;
    for (size_t j = 0; j < m.size();) {
        // A range needs a byte after '-'. In "[a-c-e]" the members are a-c, then '-' and 'e'
        // alone, so '-' and 'e' match and 'd' does not. A reversed range such as z-a takes
        // nothing.
        if (j + 2 < m.size() && m[j + 1] == '-') {
            found |=
                static_cast<unsigned char>(m[j]) <= c && c <= static_cast<unsigned char>(m[j + 2]);
            j += 3;
        } else {
            found |= static_cast<unsigned char>(m[j]) == c;
            j += 1;
        }
    }
    return found != negate;
}

bool matchHere(std::string_view p, std::string_view t, bool endAnchored) {
    if (p.empty())
        return !endAnchored || t.empty();
    // Clamping keeps a trailing backslash to one byte, which is marked lone below.
    size_t w = std::min(elementWidth(p), p.size());
    std::string_view e = p.substr(0, w);
    bool lone = e == "\\";
    char rep = w < p.size() ? p[w] : 0;
    // Without a repeater the element must take exactly one byte. A '*' that starts the pattern
    // therefore is a literal, so "*a" rejects "xa", and in "a**" the second star is a literal.
    if (rep != '*' && rep != '+' && rep != '?') {
        if (t.empty() || lone || !elementTakes(e, static_cast<unsigned char>(t[0])))
            return false;
        return matchHere(p.substr(w), t.substr(1), endAnchored);
    }
    // '?' has the same floor as '*' and no ceiling, so "colou?r" matches "colouur".
    size_t min = rep == '+' ? 1 : 0;
    size_t k = 0;
    while (!lone && k < t.size() && elementTakes(e, static_cast<unsigned char>(t[k])))
        ++k;
    if (k < min)
        return false;
    // Greedy: the longest run is tried first, then shorter ones down to the floor, with j going
    // from k to min.
    for (size_t j = k + 1; j-- > min;)
        if (matchHere(p.substr(w + 1), t.substr(j), endAnchored))
            return true;
    return false;
}

bool reference(std::string_view p, std::string_view line, bool literal) {
    if (literal)
        return line.find(p) != std::string_view::npos;
    if (p.empty())
        return true;
    // Only a leading '^' anchors; any later '^' is a literal byte, so "^^a" matches "^a".
    if (p[0] == '^') {
        std::string_view r = p.substr(1);
        bool end = !r.empty() && r.back() == '$';
        if (end)
            r.remove_suffix(1);
        return matchHere(r, line, end);
    }
    // A trailing '$' is removed before elements are read, so in a\$ it anchors and leaves a lone
    // backslash, which matches nothing.
    bool end = p.back() == '$';
    if (end)
        p.remove_suffix(1);
    // Unanchored patterns are tried at every start, including the empty tail, so "$" matches any
    // line.
    for (size_t s = 0; s <= line.size(); ++s)
        if (matchHere(p, line.substr(s), end))
            return true;
    return false;
}

struct Case {
    std::string pattern;
    std::string line;
    bool matches;
};

// Each case runs through both lineMatches and the reference, so a wrong reference fails here
// before the random test relies on it.
TEST(GrepMatcher, DialectCases) {
    const std::vector<Case> cases = {
        {"colou?r", "colour", true},
        {"colou?r", "color", true},
        {"colou?r", "colouur", true}, // "?" repeats like "*"
        {"a+", "bbb", false},
        {"a+", "baab", true},
        {"a*", "", true},
        {"a*", "xyz", true},
        {"^$", "", true},
        {"^$", "x", false},
        {"^", "anything", true},
        {"$", "anything", true},
        {"x[]*y", "xy", true},
        {"[]", "anything", false},
        {"[^]", "a", true},
        {"[^]", "", false},
        {"[a-c-e]", "-", true},
        {"[a-c-e]", "e", true},
        {"[a-c-e]", "d", false},
        {"[z-a]", "z", false},
        {"[!a]", "a", false},
        {"[!a]", "ab", true},
        {"\\.", "a.b", true},
        {"\\.", "ab", false},
        {"a\\", "a\\", false}, // a lone backslash matches nothing
        {"a\\$", "a\\", false},
        {"*a", "x*a", true},
        {"*a", "xa", false},
        {"a**", "*", true},
        {"a**", "aaa", false},
        {"[abc", "xxbxx", true},
        {"[abc", "xyz", false},
        {"[abc*", "*", true}, // the unclosed set takes the repeater too
        {"[", "[", false},
        {"[^", "q", true},
        {"^ab$", "ab", true},
        {"^ab$", "abc", false},
        {"ab$", "xxab", true},
        {"ab$", "abx", false},
        {"^^a", "^a", true},
        {"a^b", "a^b", true},
        {"a$b", "a$b", true},
        {"é.", "é", false},
        {"é.", "éa", true},
        {"[0-9]+px", "width: 12px", true},
        {"[0-9]+px", "width: px", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lineMatches(c.pattern, c.line, false), c.matches)
            << "pattern " << c.pattern << " line " << c.line;
        EXPECT_EQ(reference(c.pattern, c.line, false), c.matches)
            << "reference: pattern " << c.pattern << " line " << c.line;
    }
}

// With literal set, every byte is plain, so "^x" must occur as written.
TEST(GrepMatcher, LiteralIsAPlainSubstring) {
    EXPECT_TRUE(lineMatches("a.b", "xa.by", true));
    EXPECT_FALSE(lineMatches("a.b", "axb", true));
    EXPECT_TRUE(lineMatches("^x", "a^x", true));
    EXPECT_FALSE(lineMatches("^x", "x", true));
    EXPECT_TRUE(lineMatches("", "", true));
}

TEST(GrepMatcher, IgnoreCaseLowersPatternAndLineOnlyForAscii) {
    // The pattern is folded too, so [A-Z] acts as [a-z]: it takes letters of either case but no
    // digits.
    GrepMatcher upperSet("[A-Z]+", false, true);
    EXPECT_TRUE(upperSet.matches("lower"));
    EXPECT_TRUE(upperSet.matches("UPPER"));
    EXPECT_FALSE(upperSet.matches("123"));
    GrepMatcher word("hello", false, true);
    EXPECT_TRUE(word.matches("say HeLLo"));
    GrepMatcher literal("HeLLo.", true, true);
    EXPECT_TRUE(literal.matches("x hello. y"));
    EXPECT_FALSE(literal.matches("x hellox y"));
    // "@" and "`" differ only in the bit that folds letters; they must stay apart.
    EXPECT_FALSE(GrepMatcher("a`b", true, true).matches("a@b"));
    EXPECT_FALSE(GrepMatcher("a`b", false, true).matches("A@B"));
    // Only A-Z fold: the two bytes of É and é stay distinct.
    EXPECT_FALSE(GrepMatcher("é", false, true).matches("É"));
}

// Random patterns over the dialect's special bytes and random lines: same answer as the
// definition, in plain, case-folded, literal and long (multi-word machine) form.
TEST(GrepMatcher, AgreesWithTheBacktrackingDefinition) {
    // The fixed seed makes failures reproducible. Lines alternate between at most 10 and at most
    // 45 bytes, and every fifth round is literal.
    std::mt19937 rng(7);
    const std::string patternBytes = "ab.*+?[]^$\\-!c";
    const std::string lineBytes = "abc*[]^$-!.\\A";
    auto randomText = [&](const std::string& alphabet, size_t maxLen) {
        std::string s(rng() % (maxLen + 1), ' ');
        for (char& c : s)
            c = alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 6000; ++i) {
        std::string p = randomText(patternBytes, 8);
        std::string line = randomText(lineBytes, i % 2 ? 10 : 45); // past one 16-byte block
        bool literal = i % 5 == 0;
        bool expected = reference(p, line, literal);
        ASSERT_EQ(GrepMatcher(p, literal, false).matches(line), expected)
            << "pattern [" << p << "] line [" << line << "] literal " << literal;
        // With the fourth argument false (allowTable below), the other matching path runs and must
        // give the same answers.
        ASSERT_EQ(GrepMatcher(p, literal, false, false).matches(line), expected)
            << "step by step: pattern [" << p << "] line [" << line << "]";

        // The case-folded matcher is checked against the reference run on lowered copies of both
        // pattern and line.
        std::string lp = p, ll = line;
        for (auto* s : {&lp, &ll})
            for (char& c : *s)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(GrepMatcher(p, literal, true).matches(line), reference(lp, ll, literal))
            << "ignore case: pattern [" << p << "] line [" << line << "]";

        // Wide machines: the same pattern after 40 "b*" steps that can match nothing.
        if (!literal && !p.empty() && p[0] != '^' && p[0] != '*' && p[0] != '+' && p[0] != '?') {
            std::string wide;
            for (int k = 0; k < 40; ++k)
                wide += "z*";
            wide += p;
            ASSERT_EQ(GrepMatcher(wide, false, false).matches(line), reference(wide, line, false))
                << "wide: pattern [" << p << "] line [" << line << "]";
        }
    }
}

TEST(GrepMatcher, LongPatternsWithManyRepeatersStayExact) {
    std::string p;
    for (int i = 0; i < 100; ++i)
        p += "a*";
    // 100 repeaters and an anchored b: 300 a's then b must match, and 300 a's then c must not.
    p += "b$";
    GrepMatcher m(p, false, false);
    EXPECT_TRUE(m.matches(std::string(300, 'a') + "b"));
    EXPECT_FALSE(m.matches(std::string(300, 'a') + "c"));
    std::string literal(200, 'q');
    // A 200-byte pattern with no special bytes matches only where all 200 q's occur in a row.
    EXPECT_TRUE(GrepMatcher(literal, false, false).matches("x" + literal + "x"));
    EXPECT_FALSE(GrepMatcher(literal, false, false).matches(std::string(199, 'q')));
}

// A pattern whose backtracking search grows exponentially with the line: the matcher reads each
// byte once, so this ends at once instead of after years.
TEST(GrepMatcher, PathologicalPatternOnALongLineEnds) {
    std::string p;
    for (int i = 0; i < 30; ++i)
        p += "a*";
    p += "b";
    std::string line(1 << 20, 'a');
    // The line is 2^20 bytes. p + p + p gives 90 repeaters, and both values of allowTable are run.
    for (bool allowTable : {true, false}) {
        EXPECT_FALSE(GrepMatcher(p, false, false, allowTable).matches(line));
        EXPECT_FALSE(GrepMatcher(p + p + p, false, false, allowTable).matches(line)); // wide
    }
    // With a final b the same pattern must match, on both paths.
    line.back() = 'b';
    EXPECT_TRUE(GrepMatcher(p, false, false).matches(line));
    EXPECT_TRUE(GrepMatcher(p, false, false, false).matches(line));
}

TEST(GrepMatcher, AbortIsSeenInsideALongLine) {
    std::string line(8 * GrepMatcher::kAbortPollBytes, 'a');
    line += "needle";
    int polls = 0;
    // The callback reports an abort on its second poll. matches then returns false, with exactly
    // two polls on both paths and with 70 repeaters, although the line does match when no callback
    // is given.
    std::function<bool()> aborted = [&] {
        return ++polls >= 2;
    };
    EXPECT_FALSE(GrepMatcher("a*needle$", false, false).matches(line, aborted));
    EXPECT_EQ(polls, 2);
    polls = 0;
    EXPECT_FALSE(GrepMatcher("a*needle$", false, false, false).matches(line, aborted));
    EXPECT_EQ(polls, 2);
    polls = 0;
    std::string wide;
    for (int k = 0; k < 70; ++k)
        wide += "a*";
    EXPECT_FALSE(GrepMatcher(wide + "needle$", false, false).matches(line, aborted));
    EXPECT_EQ(polls, 2);
    EXPECT_TRUE(GrepMatcher("a*needle$", false, false).matches(line));
}

TEST(GrepMatcher, PrefilterFindsTheRequiredLiteral) {
    // "struct " is a literal every match needs; findCandidate returns its start, and nothing from
    // the next byte on.
    GrepMatcher m("struct [a-z_]+ {", false, false);
    ASSERT_TRUE(m.hasPrefilter());
    std::string text = std::string(100, 'x') + "\nstruct foo {\n";
    size_t at = m.findCandidate(text, 0);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at, 7), "struct ");
    EXPECT_EQ(m.findCandidate(text, at + 1), std::string::npos);

    // Case-folded probes may hit bytes that only look alike; the full check sorts them out.
    GrepMatcher folded("Hello", true, true);
    std::string mixed = std::string(40, '@') + "h@llo HELLO";
    EXPECT_EQ(folded.findCandidate(mixed, 0), mixed.find("HELLO"));

    // No literal: a match still needs a byte of its first set, found sixteen bytes at a time.
    GrepMatcher lower("[a-z]+[0-9]", false, false);
    ASSERT_TRUE(lower.hasPrefilter());
    // The 37 A's and "ABC" hold no [a-z] byte, so the first candidate is the x.
    std::string upper = std::string(37, 'A') + "\nABCx9";
    EXPECT_EQ(lower.findCandidate(upper, 0), upper.find('x'));
    EXPECT_EQ(lower.findCandidate(std::string(50, 'Q'), 0), std::string::npos);
    // Nothing to skip to when every line may match at its end, or when "\n" itself leaves the
    // start state.
    EXPECT_FALSE(GrepMatcher("x*$", false, false).hasPrefilter());
    GrepMatcher notA("[^a]", false, false);
    EXPECT_FALSE(notA.hasPrefilter());
    // Without a prefilter, findCandidate returns the start offset unchanged.
    EXPECT_EQ(notA.findCandidate("abc", 2), 2u);
    // matchesNothing holds for a lone backslash and an unstarred empty set, which no line can
    // satisfy, but not for an empty set under '*'.
    EXPECT_TRUE(GrepMatcher("a\\", false, false).matchesNothing());
    EXPECT_TRUE(GrepMatcher("x[]y", false, false).matchesNothing());
    EXPECT_FALSE(GrepMatcher("x[]*y", false, false).matchesNothing());
}

// Every alignment of the literal against the sixteen-byte probe windows and the text's end.
TEST(GrepMatcher, PrefilterAtEveryOffset) {
    for (bool ignoreCase : {false, true}) {
        GrepMatcher m("qZx_k", true, ignoreCase);
        // Lengths 5 to 69 put the five-byte literal at every offset across several sixteen-byte
        // windows and the tail. With ignoreCase set, the text uses the opposite case.
        for (size_t len = 5; len < 70; ++len) {
            for (size_t at = 0; at + 5 <= len; ++at) {
                std::string text(len, 'z');
                text.replace(at, 5, ignoreCase ? "QzX_K" : "qZx_k");
                ASSERT_EQ(m.findCandidate(text, 0), at) << len << " " << at;
                ASSERT_EQ(m.findCandidate(text, at + 1), std::string::npos);
            }
        }
    }
}

} // namespace
} // namespace vesk
