/*
 * Exercises conversation compaction end to end. The pure helpers are checked against fixed inputs:
 * choosing the cut index, gathering read and modified paths from tool calls, and formatting the
 * file lists and the compaction entry line. CompactionRun then drives runCompaction against a
 * scripted summary server. Each run test checks the request text sent, the entry appended to the
 * session store, the agent's rebuilt messages, the JSON event lines and the hooks. Refused,
 * cancelled or failed runs must leave messages and store unchanged. Later tests cover the agent
 * loop's automatic trigger, clearing as an empty compaction, and a compaction racing another
 * thread's appends.
 */
#include "session/compaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/agent_loop.h"
#include "agent/json_events.h"
#include "base/json/json_scan.h"
#include "providers/assistant_stream.h"
#include "session/html_export.h"
#include "session/session_entries.h"
#include "session/session_stats.h"
#include "session/summary_request.h"
#include "summary_rig.h"
#include "support/agent_event_log.h"

namespace vesk {
namespace {

using test::SummaryRig;
using test::textMessage;

// Builds a message of the given role whose text is exactly `bytes` copies of 'x', so the cut cases
// control each message's size.
Message sized(MessageRole role, size_t bytes) {
    return textMessage(role, std::string(bytes, 'x'));
}

// Builds an assistant message that holds only the given tool calls, in order, with no text block.
Message assistantCalls(std::vector<ToolCall> calls) {
    Message m;
    m.role = MessageRole::Assistant;
    for (auto& call : calls)
        m.content.emplace_back(std::move(call));
    return m;
}

// Each case lists messages oldest first, the token budget to keep, and the index of the first kept
// message, or nullopt when no message may start the kept part.
TEST(Compaction, CutPointTable) {
    const MessageRole U = MessageRole::User, A = MessageRole::Assistant,
                      T = MessageRole::ToolResult, B = MessageRole::BashExecution;
    // A 100000-byte tool result, large enough on its own to cross the 20000-token budget of the
    // third case.
    Message bigResult;
    bigResult.role = T;
    bigResult.content.push_back(ToolResultBlock{"c", std::string(100000, 'r'), "read", {}});
    struct Case {
        const char* name;
        std::vector<Message> messages;
        uint64_t keep;
        std::optional<size_t> cut;
    };
    // Case one expects 2: the newest 40-byte message alone stays under 20 tokens, two reach it,
    // and the walk stops at the user message at index 2. Case two crosses at the 400-byte tool
    // result at index 2, which may not start the kept part, so the cut moves to the assistant at
    // 3. In case five the tool result at 0 is not a candidate, so the first candidate is index 1.
    // With a budget of 0, the empty assistant does not stop the walk, which reaches index 0.
    const std::vector<Case> cases = {
        {"the newest messages reach the limit at a user message",
         {sized(U, 40), sized(A, 40), sized(U, 40), sized(A, 40)},
         20,
         2},
        {"crossing at a tool result moves forward to the next candidate",
         {sized(U, 40), sized(A, 40), sized(T, 400), sized(A, 4)},
         20,
         3},
        {"no candidate after the crossing: the last candidate",
         {sized(U, 40), assistantCalls({{"c", "read", "{}"}}), bigResult},
         20000,
         1},
        {"a shell command is never a cut point",
         {sized(U, 400), sized(B, 400), sized(A, 4)},
         100,
         2},
        {"never reaching the limit: the first candidate",
         {sized(T, 4), sized(U, 40), sized(A, 40)},
         1000,
         1},
        {"messages of no size do not stop the walk", {sized(U, 40), sized(A, 0)}, 0, 0},
        {"no user or assistant message", {sized(T, 40), sized(B, 40)}, 1, std::nullopt},
        {"nothing", {}, 1, std::nullopt},
    };
    // Streams the case name so a failing row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(findCutIndex(c.messages, c.keep), c.cut) << c.name;
}

TEST(Compaction, FileListsFromToolCalls) {
    // findRawPathArgument returns the top-level "path" string as written in the JSON, escapes left
    // in. A null value, a different key and an unterminated string all give nullopt, and "path"
    // text inside another member's value is not taken.
    struct PathCase {
        const char* arguments;
        std::optional<std::string_view> path;
    };
    for (const PathCase& c : std::initializer_list<PathCase>{
             {R"({"path": "x"})", "x"},
             {"{\"path\":\t\"t\"}", "t"},
             {R"({"path":null})", std::nullopt},
             {R"({"file_path":"y"})", std::nullopt},
             {R"({"path":"a\\b\"c"})", R"(a\\b\"c)"},
             {R"({"old":"\"path\":\"inner\"","path":"outer"})", "outer"},
             {R"({"path":"open)", std::nullopt},
         })
        EXPECT_EQ(findRawPathArgument(c.arguments), c.path) << c.arguments;

