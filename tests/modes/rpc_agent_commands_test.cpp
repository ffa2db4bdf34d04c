// The commands that act on the running conversation, run through the loop with the agent's model
// requests scripted.
#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/stdio.h"
#include "rpc_fixture.h"
#include "session/session_entries.h"
#include "session/session_messages.h"
#include "support/temp_dir.h"

namespace vesk::testing {
namespace {

// Adds the newline that ends each command line the loop reads.
std::string line(std::string_view json) {
    return std::string(json) + "\n";
}

// The name joins id and provider, so the get_available_models output shows exactly which entry was
// listed.
Model registryModel(std::string provider, std::string id, ThinkingLevel level = ThinkingLevel::Off) {
    Model m;
    m.provider = std::move(provider);
    m.id = std::move(id);
    m.name = m.id + " by " + m.provider;
    m.thinkingLevel = level;
    return m;
}

TEST(RpcAgentCommands, GetStateKeysInOrderInTheThreeSessionStates) {
    test::TempDir dir;
    RpcHarness h;
    const std::string request = line(R"({"type":"get_state"})");
    // The data keys come in a fixed order. Session fields, when present, go between followUpMode
    // and autoCompactionEnabled, which is why the expected lines are built from a head and a tail.
    const std::string head =
        R"({"type":"response","command":"get_state","success":true,"data":{"model":"m1","thinkingLevel":"off","isStreaming":false,"isCompacting":false,"steeringMode":"all","followUpMode":"all")";
    const std::string tail = R"(,"autoCompactionEnabled":false,"messageCount":0,"pendingMessageCount":0}})";
    // Without a session the loop writes only the response, with no session fields.
    EXPECT_EQ(h.run(request), std::vector<std::string>{head + tail});

    auto created = createSession(h.io, dir.path(), "/w");
    ASSERT_TRUE(created);
    h.session = std::move(*created);
    // Pointing the agent's conversation log at the session is what makes get_state report the
    // session file and id.
    h.agent.conversationLog = h.session.get();
    auto out = h.run(request);
    ASSERT_EQ(out.size(), 2u); // the header line first
    EXPECT_EQ(out[1], head + R"(,"sessionFile":")" + h.session->path() + R"(","sessionId":")" +
                          h.session->id() + "\"" + tail);

    // A name holding quotes checks that sessionName is written as an escaped JSON string.
    appendSessionInfoEntry(*h.session, "my \"name\"");
    out = h.run(request);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], head + R"(,"sessionFile":")" + h.session->path() + R"(","sessionId":")" +
                          h.session->id() + R"(","sessionName":"my \"name\"")" + tail);
}

TEST(RpcAgentCommands, QueuesCountAndClearInTheOrderTheCommandsWereSent) {
    RpcHarness h;
    // Two steers and one follow-up give a pending count of 3, so the count covers both queues
    // together.
    auto out = h.run(
        line(R"({"type":"steer","message":"a"})") + line(R"({"type":"steer","message":"b"})") +
        line(R"({"type":"follow_up","message":"c"})") + line(R"({"type":"get_state"})"));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NE(out[3].find(R"("pendingMessageCount":3})"), std::string::npos) << out[3];
    // Each clear_queue answers with how many messages it removed, so the second, sent right after
    // the first, answers 0.
    out = h.run(line(R"({"type":"clear_queue","id":"1"})") +
                line(R"({"type":"clear_queue","id":"2"})"));
    EXPECT_EQ(
        out,
        (std::vector<std::string>{
            R"({"type":"response","id":"1","command":"clear_queue","success":true,"data":3})",
            R"({"type":"response","id":"2","command":"clear_queue","success":true,"data":0})"}));

    // A clear_queue removes what was queued before it and nothing sent after it.
    out = h.run(line(R"({"type":"steer","message":"old"})") +
                line(R"({"type":"clear_queue","id":"c"})") +
                line(R"({"type":"steer","message":"new"})"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1],
              R"({"type":"response","id":"c","command":"clear_queue","success":true,"data":1})");
    // The queue is read under its mutex, the same lock the loop's side uses.
    MutexLock lock(h.agent.queueMutex);
    EXPECT_EQ(h.agent.steeringQueue, std::deque<std::string>{"new"});
}

