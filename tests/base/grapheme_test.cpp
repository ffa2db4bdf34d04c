#include "base/grapheme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// The clusters of a text, stepping forward.
std::vector<std::string> clustersForward(std::string_view text) {
    std::vector<std::string> out;
    for (size_t p = 0; p < text.size();) {
        const size_t next = nextGraphemeBoundary(text, p);
        EXPECT_GT(next, p);
        out.emplace_back(text.substr(p, next - p));
        p = next;
    }
    return out;
}

std::vector<std::string> clustersBackward(std::string_view text) {
    std::vector<std::string> out;
    for (size_t p = text.size(); p > 0;) {
        const size_t prev = prevGraphemeBoundary(text, p);
        EXPECT_LT(prev, p);
        out.insert(out.begin(), std::string(text.substr(prev, p - prev)));
        p = prev;
    }
    return out;
}

TEST(Grapheme, ClustersInBothDirections) {
    const std::string family = "\U0001F468\U0001F3FD\u200d\U0001F469\ufe0f\u200d\U0001F467";
    struct Case {
        std::string text;
        std::vector<std::string> clusters;
    };
    const Case cases[] = {
        {"ab", {"a", "b"}},
        {"e\u0301x", {"e\u0301", "x"}},
        {"\U0001F1E9\U0001F1EAz", {"\U0001F1E9\U0001F1EA", "z"}},
        {family + "!", {family, "!"}},
        {"a\u200bb", {"a", "\u200b", "b"}}, // a breaking zero-width space stands alone
        {"a\ufe0e\ufe2f\u1ab0\u20d0", {"a\ufe0e\ufe2f\u1ab0\u20d0"}},
        {"\u65e5\u672c", {"\u65e5", "\u672c"}},
        {"a\u200d", {"a\u200d"}}, // a joiner at the end joins with nothing after it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clustersForward(c.text), c.clusters) << c.text;
        EXPECT_EQ(clustersBackward(c.text), c.clusters) << c.text;
    }
}

TEST(Grapheme, ForwardEdges) {
    EXPECT_EQ(nextGraphemeBoundary("", 0), 0u);
    EXPECT_EQ(nextGraphemeBoundary("abc", 3), 3u);
    EXPECT_EQ(nextGraphemeBoundary("abc", 9), 3u);
    // Regional indicators after a first one all join: a run of three is one cluster, not pairs.
    EXPECT_EQ(nextGraphemeBoundary("\U0001F1E9\U0001F1EA\U0001F1EB", 0), 12u);
    // A regional indicator after anything else does not join.
    EXPECT_EQ(nextGraphemeBoundary("a\U0001F1E9", 0), 1u);
    // Malformed: a cut-short lead is clipped to the text; a bad follower ends the cluster.
    EXPECT_EQ(nextGraphemeBoundary("\xe2\x98", 0), 2u);
    EXPECT_EQ(nextGraphemeBoundary("a\xcc", 0), 1u);     // U+0301 cut short: not a mark
    EXPECT_EQ(nextGraphemeBoundary("a\xcc\x41", 0), 1u); // lead of a mark with an ASCII follower
    EXPECT_EQ(nextGraphemeBoundary("\x80\x80", 0), 2u);  // a stray continuation steps two bytes
}

TEST(Grapheme, BackwardEdges) {
    EXPECT_EQ(prevGraphemeBoundary("abc", 0), 0u);
    EXPECT_EQ(prevGraphemeBoundary("abc", 1), 0u);
    EXPECT_EQ(prevGraphemeBoundary("abc", 2), 1u);
    // A flag is eight bytes: one step back from its end goes to its start.
    EXPECT_EQ(prevGraphemeBoundary("x\U0001F1E9\U0001F1EA", 9), 1u);
    // Continuation bytes alone all the way to the start: the step ends at 0.
    EXPECT_EQ(prevGraphemeBoundary("\x80\x80\x80", 3), 0u);
    // A position inside a character steps to that character's start.
    EXPECT_EQ(prevGraphemeBoundary("a\u65e5", 3), 1u);
}

} // namespace
} // namespace vesk