    // Only assistant tool calls count: the path in the user message's text is ignored, and the
    // grep call's path lands in neither list.
    const std::vector<Message> messages = {
        assistantCalls({{"1", "read", R"({"path":"b"})"}, {"2", "read", R"({"path":"a"})"}}),
        textMessage(MessageRole::User, R"({"path":"not a call"})"),
        assistantCalls({{"3", "read", R"({"path":"c"})"},
                        {"4", "edit", R"({"path":"c"})"},
                        {"5", "write", R"({"path":"ab"})"},
                        {"6", "grep", R"({"path":"g"})"},
                        {"7", "read", R"({"path":"é"})"},
                        {"8", "read", R"({"path":"B"})"},
                        {"9", "read", R"({"path":"b"})"}}),
    };
    CompactionState state;
    // gatherFileOperations records the operations into state; computeFileLists then derives
    // sorted, duplicate-free lists from it.
    gatherFileOperations(state, messages);
    const FileLists lists = computeFileLists(state);
    // The two reads of b give one entry. c was read but also edited, so it appears only among
    // modified files. The order matches byte order: B before a before b, and the two-byte é after
    // all ASCII.
    EXPECT_EQ(lists.readFiles, (std::vector<std::string_view>{"B", "a", "b", "é"}));
    EXPECT_EQ(lists.modifiedFiles, (std::vector<std::string_view>{"ab", "c"}));

    // formatFileLists appends to text that is already there, writing each non-empty list as its
    // own tagged block after a blank line.
    std::string text = "S";
    formatFileLists(text, lists);
    EXPECT_EQ(text, "S\n\n<read-files>\nB\na\nb\né\n</read-files>\n\n<modified-files>\nab\nc\n"
                    "</modified-files>");
    std::string onlyModified;
    // With no read files only the modified block is written. With both lists empty nothing is
    // appended, not even the blank line.
    formatFileLists(onlyModified, {{}, {"m"}});
    EXPECT_EQ(onlyModified, "\n\n<modified-files>\nm\n</modified-files>");
    std::string none;
    formatFileLists(none, {});
    EXPECT_EQ(none, "");
}

TEST(Compaction, EntryLineByteForByte) {
    // The read path holds a quote and the summary a newline, to show both are JSON-escaped inside
    // the line.
    FileLists files{{"r\"1"}, {"m1", "m2"}};
    CompactionRecord record;
    record.summary = "S\n<x>";
    record.firstKeptEntryId = "k1";
    record.tokensBefore = 1234;
    record.files = &files;
    // A missing parent id is written as "parentId":null; the files go under details, and the line
    // ends with a newline.
    EXPECT_EQ(
        formatCompactionLine("ab12cd34", std::nullopt, "2026-01-02T03:04:05.678Z", record),
        R"({"type":"compaction","id":"ab12cd34","parentId":null,)"
        R"("timestamp":"2026-01-02T03:04:05.678Z","summary":"S\n<x>","firstKeptEntryId":"k1",)"
        R"("tokensBefore":1234,"details":{"readFiles":["r\"1"],"modifiedFiles":["m1","m2"]}})"
        "\n");
    // Once usage is set it follows details with input and output only; totalTokens is not part of
    // the line.
    Usage usage;
    usage.input = 7;
    usage.output = 8;
    usage.totalTokens = 15;
    record.usage = usage;
    EXPECT_TRUE(formatCompactionLine("ab12cd34", "p", "t", record)
                    .ends_with(R"("modifiedFiles":["m1","m2"]},"usage":{"input":7,"output":8}})"
                               "\n"));
}