// The ids of the responses, in the order they were written.
std::vector<std::string> responseIds(const std::vector<std::string>& lines) {
    // Only lines that begin with a response carrying an id are kept; events and responses without
    // an id are skipped. The id runs up to the next quote.
    constexpr std::string_view kHead = R"({"type":"response","id":")";
    std::vector<std::string> ids;
    for (const std::string& l : lines)
        if (l.starts_with(kHead))
            ids.push_back(l.substr(kHead.size(), l.find('"', kHead.size()) - kHead.size()));
    return ids;
}

TEST(RpcAgentCommands, AStateAnswerCountsWhatWasSentBeforeItAndNothingAfter) {
    test::TempDir dir;
    RpcHarness h;
    // The first shell command holds the loop until every line has arrived, so the get_state waits
    // behind the second: the queue commands sent after it must wait behind it too rather than act
    // before it is answered.
    const std::string go = dir / "go";
    // Expected order: s1 and f1 are answered first, then b1 and b2 in turn, then g, then c. s2,
    // sent after the waiting get_state and clear_queue, is answered after them. g therefore counts
    // the two queued messages, c removes both, and only "late" stays queued.
    auto out = h.run(line(R"({"type":"bash","command":"until [ -e ')" + go +
                          R"(' ]; do sleep 0.01; done","id":"b1"})") +
                         line(R"({"type":"bash","command":"true","id":"b2"})") +
                         line(R"({"type":"steer","message":"a","id":"s1"})") +
                         line(R"({"type":"follow_up","message":"b","id":"f1"})") +
                         line(R"({"type":"get_state","id":"g"})") +
                         line(R"({"type":"clear_queue","id":"c"})") +
                         line(R"({"type":"steer","message":"late","id":"s2"})"),
                     [&] {
                         {
                             // The go file is written only once lastSequence shows all seven lines
                             // have been read. Until then b1 keeps the loop busy, so nothing sent
                             // later can run before its turn.
                             MutexLock lock(h.state.queueMutex);
                             if (h.state.lastSequence < 7)
                                 return false;
                         }
                         dir.write("go", "");
                         return true;
                     });
    EXPECT_EQ(responseIds(out), (std::vector<std::string>{"s1", "f1", "b1", "b2", "g", "c", "s2"}))
        << ::testing::PrintToString(out);
    for (const std::string& r : out) {
        if (r.find(R"("id":"g")") != std::string::npos)
            EXPECT_NE(r.find(R"("pendingMessageCount":2})"), std::string::npos) << r;
        if (r.find(R"("id":"c")") != std::string::npos)
            EXPECT_EQ(
                r,
                R"({"type":"response","id":"c","command":"clear_queue","success":true,"data":2})");
    }
    MutexLock lock(h.agent.queueMutex);
    EXPECT_EQ(h.agent.steeringQueue, std::deque<std::string>{"late"});
    EXPECT_TRUE(h.agent.followUpQueue.empty());
}

