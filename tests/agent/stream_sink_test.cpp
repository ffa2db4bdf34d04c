#include "agent/stream_sink.h"

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "support/agent_event_log.h"

namespace vesk {
namespace {

using namespace vesk::testing;

struct SCOPED_CAPABILITY SinkHarness : AgentHarness {
    ~SinkHarness() RELEASE() {}
    SinkHarness() ACQUIRE(agent.owner) {
        agent.jsonEvents = true;
        agent.stream.reset();
        agent.stream.model = &model;
    }
    void feed(const StreamEvent& e) REQUIRES(agent.owner) { handleAssistantStreamEvent(agent, e); }
};

std::string update(const std::string& inner) {
    return R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":)" + inner +
           "}}";
}

TEST(StreamSink, ContentIndexesFollowWhatStreamedSoFar) {
    SinkHarness h;
    h.feed(text("a"));
    h.feed(thinking("t"));
    h.feed(text("b"));
    h.feed(toolPiece(0, "c0", "read", "{"));
    h.feed(toolPiece(0, {}, {}, "}"));
    h.feed(toolPiece(0, {}, {}, ""));
    EXPECT_EQ(h.lines(),
              (std::vector<std::string>{
                  update(R"("text_delta","contentIndex":0,"delta":"a")"),
                  update(R"("thinking_delta","contentIndex":0,"delta":"t")"),
                  update(R"("text_delta","contentIndex":1,"delta":"b")"),
                  update(R"("toolcall_start","contentIndex":2,"id":"c0","toolName":"read")"),
                  update(R"("toolcall_delta","contentIndex":2,"delta":"}")"),
              }));
    EXPECT_EQ(h.agent.stream.text, "ab");
    EXPECT_EQ(h.agent.stream.toolCalls[0].arguments, "{}");
}

TEST(StreamSink, IndexJumpCreatesTheCallsBetween) {
    SinkHarness h;
    h.feed(toolPiece(2, {}, "x", {}));
    ASSERT_EQ(h.agent.stream.toolCalls.size(), 3u);
    EXPECT_EQ(h.agent.stream.toolCalls[2].name, "x");
    EXPECT_EQ(h.lines(), std::vector<std::string>{update(
                             R"("toolcall_start","contentIndex":2,"id":"","toolName":"x")")});
    // An absurd index from a broken stream is dropped instead of exhausting memory.
    h.feed(toolPiece(uint64_t{1} << 62, "c", "y", "{}"));
    EXPECT_EQ(h.agent.stream.toolCalls.size(), 3u);
}

// Qwen repeats "id":"" and Mistral "name":"" in every later piece of a call: the call keeps the
// id and name it was opened with, and a later non-empty one still replaces them.
TEST(StreamSink, EmptyIdOrNameOfALaterPieceKeepsTheCallsOwn) {
    SinkHarness h;
    h.feed(toolPiece(0, "call_1", "ls", "{\"path\":"));
    h.feed(toolPiece(0, "", std::nullopt, "\".\""));
    h.feed(toolPiece(0, std::nullopt, "", "}"));
    h.feed(toolPiece(1, "", "", ""));
    h.feed(toolPiece(1, "call_2", "read", std::nullopt));
    ASSERT_EQ(h.agent.stream.toolCalls.size(), 2u);
    EXPECT_EQ(h.agent.stream.toolCalls[0].id, "call_1");
    EXPECT_EQ(h.agent.stream.toolCalls[0].name, "ls");
    EXPECT_EQ(h.agent.stream.toolCalls[0].arguments, "{\"path\":\".\"}");
    EXPECT_EQ(h.agent.stream.toolCalls[1].id, "call_2");
    EXPECT_EQ(h.agent.stream.toolCalls[1].name, "read");
}

TEST(StreamSink, TextIsEchoedOnlyWithoutCallbackAndSuppression) {
    SinkHarness h;
    h.agent.jsonEvents = false;
    h.agent.echoSuppressed = false;
    h.feed(text("Hel"));
    h.feed(thinking("secret"));
    h.feed(text("lo"));
    EXPECT_EQ(h.output, "Hello");

    std::vector<std::pair<UiCallbackKind, std::string>> seen;
    h.agent.uiCallback = [&](UiCallbackKind k, std::string_view t, AgentUiEvent*) {
        seen.emplace_back(k, t);
    };
    h.feed(text("!"));
    h.feed(thinking("?"));
    EXPECT_EQ(h.output, "Hello");
    EXPECT_EQ(seen, (std::vector<std::pair<UiCallbackKind, std::string>>{
                        {UiCallbackKind::TextDelta, "!"}, {UiCallbackKind::ThinkingDelta, "?"}}));
}

TEST(StreamSink, ToolArgumentPreviewsAreThrottled) {
    SinkHarness h;
    h.agent.jsonEvents = false;
    h.agent.uiEvents = true;
    test::AgentEventLog eventLog(h.agent);
    std::vector<size_t> lengths;
    size_t reported = 0;
    for (int i = 0; i < 85; ++i) {
        h.feed(toolPiece(0, i == 0 ? std::optional<std::string>("c") : std::nullopt, "w",
                         std::string(10, 'x')));
        for (const auto& e : eventLog.take()) {
            EXPECT_EQ(e.kind, AgentUiEventKind::ToolArgs);
            // Each event carries what arrived since the one before.
            EXPECT_EQ(e.offset, reported);
            reported = e.offset + e.arguments.size();
            lengths.push_back(reported);
        }
        h.io.wallMs += 10;
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{10, 20, 40, 80, 160, 320, 570, 820}));