// A conversation of two exchanges in which the first reads and edits files; the last exchange
// (20 tokens) is kept word for word.
struct SCOPED_CAPABILITY CompactionRun : SummaryRig {
    // Every hook event raised during the run, in the order it was raised.
    std::vector<HookEvent> hooks;

    // The thread-safety annotations tie agent.owner to the fixture's lifetime: the constructor
    // acquires it and the destructor releases it, so the REQUIRES helpers can be called from any
    // test body.
    ~CompactionRun() RELEASE() {}
    CompactionRun() ACQUIRE(agent.owner) {
        // With a 20-token budget the newest 40-byte exchange is kept and everything older is
        // summarised, as the run tests expect.
        agent.keepRecentTokens = 20;
        // Only the event kinds are kept; what the listener returns is never inspected by these
        // tests.
        agent.hookListeners.listeners.push_back([this](const HookInvocation& invocation) {
            hooks.push_back(invocation.event);
            return std::optional<std::string>("ignored");
        });
        // Makes the agent write the compaction_start and compaction_end lines to run.output, which
        // the tests compare.
        agent.jsonEvents = true;
    }
    // Adds four entries: the request, an assistant message with a read call and an edit call, the
    // read's result, and a closing assistant text. The edit gets no result.
    void firstExchange() REQUIRES(agent.owner) {
        say(MessageRole::User, "read the files");
        Message calls = assistantCalls({{"c1", "read", R"({"path":"src/a.cc"})"},
                                        {"c2", "edit", R"({"path":"src/b.cc","old":"x"})"}});
        // ASSERT inside a void helper returns only from the helper, so the calling test goes on
        // after a failure.
        ASSERT_TRUE(appendSessionMessageEntry(agent, calls));
        Message result;
        result.role = MessageRole::ToolResult;
        result.content.push_back(ToolResultBlock{"c1", "content of a", "read", {}});
        ASSERT_TRUE(appendSessionMessageEntry(agent, result));
        say(MessageRole::Assistant, "done");
    }
    // Pads each text with dots to exactly 40 bytes so every exchange has the same size. Both texts
    // must be at most 40 bytes, since the pad length is 40 minus the size.
    void exchange(std::string_view user, std::string_view answer) REQUIRES(agent.owner) {
        say(MessageRole::User, std::string(user) + std::string(40 - user.size(), '.'));
        say(MessageRole::Assistant, std::string(answer) + std::string(40 - answer.size(), '.'));
    }
    std::string userTextSent(size_t request) const {
        for (const auto& s : sentStrings(request))
            if (s.starts_with("<conversation>"))
                return s;
        return "<none>";
    }
    std::string lineOf(std::string_view id) const {
        const SessionEntryRef* entry = store->findEntry(id);
        return entry ? std::string(entry->line) : "<none>";
    }
    std::string entryIdOf(size_t index) const {
        const SessionEntryRef* entry = store->entryAt(index);
        return entry ? entry->id : "<none>";
    }
};