TEST(RpcAgentCommands, AStateAnswerDuringAPromptDescribesThePromptRunning) {
    RpcHarness h;
    // The model's answer is held until the commands sent while it streams are answered.
    std::atomic<bool> streaming = false;
    // The during hook runs while the scripted answer is in flight. It flags streaming, then holds
    // until c is answered, so s, g and c are all handled inside the run.
    ScriptedRequest held{{text("answer")}};
    held.during = [&] {
        streaming = true;
        // The captured output is read under the stdout mutex, the same lock taken around writes to
        // it.
        test::waitUntil([&h] {
            std::lock_guard lock(stdoutMutex());
            return h.output.find(R"("id":"c")") != std::string::npos;
        });
    };
    h.script.push_back(held);
    // The second batch of lines is sent only once the condition holds, that is once the prompt is
    // streaming.
    auto out = h.run(
        line(R"({"type":"prompt","message":"hi","id":"p"})"), [&] { return streaming.load(); },
        line(R"({"type":"steer","message":"s","id":"s"})") +
            line(R"({"type":"get_state","id":"g"})") + line(R"({"type":"clear_queue","id":"c"})"));
    // s, g and c come back before p, because p's run is held open until c is answered. g reports
    // streaming, one message and one pending steer; c then removes that steer and reports 1.
    EXPECT_EQ(responseIds(out), (std::vector<std::string>{"s", "g", "c", "p"}))
        << ::testing::PrintToString(out);
    for (const std::string& r : out) {
        if (r.find(R"("id":"g")") != std::string::npos) {
            EXPECT_NE(r.find(R"("isStreaming":true,"isCompacting":false)"), std::string::npos) << r;
            EXPECT_NE(r.find(R"("messageCount":1,"pendingMessageCount":1})"), std::string::npos)
                << r;
        }
        if (r.find(R"("id":"c")") != std::string::npos)
            EXPECT_EQ(
                r,
                R"({"type":"response","id":"c","command":"clear_queue","success":true,"data":1})");
    }
    EXPECT_EQ(h.seen.size(), 1u); // the steering was cleared before the run could take it
}

// A prompt that arrives while its tools are still coming (MCP servers connecting) waits for them
// before its run: meanwhile a get_state says that it streams and a steer is taken for it, while
// other commands wait behind it. An abort during the wait ends it as an aborted run, without a
// request or a response.
TEST(RpcAgentCommands, APromptWaitingForItsToolsIsAnsweredAroundOrAborted) {
    // Reports whether a line carrying the given id has been written, reading the output under the
    // stdout mutex.
    const auto answered = [](RpcHarness& h, std::string_view id) {
        std::lock_guard lock(stdoutMutex());
        return h.output.find(R"("id":")" + std::string(id) + "\"") != std::string::npos;
    };
    RpcHarness h;
    std::atomic<bool> waiting = false;
    // The tools come once the steer sent during the wait has been answered.
    h.state.waitForTools = [&](const std::function<bool()>& stop) {
        waiting = true;
        EXPECT_TRUE(test::waitUntil([&] { return stop() || answered(h, "s"); }));
    };
    h.script.push_back({{text("answer")}});
    auto out = h.run(
        line(R"({"type":"prompt","message":"hi","id":"p"})"), [&] { return waiting.load(); },
        line(R"({"type":"get_state","id":"g"})") +
            line(R"({"type":"steer","message":"s","id":"s"})") +
            line(R"({"type":"get_commands","id":"x"})"));
    // g and s are answered during the wait and p after its run. x, sent during the wait, is
    // answered only after p.
    EXPECT_EQ(responseIds(out), (std::vector<std::string>{"g", "s", "p", "x"}))
        << ::testing::PrintToString(out);
    ASSERT_EQ(h.seen.size(), 1u);
    // The steer taken during the wait joins the prompt's single request after "hi".
    EXPECT_EQ(h.seen[0].texts,
              (std::vector<std::string>{"", "hi", "s"})); // the system prompt first

    RpcHarness aborted;
    waiting = false;
    // Here waitForTools returns only when stop becomes true, so the abort, sent once g has been
    // answered, is what ends the wait.
    aborted.state.waitForTools = [&](const std::function<bool()>& stop) {
        waiting = true;
        EXPECT_TRUE(test::waitUntil(stop));
    };
    out = aborted.run(
        line(R"({"type":"prompt","message":"hi","id":"p"})") +
            line(R"({"type":"get_state","id":"g"})"),
        [&] { return waiting.load() && answered(aborted, "g"); },
        line(R"({"type":"abort","id":"a"})"));
    // The aborted prompt gets no response of its own. The run ends with the aborted settled event,
    // and no model request is made.
    EXPECT_EQ(responseIds(out), (std::vector<std::string>{"g", "a"}))
        << ::testing::PrintToString(out);
    EXPECT_NE(out.front().find(R"("isStreaming":true,"isCompacting":false)"), std::string::npos)
        << out.front();
    EXPECT_EQ(out.back(), R"({"type":"agent_settled","aborted":true})");
    EXPECT_TRUE(aborted.seen.empty());
}