    // Another call's event in between starts a call's text anew.
    h.io.wallMs += 300;
    h.feed(toolPiece(1, "d", "w", "{}"));
    h.io.wallMs += 300;
    h.feed(toolPiece(0, std::nullopt, std::nullopt, "yy"));
    const auto events = eventLog.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, "d");
    EXPECT_EQ(events[1].offset, 0u);
    EXPECT_EQ(events[1].arguments, std::string(850, 'x') + "yy");
}

// A redraw slower than the interval: the interval runs from the redraw's end, so the pieces that
// arrived meanwhile do not each ask for another redraw (they did, and the preview never caught
// up with a long argument again).
TEST(StreamSink, ToolArgumentIntervalRunsFromTheEndOfTheRedraw) {
    SinkHarness h;
    h.agent.jsonEvents = false;
    h.agent.uiEvents = true;
    int redraws = 0;
    h.agent.uiCallback = [&](UiCallbackKind kind, std::string_view, AgentUiEvent*) {
        if (kind == UiCallbackKind::Event) {
            ++redraws;
            h.io.wallMs += 300;
        }
    };
    for (int i = 0; i < 200; ++i) {
        h.feed(
            toolPiece(0, i == 0 ? std::optional<std::string>("c") : std::nullopt, "w", "xxxxxxx"));
        h.io.wallMs += 10;
    }
    // Seven doublings, then one redraw per 250 ms of pieces (10 ms each): about 15.
    EXPECT_LT(redraws, 20);
}

TEST(StreamSink, UsageIsPricedWithTheModelPrices) {
    ModelCost prices;
    prices.input = 3;
    prices.cacheRead = 0.3;
    Usage u;
    u.input = 1000;
    u.cacheRead = 400;
    Cost c = priceUsage(u, prices);
    EXPECT_DOUBLE_EQ(c.input, 0.003);
    EXPECT_DOUBLE_EQ(c.cacheRead, 0.00012);
    EXPECT_DOUBLE_EQ(c.total, 0.00192);

    // More cached tokens than input tokens: the uncached term is zero, not a wrapped-around
    // count of 2^64 tokens.
    u.input = 100;
    u.cacheRead = 400;
    c = priceUsage(u, prices);
    EXPECT_DOUBLE_EQ(c.total, 0.00012);

    // Cache writes are priced; without a cache-read price cached tokens cost the input price.
    ModelCost withWrite;
    withWrite.input = 1;
    withWrite.cacheWrite = 2;
    u = Usage{};
    u.input = 1'000'000;
    u.cacheRead = 500'000;
    u.cacheWrite = 1'000'000;
    c = priceUsage(u, withWrite);
    EXPECT_DOUBLE_EQ(c.cacheRead, 0.5);
    EXPECT_DOUBLE_EQ(c.cacheWrite, 2.0);
    EXPECT_DOUBLE_EQ(c.total, 0.5 + 0.5 + 2.0);

    // No price at all: the provider's own figures stand.
    u.cost.total = 0.42;
    EXPECT_DOUBLE_EQ(priceUsage(u, ModelCost{}).total, 0.42);
}

TEST(StreamSink, LaterUsageReplacesEarlierAndStopKeepsIt) {
    SinkHarness h;
    h.model.cost.output = 1;
    h.feed(usage(1, 2));
    h.feed(usage(3, 1'000'000));
    h.feed(stop(StreamStopCode::Length));
    ASSERT_TRUE(h.agent.stream.usage);
    EXPECT_EQ(h.agent.stream.usage->input, 3u);
    EXPECT_DOUBLE_EQ(h.agent.stream.usage->cost.total, 1.0);
    EXPECT_EQ(h.agent.stream.stop, StreamStopCode::Length);
}

} // namespace
} // namespace vesk