TEST(Compaction, RunRecordsTheEntryAndReloadsTheConversation) {
    CompactionRun run;
    run.firstExchange();
    run.exchange("U2", "A2");
    // Entries 0 to 3 come from firstExchange, so position 4 is U2. U2 is the first message the
    // 20-token budget keeps and must become firstKeptEntryId.
    const std::string keptId = run.entryIdOf(4);
    // The compaction entry must name the leaf it follows as its parent.
    const std::string oldLeaf = *run.store->leafId();
    // tokensBefore is the estimate over the whole conversation taken before compacting.
    const uint64_t before = estimateContextTokens(run.agent.messages);
    run.agent.uiEvents = true;
    test::AgentEventLog eventLog(run.agent);
    // Scripts the summary reply as two streamed pieces; the stored summary joins them.
    run.answer({"## Goal\n", "fix"});

    auto outcome = runCompaction(run.agent, std::nullopt, "threshold");
    ASSERT_TRUE(outcome) << outcome.error().detail;
    EXPECT_TRUE(outcome->compacted);
    EXPECT_EQ(outcome->tokensBefore, before);
    ASSERT_TRUE(outcome->usage);
    EXPECT_EQ(outcome->usage->input, 12u);

    // Each summarised message is serialised by role, with tool calls as name(arguments) joined by
    // "; " and blank lines between messages. checkpointPrompt follows the closing tag. U2 and A2
    // are absent because they are kept.
    EXPECT_EQ(run.userTextSent(0),
              "<conversation>\n[User]: read the files\n\n[Assistant tool calls]: "
              "read({\"path\":\"src/a.cc\"}); edit({\"path\":\"src/b.cc\",\"old\":\"x\"})\n\n"
              "[Tool result]: content of a\n\n[Assistant]: done\n</conversation>\n\n" +
                  std::string(checkpointPrompt));

    const std::string leaf = *run.store->leafId();
    const std::string line = run.lineOf(leaf);
    // The timestamp is read back from the line because it is taken when the entry is written.
    const std::string timestamp = *jsonStringValue(findJsonMember(line, "timestamp"));
    // The stored summary is the model's text followed by the file lists: src/a.cc was only read,
    // src/b.cc was edited.
    const std::string summary = "## Goal\nfix\n\n<read-files>\nsrc/a.cc\n</read-files>\n\n"
                                "<modified-files>\nsrc/b.cc\n</modified-files>";
    EXPECT_EQ(line, R"({"type":"compaction","id":")" + leaf + R"(","parentId":")" + oldLeaf +
                        R"(","timestamp":")" + timestamp +
                        R"(","summary":"## Goal\nfix\n\n<read-files>\nsrc/a.cc\n</read-files>\n\n)"
                        R"(<modified-files>\nsrc/b.cc\n</modified-files>","firstKeptEntryId":")" +
                        keptId + R"(","tokensBefore":)" + std::to_string(before) +
                        R"(,"details":{"readFiles":["src/a.cc"],"modifiedFiles":["src/b.cc"]},)"
                        R"("usage":{"input":12,"output":5}})"
                        "\n");

    // The conversation is rebuilt as the wrapped summary followed by the kept U2 and A2.
    ASSERT_EQ(run.agent.messages.size(), 3u);
    EXPECT_EQ(std::get<TextBlock>(run.agent.messages[0].content[0]).text,
              std::string(kCompactionSummaryPrefix) + summary +
                  std::string(kCompactionSummarySuffix));
    EXPECT_TRUE(std::get<TextBlock>(run.agent.messages[1].content[0]).text.starts_with("U2"));
    // compactedSinceUsage stays set until a later answer reports usage, as the agent loop test
    // shows.
    EXPECT_TRUE(agentStatus(run.agent).compactedSinceUsage);
    EXPECT_EQ(run.output, "{\"type\":\"compaction_start\",\"reason\":\"threshold\"}\n"
                          "{\"type\":\"compaction_end\",\"reason\":\"threshold\"}\n");
    EXPECT_EQ(run.hooks, std::vector<HookEvent>{HookEvent::Compaction});
    // With uiEvents on, exactly one CompactionNotice is emitted and it carries the same
    // tokensBefore.
    auto events = eventLog.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AgentUiEventKind::CompactionNotice);
    EXPECT_EQ(events[0].tokensBefore, before);

    // The next compaction folds the first summary in and never summarises it again.
    run.exchange("U3", "A3");
    run.answer({"second"});
    // The second run passes a focus text and a different reason string.
    auto again = runCompaction(run.agent, "focus", "manual");
    ASSERT_TRUE(again && again->compacted);
    // The earlier summary goes into a previous-summary block, and updatePrompt takes the place of
    // checkpointPrompt. The conversation holds only U2 and A2, and the focus text is appended
    // last.
    EXPECT_EQ(run.userTextSent(1), "<conversation>\n[User]: U2" + std::string(38, '.') +
                                       "\n\n[Assistant]: A2" + std::string(38, '.') +
                                       "\n</conversation>\n\n<previous-summary>\n" + summary +
                                       "\n</previous-summary>\n\n" + std::string(updatePrompt) +
                                       "\n\nAdditional focus: focus");
    // Again the new summary followed by the two kept messages U3 and A3.
    EXPECT_EQ(run.agent.messages.size(), 3u);
}

