#include "tools/edit_matching.h"

#include <gtest/gtest.h>

#include <random>

namespace vesk {
namespace {

// U+2019, U+201C, U+201D, U+2014, U+00A0 as UTF-8.
constexpr std::string_view kRsquo = "\xE2\x80\x99";
constexpr std::string_view kLdquo = "\xE2\x80\x9C";
constexpr std::string_view kRdquo = "\xE2\x80\x9D";
constexpr std::string_view kEmDash = "\xE2\x80\x94";
constexpr std::string_view kNbsp = "\xC2\xA0";

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts)
        s += p;
    return s;
}

Result<std::string> edit(std::string_view base, std::vector<TextEdit> edits) {
    auto r = applyEdits(base, edits);
    if (!r)
        return fail(r.error());
    return r->newText;
}

TEST(NormalizeForFuzzyMatch, TrimsAndFoldsLineByLine) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"a  \t\r\nb\n", "a\nb\n"},
        {"  \n\n", "\n\n"},
        {"   ", ""},
        {cat({"it", kRsquo, "s ", kLdquo, "q", kRdquo, " a", kEmDash, "b"}), "it's \"q\" a-b"},
        {cat({"a", kNbsp, "b"}), "a b"},
        // A folded space at the end goes with the other trailing blanks.
        {cat({"a", kNbsp, " \n"}), "a\n"},
        {"\xE3\x80\x80x\xE2\x88\x92", " x-"},
        // Neighbours of the folded ranges pass unchanged.
        {"\xE2\x80\x80\xE2\x80\x8B\xE2\x80\x96x", "\xE2\x80\x80\xE2\x80\x8B\xE2\x80\x96x"},
        // Ill-formed bytes are copied inside a line and dropped at its end.
        {"a\xFF"
         "b\xC0\xAF\n",
         "a\xFF"
         "b\n"},
        {"a\xE2\x80", "a"},
        {"\xED\xA0\x80z", "\xED\xA0\x80z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeForFuzzyMatch(c.in), c.out) << c.in;
}

TEST(NormalizeForFuzzyMatch, IsIdempotentAndKeepsLineCount) {
    // Offsets found in the normalised text are used in it directly, which relies on this.
    const std::string_view pieces[] = {"a",       " ",    "\t",   "\r",  "\n",    "\xFF",
                                       "\xE2",    "\x80", kRsquo, kNbsp, kEmDash, "\xE3\x80\x80",
                                       "\xC3\xA9"};
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % std::size(pieces)];
        std::string once = normalizeForFuzzyMatch(text);
        EXPECT_EQ(normalizeForFuzzyMatch(once), once) << text;
        EXPECT_EQ(std::count(once.begin(), once.end(), '\n'),
                  std::count(text.begin(), text.end(), '\n'));
    }
}

// Line ranges of a text, split the plain way.
std::vector<std::pair<size_t, size_t>> splitLines(std::string_view text) {
    std::vector<std::pair<size_t, size_t>> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            lines.push_back({start, i + 1});
            start = i + 1;
        }
    if (start < text.size())
        lines.push_back({start, text.size()});
    return lines;
}

TEST(LineCursor, AgreesWithSplitLinesInAnyOrderOfMoves) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int n = static_cast<int>(rng() % 24); n > 0; --n)
            text += "ab\n\n"[rng() % 4];
        auto lines = splitLines(text);
        ASSERT_EQ(countLines(text), lines.size()) << text;
        if (lines.empty())
            continue;
        LineCursor cursor(text);
        for (int move = 0; move < 20; ++move) {
            if (rng() % 2) {
                size_t want = rng() % (lines.size() + 3);
                cursor.moveTo(want);
                size_t got = std::min(want, lines.size() - 1);
                ASSERT_EQ(cursor.index(), got) << text;
            } else {
                size_t offset = rng() % (text.size() + 2);
                size_t got = lines.size() - 1;
                for (size_t i = 0; i < lines.size(); ++i)
                    if (offset < lines[i].second) {
                        got = i;
                        break;
                    }
                ASSERT_EQ(cursor.moveToOffset(offset), got) << text << " @" << offset;
            }
            EXPECT_EQ(cursor.start(), lines[cursor.index()].first) << text;
            EXPECT_EQ(cursor.end(), lines[cursor.index()].second) << text;
        }
    }
}

