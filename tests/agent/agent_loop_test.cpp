#include "agent/agent_loop.h"
#include "agent/hook_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent_fixture.h"
#include "support/agent_event_log.h"
#include "support/wait.h"

namespace vesk {
namespace {

using namespace vesk::testing;

// Lets tool threads wait for each other's progress.
class Gate {
public:
    void mark(const std::string& what) {
        std::lock_guard lock(m_);
        done_.push_back(what);
        cv_.notify_all();
    }
    void waitFor(const std::string& what) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return std::find(done_.begin(), done_.end(), what) != done_.end(); });
    }
    std::vector<std::string> order() {
        std::lock_guard lock(m_);
        return done_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> done_;
};

// The slot whose call id is `id`, or -1.
int slotHolding(Agent& agent, const std::string& id) {
    MutexLock lock(agent.progressMutex);
    for (size_t i = 0; i < kToolProgressSlots; ++i)
        if (agent.progressSlots[i].callId == id)
            return static_cast<int>(i);
    return -1;
}

TEST(AgentLoop, FiveParallelToolCallsProduceTheExactEventLines) {
    AgentHarness h;
    h.agent.jsonEvents = true;
    h.model.cost.input = 1.0;
    h.model.cost.output = 2.0;

    Gate gate;
    std::mutex slotsMutex;
    std::map<std::string, int> slotOf;
    h.addTool("probe", [&](ToolResult& out, const ToolDefinition&, std::string_view args,
                           const ToolContext&) {
        std::string n(1, args[args.size() - 2]); // {"n":K}
        std::string id = "c" + n;
        gate.mark("start " + id);
        {
            std::lock_guard lock(slotsMutex);
            slotOf[id] = slotHolding(h.agent, id);
        }
        if (id == "c3")
            gate.mark("c3 saw its slot");
        if (id == "c1") // finishes last: results must still be recorded in call order
            for (auto other : {"c0", "c2", "c3", "c4"})
                gate.waitFor(std::string("end ") + other);
        out.text = "result " + n;
        gate.mark("end " + id);
    });
    // Call 4 shares slot 3 with call 3: hold it back until call 3 has looked at the slot.
    h.agent.hookListeners.listeners.push_back(
        [&](const HookInvocation& inv) -> std::optional<std::string> {
            if (inv.event == HookEvent::PreToolCall && inv.argumentsJson == R"({"n":4})")
                gate.waitFor("c3 saw its slot");
            return std::nullopt;
        });

    ScriptedRequest first;
    first.events = {thinking("hm"), text("Let me look."), toolPiece(0, "c0", "probe", R"({"n":)"),
                    toolPiece(0, {}, {}, "0}")};
    for (int i = 1; i < 5; ++i)
        first.events.push_back(
            toolPiece(i, "c" + std::to_string(i), "probe", R"({"n":)" + std::to_string(i) + "}"));
    first.events.push_back(usage(1000, 117));
    first.events.push_back(stop(StreamStopCode::ToolUse));
    h.script.push_back(first);
    h.script.push_back({{text("Done.")}});

    ASSERT_TRUE(runAgentLoop(h.agent, {"go"}).result);

    const std::vector<std::string> expected = {
        R"({"type":"agent_start"})",
        R"({"type":"turn_start","index":0})",
        R"({"type":"message_start","message":{"role":"assistant"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"thinking_delta","contentIndex":0,"delta":"hm"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"text_delta","contentIndex":1,"delta":"Let me look."}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"toolcall_start","contentIndex":2,"id":"c0","toolName":"probe"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"toolcall_delta","contentIndex":2,"delta":"0}"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"toolcall_start","contentIndex":3,"id":"c1","toolName":"probe"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"toolcall_start","contentIndex":4,"id":"c2","toolName":"probe"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"toolcall_start","contentIndex":5,"id":"c3","toolName":"probe"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"toolcall_start","contentIndex":6,"id":"c4","toolName":"probe"}})",
        R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"thinking","contentIndex":0,"thinking":"hm"},{"type":"text","contentIndex":1,"text":"Let me look."},)"
        R"({"type":"toolCall","contentIndex":2,"id":"c0","name":"probe","arguments":"{\"n\":0}"},{"type":"toolCall","contentIndex":3,"id":"c1","name":"probe","arguments":"{\"n\":1}"},)"
        R"({"type":"toolCall","contentIndex":4,"id":"c2","name":"probe","arguments":"{\"n\":2}"},{"type":"toolCall","contentIndex":5,"id":"c3","name":"probe","arguments":"{\"n\":3}"},)"
        R"({"type":"toolCall","contentIndex":6,"id":"c4","name":"probe","arguments":"{\"n\":4}"}],"stopReason":"toolUse","model":"m1","provider":"prov",)"
        R"("usage":{"input":1000,"output":117,"cacheRead":0,"cacheWrite":0,"total":1117,"cost":{"total":0.001234}}}})",
        R"({"type":"message_start","message":{"role":"toolResult"}})",
        R"({"type":"message_end","message":{"role":"toolResult","toolCallId":"c0","content":"result 0","isError":false}})",
        R"({"type":"message_start","message":{"role":"toolResult"}})",
        R"({"type":"message_end","message":{"role":"toolResult","toolCallId":"c1","content":"result 1","isError":false}})",
        R"({"type":"message_start","message":{"role":"toolResult"}})",
        R"({"type":"message_end","message":{"role":"toolResult","toolCallId":"c2","content":"result 2","isError":false}})",
        R"({"type":"message_start","message":{"role":"toolResult"}})",
        R"({"type":"message_end","message":{"role":"toolResult","toolCallId":"c3","content":"result 3","isError":false}})",
        R"({"type":"message_start","message":{"role":"toolResult"}})",
        R"({"type":"message_end","message":{"role":"toolResult","toolCallId":"c4","content":"result 4","isError":false}})",
        R"({"type":"message_start","message":{"role":"assistant"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"text_delta","contentIndex":0,"delta":"Done."}})",
        R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","contentIndex":0,"text":"Done."}],"stopReason":"stop","model":"m1","provider":"prov","usage":null}})",
        R"({"type":"turn_end"})",
        R"({"type":"agent_end"})",
        R"({"type":"agent_settled","aborted":false})",
    };
    EXPECT_EQ(h.lines(), expected);
    EXPECT_EQ(h.output.back(), '\n');

    EXPECT_EQ(slotOf,
              (std::map<std::string, int>{{"c0", 0}, {"c1", 1}, {"c2", 2}, {"c3", 3}, {"c4", 3}}));
    auto order = gate.order();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "end c1");

    // The conversation: prompt, answer, five results in call order, final answer.
    ASSERT_EQ(h.agent.messages.size(), 8u);
    for (int i = 0; i < 5; ++i) {
        const auto& r = std::get<ToolResultBlock>(h.agent.messages[2 + i].content[0]);
        EXPECT_EQ(r.toolCallId, "c" + std::to_string(i));
        EXPECT_EQ(r.toolName, std::optional<std::string>("probe"));
    }
    EXPECT_EQ(h.agent.messages[1].stopReason, std::optional<std::string>("toolUse"));
    EXPECT_EQ(h.agent.messages[7].stopReason, std::optional<std::string>("stop"));
    // The second request saw the whole exchange.
    ASSERT_EQ(h.seen.size(), 2u);
    EXPECT_EQ(h.seen[1].roles.size(), 1u + 8u - 1u);
    EXPECT_EQ(agentStatus(h.agent).cumulativeUsage.totalTokens, 1117u);
}