TEST(Compaction, NothingToCompactWritesOnlyTheEventLines) {
    {
        CompactionRun run;
        // A single user message leaves nothing before a cut point, so no request is made and
        // tokensBefore stays 0; the start and end lines are still written.
        run.say(MessageRole::User, "only one");
        auto outcome = runCompaction(run.agent, std::nullopt, "manual");
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->compacted);
        EXPECT_EQ(outcome->tokensBefore, 0u);
        EXPECT_EQ(run.output, "{\"type\":\"compaction_start\",\"reason\":\"manual\"}\n"
                              "{\"type\":\"compaction_end\",\"reason\":\"manual\"}\n");
        EXPECT_EQ(run.server.requestCount(), 0u);
    }
    {
        // Everything fits in what is kept.
        CompactionRun run;
        run.exchange("U1", "A1");
        // Raised after the exchange so the whole conversation fits in the kept part.
        run.agent.keepRecentTokens = 1000;
        auto outcome = runCompaction(run.agent, std::nullopt, "threshold");
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->compacted);
        EXPECT_EQ(run.server.requestCount(), 0u);
    }
    {
        // No session.
        CompactionRun run;
        run.exchange("U1", "A1");
        run.exchange("U2", "A2");
        // Without a conversation log there is no session to record a compaction in.
        run.agent.conversationLog = nullptr;
        auto outcome = runCompaction(run.agent, std::nullopt, "threshold");
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->compacted);
        EXPECT_EQ(run.server.requestCount(), 0u);
    }
}

// The cut is found among the agent's messages; when they are not the session's context position
// by position, applying it to the context would keep messages twice or lose them.
TEST(Compaction, ConversationThatDoesNotMatchTheSessionIsRefused) {
    CompactionRun run;
    std::vector<std::string> notices;
    // Collects Notice callbacks; each refused run is expected to produce exactly one.
    run.agent.uiCallback = [&](UiCallbackKind kind, std::string_view text, AgentUiEvent*) {
        if (kind == UiCallbackKind::Notice)
            notices.emplace_back(text);
    };
    run.exchange("U1", "A1");
    run.exchange("U2", "A2");
    const size_t entries = run.store->entryCount();
    // Pass 0 adds a message that only the agent holds; pass 1 edits a message's text in memory.
    // Both make the agent's messages differ from the session's context.
    for (int change = 0; change < 2; ++change) {
        // Restored after each pass so the second pass starts from a matching conversation.
        std::vector<Message> saved = run.agent.messages;
        if (change == 0)
            run.agent.messages.insert(run.agent.messages.begin(),
                                      textMessage(MessageRole::User, "only in memory"));
        else
            std::get<TextBlock>(run.agent.messages[1].content[0]).text = "changed";
        auto outcome = runCompaction(run.agent, std::nullopt, "threshold");
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->compacted);
        EXPECT_EQ(run.server.requestCount(), 0u);
        // Nothing was appended to the store.
        EXPECT_EQ(run.store->entryCount(), entries);
        run.agent.messages = saved;
    }
    EXPECT_EQ(notices.size(), 2u);
}