TEST(RpcAgentCommands, ThinkingLevelsQueueModesAndAutoCompaction) {
    RpcHarness h;
    // From XHigh, the two cycles pass through Max to Off, and set_thinking_level then sets Medium.
    setAgentThinkingLevel(h.agent, ThinkingLevel::XHigh);
    auto out = h.run(line(R"({"type":"cycle_thinking_level"})") +
                     line(R"({"type":"cycle_thinking_level"})") +
                     line(R"({"type":"set_thinking_level","level":"medium"})") +
                     line(R"({"type":"set_steering_mode","mode":"one-at-a-time"})") +
                     line(R"({"type":"set_follow_up_mode","mode":"one-at-a-time"})") +
                     line(R"({"type":"set_auto_compaction","enabled":"false"})"));
    // Six lines, one response for each command.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(agentSelection(h.agent).thinkingLevel, ThinkingLevel::Medium);
    EXPECT_EQ(h.agent.steeringMode.load(), QueueMode::OneAtATime);
    EXPECT_EQ(h.agent.followUpMode.load(), QueueMode::OneAtATime);
    EXPECT_TRUE(h.agent.autoCompaction.load()); // only a JSON boolean counts

    // xhigh -> max -> off, checked through the state.
    setAgentThinkingLevel(h.agent, ThinkingLevel::Max);
    out = h.run(line(R"({"type":"cycle_thinking_level"})") + line(R"({"type":"get_state"})") +
                line(R"({"type":"set_auto_compaction","enabled":false})") +
                line(R"({"type":"get_state"})"));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NE(out[1].find(R"("thinkingLevel":"off")"), std::string::npos);
    EXPECT_NE(out[1].find(R"("steeringMode":"one-at-a-time","followUpMode":"one-at-a-time")"),
              std::string::npos);
    EXPECT_NE(out[3].find(R"("autoCompactionEnabled":false)"), std::string::npos);
}

TEST(RpcAgentCommands, ModelsAreFoundInRegistryOrderAndCycled) {
    test::TempDir dir;
    RpcHarness h;
    // Two entries share the id "shared", so registry order and the provider field decide which is
    // picked. The second entry's own level is High.
    h.models = {registryModel("anthropic", "shared"), registryModel("openai", "shared", ThinkingLevel::High),
                registryModel("openai", "solo")};
    // Entry 2's saved level differs from its own Off, to show which level a cycle applies.
    h.models[2].savedThinkingLevel = ThinkingLevel::Low;
    auto created = createSession(h.io, dir.path(), "/w");
    ASSERT_TRUE(created);
    h.session = std::move(*created);
    h.agent.conversationLog = h.session.get();

    auto out = h.run(line(R"({"type":"set_model","modelId":"shared"})"));
    // With no provider given, the first registry match wins. The selection points into the state's
    // own list.
    EXPECT_EQ(agentSelection(h.agent).model, &h.state.models[0]);
    out = h.run(line(R"({"type":"set_model","modelId":"shared","provider":"openai"})"));
    EXPECT_EQ(agentSelection(h.agent).model, &h.state.models[1]);
    EXPECT_EQ(agentSelection(h.agent).thinkingLevel, ThinkingLevel::High);
    // Switching models builds a new provider rather than keeping the harness's.
    EXPECT_NE(agentSelection(h.agent).provider.get(), h.provider.get());

    out = h.run(line(R"({"type":"set_model","modelId":"nope","id":"n"})") +
                line(R"({"type":"set_model","provider":"openai"})"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], R"({"type":"response","id":"n","command":"set_model","success":false,"error":"model not found: nope"})");
    EXPECT_EQ(out[2], R"({"type":"response","command":"set_model","success":false,"error":"missing \"modelId\""})");
    EXPECT_EQ(agentSelection(h.agent).model, &h.state.models[1]); // unchanged

    out = h.run(line(R"({"type":"cycle_model"})"));
    // cycle_model moves to the registry entry after the selected one.
    EXPECT_EQ(agentSelection(h.agent).model, &h.state.models[2]);
    EXPECT_EQ(agentSelection(h.agent).thinkingLevel, ThinkingLevel::Low); // the saved level wins
    out = h.run(line(R"({"type":"cycle_model"})"));
    EXPECT_EQ(agentSelection(h.agent).model, &h.state.models[0]); // from the last to the first

    // Every switch was recorded in the session.
    size_t changes = 0;
    // The four successful switches, two set_model and two cycle_model, each leave a ModelChange
    // entry; the two failures leave none.
    for (const SessionEntryRef* e : h.session->entrySnapshot())
        changes += e->kind == SessionEntryKind::ModelChange;
    EXPECT_EQ(changes, 4u);

    out = h.run(line(R"({"type":"get_available_models"})"));
    // Entries are listed in registry order, with provider, id and name only.
    EXPECT_EQ(out.back(),
              R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"anthropic","id":"shared","name":"shared by anthropic"},{"provider":"openai","id":"shared","name":"shared by openai"},{"provider":"openai","id":"solo","name":"solo by openai"}]}})");
}

