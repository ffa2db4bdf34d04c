/*
 * Checks the agent's shared state across threads. It covers the steering and follow-up queues that
 * the enqueue and dequeue calls fill and drain under queueMutex, and events pushed to the callback
 * that an AgentEventLog installs. It also covers the per-agent abort flag that the tool context
 * template reads, the token estimate over a message list, and the rule that every output write
 * holds the process-wide standard-output lock.
 */
#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "agent/json_events.h"
#include "platform/io.h"
#include "platform/stdio.h"
#include "support/agent_event_log.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk {
namespace {

TEST(AgentQueues, KeepOrderAndEmptyTexts) {
    FakeIo io;
    Agent agent(io);
    enqueueFollowUp(agent, "first");
    enqueueFollowUp(agent, "");
    enqueueFollowUp(agent, "third");
    // OneAtATime hands back only the oldest entry; switching to All then drains the rest in order,
    // so the empty text in the middle survives as an entry of its own.
    agent.followUpMode = QueueMode::OneAtATime;
    EXPECT_EQ(dequeueQueuedMessage(agent), std::vector<std::string>{"first"});
    agent.followUpMode = QueueMode::All;
    EXPECT_EQ(dequeueQueuedMessage(agent), (std::vector<std::string>{"", "third"}));
    EXPECT_TRUE(dequeueQueuedMessage(agent).empty());

    enqueueSteering(agent, "");
    // The queue is read directly here, so the same mutex the enqueue calls take is held for the
    // check.
    MutexLock lock(agent.queueMutex);
    ASSERT_EQ(agent.steeringQueue.size(), 1u);
    EXPECT_EQ(agent.steeringQueue.front(), "");
}

TEST(AgentQueues, ConcurrentEnqueueLosesNothing) {
    FakeIo io;
    Agent agent(io);
    // Two threads fill different queues at once; afterwards each must hold exactly its 200
    // entries, none dropped while the other thread was writing.
    std::thread a([&] {
        for (int i = 0; i < 200; ++i)
            enqueueSteering(agent, "a");
    });
    std::thread b([&] {
        for (int i = 0; i < 200; ++i)
            enqueueFollowUp(agent, "b");
    });
    a.join();
    b.join();
    MutexLock lock(agent.queueMutex);
    EXPECT_EQ(agent.steeringQueue.size(), 200u);
    EXPECT_EQ(agent.followUpQueue.size(), 200u);
}

TEST(AgentEvents, HandedToTheCallbackInPushOrderAcrossThreads) {
    FakeIo io;
    Agent agent(io);
    // Without a callback an event goes nowhere.
    pushAgentEvent(agent, AgentUiEvent{.kind = AgentUiEventKind::Note, .text = "n"});

    std::atomic<int> calls{0};
    test::AgentEventLog eventLog(agent, [&](UiCallbackKind, std::string_view, AgentUiEvent*) {
        ++calls; // only for what is not an event
    });
    auto producer = [&](std::string tag) {
        for (int i = 0; i < 5; ++i)
            pushAgentEvent(agent, AgentUiEvent{.kind = AgentUiEventKind::Note,
                                               .text = tag + std::to_string(i)});
    };
    std::thread t1(producer, "x"), t2(producer, "y");
    t1.join();
    t2.join();
    auto events = eventLog.take();
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(calls.load(), 0);
    // The two threads interleave freely, so order is checked per tag: x0 to x4 and y0 to y4 must
    // each arrive in push order, whatever the mix between them.
    int nextX = 0, nextY = 0;
    for (const auto& e : events) {
        int& next = e.text[0] == 'x' ? nextX : nextY;
        EXPECT_EQ(e.text.substr(1), std::to_string(next++));
    }
    // take drains the log, so a second call finds nothing.
    EXPECT_TRUE(eventLog.take().empty());
}

TEST(AgentAbort, FlagIsTheAgentsOwnAndToolContextSeesIt) {
    FakeIo io;
    Agent agent(io);
    // A second agent on the same Io shows that the flag belongs to one agent and not to the Io
    // they share.
    Agent other(io);
    EXPECT_FALSE(agent.toolContextTemplate.aborted());
    requestAbort(agent);
    EXPECT_TRUE(isAbortRequested(agent));
    EXPECT_TRUE(agent.toolContextTemplate.aborted());
    EXPECT_FALSE(isAbortRequested(other));
    EXPECT_FALSE(other.toolContextTemplate.aborted());
    clearAbortRequest(agent);
    EXPECT_FALSE(agent.toolContextTemplate.aborted());
}

// Builds an assistant reply with a total token count and an optional stop reason; its text checks
// that an anchored reply's own characters are not added on top of its usage.
Message assistantWithUsage(uint64_t total, std::optional<std::string> stop = std::nullopt) {
    Message m;
    m.role = MessageRole::Assistant;
    m.content.emplace_back(TextBlock{"not counted"});
    Usage u;
    u.totalTokens = total;
    m.usage = u;
    m.stopReason = std::move(stop);
    return m;
}

TEST(ContextEstimate, AnchorsOnLastUsableUsage) {
    std::vector<Message> messages;
    EXPECT_EQ(estimateContextTokens(messages), 0u);

    // Ten characters count as three tokens: characters are divided by four and rounded up.
    messages.push_back(makeUserTextMessage("0123456789")); // 3 tokens
    messages.push_back(assistantWithUsage(1000));
    Message result;
    result.role = MessageRole::ToolResult;
    ToolResultBlock block;
    block.toolCallId = "c";
    block.text = "0123456789";
    result.content.emplace_back(block);
    messages.push_back(result);
    messages.push_back(makeUserTextMessage("x"));
    // 1000 from the assistant's usage, plus 3 for the ten-character tool result and 1 for "x"
    // after it; the prompt before the anchor is not added again.
    EXPECT_EQ(estimateContextTokens(messages), 1004u);

    // An aborted answer is never the anchor: everything is counted by characters.
    messages[1] = assistantWithUsage(1000, "aborted");
    // Prompt 3, the eleven-character reply 3, the tool result 3 and "x" 1.
    EXPECT_EQ(estimateContextTokens(messages), 3u + 3u + 3u + 1u);

    // Without totalTokens the sum of the four counts is used; an image counts 4800 characters.
    Message anchored = assistantWithUsage(0);
    anchored.usage->input = 10;
    anchored.usage->output = 5;
    Message image = makeUserTextMessage("");
    image.content.emplace_back(ImageBlock{"AAAA", "image/png"});
    // 10 input plus 5 output give the anchor 15; the image after it adds 4800 / 4 = 1200, and its
    // empty text adds nothing.
    EXPECT_EQ(estimateContextTokens({anchored, image}), 15u + 1200u);
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// Every byte the agent writes must be written under the process-wide standard-output lock, so an
// RPC response or the print-mode answer can never land inside an event line.
TEST(AgentOutput, EveryWriteHoldsTheStandardOutputLock) {
    FakeIo io;
    Agent agent(io);
    agent.jsonEvents = true;
    std::vector<bool> lockedDuringWrite;
    agent.output = [&](std::string_view) {
        bool freeForOthers = false;
        // The lock is probed from another thread, so the probe sees it as any other writer would;
        // a failed try_lock means the write is holding it.
        std::thread probe([&] {
            if (stdoutMutex().try_lock()) {
                freeForOthers = true;
                stdoutMutex().unlock();
            }
        });
        probe.join();
        lockedDuringWrite.push_back(!freeForOthers);
        return WriteOutcome{};
    };
    formatAgentStart(agent);
    (void)writeAgentOutput(agent, "echoed answer text");
    // Starting the run and the echoed answer together make three writes, each of which must have
    // found the lock taken.
    EXPECT_EQ(lockedDuringWrite, (std::vector<bool>{true, true, true}));
}

} // namespace
} // namespace vesk