TEST(Compaction, CancelledOrFailedRequestChangesNothing) {
    {
        CompactionRun run;
        run.firstExchange();
        run.exchange("U2", "A2");
        const std::vector<Message> before = run.agent.messages;
        const size_t entries = run.store->entryCount();
        // A stream that sends one piece and then stays open, so the request is still in flight
        // when the abort arrives.
        test::FakeResponse stuck =
            test::sseResponse(test::chatCompletionsTextStream({"part"}, false));
        stuck.holdOpen = true;
        run.server.setScript({stuck});
        // Polls every 5 ms until the server has seen the request, then aborts. An abort before
        // that point would test a run that never sent anything.
        std::thread interrupter([&] {
            while (run.server.requestCount() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            requestAbort(run.agent);
        });
        auto outcome = runCompaction(run.agent, std::nullopt, "manual");
        interrupter.join();
        // The abort flag stays set after runCompaction returns.
        EXPECT_TRUE(isAbortRequested(run.agent));
        // A cancel is not an error: the outcome succeeds with compacted false.
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->compacted);
        EXPECT_EQ(run.agent.messages, before);
        EXPECT_EQ(run.store->entryCount(), entries);
        EXPECT_FALSE(agentStatus(run.agent).compactedSinceUsage);
        // The end line is written even when the run is cancelled.
        EXPECT_TRUE(run.output.ends_with("{\"type\":\"compaction_end\",\"reason\":\"manual\"}\n"));
    }
    {
        CompactionRun run;
        run.firstExchange();
        run.exchange("U2", "A2");
        const size_t entries = run.store->entryCount();
        // An HTTP 400 reply. Unlike a cancel, it makes runCompaction return an error whose detail
        // includes the provider's message.
        run.server.setScript({test::errorResponse(400, R"({"error":{"message":"overloaded"}})")});
        auto outcome = runCompaction(run.agent, std::nullopt, "overflow");
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().detail.find("overloaded"), std::string::npos);
        EXPECT_EQ(run.store->entryCount(), entries);
        EXPECT_TRUE(
            run.output.ends_with("{\"type\":\"compaction_end\",\"reason\":\"overflow\"}\n"));
    }
}

// The agent loop's threshold trigger runs the real compaction before the request: the request
// then begins with the summary, and the run's answer follows the compaction entry.
TEST(Compaction, AgentLoopCompactsBeforeTheRequest) {
    CompactionRun run;
    run.exchange("U1", "A1");
    run.exchange("U2", "A2");
    // A 40-token window with no reserve puts the two 40-byte exchanges over the threshold, so the
    // loop compacts before sending "go".
    run.model.contextWindow = 40;
    run.agent.reserveTokens = 0;
    run.agent.autoCompaction = true;
    run.agent.services.streamer = streamAssistantResponse;
    // Hooks the real compaction into the agent loop's trigger.
    installCompaction(run.agent);
    // The first scripted reply serves the summary request, the second serves the prompt.
    run.server.setScript({test::sseResponse(test::chatCompletionsTextStream({"SUM"})),
                          test::sseResponse(test::chatCompletionsTextStream({"answer"}))});

    ASSERT_TRUE(runAgentLoop(run.agent, {"go"}).result);
    ASSERT_EQ(run.server.requestCount(), 2u);
    // The second request carries the wrapped summary as one of its strings and no serialised
    // conversation.
    const auto sent = run.sentStrings(1);
    const std::string wrapped =
        std::string(kCompactionSummaryPrefix) + "SUM" + std::string(kCompactionSummarySuffix);
    EXPECT_NE(std::find(sent.begin(), sent.end(), wrapped), sent.end());
    EXPECT_EQ(run.userTextSent(1), "<none>");
    EXPECT_NE(run.output.find("{\"type\":\"compaction_end\",\"reason\":\"threshold\"}\n"),
              std::string::npos);
    // Kept: U2 and A2 and the prompt; the answer's usage clears the compacted mark.
    ASSERT_EQ(run.agent.messages.size(), 5u);
    EXPECT_FALSE(agentStatus(run.agent).compactedSinceUsage);
    // One step up from the leaf answer is the compaction entry.
    const SessionEntryRef* answer = run.store->findEntry(*run.store->leafId());
    const SessionEntryRef* compaction = run.store->findEntry(*answer->parentId);
    EXPECT_EQ(compaction->kind, SessionEntryKind::Compaction);

    // A failed summary ends the run with the provider's words.
    CompactionRun failing;
    failing.exchange("U1", "A1");
    failing.exchange("U2", "A2");
    failing.model.contextWindow = 40;
    failing.agent.reserveTokens = 0;
    failing.agent.autoCompaction = true;
    failing.agent.services.streamer = streamAssistantResponse;
    installCompaction(failing.agent);
    failing.server.setScript({test::errorResponse(400, R"({"error":{"message":"no way"}})")});
    const RunOutcome result = runAgentLoop(failing.agent, {"go"});
    ASSERT_FALSE(result.result);
    ASSERT_TRUE(result.errorDetail);
    EXPECT_NE(result.errorDetail->find("no way"), std::string::npos);
    // The run stops after the failed summary request; the prompt itself is never sent.
    EXPECT_EQ(failing.server.requestCount(), 1u);
}