TEST(AgentLoop, NoModelWritesNothing) {
    AgentHarness h;
    h.agent.jsonEvents = true;
    h.model.id.clear();
    requestAbort(h.agent);
    EXPECT_EQ(runAgentLoop(h.agent, {"x"}).result, Result<void>(fail(Error::NoModelSelected)));
    EXPECT_TRUE(h.output.empty());
    EXPECT_TRUE(isAbortRequested(h.agent)); // untouched
}

TEST(AgentLoop, RunCounterIndexesTurnStartAndAnAbortBeforeTheStartEndsTheRunUnsent) {
    AgentHarness h;
    h.script.push_back({{text("a")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"one"}).result); // JSON off: the counter still counts
    h.agent.jsonEvents = true;
    h.script.push_back({{text("Hi \"x\"\n")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"two"}).result);
    auto lines = h.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], R"({"type":"turn_start","index":1})");
    EXPECT_EQ(
        lines[3],
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"text_delta","contentIndex":0,"delta":"Hi \"x\"\n"}})");
    EXPECT_EQ(lines.back(), R"({"type":"agent_settled","aborted":false})");

    // An abort that came before the run could start was meant for it: the run ends at once,
    // with nothing recorded or sent, and leaves the flag for its caller.
    const size_t messages = h.agent.messages.size();
    const size_t requests = h.seen.size();
    h.output.clear();
    requestAbort(h.agent);
    const RunOutcome aborted = runAgentLoop(h.agent, {"three"});
    ASSERT_TRUE(aborted.result);
    EXPECT_TRUE(aborted.aborted);
    EXPECT_TRUE(isAbortRequested(h.agent));
    clearAbortRequest(h.agent);
    EXPECT_EQ(h.lines(), (std::vector<std::string>{
                             R"({"type":"agent_start"})", R"({"type":"turn_start","index":2})",
                             R"({"type":"turn_end"})", R"({"type":"agent_end"})",
                             R"({"type":"agent_settled","aborted":true})"}));
    EXPECT_EQ(h.agent.messages.size(), messages);
    EXPECT_EQ(h.seen.size(), requests);
}

