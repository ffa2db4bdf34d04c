/*
 * Drives the agent loop through scripted requests to check how it recovers from failures. The
 * cases cover which errors and HTTP statuses are retried with growing waits, which end the run at
 * once, when an overflow or length cut triggers one compaction, how empty answers and refusals are
 * handled, and what an interrupt leaves in the conversation. failing and answer build script
 * steps, and AbortingIo turns a wait into an interrupt. Each test reads the harness's recorded
 * requests, notices, sleep total and messages after runAgentLoop returns.
 */
#include "agent/recovery.h"

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "support/agent_event_log.h"

namespace vesk {
namespace {

using namespace vesk::testing;

// A script step whose request fails with the given error; the detail is the text the loop reports
// for that failure.
ScriptedRequest failing(Error e, std::string detail = "") {
    ScriptedRequest r;
    r.result = fail(e);
    r.detail = std::move(detail);
    return r;
}

// A script step whose request streams the given events and then completes.
ScriptedRequest answer(std::vector<StreamEvent> events) {
    ScriptedRequest r;
    r.events = std::move(events);
    return r;
}

// An Io whose sleeping sets the agent's abort flag after `abortAfterMs` of waiting.
class AbortingIo : public FakeIo {
public:
    // Compared against FakeIo's running sleep total, not against a single call's length.
    int64_t abortAfterMs = 0;
    Agent* agent = nullptr;
    // The flag is set only after the sleep is counted, so the loop sees it at its next check;
    // agent must be set before the first sleep.
    void sleepMs(int64_t ms) override {
        FakeIo::sleepMs(ms);
        if (sleptMs >= abortAfterMs)
            requestAbort(*agent);
    }
};

TEST(Recovery, OverflowPhrasesMatchCaseInsensitivelyAndWhole) {
    // Upper-case text still matches, but the token-count phrase needs its exceeds part, so a bare
    // mention of the input token count does not.
    EXPECT_TRUE(isContextOverflowText("Error: MAXIMUM CONTEXT LENGTH is 8192 tokens"));
    EXPECT_TRUE(isContextOverflowText("Input token count 9000 exceeds the maximum of 8192"));
    EXPECT_FALSE(isContextOverflowText("input token count is fine"));
    EXPECT_TRUE(isContextOverflowText("{\"code\":\"context_length_exceeded\"}"));
    EXPECT_FALSE(isContextOverflowText(""));
    EXPECT_FALSE(isContextOverflowText("rate limited"));
}

TEST(Recovery, RetryableErrors) {
    // A refused connection and an HTTP error are worth repeating; an unreachable host or a down
    // network is final.
    EXPECT_TRUE(isRetryableError(Error::ConnectionRefused));
    EXPECT_TRUE(isRetryableError(Error::HttpError));
    EXPECT_FALSE(isRetryableError(Error::HostUnreachable));
    EXPECT_FALSE(isRetryableError(Error::NetworkDown));
}

TEST(Recovery, NoticeReasonIsCleaned) {
    // Outer blanks are trimmed and the line breaks collapse into one space, while the double space
    // inside the first line stays.
    EXPECT_EQ(connectionLostNotice(Error::HttpError, "  first  line\r\n\r\nsecond\n", 1, 3),
              "\n[connection lost (HttpError: first  line second) — retrying 1/3]\n");
    // A detail made only of whitespace leaves just the error name in the brackets.
    EXPECT_EQ(connectionLostNotice(Error::EndOfStream, "\n\t\n", 2, 3),
              "\n[connection lost (EndOfStream) — retrying 2/3]\n");
    // Details are capped at 300 bytes; control bytes other than tab are removed, and multi-byte
    // UTF-8 passes through.
    EXPECT_EQ(cleanErrorDetail(std::string(500, 'x')).size(), 300u);
    EXPECT_EQ(cleanErrorDetail("a\x01\tb"), "a\tb");
    EXPECT_EQ(cleanErrorDetail("\xc3\xa9"), "\xc3\xa9");
    // A character the limit would split is left out whole: the notice stays UTF-8.
    const std::string chinese = "\xE9\x85\x8D\xE9\xA2\x9D"; // two three-byte characters
    // 298 bytes plus a three-byte character would make 301, over the cap, so the whole character
    // goes.
    EXPECT_EQ(cleanErrorDetail(std::string(298, 'x') + chinese), std::string(298, 'x'));
    // 297 plus three is exactly 300, so the first character fits and the second is dropped.
    EXPECT_EQ(cleanErrorDetail(std::string(297, 'x') + chinese),
              std::string(297, 'x') + "\xE9\x85\x8D");
    // The line feed becomes a space as the 300th byte, leaving no room for either character.
    EXPECT_EQ(cleanErrorDetail(std::string(299, 'x') + "\n" + chinese),
              std::string(299, 'x') + " ");
}

TEST(Recovery, PersistentConnectionFailureRetriesThreeTimesWithBackoff) {
    AgentHarness h;
    h.captureNotices();
    // Four failures are the first try plus three retries.
    for (int i = 0; i < 4; ++i)
        h.script.push_back(failing(Error::HttpError, "503 busy"));
    const RunOutcome run = runAgentLoop(h.agent, {"p"});
    EXPECT_EQ(run.result, Result<void>(fail(Error::HttpError)));
    EXPECT_EQ(h.notices, (std::vector<std::string>{
                             "\n[connection lost (HttpError: 503 busy) — retrying 1/3]\n",
                             "\n[connection lost (HttpError: 503 busy) — retrying 2/3]\n",
                             "\n[connection lost (HttpError: 503 busy) — retrying 3/3]\n"}));
    // The wait doubles from two seconds: 2000, then 4000, then 8000.
    EXPECT_EQ(h.io.sleptMs, 2000 + 4000 + 8000);
    EXPECT_EQ(h.seen.size(), 4u);
    EXPECT_EQ(run.errorDetail, std::optional<std::string>("503 busy"));
    // A failed request adds nothing to the conversation.
    ASSERT_EQ(h.agent.messages.size(), 1u); // only the prompt
}

TEST(Recovery, FinalErrorsEndAtOnce) {
    struct Case {
        Error error;
        std::string detail;
        bool quota;
        std::string lastDetail;
    };
    for (const auto& c :
         {Case{Error::HostUnreachable, "", false, "transport error: HostUnreachable"},
          Case{Error::HttpError, "insufficient_quota", true, "insufficient_quota"}}) {
        AgentHarness h;
        // The quota hook answers yes only in the quota case, and only when there is some detail to
        // look at.
        h.agent.services.isQuotaError = [&](std::string_view d) {
            return c.quota && !d.empty();
        };
        h.agent.uiEvents = true;
        test::AgentEventLog eventLog(h.agent);
        ScriptedRequest r = failing(c.error, c.detail);
        // Each failing request first streams some thinking and text before its error.
        r.events = {thinking("th"), text("partial")};
        h.script.push_back(r);
        const RunOutcome run = runAgentLoop(h.agent, {"p"});
        EXPECT_EQ(run.result, Result<void>(fail(c.error)));
        EXPECT_EQ(h.seen.size(), 1u);
        EXPECT_EQ(h.io.sleptMs, 0);
        EXPECT_EQ(run.errorDetail, std::optional<std::string>(c.lastDetail));
        // The partial answer is shown, never recorded.
        auto events = eventLog.take();
        // Only the two streamed pieces reach the event log, while the conversation still holds
        // just the prompt.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, AgentUiEventKind::Thinking);
        EXPECT_EQ(events[1].text, "partial");
        EXPECT_EQ(h.agent.messages.size(), 1u);
    }
}

// A prompt the service blocked would be blocked again: the run ends at once, neither compacted
// (whatever its reason says) nor asked again, the prompt kept and the text saying what to do.
TEST(Recovery, BlockedPromptEndsTheRunAtOnce) {
    AgentHarness h;
    h.captureNotices();
    // The detail mentions a too-long prompt, which must still not lead to compaction.
    const std::string detail = "the service blocked the prompt: OTHER (prompt is too long)";
    h.script.push_back(failing(Error::PromptBlocked, detail));
    // A second step is scripted so that asking again would show up as a second request.
    h.script.push_back(answer({text("asked again")}));
    const RunOutcome run = runAgentLoop(h.agent, {"p"});
    EXPECT_EQ(run.result, Result<void>(fail(Error::PromptBlocked)));
    EXPECT_EQ(h.seen.size(), 1u);
    EXPECT_TRUE(h.compactions.empty());
    EXPECT_TRUE(h.notices.empty());
    EXPECT_EQ(h.io.sleptMs, 0);
    EXPECT_EQ(run.errorDetail,
              std::optional<std::string>(
                  detail + ". Rephrase it: the blocked message stays in the conversation and is "
                           "sent again with the next prompt, which the service may block for it "
                           "too."));
    ASSERT_EQ(h.agent.messages.size(), 1u);
    EXPECT_EQ(h.agent.messages[0].role, MessageRole::User);
}

// The compaction's own failure is not looked at, and the run that then answers has no error:
// nothing of the failures it got past is left in its outcome.
TEST(Recovery, OverflowCompactsOncePerPromptPassThenRetriesAsConnectionFailure) {
    AgentHarness h;
    h.captureNotices();
    // The compaction is recorded and made to fail, and the loop goes on regardless.
    h.agent.services.runCompaction = [&h](Agent&, std::string_view reason) -> DetailedResult<> {
        h.compactions.emplace_back(reason);
        return failWith(Error::HttpError, "HTTP 400: the summary failed");
    };
    // Both failures name the context limit. The first leads to compaction, and the second, in the
    // same pass, is treated as a plain connection failure and retried after 2000 ms. The third
    // step then answers.
    h.script.push_back(failing(Error::HttpError, "This model's Maximum Context Length is 8k"));
    h.script.push_back(failing(Error::HttpError, "This model's Maximum Context Length is 8k"));
    h.script.push_back(answer({text("ok")}));
    const RunOutcome run = runAgentLoop(h.agent, {"p"});
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.errorDetail, std::nullopt);
    EXPECT_TRUE(run.answeredText);
    EXPECT_EQ(h.compactions, std::vector<std::string>{"overflow"});
    ASSERT_EQ(h.notices.size(), 2u);
    EXPECT_EQ(h.notices[0], "\n[auto-compact: context overflow — compacting and retrying]\n");
    EXPECT_EQ(h.notices[1],
              "\n[connection lost (HttpError: This model's Maximum Context Length is 8k) — "
              "retrying 1/3]\n");
    EXPECT_EQ(h.io.sleptMs, 2000);
}

// A status the same request would get again ends the run at once, with the service's words; the
// overflow test still comes first and reads the whole body, and every other status is retried.
TEST(Recovery, FinalStatusesEndTheRunAfterTheOverflowCheck) {
    struct Case {
        int status;
        size_t requests;
    };
    // 400, 401, 403, 404 and 422 end after one request; 402, 408, 429, 500 and 503 use all three
    // retries.
    for (const Case& c : {Case{400, 1}, Case{401, 1}, Case{403, 1}, Case{404, 1}, Case{422, 1},
                          Case{402, 4}, Case{408, 4}, Case{429, 4}, Case{500, 4}, Case{503, 4}}) {
        SCOPED_TRACE(c.status);
        AgentHarness h;
        h.captureNotices();
        const std::string shown = "HTTP " + std::to_string(c.status) + ": no";
        for (int i = 0; i < 4; ++i) {
            ScriptedRequest r = failing(Error::HttpError, shown);
            r.httpStatus = c.status;
            // The full body carries the service's message, yet the reported detail is still the
            // short shown text.
            r.fullText = std::to_string(c.status) + R"(: {"error":{"message":"no"}})";
            h.script.push_back(r);
        }
        const RunOutcome run = runAgentLoop(h.agent, {"p"});
        EXPECT_EQ(run.result, Result<void>(fail(Error::HttpError)));
        EXPECT_EQ(h.seen.size(), c.requests);
        EXPECT_EQ(h.notices.size(), c.requests - 1);
        EXPECT_EQ(run.errorDetail, std::optional<std::string>(shown));
    }

    // The phrase stands only in the body's code, not in the message shown: the first overflow
    // compacts; the second, in the same prompt pass, is final.
    AgentHarness h;
    h.captureNotices();
    // Status 400 alone would be final at once, but the overflow check reads the body's code first
    // and compacts; the second time, the status ends the run.
    for (int i = 0; i < 2; ++i) {
        ScriptedRequest r = failing(Error::HttpError, "HTTP 400: too many tokens");
        r.httpStatus = 400;
        r.fullText =
            R"(400: {"error":{"message":"too many tokens","code":"context_length_exceeded"}})";
        h.script.push_back(r);
    }
    const RunOutcome run = runAgentLoop(h.agent, {"p"});
    EXPECT_EQ(run.result, Result<void>(fail(Error::HttpError)));
    EXPECT_EQ(h.compactions, std::vector<std::string>{"overflow"});
    EXPECT_EQ(h.notices, std::vector<std::string>{
                             "\n[auto-compact: context overflow — compacting and retrying]\n"});
    EXPECT_EQ(h.seen.size(), 2u);
    EXPECT_EQ(run.errorDetail, std::optional<std::string>("HTTP 400: too many tokens"));

    // The quota test reads the whole body too.
    AgentHarness q;
    // The quota hook is given the body, not the shown text, so a 429 that would otherwise be
    // retried ends after one request.
    q.agent.services.isQuotaError = [](std::string_view d) {
        return d.find("insufficient_quota") != std::string_view::npos;
    };
    ScriptedRequest r = failing(Error::HttpError, "HTTP 429: check your plan");
    r.httpStatus = 429;
    r.fullText = R"(429: {"error":{"type":"insufficient_quota","message":"check your plan"}})";
    q.script.push_back(r);
    EXPECT_EQ(runAgentLoop(q.agent, {"p"}).result, Result<void>(fail(Error::HttpError)));
    EXPECT_EQ(q.seen.size(), 1u);
}

TEST(Recovery, EmptyAnswersShareTheRetryCounter) {
    AgentHarness h;
    h.captureNotices();
    // The failed stream takes retry 1 and waits 2000 ms on the connection scale.
    h.script.push_back(failing(Error::EndOfStream));
    // Signatures and redacted reasoning alone give nothing to show or act on: empty too.
    h.script.push_back(answer({usage(5, 0), signature(StreamEventKind::TextSignature, "s"),
                               signature(StreamEventKind::RedactedThinking, "r")}));
    h.script.push_back(answer({text("ok")}));
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    // The empty answer is numbered 2 because the failed stream has already used retry 1.
    EXPECT_EQ(h.notices[1], "\n[empty response — retrying (2/3)]\n");
    EXPECT_EQ(h.io.sleptMs, 2000 + 2000);

    AgentHarness empty;
    for (int i = 0; i < 4; ++i)
        empty.script.push_back(answer({}));
    // Four empty answers use up the three retries and end with an error of their own.
    EXPECT_EQ(runAgentLoop(empty.agent, {"p"}).result, Result<void>(fail(Error::EmptyResponse)));
    EXPECT_EQ(empty.io.sleptMs, 1000 + 2000 + 4000);
}

// A refusal is no empty answer: the run ends at once, never asked again, with an error of its own
// whose detail carries what the service said. The answer stays in the conversation with its stop
// reason, without the calls it had begun, which never run.
TEST(Recovery, RefusalEndsTheRunAtOnceAndKeepsTheAnswer) {
    // Each case lists the streamed events, the texts the kept answer must hold and the expected
    // detail; the second case shows the refusal's message appended and the started tool call
    // dropped.
    const struct {
        std::vector<StreamEvent> events;
        std::vector<std::string> texts; // the recorded answer's text blocks
        std::string detail;
    } cases[] = {
        {{usage(10, 0), StreamEvent::stopReport(StreamStopCode::Refusal)},
         {},
         "The model declined to answer"},
        {{text("I can"), toolPiece(0, "c1", "probe", "{}"),
          StreamEvent::stopReport(StreamStopCode::Refusal, "It asks for malware.")},
         {"I can"},
         "The model declined to answer: It asks for malware."},
    };
    for (const auto& c : cases) {
        AgentHarness h;
        h.captureNotices();
        h.agent.jsonEvents = true;
        int ran = 0;
        h.addTool("probe", [&](ToolResult&, const ToolDefinition&, std::string_view,
                               const ToolContext&) { ++ran; });
        h.script.push_back(answer(c.events));
        // Scripted so that asking again would show up as a second request.
        h.script.push_back(answer({text("asked again")}));
        const RunOutcome run = runAgentLoop(h.agent, {"p"});
        EXPECT_EQ(run.result, Result<void>(fail(Error::ModelDeclined)));
        EXPECT_EQ(h.seen.size(), 1u);
        EXPECT_EQ(ran, 0);
        EXPECT_EQ(h.io.sleptMs, 0);
        EXPECT_TRUE(h.notices.empty());
        EXPECT_EQ(run.errorDetail, std::optional<std::string>(c.detail));
        ASSERT_EQ(h.agent.messages.size(), 2u);
        const Message& kept = h.agent.messages[1];
        EXPECT_EQ(kept.stopReason, std::optional<std::string>("refusal"));
        std::vector<std::string> texts;
        for (const auto& block : kept.content) {
            // Only text blocks may remain, since the started call is gone.
            ASSERT_TRUE(std::holds_alternative<TextBlock>(block));
            texts.push_back(std::get<TextBlock>(block).text);
        }
        EXPECT_EQ(texts, c.texts);
        bool ended = false;
        // The kept answer is still announced as ended, with its refusal stop reason.
        for (const auto& line : h.lines())
            ended = ended || (line.starts_with(R"({"type":"message_end")") &&
                              line.find(R"("stopReason":"refusal")") != std::string::npos);
        EXPECT_TRUE(ended);
    }
}

TEST(Recovery, LengthCutAnswerIsCompactedOnceBelowTheLimit) {
    AgentHarness h;
    h.captureNotices();
    h.agent.jsonEvents = true;
    // The 100 output tokens stay below the 16384 limit, so the first length stop leads to one
    // compaction and a second request; the second cut is then kept with a notice.
    h.model.maxTokens = 16384;
    h.script.push_back(answer({text("cut"), usage(10, 100), stop(StreamStopCode::Length)}));
    h.script.push_back(answer({text("cut again"), usage(10, 100), stop(StreamStopCode::Length)}));
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    EXPECT_EQ(h.compactions, std::vector<std::string>{"length"});
    EXPECT_EQ(h.notices,
              (std::vector<std::string>{"\n[length-truncated response — compacting and retrying]\n",
                                        "\n[answer cut by the output limit]\n"}));
    ASSERT_EQ(h.agent.messages.size(), 2u); // the first cut answer was dropped
    EXPECT_EQ(std::get<TextBlock>(h.agent.messages[1].content[0]).text, "cut again");
    EXPECT_EQ(h.agent.messages[1].stopReason, std::optional<std::string>("length"));
    int messageEnds = 0;
    for (const auto& line : h.lines())
        messageEnds += line.starts_with(R"({"type":"message_end")");
    // The dropped first answer never got a message_end, so only the kept one is announced.
    EXPECT_EQ(messageEnds, 1);

    AgentHarness atLimit;
    // Output equal to the limit keeps the answer at once, with no compaction.
    atLimit.model.maxTokens = 100;
    atLimit.script.push_back(answer({text("full"), usage(10, 100), stop(StreamStopCode::Length)}));
    ASSERT_TRUE(runAgentLoop(atLimit.agent, {"p"}).result);
    EXPECT_TRUE(atLimit.compactions.empty());
    EXPECT_EQ(atLimit.agent.messages.size(), 2u);

    // When the service itself named the output limit, a count below it proves nothing (Gemini
    // leaves the thinking out of it, the responses API may say 0): the answer is kept at once.
    AgentHarness named;
    named.captureNotices();
    named.model.maxTokens = 16384;
    // The service's own output-limit stop keeps the answer even though its count says 0.
    named.script.push_back(
        answer({thinking("plan"), text("cut"), usage(10, 0), StreamEvent::outputLimitStop()}));
    named.script.push_back(answer({text("asked again")}));
    ASSERT_TRUE(runAgentLoop(named.agent, {"p"}).result);
    EXPECT_TRUE(named.compactions.empty());
    EXPECT_EQ(named.seen.size(), 1u);
    EXPECT_EQ(named.notices, std::vector<std::string>{"\n[answer cut by the output limit]\n"});
    ASSERT_EQ(named.agent.messages.size(), 2u);
    EXPECT_EQ(named.agent.messages[1].stopReason, std::optional<std::string>("length"));
    ASSERT_TRUE(named.agent.messages[1].usage);
    EXPECT_EQ(named.agent.messages[1].usage->output, 0u);
}

// An answer the output limit cut is a length stop whatever it holds: it is kept without its
// calls, whose arguments may be cut too and which would go back without results, none of them
// runs, and the prompt pass ends with a notice (follow-ups still come).
TEST(Recovery, LengthStopKeepsNoToolCall) {
    AgentHarness h;
    h.captureNotices();
    h.agent.jsonEvents = true;
    // Output 100 equals the limit, so the cut answer is kept rather than compacted.
    h.model.maxTokens = 100;
    int ran = 0;
    h.addTool("write", [&](ToolResult&, const ToolDefinition&, std::string_view,
                           const ToolContext&) { ++ran; });
    h.script.push_back(answer({thinking("plan"), text("Writing it."),
                               toolPiece(0, "toolu_1", "write", R"({"path":"a","content":"lo)"),
                               usage(10, 100), stop(StreamStopCode::Length)}));
    h.script.push_back(answer({text("follow-up answered")}));
    // The follow-up queued before the run is still answered after the cut pass ends.
    enqueueFollowUp(h.agent, "and then?");
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(h.compactions.empty());
    EXPECT_EQ(h.notices, std::vector<std::string>{
                             "\n[answer cut by the output limit — its tool calls were not run]\n"});
    ASSERT_EQ(h.agent.messages.size(), 4u); // prompt, cut answer, follow-up, its answer
    const Message& cut = h.agent.messages[1];
    EXPECT_EQ(cut.stopReason, std::optional<std::string>("length"));
    ASSERT_EQ(cut.content.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ThinkingBlock>(cut.content[0]));
    EXPECT_EQ(std::get<TextBlock>(cut.content[1]).text, "Writing it.");
    EXPECT_EQ(h.agent.messages[2].role, MessageRole::User);
    ASSERT_EQ(h.seen.size(), 2u);
    bool ended = false;
    // No tool run starts, and the announced end carries the length stop without any toolCall.
    for (const auto& line : h.lines()) {
        EXPECT_FALSE(line.starts_with(R"({"type":"tool_execution_start")")) << line;
        ended = ended || (line.starts_with(R"({"type":"message_end")") &&
                          line.find(R"("stopReason":"length")") != std::string::npos &&
                          line.find("toolCall") == std::string::npos);
    }
    EXPECT_TRUE(ended);
}

TEST(Recovery, InterruptedWhileStreamingKeepsThePartialAnswer) {
    AgentHarness h;
    h.captureNotices();
    h.agent.jsonEvents = true;
    ScriptedRequest r;
    r.events = {thinking("th"), text("par"), toolPiece(0, "c1", "bash", R"({"cmd":"l)"),
                usage(7, 3)};
    // The abort is set while the stream is running, and the request then ends as aborted.
    r.during = [&h] {
        requestAbort(h.agent);
    };
    r.result = fail(Error::Aborted);
    h.script.push_back(r);
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    ASSERT_EQ(h.agent.messages.size(), 3u);
    const Message& partial = h.agent.messages[1];
    EXPECT_EQ(partial.stopReason, std::optional<std::string>("aborted"));
    // The partial answer has no provider, and its unfinished call keeps its cut arguments as they
    // were.
    EXPECT_FALSE(partial.provider);
    ASSERT_EQ(partial.content.size(), 3u);
    EXPECT_EQ(std::get<ToolCall>(partial.content[2]).arguments, R"({"cmd":"l)");
    // The unfinished call still gets a result, an error saying it was aborted.
    const auto& aborted = std::get<ToolResultBlock>(h.agent.messages[2].content[0]);
    EXPECT_EQ(aborted.text, "aborted by user");
    EXPECT_TRUE(aborted.isError);
    EXPECT_EQ(h.notices, std::vector<std::string>{"\n[interrupted]\n"});
    // Usage streamed before the interrupt still counts toward the totals.
    EXPECT_EQ(agentStatus(h.agent).cumulativeUsage.input, 7u);
    auto lines = h.lines();
    // The run ends with a settled line marking the abort, and the partial answer is never
    // announced with message_end.
    EXPECT_EQ(lines.back(), R"({"type":"agent_settled","aborted":true})");
    for (const auto& line : lines)
        EXPECT_FALSE(line.starts_with(R"({"type":"message_end")")) << line;
}

TEST(Recovery, InterruptedDuringConnectionWaitIsAborted) {
    AgentHarness h;
    AbortingIo io;
    io.abortAfterMs = 1000;
    // The harness's agent holds its own clock: run a fresh agent on the aborting one.
    Agent fresh(io);
    io.agent = &fresh;
    // Copying the services makes the fresh agent's requests come from h.script and get counted in
    // h.seen.
    fresh.services = h.agent.services;
    setAgentModel(fresh, &h.model, h.provider);
    h.script.push_back(failing(Error::ConnectionResetByPeer));
    ThreadRoleScope freshOwner(fresh.owner);
    // A reset connection would wait 2000 ms before retrying, but the flag set at 1000 ms ends the
    // run as aborted, leaving only the prompt.
    EXPECT_EQ(runAgentLoop(fresh, {"p"}).result, Result<void>(fail(Error::Aborted)));
    EXPECT_EQ(io.sleptMs, 1000); // stopped at the slice after the flag was set
    EXPECT_EQ(fresh.messages.size(), 1u);
}

TEST(Recovery, InterruptedDuringEmptyAnswerWaitEndsWithoutError) {
    AgentHarness h;
    AbortingIo io;
    io.abortAfterMs = 200;
    Agent fresh(io);
    io.agent = &fresh;
    fresh.services = h.agent.services;
    setAgentModel(fresh, &h.model, h.provider);
    h.script.push_back(answer({}));
    ThreadRoleScope freshOwner(fresh.owner);
    // The first empty-answer wait would be 1000 ms; the interrupt at 200 ms ends the run without
    // an error and without a second request.
    EXPECT_TRUE(runAgentLoop(fresh, {"p"}).result);
    EXPECT_EQ(io.sleptMs, 200);
    EXPECT_EQ(h.seen.size(), 1u);
}

TEST(Recovery, InterruptAfterACompleteAnswerAnswersItsCallsAsAborted) {
    AgentHarness h;
    bool ran = false;
    h.addTool("t",
              [&](ToolResult& out, const ToolDefinition&, std::string_view, const ToolContext&) {
                  ran = true;
                  out.text = "r";
              });
    ScriptedRequest r =
        answer({text("calling"), toolPiece(0, "c1", "t", "{}"), toolPiece(1, "c2", "t", "{}")});
    r.during = [&h] {
        requestAbort(h.agent);
    };
    h.script.push_back(r);
    // Neither call runs; each gets its own result message, c1 then c2, after the kept answer.
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    EXPECT_FALSE(ran);
    ASSERT_EQ(h.agent.messages.size(), 4u);
    EXPECT_EQ(h.agent.messages[1].stopReason, std::optional<std::string>("toolUse"));
    EXPECT_EQ(std::get<ToolResultBlock>(h.agent.messages[3].content[0]).toolCallId, "c2");
    EXPECT_EQ(h.seen.size(), 1u);
}

TEST(Recovery, InterruptDuringToolCallsEndsAfterTheBatchIsRecorded) {
    AgentHarness h;
    h.addTool("t", [&](ToolResult& out, const ToolDefinition&, std::string_view,
                       const ToolContext& context) {
        requestAbort(h.agent);
        out.text = context.aborted() ? "stopped" : "done";
    });
    h.script.push_back(answer({toolPiece(0, "c1", "t", "{}"), toolPiece(1, "c2", "t", "{}")}));
    ASSERT_TRUE(runAgentLoop(h.agent, {"p"}).result);
    ASSERT_EQ(h.agent.messages.size(), 4u);
    // The second call's result is the tool's own text, so it still ran with the flag set: the
    // batch finishes before the loop stops.
    EXPECT_EQ(std::get<ToolResultBlock>(h.agent.messages[3].content[0]).text, "stopped");
    EXPECT_EQ(h.seen.size(), 1u); // no further request
}

} // namespace
} // namespace vesk
