/*
 * Tests executeToolCall, runToolCalls, makeToolResultMessage and recordAbortedToolCalls against an
 * AgentHarness whose clocks (io.wallMs, io.monoNs) and thread creation the tests control. Tools
 * are lambdas registered with addTool, and hook listeners are pushed straight onto the agent's
 * list. JSON output is read through h.lines() and h.output, and UI events through an
 * AgentEventLog. The tests cover tool lookup, hook blocking, throttled and trimmed progress,
 * result messages, thrown exceptions and calls that run at the same time.
 */
#include "agent/tool_execution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "agent/hook_listener.h"
#include "agent_fixture.h"
#include "support/agent_event_log.h"

namespace vesk {
namespace {

using namespace vesk::testing;

// The text is captured by value, so the returned tool keeps its own copy after this helper
// returns.
ToolExecuteFn answering(std::string text) {
    return [text](ToolResult& out, const ToolDefinition&, std::string_view, const ToolContext&) {
        out.text = text;
    };
}

TEST(ToolExecution, UnknownToolAndInactiveTool) {
    AgentHarness h;
    // A call names its tool directly, so a tool that is not active still runs. Only a name with no
    // tool at all gets the error result.
    h.addTool("hidden", answering("ran"), /*active=*/false);
    ToolResult unknown =
        executeToolCall(h.agent, h.agent.hookListeners, h.agent.tools, 0, "nope", "c1", "{}");
    EXPECT_EQ(unknown.text, "unknown tool: nope");
    EXPECT_TRUE(unknown.isError);
    ToolResult hidden =
        executeToolCall(h.agent, h.agent.hookListeners, h.agent.tools, 0, "hidden", "c2", "{}");
    EXPECT_EQ(hidden.text, "ran");
    EXPECT_FALSE(hidden.isError);
}

TEST(ToolExecution, DuplicateNamesRunTheFirst) {
    AgentHarness h;
    h.addTool("t", answering("first"));
    // Both tools share the name, and lookup runs the one added first.
    h.addTool("t", answering("second"));
    EXPECT_EQ(
        executeToolCall(h.agent, h.agent.hookListeners, h.agent.tools, 0, "t", "c", "{}").text,
        "first");
}

TEST(ToolExecution, PreHookBlocksAndPostHookSeesTheOutcome) {
    AgentHarness h;
    bool ran = false;
    h.addTool("bash",
              [&](ToolResult& out, const ToolDefinition&, std::string_view, const ToolContext&) {
                  ran = true;
                  // Advances the monotonic clock the harness controls by 1.5 s, which the result
                  // and the post hook see as 1500 ms.
                  h.io.monoNs += 1'500'000'000;
                  out.text = "output";
              });
    auto& hooks = h.agent.hookListeners.listeners;
    std::vector<HookInvocation> posts;
    std::vector<std::string> postTexts;
    // Blocks only the call with these arguments, and its text becomes "blocked by hook:
    // dangerous". After a call runs, it records what it saw; its return leaves the result text as
    // it was.
    hooks.push_back([&](const HookInvocation& inv) -> std::optional<std::string> {
        if (inv.event == HookEvent::PreToolCall && inv.argumentsJson == R"({"rm":1})")
            return std::string("dangerous");
        if (inv.event == HookEvent::PostToolCall) {
            posts.push_back(inv);
            postTexts.emplace_back(inv.resultText);
            return std::string("ignored");
        }
        return std::nullopt;
    });
    bool secondCalled = false;
    // Records whether it was ever asked before a call.
    hooks.push_back([&](const HookInvocation& inv) -> std::optional<std::string> {
        secondCalled = secondCalled || inv.event == HookEvent::PreToolCall;
        return std::nullopt;
    });

    ToolResult blocked = executeToolCall(h.agent, h.agent.hookListeners, h.agent.tools, 0, "bash",
                                         "c1", R"({"rm":1})");
    EXPECT_EQ(blocked.text, "blocked by hook: dangerous");
    EXPECT_TRUE(blocked.isError);
    EXPECT_EQ(blocked.durationMs, 0u);
    EXPECT_FALSE(ran);
    // Once a listener blocks, the listeners after it are not asked, the tool never runs, no time
    // is counted and no post-call hook fires.
    EXPECT_FALSE(secondCalled);
    EXPECT_TRUE(posts.empty());

    ToolResult ok = executeToolCall(h.agent, h.agent.hookListeners, h.agent.tools, 0, "bash", "c2",
                                    R"({"ls":1})");
    EXPECT_TRUE(ran);
    EXPECT_EQ(ok.text, "output");
    EXPECT_EQ(ok.durationMs, 1500u);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(postTexts[0], "output");
    EXPECT_EQ(posts[0].durationMs, 1500u);
}

TEST(ToolExecution, ProgressIsForwardedAtMostEvery100MsWithEverythingSoFar) {
    AgentHarness h;
    h.agent.jsonEvents = true;
    h.agent.uiEvents = true;
    test::AgentEventLog eventLog(h.agent);
    h.addTool("slow", [&](ToolResult& out, const ToolDefinition&, std::string_view,
                          const ToolContext& context) {
        for (int i = 0; i < 9; ++i) { // reports at 0, 30, ..., 240 ms
            context.onUpdate(std::to_string(i));
            h.io.wallMs += 30;
        }
        out.text = "done";
    });
    (void)executeToolCall(h.agent, h.agent.hookListeners, h.agent.tools, 1, "slow", "c\"1", "{}");
    // The first update goes out at once. Later ones wait until 100 ms have passed since the last
    // one forwarded, then carry all output so far: at 120 ms ("01234") and at 240 ms
    // ("012345678"). The quote in the call id is escaped in the JSON.
    EXPECT_EQ(
        h.lines(),
        (std::vector<std::string>{
            R"({"type":"tool_execution_update","toolCallId":"c\"1","partialResult":"0"})",
            R"({"type":"tool_execution_update","toolCallId":"c\"1","partialResult":"01234"})",
            R"({"type":"tool_execution_update","toolCallId":"c\"1","partialResult":"012345678"})",
        }));
    auto events = eventLog.take();
    ASSERT_EQ(events.size(), 3u);
    // UI events follow the same throttle and carry the same text.
    EXPECT_EQ(events[2].kind, AgentUiEventKind::ToolOutput);
    EXPECT_EQ(events[2].text, "012345678");
}