// An output nobody reads any more (its reader gone, its disk full) stops the run as an abort does:
// the running tool is told to stop, no further request goes out, what the run had is recorded for
// a later continuation, and nothing more is written after the failed line.
TEST(AgentLoop, AnOutputThatFailsStopsTheRunAsAnAbortDoes) {
    AgentHarness h;
    h.agent.jsonEvents = true;
    h.agent.output = [&h](std::string_view bytes) {
        if (bytes.find("tool_execution_update") != std::string_view::npos)
            return WriteOutcome{EPIPE};
        h.output.append(bytes);
        return WriteOutcome{};
    };
    bool toolSawTheStop = false;
    h.addTool("probe", [&](ToolResult& out, const ToolDefinition&, std::string_view,
                           const ToolContext& ctx) {
        ctx.onUpdate("working");
        toolSawTheStop = test::waitUntil([&] { return ctx.isAborted(); });
        out.text = "stopped";
    });
    h.script.push_back({{text("Looking."), toolPiece(0, "c0", "probe", "{}")}});
    h.script.push_back({{toolPiece(0, "c1", "probe", "{}")}});
    h.script.push_back({{text("never asked for")}});

    const RunOutcome run = runAgentLoop(h.agent, {"go"});
    EXPECT_TRUE(run.result);
    EXPECT_TRUE(run.aborted);
    EXPECT_TRUE(toolSawTheStop);
    EXPECT_EQ(h.agent.outputFailure.load(), EPIPE);
    EXPECT_EQ(h.seen.size(), 1u);
    // The call keeps its answer: a later request of the session carries both.
    std::vector<MessageRole> roles;
    for (const Message& m : h.agent.messages)
        roles.push_back(m.role);
    EXPECT_EQ(roles, (std::vector<MessageRole>{MessageRole::User, MessageRole::Assistant,
                                               MessageRole::ToolResult}));
    // The line that failed was the last one tried.
    EXPECT_EQ(h.output.find("turn_end"), std::string::npos) << h.output;
    EXPECT_EQ(writeAgentOutput(h.agent, "more").error, EPIPE);
    clearAbortRequest(h.agent);
}

// The pictures go with the run's own prompt: a follow-up the run takes later carries none, and
// neither does the next run.
TEST(AgentLoop, PromptCarriesItsImagesInOneUserMessageAndNoOtherDoes) {
    AgentHarness h;
    h.script.push_back({{text("ok")}});
    h.script.push_back({{text("and then")}});
    h.script.push_back({{text("next")}});
    enqueueFollowUp(h.agent, "follow");
    ASSERT_TRUE(runAgentLoop(h.agent, {"look", {{"AAAA", "image/png"}}}).result);
    ASSERT_TRUE(runAgentLoop(h.agent, {"again"}).result);
    ASSERT_EQ(h.agent.messages.size(), 6u);
    const auto& user = h.agent.messages[0];
    ASSERT_EQ(user.content.size(), 2u);
    EXPECT_EQ(std::get<ImageBlock>(user.content[1]).mimeType, "image/png");
    EXPECT_NE(user.timestamp, 0);
    EXPECT_EQ(h.seen[0].roles, (std::vector<MessageRole>{MessageRole::System, MessageRole::User}));
    for (size_t followed : {2u, 4u}) {
        EXPECT_EQ(h.agent.messages[followed].role, MessageRole::User);
        EXPECT_EQ(h.agent.messages[followed].content.size(), 1u) << followed;
    }
}