// Whether a needle occurs twice in the folded text, counted on the whole folded copy.
bool duplicateByCopy(std::string_view text, const std::vector<std::string_view>& needles) {
    std::string folded = normalizeForFuzzyMatch(text);
    for (auto needle : needles) {
        size_t first = folded.find(needle);
        if (first != std::string::npos &&
            folded.find(needle, first + needle.size()) != std::string::npos)
            return true;
    }
    return false;
}

TEST(HasFoldedDuplicate, SeesOccurrencesAcrossRunsOfLines) {
    // Texts far longer than one run of lines, so occurrences straddle the runs' seams, with
    // long lines, trailing blanks and typographic characters that fold.
    const std::string_view pieces[] = {"x",   "yz",   " ",    "\t",  "\n",
                                       kNbsp, kRsquo, "\xFF", "q\n", std::string_view("-", 1)};
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        while (text.size() < 70'000 + rng() % 40'000) {
            if (rng() % 50 == 0)
                text += std::string(rng() % 40'000, "ab"[rng() % 2]);
            else
                text += pieces[rng() % std::size(pieces)];
        }
        std::string folded = normalizeForFuzzyMatch(text);
        std::vector<std::string> owned;
        for (int k = 0; k < 3; ++k) {
            size_t len = 1 + rng() % 12;
            size_t at = rng() % (folded.size() - len);
            owned.push_back(folded.substr(at, len));
        }
        owned.push_back("needle that is nowhere");
        std::vector<std::string_view> needles(owned.begin(), owned.end());
        EXPECT_EQ(hasFoldedDuplicate(text, needles), duplicateByCopy(text, needles)) << round;
        for (auto n : needles)
            EXPECT_EQ(hasFoldedDuplicate(text, {n}), duplicateByCopy(text, {n})) << round;
    }

    // Runs end after an LF, so an occurrence spans two runs across that LF: the marked lines
    // are moved over the first seam, wherever it lies.
    std::string pLine = std::string(100, 'p') + "\n";
    for (size_t k = 310; k < 340; ++k) {
        std::string text;
        for (size_t i = 0; i < k; ++i)
            text += pLine;
        text += "MARK  \n" + pLine;
        EXPECT_FALSE(hasFoldedDuplicate(text, {"p\nMARK\np"})) << k;
        EXPECT_TRUE(hasFoldedDuplicate(text + "MARK\t\np", {"p\nMARK\np"})) << k;
        // Occurrences that overlap the one before are not counted.
        std::string overlapping = text + "a\na\na";
        EXPECT_FALSE(hasFoldedDuplicate(overlapping, {"a\na"})) << k;
        text.insert(k * pLine.size() - 1, "a\na\na");
        EXPECT_FALSE(hasFoldedDuplicate(text, {"a\na"})) << k;
        EXPECT_TRUE(hasFoldedDuplicate(text + "a\na", {"a\na"})) << k;
        // A longer needle beside them keeps more of each run for the next: what was counted
        // there is not counted again.
        std::string longNeedle(300, 'z');
        EXPECT_FALSE(hasFoldedDuplicate(text, {"a\na", longNeedle})) << k;
        EXPECT_FALSE(hasFoldedDuplicate(text, {"p\nMARK\np", "pa\n", longNeedle})) << k;
    }
}

TEST(ApplyEdits, ExactModeChangesOnlyTheMatchedBytes) {
    std::string base = "top  \nmiddle\t\nbottom  \n";
    std::vector<TextEdit> edits = {{"top", "TOP"}, {"bottom", "BOTTOM"}};
    auto forward = applyEdits(base, edits);
    ASSERT_TRUE(forward);
    EXPECT_FALSE(forward->fuzzy);
    EXPECT_EQ(forward->newText, "TOP  \nmiddle\t\nBOTTOM  \n");
    std::reverse(edits.begin(), edits.end());
    EXPECT_EQ(edit(base, edits).value(), forward->newText);
    // Matches come out sorted by position, each keeping its request index.
    auto reversed = applyEdits(base, edits);
    ASSERT_EQ(reversed->matches.size(), 2u);
    EXPECT_EQ(reversed->matches[0].editIndex, 1u);
    EXPECT_EQ(reversed->matches[0].start, 0u);
}