TEST(RpcAgentCommands, CycleFromAModelOutsideTheRegistryTakesTheSecond) {
    RpcHarness h;
    // The harness's own model is not in this registry, so the cycle lands on index 1, not index 0.
    h.models = {registryModel("a", "one"), registryModel("b", "two")};
    h.run(line(R"({"type":"cycle_model"})"));
    EXPECT_EQ(agentSelection(h.agent).model, &h.state.models[1]);
    RpcHarness empty;
    // With an empty registry, cycle_model still answers success, with no data.
    EXPECT_EQ(empty.run(line(R"({"type":"cycle_model"})")),
              std::vector<std::string>{R"({"type":"response","command":"cycle_model","success":true})"});
}

// A client that asks for the state the moment the last line of a run arrives hears that the run
// is over. The get_state goes in as the reader hands over a line, from inside the write of that
// last line: exactly the moment a client could ask at the earliest.
TEST(RpcAgentCommands, AStateAskedAsARunsLastLineArrivesSeesTheRunOver) {
    struct Case {
        const char* name;
        std::string input;
        std::string lastLine;
        bool abort = false;
        bool noModel = false;
    };
    // Each case names the last line its run writes: a success, an aborted settle, a failure with
    // no model, a missing message, and a compaction.
    const Case cases[] = {
        {"answered", line(R"({"type":"prompt","message":"hi","id":"p"})"),
         R"({"type":"response","id":"p","command":"prompt","success":true})"},
        {"aborted", line(R"({"type":"prompt","message":"hi","id":"p"})"),
         R"({"type":"agent_settled","aborted":true})", true},
        {"failed", line(R"({"type":"prompt","message":"hi","id":"p"})"),
         R"({"type":"response","id":"p","command":"prompt","success":false,"error":"prompt failed: NoModelSelected"})",
         false, true},
        {"no message", line(R"({"type":"prompt","id":"p"})"),
         R"({"type":"response","id":"p","command":"prompt","success":false,"error":"missing \"message\""})"},
        {"compaction", line(R"({"type":"compact","id":"c"})"),
         R"({"type":"response","id":"c","command":"compact","success":true,"data":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RpcHarness h;
        ScriptedRequest request{{text("answer")}};
        if (c.abort)
            request.during = [&h] {
                requestAbort(h.agent);
            };
        h.script.push_back(request);
        if (c.noModel)
            h.model.id.clear();
        // The harness's writer is wrapped so get_state is parsed from inside the write that
        // finishes the run's last line, exactly once. parseRpcCommand hands it to the state as the
        // reader would.
        const auto capture = h.agent.output;
        bool asked = false;
        h.agent.output = [&](std::string_view bytes) {
            const WriteOutcome written = capture(bytes);
            // The test is on the whole output so far ending with the last line plus newline, not
            // on this write's bytes alone.
            if (!asked && h.output.ends_with(c.lastLine + "\n")) {
                asked = true;
                parseRpcCommand(h.state, R"({"type":"get_state","id":"g"})");
            }
            return written;
        };
        const auto out = h.run(c.input);
        EXPECT_TRUE(asked) << ::testing::PrintToString(out);
        size_t answers = 0;
        for (const std::string& l : out) {
            if (l.find(R"("id":"g")") == std::string::npos)
                continue;
            ++answers;
            // In every case the single answer must report neither streaming nor compacting.
            EXPECT_NE(l.find(R"("isStreaming":false,"isCompacting":false)"), std::string::npos)
                << l;
        }
        EXPECT_EQ(answers, 1u) << ::testing::PrintToString(out);
        // Clears the abort request made in the aborted case.
        clearAbortRequest(h.agent);
    }
}