TEST(ToolExecution, ProgressKeepsOnlyTheNewestOutputOfAnEndlessTool) {
    AgentHarness h;
    h.agent.uiEvents = true;
    h.addTool("endless", [](ToolResult& out, const ToolDefinition&, std::string_view,
                            const ToolContext& context) {
        const std::string chunk(4096, 'x');
        for (int i = 0; i < 1024; ++i) // 4 MiB in all
            context.onUpdate(chunk);
        // Written as two literals so the hex escape ends at A9 instead of reading the 'e' of "end"
        // as another hex digit.
        context.onUpdate("\xC3\xA9" "end"); // a two-byte character right before the end
        out.text = "done";
    });
    (void)executeToolCall(h.agent, h.agent.hookListeners, h.agent.tools, 0, "endless", "c", "{}");
    // The slots are read under progressMutex.
    MutexLock lock(h.agent.progressMutex);
    ASSERT_TRUE(h.agent.progressSlots[0].output);
    const std::string& kept = *h.agent.progressSlots[0].output;
    EXPECT_LE(kept.size(), kMaxProgressBytes);
    // Older chunks are dropped and the newest kept, at most kMaxProgressBytes and within 8 bytes
    // of that limit.
    EXPECT_GT(kept.size(), kMaxProgressBytes - 8);
    EXPECT_TRUE(kept.ends_with("\xC3\xA9" "end"));
}

