#include "session/session_stats.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/io.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::readOr;

std::string goldenPath(std::string_view name) {
    return std::string(VESK_SOURCE_DIR) + "/tests/session/golden/" + std::string(name);
}

// The fixture holds two branches, a tool round, a compaction with its own usage, a message entry
// whose "message" is a string, odd usage numbers (a float, a negative, a string), an assistant
// without provider and a tool argument named "model" before the message's own.
TEST(SessionStats, FixtureSessionGivesTheGoldenText) {
    FakeIo io;
    auto store = loadSessionStore(io, goldenPath("stats_fixture.jsonl"));
    ASSERT_TRUE(store);
    const SessionStats stats = computeSessionStats(**store);
    EXPECT_EQ(stats.messages, 9u);
    EXPECT_EQ(stats.toolCalls, 3u);
    EXPECT_EQ(stats.toolResults, 3u);
    EXPECT_EQ(formatSessionStatsText("/sessions/stats_fixture.jsonl", (*store)->id(), stats),
              readOr(goldenPath("stats_fixture.txt")));
}

TEST(SessionStats, AppendedLinesAreCheckedBeforeTheyCount) {
    test::TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    SessionStore& s = **store;
    s.append("m1", std::nullopt, SessionEntryKind::Message,
             R"({"type":"message","id":"m1","parentId":null,"timestamp":"t","message":)"
             R"({"role":"user","content":[]}})");
    // Cut short: not one JSON object, so not a message at all.
    s.append("m2", "m1", SessionEntryKind::Message,
             R"({"type":"message","id":"m2","parentId":"m1","message":{"role":"user")");
    s.append("m3", "m2", SessionEntryKind::Message,
             R"({"type":"message","id":"m3","parentId":"m2","message":{"role":"assistant",)"
             R"("provider":"p","model":"m","usage":{"totalTokens":5,"cost":{"total":2}}}})");
    const SessionStats stats = computeSessionStats(s);
    EXPECT_EQ(stats.messages, 2u);
    EXPECT_EQ(stats.userMessages, 1u);
    ASSERT_EQ(stats.perModel.size(), 1u);
    EXPECT_EQ(stats.perModel[0].key, "p/m");
    EXPECT_EQ(stats.perModel[0].tokens, 5u);
    EXPECT_EQ(stats.perModel[0].cost, 2.0);
}

// Long sessions are counted in slices; the rows must still come in the order of first
// occurrence and the sums must not depend on where the slices fall.
TEST(SessionStats, LongSessionsCountLikeShortOnes) {
    std::deque<std::string> lines;
    std::vector<SessionEntryRef> refs;
    const size_t n = 9000;
    for (size_t i = 0; i < n; ++i) {
        // Model k first shows up at entry 1000 * k, so later slices bring new rows.
        const size_t model = (i / 1000) - (i % 3 == 0 && i >= 1000 ? 1 : 0);
        lines.push_back(R"({"type":"message","id":"e)" + std::to_string(i) +
                        R"(","message":{"role":"assistant","provider":"p","model":"m)" +
                        std::to_string(model) +
                        R"(","usage":{"input":1,"totalTokens":2,"cost":{"total":0.5}}}})");
        refs.push_back({"e" + std::to_string(i), std::nullopt, lines.back(),
                        SessionEntryKind::Message, true});
    }
    std::vector<const SessionEntryRef*> all;
    for (const auto& r : refs)
        all.push_back(&r);
    const SessionStats stats = computeSessionStats(all);
    EXPECT_EQ(stats.messages, n);
    EXPECT_EQ(stats.inputTokens, n);
    EXPECT_EQ(stats.cost, 0.5 * n);
    ASSERT_EQ(stats.perModel.size(), 9u);
    uint64_t tokens = 0;
    for (size_t k = 0; k < stats.perModel.size(); ++k) {
        EXPECT_EQ(stats.perModel[k].key, "p/m" + std::to_string(k));
        tokens += stats.perModel[k].tokens;
    }
    EXPECT_EQ(tokens, 2 * n);
}

TEST(SessionStats, NumberFormats) {
    struct Case {
        uint64_t count;
        const char* text;
    };
    for (const Case& c : std::initializer_list<Case>{{0, "0"},
                                                     {999, "999"},
                                                     {1000, "1k"},
                                                     {1999, "1k"},
                                                     {999999, "999k"},
                                                     {1000000, "1.0M"},
                                                     {1234567, "1.2M"},
                                                     {UINT64_MAX, "?"}})
        EXPECT_EQ(formatStatsTokenCount(c.count), c.text) << c.count;
    EXPECT_EQ(formatThousands(1234), "1234k");

    struct CacheCase {
        uint64_t input, cached;
        const char* lines;
    };
    for (const CacheCase& c : std::initializer_list<CacheCase>{
             {200, 300, "\x1b[90m  Cached: \x1b[0m300 (150.0%)\n\x1b[90m  Uncached: \x1b[0m0\n"},
             {0, 0, "\x1b[90m  Cached: \x1b[0m0 (0.0%)\n\x1b[90m  Uncached: \x1b[0m0\n"},
             {3, 1, "\x1b[90m  Cached: \x1b[0m1 (33.3%)\n\x1b[90m  Uncached: \x1b[0m2\n"}}) {
        std::string out;
        writeStatsCacheLines(out, statsCacheFigures(c.input, c.cached));
        EXPECT_EQ(out, c.lines) << c.input << " " << c.cached;
    }
    for (auto [cost, text] : std::initializer_list<std::pair<double, const char*>>{
             {0.5, "Total: $0.500\n"}, {0, "Total: $0.000\n"}, {-0.25, "Total: $-0.250\n"}}) {
        std::string out;
        writeStatsCostTotal(out, cost);
        EXPECT_EQ(out, text);
    }
}

} // namespace
} // namespace vesk