TEST(AgentLoop, SteeringOneAtATimeDeliversOnePerRequest) {
    AgentHarness h;
    h.agent.steeringMode = QueueMode::OneAtATime;
    h.agent.uiEvents = false;
    test::AgentEventLog eventLog(h.agent);
    h.addTool("t", [](ToolResult& out, const ToolDefinition&, std::string_view,
                      const ToolContext&) { out.text = "r"; });
    enqueueSteering(h.agent, "A");
    enqueueSteering(h.agent, "B");
    enqueueSteering(h.agent, "C");
    ScriptedRequest callTool{{toolPiece(0, "c", "t", "{}")}};
    callTool.during = [&] {
        enqueueSteering(h.agent, "D");
    };
    h.script.push_back(callTool);
    h.script.push_back({{text("done")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    ASSERT_EQ(h.seen.size(), 2u);
    EXPECT_EQ(h.seen[0].texts.back(), "A");
    EXPECT_EQ(h.seen[1].texts.back(), "B");
    {
        MutexLock lock(h.agent.queueMutex);
        EXPECT_EQ(h.agent.steeringQueue, (std::deque<std::string>{"C", "D"}));
    }
    // Each delivered text also went to the view, whatever the UI-events switch.
    auto events = eventLog.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, AgentUiEventKind::UserMessage);
    EXPECT_EQ(events[1].text, "B");
}

TEST(AgentLoop, SteeringAllDeliversEverything) {
    AgentHarness h;
    enqueueSteering(h.agent, "A");
    enqueueSteering(h.agent, "B");
    h.script.push_back({{text("done")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    EXPECT_EQ(h.seen[0].texts, (std::vector<std::string>{"", "p", "A", "B"}));
    MutexLock lock(h.agent.queueMutex);
    EXPECT_TRUE(h.agent.steeringQueue.empty());
}

TEST(AgentLoop, FollowUpsBecomeFurtherPrompts) {
    for (QueueMode mode : {QueueMode::All, QueueMode::OneAtATime}) {
        AgentHarness h;
        test::AgentEventLog eventLog(h.agent);
        h.agent.followUpMode = mode;
        enqueueFollowUp(h.agent, "f1");
        enqueueFollowUp(h.agent, "f2");
        for (int i = 0; i < 3; ++i)
            h.script.push_back({{text("ok")}});
        ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
        std::vector<std::string> prompts;
        for (const auto& m : h.agent.messages)
            if (m.role == MessageRole::User)
                prompts.push_back(std::get<TextBlock>(m.content[0]).text);
        if (mode == QueueMode::All)
            EXPECT_EQ(prompts, (std::vector<std::string>{"p", "f1\n\nf2"}));
        else
            EXPECT_EQ(prompts, (std::vector<std::string>{"p", "f1", "f2"}));
        // Each follow-up prompt reaches the view as a user message; the run's own prompt does
        // not (the view shows it itself).
        std::vector<std::string> shown;
        for (const AgentUiEvent& e : eventLog.take())
            if (e.kind == AgentUiEventKind::UserMessage)
                shown.push_back(e.text);
        EXPECT_EQ(shown, std::vector<std::string>(prompts.begin() + 1, prompts.end()));
    }
}

// Texts queued while the last answer of a pass streams: in the interactive mode the steering
// texts become prompts, each its own user message in the order typed, before the follow-ups;
// elsewhere (RPC) the follow-up comes first and the steering rides along with it.
TEST(AgentLoop, SteeringLeftAtThePassEndComesBeforeTheFollowUps) {
    struct Case {
        const char* name;
        bool steeringBecomesPrompts;
        QueueMode steeringMode;
        std::vector<std::vector<std::string>> requests; // each request's new user texts
    };
    const std::vector<Case> cases = {
        {"interactive, one at a time", true, QueueMode::OneAtATime, {{"p"}, {"A"}, {"B"}, {"F"}}},
        {"interactive, all", true, QueueMode::All, {{"p"}, {"A", "B"}, {"F"}}},
        {"not interactive", false, QueueMode::All, {{"p"}, {"F", "A", "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentHarness h;
        test::AgentEventLog eventLog(h.agent);
        h.agent.steeringBecomesPrompts = c.steeringBecomesPrompts;
        h.agent.steeringMode = c.steeringMode;
        ScriptedRequest first{{text("ok")}};
        // Enter "A", Alt+Enter "F", Enter "B", all while the answer streams.
        first.during = [&] {
            enqueueSteering(h.agent, "A");
            enqueueFollowUp(h.agent, "F");
            enqueueSteering(h.agent, "B");
        };
        h.script.push_back(first);
        for (size_t i = 1; i < c.requests.size(); ++i)
            h.script.push_back({{text("ok")}});
        ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
        ASSERT_EQ(h.seen.size(), c.requests.size());
        size_t users = 0;
        for (size_t i = 0; i < h.seen.size(); ++i) {
            std::vector<std::string> userTexts;
            for (size_t m = 0; m < h.seen[i].roles.size(); ++m)
                if (h.seen[i].roles[m] == MessageRole::User)
                    userTexts.push_back(h.seen[i].texts[m]);
            EXPECT_EQ(std::vector<std::string>(userTexts.begin() + users, userTexts.end()),
                      c.requests[i])
                << "request " << i;
            users = userTexts.size();
        }
        // The view shows each as a user message, the run's own prompt aside.
        std::vector<std::string> shown, expected;
        for (const AgentUiEvent& e : eventLog.take())
            if (e.kind == AgentUiEventKind::UserMessage)
                shown.push_back(e.text);
        for (size_t i = 1; i < c.requests.size(); ++i)
            expected.insert(expected.end(), c.requests[i].begin(), c.requests[i].end());
        EXPECT_EQ(shown, expected);
        MutexLock lock(h.agent.queueMutex);
        EXPECT_TRUE(h.agent.steeringQueue.empty());
        EXPECT_TRUE(h.agent.followUpQueue.empty());
    }
}

// Interrupted as an answer without tool calls ends: the run ends there, and what is queued is
// neither recorded nor sent.
TEST(AgentLoop, AnInterruptAtThePassEndLeavesTheQueues) {
    AgentHarness h;
    h.agent.steeringBecomesPrompts = true;
    ScriptedRequest answer{{text("ok")}};
    answer.during = [&] {
        enqueueSteering(h.agent, "A");
        enqueueFollowUp(h.agent, "F");
        requestAbort(h.agent);
    };
    h.script.push_back(answer);
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    EXPECT_EQ(h.seen.size(), 1u);
    EXPECT_EQ(h.agent.messages.size(), 2u);
    MutexLock lock(h.agent.queueMutex);
    EXPECT_EQ(h.agent.steeringQueue, std::deque<std::string>{"A"});
    EXPECT_EQ(h.agent.followUpQueue, std::deque<std::string>{"F"});
}

TEST(AgentLoop, ThresholdCompactionBeforeTheRequest) {
    AgentHarness h;
    h.captureNotices();
    h.agent.autoCompaction = true;
    h.model.contextWindow = 16384 + 2; // the 8-byte prompt is 2 tokens: 2 + 16384 is not above
    h.script.push_back({{text("ok")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"12345678"}).result);
    EXPECT_TRUE(h.compactions.empty());

    h.model.contextWindow = 16384 + 1;
    h.agent.messages.clear();
    h.script.push_back({{text("ok")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"12345678"}).result);
    EXPECT_EQ(h.compactions, std::vector<std::string>{"threshold"});
    EXPECT_EQ(h.notices, std::vector<std::string>{"\n[auto-compact: context ~2 tokens]\n"});

    h.agent.messages.clear();
    // A threshold compaction that fails ends the run, with what the user is shown of it.
    h.agent.services.runCompaction = [](Agent&, std::string_view) -> DetailedResult<> {
        return failWith(Error::WriteFailed, "the disk is full");
    };
    const RunOutcome failed = runAgentLoop(h.agent, {"12345678"});
    EXPECT_EQ(failed.result, Result<void>(fail(Error::WriteFailed)));
    EXPECT_EQ(failed.errorDetail, std::optional<std::string>("the disk is full"));
}

TEST(AgentLoop, ModelSwitchAppliesFromTheNextRequestAndKeepsTheProviderAlive) {
    AgentHarness h;
    h.addTool("t", [](ToolResult& out, const ToolDefinition&, std::string_view,
                      const ToolContext&) { out.text = "r"; });
    Model other;
    other.provider = "p2";
    other.id = "m2";
    std::weak_ptr<Provider> firstProvider = h.provider;
    ScriptedRequest callTool{{toolPiece(0, "c", "t", "{}")}};
    callTool.during = [&] {
        // Switch while the request runs: the old provider must outlive this request.
        h.provider.reset();
        setAgentModel(h.agent, &other, std::make_shared<Provider>());
        setAgentThinkingLevel(h.agent, ThinkingLevel::High);
        EXPECT_FALSE(firstProvider.expired());
    };
    h.script.push_back(callTool);
    h.script.push_back({{text("ok")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    EXPECT_TRUE(firstProvider.expired());
    ASSERT_EQ(h.seen.size(), 2u);
    EXPECT_EQ(h.seen[0].modelId, "m1");
    EXPECT_EQ(h.seen[1].modelId, "m2");
    EXPECT_EQ(h.seen[1].thinkingLevel, ThinkingLevel::High);
    EXPECT_EQ(h.agent.messages.back().provider, std::optional<std::string>("p2"));
}

// A tool that arrives while a run goes on (an MCP server that connected, asked for from its
// thread) joins the registry at the run's next request, where no call reads it: that request
// offers it and a call to it runs. The start-up's own check comes before each request.
TEST(AgentLoop, ToolsChangedDuringARunAreOfferedFromItsNextRequest) {
    AgentHarness h;
    int syncs = 0;
    h.agent.toolSync = [&syncs](ToolRegistry&) {
        ++syncs;
    };
    h.addTool("t",
              [&h](ToolResult& out, const ToolDefinition&, std::string_view, const ToolContext&) {
                  std::thread([&h] {
                      changeTools(h.agent, [](ToolRegistry& tools) {
                          ToolDefinition late;
                          late.name = "late";
                          late.parameters = "{}";
                          late.active = true;
                          late.execute = [](ToolResult& r, const ToolDefinition&, std::string_view,
                                            const ToolContext&) {
                              r.text = "late ran";
                          };
                          tools.tools.push_back(std::move(late));
                      });
                  }).join();
                  out.text = "r";
              });
    h.script.push_back({{toolPiece(0, "c1", "t", "{}")}});
    h.script.push_back({{toolPiece(0, "c2", "late", "{}")}});
    h.script.push_back({{text("ok")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    ASSERT_EQ(h.seen.size(), 3u);
    EXPECT_EQ(h.seen[0].toolsJson.find("\"late\""), std::string::npos) << h.seen[0].toolsJson;
    EXPECT_NE(h.seen[1].toolsJson.find("\"late\""), std::string::npos) << h.seen[1].toolsJson;
    EXPECT_EQ(std::get<ToolResultBlock>(h.agent.messages[4].content[0]).text, "late ran");
    EXPECT_EQ(syncs, 3);
}

// What the service signed stays with the block it belongs to: the reasoning split where each
// signature closed a block, redacted reasoning as a block of its own, the text's and the call's
// signatures. The answer names its dialect, and the next request marks it as the model's own,
// until the model changes.
// Calls that stream without an id (the generative dialect gives none) are recorded with one of
// nine letters and digits, unique in the conversation, which their results carry.
TEST(AgentLoop, CallsWithoutAnIdAreRecordedWithAFreshOne) {
    AgentHarness h;
    h.addTool("t", [](ToolResult& out, const ToolDefinition&, std::string_view,
                      const ToolContext&) { out.text = "r"; });
    // The id the fake random source draws first, already taken by an earlier call.
    h.script.push_back({{toolPiece(0, "ABCDEFGHI", "t", "{}")}});
    h.script.push_back({{toolPiece(0, {}, "t", "{}"), toolPiece(1, "", "t", "{}")}});
    h.script.push_back({{text("ok")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);

    ASSERT_EQ(h.agent.messages.size(), 7u);
    std::vector<std::string> ids;
    for (const ContentBlock& block : h.agent.messages[3].content)
        ids.push_back(std::get<ToolCall>(block).id);
    ASSERT_EQ(ids.size(), 2u);
    for (const std::string& id : ids) {
        EXPECT_EQ(id.size(), 9u) << id;
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(c); }))
            << id;
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[0], "ABCDEFGHI");
    EXPECT_NE(ids[1], "ABCDEFGHI");
    EXPECT_EQ(std::get<ToolResultBlock>(h.agent.messages[4].content[0]).toolCallId, ids[0]);
    EXPECT_EQ(std::get<ToolResultBlock>(h.agent.messages[5].content[0]).toolCallId, ids[1]);
}

TEST(AgentLoop, AnswerKeepsItsSignaturesWithTheirBlocks) {
    AgentHarness h;
    h.model.api = "anthropic-messages";
    h.addTool("t", [](ToolResult& out, const ToolDefinition&, std::string_view,
                      const ToolContext&) { out.text = "r"; });
    StreamEvent signedCall = toolPiece(0, "c", "t", "{}");
    signedCall.toolCall.thoughtSignature = "cs";
    h.script.push_back(
        {{thinking("a"), thinking("b"), signature(StreamEventKind::ThinkingSignature, "s1"),
          signature(StreamEventKind::RedactedThinking, "r1"), thinking("c"),
          signature(StreamEventKind::ThinkingSignature, "s2"),
          signature(StreamEventKind::ThinkingSignature, "s3"), text("x"),
          signature(StreamEventKind::TextSignature, "ts"), signedCall}});
    Model other = h.model;
    other.id = "m2";
    ScriptedRequest second{{toolPiece(0, "d", "t", "{}")}};
    second.during = [&] {
        setAgentModel(h.agent, &other, std::make_shared<Provider>());
    };
    h.script.push_back(second);
    h.script.push_back({{text("ok")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);

    const Message& answer = h.agent.messages[1];
    EXPECT_EQ(answer.content,
              (std::vector<ContentBlock>{ThinkingBlock{"ab", "s1"}, RedactedThinkingBlock{"r1"},
                                         ThinkingBlock{"c", "s2"}, ThinkingBlock{"", "s3"},
                                         TextBlock{"x", "ts"}, ToolCall{"c", "t", "{}", "cs"}}));
    EXPECT_EQ(answer.api, std::optional<std::string>("anthropic-messages"));
    ASSERT_EQ(h.seen.size(), 3u);
    EXPECT_EQ(h.seen[1].fromRequestModel, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(h.seen[2].fromRequestModel,
              (std::vector<bool>{false, false, false, false, false, false}));
}

// Blocks kept only for their signatures, and redacted reasoning, show nothing: an answer of
// reasoning and signatures alone is reasoning only and gets its nudge, and its event line lists
// the reasoning as the delta lines showed it, one block at index 0.
TEST(AgentLoop, SignaturesAloneShowNothing) {
    AgentHarness h;
    h.agent.jsonEvents = true;
    h.script.push_back({{thinking("a"), signature(StreamEventKind::ThinkingSignature, "s1"),
                         signature(StreamEventKind::RedactedThinking, "r1"), thinking("b"),
                         signature(StreamEventKind::ThinkingSignature, "s2"),
                         signature(StreamEventKind::ThinkingSignature, "s3"),
                         signature(StreamEventKind::TextSignature, "t")}});
    h.script.push_back({{text("done")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);

    ASSERT_EQ(h.agent.messages.size(), 4u);
    EXPECT_EQ(h.agent.messages[1].content,
              (std::vector<ContentBlock>{ThinkingBlock{"a", "s1"}, RedactedThinkingBlock{"r1"},
                                         ThinkingBlock{"b", "s2"}, ThinkingBlock{"", "s3"},
                                         TextBlock{"", "t"}}));
    EXPECT_EQ(h.agent.messages[2].role, MessageRole::User); // the nudge
    std::vector<std::string> ends;
    for (const std::string& line : h.lines())
        if (line.starts_with(R"({"type":"message_end","message":{"role":"assistant")"))
            ends.push_back(line.substr(0, line.find(R"(,"stopReason")")));
    EXPECT_EQ(
        ends,
        (std::vector<std::string>{
            R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"thinking","contentIndex":0,"thinking":"ab"}])",
            R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","contentIndex":0,"text":"done"}])"}));
}

TEST(AgentLoop, AppendFailureEndsTheRunWithEndLines) {
    AgentHarness h;
    h.agent.jsonEvents = true;
    int calls = 0;
    h.agent.services.appendMessageEntry = [&](Agent& a, Message& m) -> Result<void> {
        if (++calls == 2)
            return fail(Error::WriteFailed);
        ThreadRoleScope aOwner(a.owner);
        return appendMessageInMemory(a, m);
    };
    h.script.push_back({{text("ok")}});
    EXPECT_EQ(runAgentLoop(h.agent, {"p"}).result, Result<void>(fail(Error::WriteFailed)));
    auto lines = h.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], R"({"type":"turn_end"})");
}

TEST(AgentLoop, ReasoningOnlyAnswerGetsOneNudge) {
    AgentHarness h;
    h.captureNotices();
    h.script.push_back({{thinking("t1")}});
    h.script.push_back({{thinking("t2")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    ASSERT_EQ(h.seen.size(), 2u);
    ASSERT_EQ(h.agent.messages.size(), 4u);
    EXPECT_EQ(std::get<TextBlock>(h.agent.messages[2].content[0]).text,
              "Continue. Your previous response contained only reasoning — now perform the work "
              "(call the tools / write the files).");
    EXPECT_EQ(h.notices,
              std::vector<std::string>{"\n[round produced reasoning only — continuing]\n"});
}

// OpenRouter's reasoning objects stream in pieces that name their entry by its index: the answer
// keeps them merged, texts joined and later members in place, and the next request carries them
// with the answer they belong to.
TEST(AgentLoop, AnswerKeepsItsReasoningDetailsMergedByIndex) {
    AgentHarness h;
    h.addTool("t", [](ToolResult& out, const ToolDefinition&, std::string_view,
                      const ToolContext&) { out.text = "r"; });
    auto detail = [](std::string entry) {
        return signature(StreamEventKind::ReasoningDetail, std::move(entry));
    };
    h.script.push_back(
        {{thinking("plan"),
          detail(R"({"type":"reasoning.text","text":"pl","format":"f","index":0})"),
          detail(R"({"type":"reasoning.text","text":"an","signature":null,"index":0})"),
          detail(R"({"type":"reasoning.encrypted","data":"e+/=","id":"c","index":1})"),
          detail(R"({"type":"reasoning.text","signature":"s\u00e9","index":0})"),
          detail(R"({"type":"reasoning.summary","summary":"no index"})"), detail("[not an entry"),
          toolPiece(0, "c", "t", "{}")}});
    h.script.push_back({{text("ok")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);

    const std::string merged =
        R"([{"type":"reasoning.text","text":"plan","format":"f","index":0,"signature":"sé"},)"
        R"({"type":"reasoning.encrypted","data":"e+/=","id":"c","index":1},)"
        R"({"type":"reasoning.summary","summary":"no index"}])";
    ASSERT_EQ(h.agent.messages.size(), 4u);
    EXPECT_EQ(h.agent.messages[1].reasoningDetails, std::optional<std::string>(merged));
    EXPECT_FALSE(h.agent.messages[3].reasoningDetails);
    ASSERT_EQ(h.seen.size(), 2u);
    EXPECT_EQ(h.seen[1].reasoningDetails, (std::vector<std::string>{"", "", merged, ""}));
}

// The adapter repeats a request inside one call after a broken stream: the answer holds only what
// the repeat streamed, not the failed attempt's pieces too.
TEST(AgentLoop, RepeatInsideTheAdapterStartsTheAnswerAfresh) {
    AgentHarness h;
    h.agent.services.streamer = [](Provider*, const ModelRequest&,
                                   StreamListener& listener) -> DetailedResult<> {
        listener.onStreamEvent(thinking("first try"));
        listener.onStreamEvent(text("Hel"));
        listener.onStreamEvent(toolPiece(0, "c0", "t", "{\"a\":"));
        listener.onStreamEvent(usage(10, 2));
        listener.onStreamEvent(stop(StreamStopCode::Length));
        listener.onStreamReset();
        listener.onStreamEvent(text("Hello"));
        return {};
    };
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    ASSERT_EQ(h.agent.messages.size(), 2u);
    const Message& answer = h.agent.messages[1];
    EXPECT_EQ(answer.content, (std::vector<ContentBlock>{TextBlock{"Hello"}}));
    EXPECT_FALSE(answer.usage);
    EXPECT_EQ(answer.stopReason, std::optional<std::string>("stop"));
}

TEST(AgentLoop, InteractiveRunQueuesTranscriptEventsInOrder) {
    AgentHarness h;
    h.agent.uiEvents = true;
    std::vector<std::string> deltas;
    std::vector<AgentUiEventKind> kinds;
    h.agent.uiCallback = [&](UiCallbackKind kind, std::string_view text, AgentUiEvent* event) {
        EXPECT_EQ(event != nullptr, kind == UiCallbackKind::Event);
        if (event)
            kinds.push_back(event->kind);
        else
            deltas.emplace_back(kind == UiCallbackKind::AttemptStart ? "<attempt>" : text);
    };
    h.addTool("t", [](ToolResult& out, const ToolDefinition&, std::string_view,
                      const ToolContext&) { out.text = "r"; });
    h.script.push_back({{thinking("th"), text("tx"), toolPiece(0, "c0", "t", "{}"),
                         toolPiece(1, "c1", "t", "{}")}});
    h.script.push_back({{text("end")}});
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    using K = AgentUiEventKind;
    // The argument preview throttle is shared by the calls of one answer: the second call's
    // short arguments arrive within 250 ms without doubling, so only the first is previewed.
    EXPECT_EQ(kinds,
              (std::vector<K>{K::ToolArgs, K::Thinking, K::AssistantText, K::ToolStart,
                              K::ToolStart, K::ToolResult, K::ToolResult, K::AssistantText}));
    // Each request starts an attempt the view begins afresh with.
    EXPECT_EQ(deltas, (std::vector<std::string>{"<attempt>", "th", "tx", "<attempt>", "end"}));
    EXPECT_TRUE(h.output.empty()); // a callback takes the text: nothing echoed
}

} // namespace
} // namespace vesk