// A running view shows the last lines of the output: each update carries at most
// kUiProgressBytes of the newest output, from the start of a line, and the count of the line
// feeds before it, instead of the megabyte kept (copied and drawn again ten times a second).
TEST(ToolExecution, AFloodOfOutputReachesTheViewAsItsNewestLines) {
    AgentHarness h;
    h.agent.uiEvents = true;
    test::AgentEventLog eventLog(h.agent);
    std::string all;
    std::vector<size_t> ends;       // the output's length at each update
    std::vector<uint64_t> feeds;    // and its line feeds
    uint64_t lineFeeds = 0;
    h.addTool("seq", [&](ToolResult& out, const ToolDefinition&, std::string_view,
                         const ToolContext& context) {
        int n = 0;
        for (int update = 0; update < 24; ++update) { // past the megabyte kept
            std::string chunk;
            // Numbered lines, one per line feed, until the chunk reaches 64 KiB.
            while (chunk.size() < (64 << 10))
                chunk += std::to_string(++n) + "\n";
            all += chunk;
            ends.push_back(all.size());
            lineFeeds += static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
            feeds.push_back(lineFeeds);
            context.onUpdate(chunk);
            // Each update comes 100 ms after the one before, so every update yields one event, as
            // the size check after the call needs.
            h.io.wallMs += 100;
        }
        // One line longer than an update, after a two-byte character.
        const std::string line = "\xC3\xA9" + std::string(3 * kUiProgressBytes, 'y');
        all += line;
        ends.push_back(all.size());
        feeds.push_back(lineFeeds);
        context.onUpdate(line);
        out.text = "done";
    });
    (void)executeToolCall(h.agent, h.agent.hookListeners, h.agent.tools, 0, "seq", "c", "{}");
    const auto events = eventLog.take();
    ASSERT_EQ(events.size(), ends.size());
    for (size_t k = 0; k + 1 < events.size(); ++k) {
        // The newest output from the start of a line, and the line feeds before it.
        const AgentUiEvent& e = events[k];
        ASSERT_LE(e.text.size(), kUiProgressBytes);
        ASSERT_GT(e.text.size(), kUiProgressBytes / 2);
        // The event's text is the tail of the output at that update, so it starts this many bytes
        // into all.
        const size_t from = ends[k] - e.text.size();
        EXPECT_EQ(std::string_view(all).substr(from, e.text.size()), e.text) << k;
        EXPECT_EQ(all[from - 1], '\n') << k;
        // lineFeedsBefore is every line feed so far minus those inside the text.
        EXPECT_EQ(e.lineFeedsBefore,
                  feeds[k] - static_cast<uint64_t>(std::count(e.text.begin(), e.text.end(), '\n')))
            << k;
    }
    // A line longer than an update: its newest bytes.
    EXPECT_EQ(events.back().text, std::string(kUiProgressBytes, 'y'));
    // The last event holds only 'y' bytes, so the two-byte character before them is cut off. That
    // line has no feed, so the count does not change.
    EXPECT_EQ(events.back().lineFeedsBefore, lineFeeds);
}

// With neither jsonEvents nor uiEvents set, an update is neither kept in its slot nor printed.
TEST(ToolExecution, ProgressIsDroppedWithoutAnyOutputSwitch) {
    AgentHarness h;
    h.addTool("t", [](ToolResult& out, const ToolDefinition&, std::string_view,
                      const ToolContext& context) {
        context.onUpdate("chunk");
        out.text = "r";
    });
    (void)executeToolCall(h.agent, h.agent.hookListeners, h.agent.tools, 0, "t", "c", "{}");
    MutexLock lock(h.agent.progressMutex);
    EXPECT_FALSE(h.agent.progressSlots[0].output);
    EXPECT_TRUE(h.output.empty());
}