TEST(RpcAgentCommands, APromptStreamsItsEventsThenOneResponse) {
    RpcHarness h;
    // The answer is scripted in two text pieces, so the run streams more than one event before
    // settling.
    h.script.push_back({{text("Hel"), text("lo")}});
    auto out = h.run(line(R"({"type":"prompt","name":"hi","id":"p"})"));
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.front(), R"({"type":"agent_start"})");
    // The settled event comes right before the one response.
    EXPECT_EQ(out[out.size() - 2], R"({"type":"agent_settled","aborted":false})");
    EXPECT_EQ(out.back(), R"({"type":"response","id":"p","command":"prompt","success":true})");
    ASSERT_EQ(h.seen.size(), 1u);
    EXPECT_EQ(h.seen[0].texts.back(), "hi"); // "name" feeds the text when "message" is absent
}

TEST(RpcAgentCommands, AnAbortedPromptHasNoResponseAndAFailedOneNamesItsError) {
    RpcHarness h;
    ScriptedRequest aborted{{text("partial")}};
    // Aborting from the during hook stops the run while its answer is streaming.
    aborted.during = [&h] {
        requestAbort(h.agent);
    };
    h.script.push_back(aborted);
    auto out = h.run(line(R"({"type":"prompt","message":"a"})") +
                     line(R"({"type":"get_commands","id":"next"})"));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], R"({"type":"agent_settled","aborted":true})");
    EXPECT_NE(out.back().find(R"("id":"next")"), std::string::npos);
    // No line is a prompt response: the aborted prompt is ended only by its settled event, and the
    // next command still runs.
    for (const std::string& l : out)
        EXPECT_EQ(l.find(R"("command":"prompt")"), std::string::npos) << l;
    clearAbortRequest(h.agent);

    // Clearing the model id makes the first prompt fail with NoModelSelected. The second has
    // neither message nor name and fails on that.
    h.model.id.clear();
    out = h.run(line(R"({"type":"prompt","message":"a"})") + line(R"({"type":"prompt"})"));
    EXPECT_EQ(out, (std::vector<std::string>{
                       R"({"type":"response","command":"prompt","success":false,"error":"prompt failed: NoModelSelected"})",
                       R"({"type":"response","command":"prompt","success":false,"error":"missing \"message\""})"}));
}