// A clear is recorded as a compaction that keeps and summarises nothing: the session's context
// (a resume, the export) starts after it, and a compaction of what follows is accepted and never
// sends what was cleared.
TEST(Compaction, AClearKeepsNothingAndACompactionAfterItIsAccepted) {
    CompactionRun run;
    const size_t fresh = run.store->entryCount();
    ASSERT_TRUE(clearAgentConversation(run.agent)); // nothing said yet: nothing recorded
    EXPECT_EQ(run.store->entryCount(), fresh);

    // Text said before the clear must never reach a later request, page or context.
    run.exchange("my password is hunter2", "noted");
    const std::string before = *run.store->leafId();
    // The clear entry's tokensBefore is this estimate of the conversation being dropped.
    const uint64_t tokensBefore = estimateContextTokens(run.agent.messages);
    ASSERT_TRUE(clearAgentConversation(run.agent));
    EXPECT_TRUE(run.agent.messages.empty());
    const std::string clear = *run.store->leafId();
    const std::string line = run.lineOf(clear);
    const std::string timestamp = *jsonStringValue(findJsonMember(line, "timestamp"));
    // The clear line has an empty summary, an empty firstKeptEntryId and empty file lists. It has
    // no usage, since no request is made.
    EXPECT_EQ(line, R"({"type":"compaction","id":")" + clear + R"(","parentId":")" + before +
                        R"(","timestamp":")" + timestamp +
                        R"(","summary":"","firstKeptEntryId":"","tokensBefore":)" +
                        std::to_string(tokensBefore) +
                        R"(,"details":{"readFiles":[],"modifiedFiles":[]}})"
                        "\n");
    EXPECT_TRUE(isClearEntry(*run.store->findEntry(clear)));
    // Rebuilding from the store also gives no messages, so the clear holds for a resume.
    ASSERT_TRUE(rebuildAgentMessages(run.agent, run.store.get()));
    EXPECT_TRUE(run.agent.messages.empty());

    run.exchange("U2", "A2");
    run.exchange("U3", "A3");
    run.answer({"## Goal\n", "after the clear"});
    auto outcome = runCompaction(run.agent, std::nullopt, "manual");
    ASSERT_TRUE(outcome) << outcome.error().detail;
    EXPECT_TRUE(outcome->compacted);
    const std::string sent = run.userTextSent(0);
    EXPECT_NE(sent.find("[User]: U2"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("hunter2"), std::string::npos) << sent;
    // The clear's empty summary is not passed on as a previous summary.
    EXPECT_EQ(sent.find("<previous-summary>"), std::string::npos) << sent;
    ASSERT_EQ(run.agent.messages.size(), 3u); // the summary, U3 and A3

    // Read again from the file, the clear holds: neither the context nor the page brings back
    // what was said before it, and the statistics count it as no message.
    auto reloaded = loadSessionStore(run.io, run.store->path());
    ASSERT_TRUE(reloaded);
    auto context = buildSessionContext(**reloaded);
    ASSERT_TRUE(context);
    // After the reload the context is the new summary with U3 and A3.
    EXPECT_EQ(context->messages.size(), 3u);
    const std::string html = run.dir / "page.html";
    ASSERT_TRUE(exportSessionHtml(**reloaded, html));
    const std::string page = test::TempDir::readOr(html);
    EXPECT_EQ(page.find("hunter2"), std::string::npos);
    EXPECT_NE(page.find("after the clear"), std::string::npos);
    // Six counts every message entry in the file, including the two before the clear; neither
    // compaction entry counts as a message.
    EXPECT_EQ(computeSessionStats(**reloaded).messages, 6u);
}