TEST(ToolExecution, ResultMessageAndEvents) {
    AgentHarness h;
    h.agent.uiEvents = true;
    test::AgentEventLog eventLog(h.agent);
    ToolCall call{"c1", "read", "{}"};
    // The checks below read 7 as the block's durationMs and "AAAA" with "image/png" as the
    // attached image.
    ToolResult withImage{"img", 7, "AAAA", "image/png", false};
    Message m = makeToolResultMessage(h.agent, call, withImage);
    ASSERT_EQ(m.content.size(), 2u);
    EXPECT_EQ(std::get<ToolResultBlock>(m.content[0]).durationMs, std::optional<uint64_t>(7));
    EXPECT_EQ(std::get<ImageBlock>(m.content[1]).data, "AAAA");

    ToolResult noMime{"img", 7, "AAAA", std::nullopt, false};
    // Without a MIME type the image is not attached, and only the result block is left.
    EXPECT_EQ(makeToolResultMessage(h.agent, call, noMime).content.size(), 1u);
    auto events = eventLog.take();
    // One ToolResult event for each message made, and it carries the image type.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, AgentUiEventKind::ToolResult);
    EXPECT_EQ(events[0].imageMimeType, std::optional<std::string>("image/png"));
}

TEST(ToolExecution, AbortedCallsAreAnsweredAndAnnounced) {
    AgentHarness h;
    h.agent.uiEvents = true;
    test::AgentEventLog eventLog(h.agent);
    h.agent.jsonEvents = true;
    std::vector<ContentBlock> blocks{TextBlock{"x"}, ToolCall{"a", "bash", "{}"},
                                     ToolCall{"b", "read", "{}"}};
    // The text block is skipped. Each call gets an error result "aborted by user", with the call's
    // id and tool name, appended to the agent's messages.
    recordAbortedToolCalls(h.agent, blocks);
    ASSERT_EQ(h.agent.messages.size(), 2u);
    const auto& r = std::get<ToolResultBlock>(h.agent.messages[1].content[0]);
    EXPECT_EQ(r.toolCallId, "b");
    EXPECT_EQ(r.toolName, std::optional<std::string>("read"));
    EXPECT_EQ(r.text, "aborted by user");
    EXPECT_TRUE(r.isError);
    EXPECT_TRUE(h.output.empty()); // no JSON line for aborted calls
    auto events = eventLog.take();
    // Two events per call; the first call's start comes before its result.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, AgentUiEventKind::ToolStart);
    EXPECT_EQ(events[1].kind, AgentUiEventKind::ToolResult);
}

// An answer of `count` calls of `name`, c0, c1, ...
Message answerCalling(std::string_view name, int count) {
    Message answer;
    answer.role = MessageRole::Assistant;
    for (int i = 0; i < count; ++i)
        answer.content.emplace_back(ToolCall{"c" + std::to_string(i), std::string(name), "{}"});
    return answer;
}

std::string resultText(const Message& m) {
    // The text of the message's first block, which must be a ToolResultBlock.
    return std::get<ToolResultBlock>(m.content[0]).text;
}

TEST(ToolExecution, ThrowingToolBecomesAnErrorResultOnEveryThread) {
    AgentHarness h;
    h.addTool("boom", [](ToolResult&, const ToolDefinition&, std::string_view arguments,
                         const ToolContext&) {
        if (arguments == "oom")
            throw std::bad_alloc();
        if (arguments == "int")
            throw 42;
        throw std::runtime_error("kaput");
    });
    // Call 0 runs here, calls 1 and 2 on workers: whatever they throw comes back as their result.
    Message answer;
    answer.role = MessageRole::Assistant;
    for (const char* kind : {"std", "int", "oom"})
        answer.content.emplace_back(ToolCall{std::string("c-") + kind, "boom", kind});
    // Results come back as one message per call, in the order of the calls, whichever thread ran
    // them.
    ASSERT_TRUE(runToolCalls(h.agent, answer));
    ASSERT_EQ(h.agent.messages.size(), 3u);
    // A std::exception gives "error: " followed by its what() text, bad_alloc gives a fixed
    // out-of-memory text, and anything else gives a generic one. All of them are marked as errors.
    const char* texts[] = {"error: kaput", "error: the tool failed", "error: out of memory"};
    for (size_t i = 0; i < 3; ++i) {
        const auto& result = std::get<ToolResultBlock>(h.agent.messages[i].content[0]);
        EXPECT_EQ(result.text, texts[i]);
        EXPECT_TRUE(result.isError);
    }
}