TEST(RpcAgentCommands, AnAbortEndsWhatWasSentBeforeItAndNothingAfter) {
    RpcHarness h;
    // A single scripted answer, which only p3 ends up using.
    h.script.push_back({{text("answer")}});
    // The bash command holds the loop, so the prompts and the compaction are still waiting when
    // the abort arrives.
    auto out =
        h.run(line(R"({"type":"bash","command":"sleep 0.3"})") +
              line(R"({"type":"prompt","message":"one","id":"p1"})") +
              line(R"({"type":"prompt","message":"two","id":"p2"})") +
              line(R"({"type":"compact","id":"c1"})") + line(R"({"type":"abort","id":"a"})") +
              line(R"({"type":"compact","id":"c2"})") +
              line(R"({"type":"prompt","message":"three","id":"p3"})"));
    // Only lines carrying an id are kept as responses, and aborted settles are counted apart.
    std::vector<std::string> responses;
    size_t abortedRuns = 0;
    for (const std::string& l : out) {
        abortedRuns += l == R"({"type":"agent_settled","aborted":true})";
        if (l.find(R"("id":")") != std::string::npos)
            responses.push_back(l);
    }
    // The two waiting prompts settled as aborted without a request and without a response; the
    // compaction sent before the abort was cancelled, the one sent after it ran.
    EXPECT_EQ(abortedRuns, 2u);
    // The abort is answered first. c1, waiting when it came, fails as "compaction failed", while
    // c2 and p3, sent after it, run normally.
    EXPECT_EQ(
        responses,
        (std::vector<std::string>{
            R"({"type":"response","id":"a","command":"abort","success":true})",
            R"({"type":"response","id":"c1","command":"compact","success":false,"error":"compaction failed"})",
            R"({"type":"response","id":"c2","command":"compact","success":true,"data":{}})",
            R"({"type":"response","id":"p3","command":"prompt","success":true})"}));
    ASSERT_EQ(h.seen.size(), 1u);
    EXPECT_EQ(h.seen[0].texts.back(), "three");
    // The abort request is cleared once the waiting work has been ended, which is why p3 ran
    // unaborted.
    EXPECT_FALSE(isAbortRequested(h.agent));
}

TEST(RpcAgentCommands, BashReportsExitCodesAndTimeOutsAndIsRecorded) {
    RpcHarness h;
    // With a 0.3-second limit, "sleep 5" times out and is reported with a null exit code. A
    // non-zero exit still counts as success.
    h.state.bashTimeoutSeconds = 0.3;
    auto out = h.run(line(R"({"type":"bash","command":"echo out; exit 3"})") +
                     line(R"({"type":"bash","command":"sleep 5","excludeFromContext":true})") +
                     line(R"({"type":"bash"})"));
    EXPECT_EQ(out, (std::vector<std::string>{
                       R"({"type":"response","command":"bash","success":true,"data":{"exitCode":3,"timedOut":false}})",
                       R"({"type":"response","command":"bash","success":true,"data":{"exitCode":null,"timedOut":true}})",
                       R"({"type":"response","command":"bash","success":false,"error":"missing \"command\""})"}));
    // The two commands that ran are recorded as bash-execution messages, the second flagged as
    // excluded from context. The command-less request records nothing.
    ASSERT_EQ(h.agent.messages.size(), 2u);
    EXPECT_EQ(h.agent.messages[0].role, MessageRole::BashExecution);
    EXPECT_EQ(h.agent.messages[0].exitCode, 3);
    EXPECT_FALSE(h.agent.messages[0].excludeFromContext);
    EXPECT_TRUE(h.agent.messages[1].excludeFromContext);

    // A shell path that cannot be spawned gives a failed response and adds no message.
    h.state.shell = {"/nonexistent/shell", {"-c"}};
    EXPECT_EQ(h.run(line(R"({"type":"bash","command":"true"})")),
              std::vector<std::string>{R"({"type":"response","command":"bash","success":false,"error":"failed to spawn shell"})"});
    EXPECT_EQ(h.agent.messages.size(), 2u); // nothing recorded
}

TEST(RpcAgentCommands, CompactWithoutASessionHasNothingToCompact) {
    RpcHarness h;
    // Without a session, compaction still emits its start event with reason "threshold" and
    // answers success with empty data.
    auto out = h.run(line(R"({"type":"compact","customInstructions":"keep it short"})"));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), R"({"type":"response","command":"compact","success":true,"data":{}})");
    EXPECT_EQ(out.front(), R"({"type":"compaction_start","reason":"threshold"})");
}

} // namespace
} // namespace vesk::testing