// The compaction thread reads and appends to the store while the input thread appends too (a
// model change, a new name), and the statistics, the export and the context are read meanwhile:
// every reader sees a whole branch, the compaction holds, and no entry of either writer is lost
// or split off the branch.
TEST(Compaction, SessionReadWhileAnotherThreadAppends) {
    CompactionRun run;
    // Real random ids: both threads make entry ids, and the fake source is not for two threads.
    auto created = createSession(systemIo(), run.dir / "threads", "/w");
    ASSERT_TRUE(created);
    run.store = std::move(*created);
    ASSERT_TRUE(rebuildAgentMessages(run.agent, run.store.get()));
    run.firstExchange();
    run.exchange("U2", "A2");
    run.answer({"## Goal\nsummary"});
    SessionStore& store = *run.store;

    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    // Appends up to 20000 entries until stop is set: every 50th is a session-info entry, the rest
    // are model changes.
    std::thread input([&] {
        for (int i = 0; !stop && i < 20000; ++i) {
            if (i % 50 == 0)
                appendSessionInfoEntry(store, "name " + std::to_string(i));
            else
                appendModelChangeEntry(store, "p", "m" + std::to_string(i));
            ++appended;
        }
    });
    // Waits for at least 20 appends so the reads below overlap the writer.
    while (appended < 20)
        std::this_thread::yield();
    const std::string html = run.dir / "page.html";
    for (int round = 0; round < 20; ++round) {
        // Appended entries are not messages, so both counts stay at six however many land during
        // the reads.
        const SessionStats stats = computeSessionStats(store);
        EXPECT_EQ(stats.messages, 6u);
        EXPECT_TRUE(exportSessionHtml(store, html));
        auto context = buildSessionContext(store);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->messages.size(), 6u);
    }
    // Runs while the input thread keeps appending; the exports after it read the store once the
    // compaction entry is in.
    auto outcome = runCompaction(run.agent, std::nullopt, "manual");
    for (int round = 0; round < 5; ++round)
        EXPECT_TRUE(exportSessionHtml(store, html));
    stop = true;
    input.join();

    ASSERT_TRUE(outcome) << outcome.error().detail;
    EXPECT_TRUE(outcome->compacted);
    // Each append named the leaf of its moment as its parent: one branch holds every entry.
    EXPECT_EQ(store.collectBranch().size(), store.entryCount());
    // The six messages, the one compaction entry and every counted append; nothing else enters the
    // store.
    EXPECT_EQ(store.entryCount(), 6u + 1u + static_cast<size_t>(appended.load()));
    ASSERT_FALSE(run.agent.messages.empty());
    EXPECT_EQ(run.agent.messages.size(), 3u);
    // The file on disk matches the store's in-memory image byte for byte.
    EXPECT_EQ(test::TempDir::readOr(store.path()), store.fileImage());
}

} // namespace
} // namespace vesk