TEST(ApplyEdits, FuzzyModeRewritesOnlyTouchedLines) {
    std::string base = cat(
        {"one  \n", "say ", kLdquo, "hi", kRdquo, "  \n", "three \n", "four ", kEmDash, " x  \n"});
    // "one" occurs exactly, "three \nfour" does not (trailing blanks): the call goes fuzzy.
    auto r = applyEdits(base, {{"one", "ONE"}, {"three\nfour", "3\n4"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->fuzzy);
    EXPECT_EQ(r->newText, cat({"ONE\n", "say ", kLdquo, "hi", kRdquo, "  \n", "3\n4 - x\n"}));
}

TEST(ApplyEdits, FuzzyEditAfterTypographicLinesLandsInPlace) {
    // The lines before the edit are shorter once folded; the edit must still land on its own
    // line and the lines before it must keep their bytes.
    std::string before = cat(
        {kLdquo, "quoted", kRdquo, " ", kEmDash, " dash\n", "it", kRsquo, "s\n", "x", kNbsp, "\n"});
    std::string base = before + "let s = 'old';  \nend\n";
    auto r = edit(base, {{cat({"s = ", kRsquo, "old", kRsquo}), "s = 'new'"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, before + "let s = 'new';\nend\n");

    // Found only in the folded text, after a line that ends in a folded space.
    std::string nbspFirst = cat({"x", kNbsp, "\nfoo 'bar' baz\n"});
    EXPECT_EQ(edit(nbspFirst, {{cat({kRsquo, "bar", kRsquo}), "'qux'"}}).value(),
              cat({"x", kNbsp, "\nfoo 'qux' baz\n"}));
}

TEST(ApplyEdits, LocatesAcrossQuoteAndLineBreakStyles) {
    EXPECT_EQ(edit("it's fine\n", {{cat({"it", kRsquo, "s"}), "it is"}}).value(), "it is fine\n");
    EXPECT_EQ(edit(cat({"it", kRsquo, "s fine\n"}), {{"it's", "it is"}}).value(), "it is fine\n");
    auto crlf = applyEdits("a\nb\nc\n", {{"a\r\nb", "x\r\ny"}});
    ASSERT_TRUE(crlf);
    EXPECT_FALSE(crlf->fuzzy);
    EXPECT_EQ(crlf->newText, "x\ny\nc\n");
}

TEST(ApplyEdits, UniquenessIsCountedOnFoldedText) {
    std::string base = "dup line\nother\ndup line   \n";
    EXPECT_EQ(edit(base, {{"dup line", "x"}}).error(), Error::Duplicate);
    EXPECT_EQ(edit(base, {{"dup line   ", "x"}}).error(), Error::Duplicate);
    // Occurrences that overlap an earlier one are not counted.
    EXPECT_EQ(edit("xaaay\n", {{"aa", "b"}}).value(), "xbay\n");
    // A trailing space is folded away before counting.
    EXPECT_EQ(edit("ab c\nab\n", {{"ab ", "z"}}).error(), Error::Duplicate);
}

TEST(ApplyEdits, BlankOnlyOldTextIsFoundAsItStands) {
    // Its tolerant form is empty, so only the text itself can be searched for and counted.
    EXPECT_EQ(edit("a  b c\n", {{"  ", "_"}}).value(), "a_b c\n");
    EXPECT_EQ(edit("a   b\n", {{"  ", "_"}}).value(), "a_ b\n");
    EXPECT_EQ(edit("abc\n", {{"  ", "_"}}).error(), Error::NotFound);
}

TEST(ApplyEdits, ErrorsAndTheirPrecedence) {
    struct Case {
        const char* name;
        std::string base;
        std::vector<TextEdit> edits;
        Error error;
    };
    const Case cases[] = {
        {"none", "a\n", {}, Error::NoEdits},
        {"empty after others", "a\n", {{"zzz", "b"}, {"a", "b"}, {"", "c"}}, Error::EmptyOldText},
        {"missing", "abc\n", {{"abd", "x"}}, Error::NotFound},
        {"first failing edit decides", "a a\nb\n", {{"zz", "x"}, {"a", "y"}}, Error::NotFound},
        {"first failing edit decides 2", "a a\nb\n", {{"a", "y"}, {"zz", "x"}}, Error::Duplicate},
        // Texts whose tolerant form is empty, or misses them, are counted as they stand.
        {"blanks twice", "a  b\nc  d", {{"  ", "_"}}, Error::Duplicate},
        {"blanks twice, tolerant",
         "a  b\nc  d\nzz \n",
         {{"zz  ", "y"}, {"  ", "_"}},
         Error::Duplicate},
        {"tab twice", "a\tb\tc\n", {{"\t", " "}}, Error::Duplicate},
        {"byte inside a character twice",
         "\xC3\xA9\n\xC3\xA9\n",
         {{"\xA9", "x"}},
         Error::Duplicate},
        {"bytes inside a folded quote twice",
         cat({kRsquo, "x\n", kRsquo, "x\n"}),
         {{"\x99x", "y"}},
         Error::Duplicate},
        {"same text twice", "abc\n", {{"b", "x"}, {"b", "y"}}, Error::Overlap},
        {"overlap", "abcdef\n", {{"abcd", "x"}, {"cdef", "y"}}, Error::Overlap},
        {"no change", "abc\n", {{"b", "b"}}, Error::NoChange},
        {"fuzzy blank last line", "abc\n   ", {{"abc  \n", "abc\n"}}, Error::NoChange},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit(c.base, c.edits).error(), c.error) << c.name;
}

// Non-overlapping occurrences, each search resuming after the hit before.
size_t occurrences(std::string_view hay, std::string_view needle) {
    size_t count = 0;
    for (size_t at = hay.find(needle); at != std::string_view::npos;
         at = hay.find(needle, at + needle.size()))
        ++count;
    return count;
}

TEST(ApplyEdits, AppliedTextsOccurOnceWhateverTheirBytes) {
    // Blanks, ill-formed bytes and the bytes inside characters that fold, which a tolerant form
    // drops or changes: a text found twice is never applied, and what was replaced is the only
    // occurrence of itself in the matched text.
    const std::string_view pieces[] = {"a",    "b",        " ",   "\t",   "\n", "\xFF", "\xA9",
                                       "\xC3", "\xC3\xA9", kNbsp, kRsquo, "'",  "\x99", "\xE2\x80"};
    std::mt19937 rng(3);
    size_t applied = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string base;
        for (int n = 1 + static_cast<int>(rng() % 14); n > 0; --n)
            base += pieces[rng() % std::size(pieces)];
        std::string old;
        if (rng() % 3) {
            size_t at = rng() % base.size();
            old = base.substr(at, 1 + rng() % std::min<size_t>(4, base.size() - at));
        } else {
            for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n)
                old += pieces[rng() % std::size(pieces)];
        }
        auto r = applyEdits(base, {{old, "<>"}});
        if (occurrences(base, old) >= 2)
            EXPECT_FALSE(r) << testing::PrintToString(base) << " / " << testing::PrintToString(old);
        if (!r)
            continue;
        ++applied;
        ASSERT_EQ(r->matches.size(), 1u);
        const EditMatch& m = r->matches[0];
        std::string_view piece = r->matchedText().substr(m.start, m.length);
        EXPECT_EQ(occurrences(r->matchedText(), piece), 1u)
            << testing::PrintToString(base) << " / " << testing::PrintToString(old);
    }
    EXPECT_GT(applied, 400u); // the draw reaches the success path often enough to mean something
}

TEST(ApplyEdits, TouchingEditsBothApply) {
    EXPECT_EQ(edit("abcd\n", {{"cd", "CD"}, {"ab", "AB"}}).value(), "ABCD\n");
}

TEST(ApplyEdits, FuzzyNoOpStillDropsTrailingBlanks) {
    std::string quoted = cat({kRsquo, "keep", kRsquo});
    EXPECT_EQ(edit("'keep'  \nnext\n", {{quoted, quoted}}).value(), quoted + "\nnext\n");
}

TEST(ApplyFuzzyEdits, MatchesSharingALineFormOneBlock) {
    std::string base = "a1 b1  \nmid\u00A0\nc1\n";
    auto r = applyEdits(base, {{"a1", "A"}, {"b1   ", "B"}, {"c1", "C"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->fuzzy);
    EXPECT_EQ(r->newText, "A B\nmid\u00A0\nC\n");
}

} // namespace
} // namespace vesk
