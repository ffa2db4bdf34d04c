/*
 * Checks the fuzzy scorer and the two row filters built on it against fixed tables of expected
 * results. fuzzyMatch is tested alone on query/candidate pairs for an exact score or no match.
 * fuzzyFilterRows and fuzzyFilterSubset are then checked for which indexes they return and in what
 * order.
 */
#include "widgets/overlays/fuzzy.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(FuzzyMatch, Scores) {
    // Each case expects an exact score, or nullopt when the candidate must not match. The table
    // pins down several rules: "SET" against "Settings" scores the same as "set" against
    // "settings", an empty query scores 0, and a query longer than its candidate fails. Two
    // identical 129-byte strings are also expected to fail, so query or candidate length is
    // bounded.
    struct Case {
        std::string query;
        std::string candidate;
        std::optional<int64_t> score;
    };
    const Case cases[] = {
        {"set", "settings", -247},
        {"st", "settings", -78},
        {"s", "settings", -100},
        {"x", "settings", std::nullopt},
        {"settings", "settings", -2472},
        {"SET", "Settings", -247},
        {"mdl", "model", -54},
        {"re", "tree", -47},
        {"ab", "xab", -47},
        {"ab", "a-b", -178},
        {"aa", "aaa", -149},
        {"s", "xs-s", -97},
        {"beta2", "x2-beta", -311},
        {"2beta", "beta2", -1540},
        {"", "", 0},
        {"", "anything", 0},
        {"abc", "ab", std::nullopt},
        {"\xc3\xa9", "\xc3\x89", std::nullopt},
        {std::string(129, 'a'), std::string(129, 'a'), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fuzzyMatch(c.query, c.candidate), c.score) << c.query << " / " << c.candidate;
}

// Forwards to fuzzyFilterRows unchanged, so the tests below can pass braced lists of names.
std::vector<size_t> filter(std::string_view query, std::vector<std::string_view> names) {
    return fuzzyFilterRows(query, names);
}

TEST(FuzzyFilter, TokensOrderAndBlankQueries) {
    const std::vector<std::string_view> names = {"settings", "session", "skill:review", "model",
                                                 "sk-se"};
    // A query that is only spaces, or only "/", is expected to keep every row in its original
    // order.
    EXPECT_EQ(filter("  ", names), (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(filter("/", names), (std::vector<size_t>{0, 1, 2, 3, 4}));
    // Every token must match; the sum orders.
    EXPECT_EQ(filter("se sk", names), (std::vector<size_t>{4}));
    EXPECT_EQ(filter("rev", names), (std::vector<size_t>{2}));
    // "skill:" is left out for the rows filter but kept in the subset filter.
    EXPECT_TRUE(filter("skill", names).empty());
    // The result indexes into subset, not into names: "skill" matches names[2], which is subset
    // position 1.
    const std::vector<size_t> subset = {3, 2};
    EXPECT_EQ(fuzzyFilterSubset(subset, "skill", names), (std::vector<size_t>{1}));
    // Equal sums keep list order.
    EXPECT_EQ(filter("ab", {"xab", "yab", "ab"}), (std::vector<size_t>{2, 0, 1}));
    // Seventeen tokens: the last is ignored.
    std::string many;
    for (int i = 0; i < 16; ++i)
        many += "a ";
    many += "zzz";
    // Sixteen "a" tokens each match "a", so the dropped seventeenth token "zzz" cannot remove row
    // 0. "b" fails on "a" and is left out.
    EXPECT_EQ(filter(many, {"a", "b"}), (std::vector<size_t>{0}));
}

} // namespace
} // namespace vesk