TEST(ToolExecution, RefusedWorkerThreadsRunTheirCallsHereInOrder) {
    AgentHarness h;
    // Worker threads are refused, so every call has to run on the calling thread.
    h.io.refuseThreads = true;
    h.agent.uiEvents = true;
    const auto loopThread = std::this_thread::get_id();
    std::vector<std::string> ran;
    h.addTool("t", [&](ToolResult& out, const ToolDefinition&, std::string_view,
                       const ToolContext& context) {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        context.onUpdate("x");
        size_t slot = kToolProgressSlots;
        MutexLock lock(h.agent.progressMutex);
        // Calls run one after another here, so ran.size() is the index of the running call and "c"
        // plus that index is its id. The slot that holds that id after the update above is the
        // call's slot.
        for (size_t i = 0; i < kToolProgressSlots; ++i)
            if (h.agent.progressSlots[i].callId == "c" + std::to_string(ran.size()))
                slot = i;
        out.text = "slot " + std::to_string(slot);
        ran.push_back(out.text);
    });
    ASSERT_TRUE(runToolCalls(h.agent, answerCalling("t", 5)));
    ASSERT_EQ(h.agent.messages.size(), 5u);
    // The first four calls get slots 0 to 3, and the fifth also shows slot 3. An id found in no
    // slot would report kToolProgressSlots, which must be above 3, since slot 3 was found.
    const char* slots[] = {"slot 0", "slot 1", "slot 2", "slot 3", "slot 3"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(resultText(h.agent.messages[i]), slots[i]);
        EXPECT_EQ(std::get<ToolResultBlock>(h.agent.messages[i].content[0]).toolCallId,
                  "c" + std::to_string(i));
    }
}

// Each call waits until all three have begun: run one after another, the first would wait alone.
TEST(ToolExecution, TheCallsOfOneAnswerRunAtTheSameTime) {
    AgentHarness h;
    std::mutex m;
    std::condition_variable arrived;
    int begun = 0;
    h.addTool("meet",
              [&](ToolResult& out, const ToolDefinition&, std::string_view, const ToolContext&) {
                  std::unique_lock lock(m);
                  ++begun;
                  arrived.notify_all();
                  // If the calls ran one at a time, the 30-second limit ends the wait, so the test
                  // fails with "alone" instead of hanging.
                  const bool met =
                      arrived.wait_for(lock, std::chrono::seconds(30), [&] { return begun == 3; });
                  out.text = met ? "met" : "alone";
              });
    ASSERT_TRUE(runToolCalls(h.agent, answerCalling("meet", 3)));
    ASSERT_EQ(h.agent.messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(resultText(h.agent.messages[i]), "met") << i;
        EXPECT_EQ(std::get<ToolResultBlock>(h.agent.messages[i].content[0]).toolCallId,
                  "c" + std::to_string(i));
    }
}

TEST(ToolExecution, ConcurrentProgressFromWorkersNeverInterleavesLines) {
    AgentHarness h;
    h.agent.jsonEvents = true;
    h.agent.uiEvents = true;
    h.addTool("chatty", [](ToolResult& out, const ToolDefinition&, std::string_view,
                           const ToolContext& context) {
        for (int i = 0; i < 50; ++i)
            context.onUpdate("line\n");
        out.text = "r";
    });
    // Six calls each send 50 updates from their own threads, and each printed line must be one
    // whole JSON object.
    ASSERT_TRUE(runToolCalls(h.agent, answerCalling("chatty", 6)));
    for (const auto& line : h.lines())
        EXPECT_TRUE(line.starts_with("{\"type\":") && line.ends_with("}")) << line;
    EXPECT_EQ(h.agent.messages.size(), 6u);
}

} // namespace
} // namespace vesk
