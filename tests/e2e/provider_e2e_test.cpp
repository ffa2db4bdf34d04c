// The real binary talking to a model: `vesk -p` and `vesk --mode json` against the fake provider
// on 127.0.0.1 in each of the four dialects, with the requests checked as the server received
// them, and the repeats, error endings and watchdog a user meets.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"
#include "support/fake_provider_rate_limit.h"
#include "support/refused_port.h"
#include "vesk_run.h"

namespace vesk {
namespace {

using test::FakeChunk;
using test::FakeProvider;
using test::FakeResponse;
using test::jsonQuote;
using test::RecordedRequest;

struct Dialect {
    std::string api;
    std::string basePath; // after the server's address in the model's baseUrl
    std::string target;   // what the request line must carry
    std::vector<FakeChunk> (*textStream)(const std::vector<std::string>&, bool);
};

const std::vector<Dialect>& dialects() {
    static const std::vector<Dialect> all{
        {"openai-completions", "/v1", "/v1/chat/completions", test::chatCompletionsTextStream},
        {"anthropic-messages", "", "/v1/messages", test::anthropicTextStream},
        {"openai-responses", "/v1", "/v1/responses", test::responsesTextStream},
        {"google-generative-ai", "/v1beta",
         "/v1beta/models/fake-model:streamGenerateContent?alt=sse", test::googleTextStream},
    };
    return all;
}

using test::VeskRun;

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        out.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// The system prompt as the server received it; the rest of each body is checked byte for byte.
std::string receivedSystemPrompt(const std::string& api, const std::string& body) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded())
        return "<body is not JSON>";
    try {
        if (api == "openai-completions")
            return doc.at("messages").at(0).at("content").get<std::string>();
        if (api == "anthropic-messages")
            return doc.at("system").at(0).at("text").get<std::string>();
        if (api == "openai-responses")
            return doc.at("instructions").get<std::string>();
        return doc.at("systemInstruction").at("parts").at(0).at("text").get<std::string>();
    } catch (const std::exception&) {
        return ""; // the dialect leaves an empty system prompt out
    }
}

class ProviderE2E : public testing::Test {
protected:
    std::string home;
    std::string agentDir;
    std::vector<std::string> env;
    FakeProvider server;

    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        home = test::freshTestHome("e2e-provider");
        agentDir = home + "/agent";
        env = test::veskEnv(home, agentDir);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    // One model "fake-model" of provider "fake" in the dialect, at the fake server.
    void useDialect(const Dialect& d, std::string_view extraModelFields = "") {
        std::string models = R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                             d.basePath + R"(","apiKey":"sk-test-key","api":")" + d.api +
                             R"(","models":[{"id":"fake-model","maxTokens":4096)" +
                             std::string(extraModelFields) + "}]}}}";
        ASSERT_TRUE(writeFileAtomic(agentDir + "/models.json", models));
    }

    // The server's script is indexed by request number from its start: the responses given here
    // answer the next requests.
    void scriptNext(std::vector<FakeResponse> responses) {
        std::vector<FakeResponse> script(server.requestCount(), test::errorResponse(500, "stale"));
        script.insert(script.end(), responses.begin(), responses.end());
        server.setScript(std::move(script));
    }

    VeskRun vesk(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {}) {
        std::vector<std::string> all = env;
        all.insert(all.end(), extraEnv.begin(), extraEnv.end());
        return test::runVesk(args, all, home);
    }

    // A print run with a fixed, small request: no tools, no instruction files.
    VeskRun printRun(std::vector<std::string> extraEnv = {}, bool verbose = false) {
        std::vector<std::string> args{"-p", "--no-session", "--no-tools", "--no-context-files",
                                      "hi"};
        if (verbose)
            args.insert(args.begin() + 1, "--verbose");
        return vesk(args, std::move(extraEnv));
    }
};

// The body each dialect must send for the prompt "hi" with no tools, thinking off and an output
// limit of 4096, around the system prompt the server received (an empty one leaves its member out
// where the dialect says so).
std::string expectedHiBody(const std::string& api, const std::string& system) {
    std::string s = nlohmann::json(system).dump();
    if (api == "openai-completions")
        return R"({"model":"fake-model","max_completion_tokens":4096,"stream":true,)"
               R"("stream_options":{"include_usage":true},"messages":[{"role":"system",)"
               R"("content":)" +
               s + R"(},{"role":"user","content":"hi"}]})";
    if (api == "anthropic-messages")
        return R"({"model":"fake-model","stream":true,"max_tokens":4096,)" +
               (system.empty() ? std::string()
                               : R"("system":[{"type":"text","text":)" + s + "}],") +
               R"("messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],)"
               R"("tools":[]})";
    if (api == "openai-responses")
        return R"({"model":"fake-model","stream":true,)" +
               (system.empty() ? std::string() : R"("instructions":)" + s + ",") +
               R"("input":[{"type":"message","role":"user","content":[{"type":"input_text",)"
               R"("text":"hi"}]}],"tools":[],"max_output_tokens":4096})";
    return "{" +
           (system.empty() ? std::string()
                           : R"("systemInstruction":{"parts":[{"text":)" + s + "}]},") +
           R"("contents":[{"role":"user","parts":[{"text":"hi"}]}],)"
           R"("tools":[{"functionDeclarations":[]}],"generationConfig":{"maxOutputTokens":4096}})";
}

TEST_F(ProviderE2E, PrintRunStreamsTheAnswerAndSendsTheExactRequestInEachDialect) {
    for (const Dialect& d : dialects()) {
        SCOPED_TRACE(d.api);
        useDialect(d);
        size_t before = server.requestCount();
        scriptNext({test::sseResponse(d.textStream({"Hel", "lo, ", "wor", "ld"}, true))});
        std::string debugBody = home + "/body-" + d.api;

        VeskRun run = printRun({"VESK_DEBUG_BODY=" + debugBody});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Hello, world\n");
        EXPECT_EQ(run.err, "");

        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const RecordedRequest& r = requests.back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, d.target);
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Accept"), "text/event-stream");
        EXPECT_EQ(r.header("Accept-Encoding"), "identity");
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_FALSE(r.header("Transfer-Encoding"));
        if (d.api == "openai-completions" || d.api == "openai-responses") {
            EXPECT_EQ(r.header("Authorization"), "Bearer sk-test-key");
            EXPECT_FALSE(r.header("x-api-key"));
        } else if (d.api == "anthropic-messages") {
            EXPECT_EQ(r.header("x-api-key"), "sk-test-key");
            EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
            EXPECT_FALSE(r.header("Authorization"));
        } else {
            EXPECT_EQ(r.header("x-goog-api-key"), "sk-test-key");
            EXPECT_FALSE(r.header("Authorization"));
        }

        std::string system = receivedSystemPrompt(d.api, r.body);
        EXPECT_EQ(r.body, expectedHiBody(d.api, system));

        // The copy of the body is exactly what went over the wire, and private.
        auto copy = readFile(debugBody + ".1");
        ASSERT_TRUE(copy);
        EXPECT_EQ(*copy, r.body);
        EXPECT_EQ(std::filesystem::status(debugBody + ".1").permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_FALSE(std::filesystem::exists(debugBody + ".2"));
    }
}

// A session-less JSON run writes the event lines of the run and nothing else.
TEST_F(ProviderE2E, JsonModeWritesTheEventLines) {
    useDialect(dialects()[1]);
    server.setScript({test::sseResponse(test::anthropicTextStream({"Hi", " there"}, true))});
    VeskRun run = vesk({"--mode", "json", "hi", "--no-session", "--no-tools"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected{
        R"({"type":"agent_start"})",
        R"({"type":"turn_start","index":0})",
        R"({"type":"message_start","message":{"role":"assistant"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"text_delta","contentIndex":0,"delta":"Hi"}})",
        R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":"text_delta","contentIndex":0,"delta":" there"}})",
    };
    std::vector<std::string> got = lines(run.out);
    ASSERT_EQ(got.size(), 9u) << run.out;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]);
    EXPECT_TRUE(got[5].starts_with(
        R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","contentIndex":0,"text":"Hi there"}],"stopReason":"stop","model":"fake-model","provider":"fake","usage":{)"))
        << got[5];
    EXPECT_EQ(got[6], R"({"type":"turn_end"})");
    EXPECT_EQ(got[7], R"({"type":"agent_end"})");
    EXPECT_EQ(got[8], R"({"type":"agent_settled","aborted":false})");
}

// A tool call whose arguments stream in pieces, one of them a data line of several hundred
// kilobytes, reaches the agent as one call with its whole argument text, and goes back to the
// model whole in the next request (with its thought signature, which the strict fake wants as the
// generative service does).
TEST_F(ProviderE2E, StreamedToolCallArrivesAsOneCallWithItsWholeArguments) {
    server.setStrict(true);
    const std::string big(300 * 1024, 'x');
    const std::vector<std::string> pieces{R"({"path":")", "notes/", big, R"(.txt"})"};
    const std::string arguments = pieces[0] + pieces[1] + pieces[2] + pieces[3];
    for (const Dialect& d : dialects()) {
        SCOPED_TRACE(d.api);
        useDialect(d);
        std::vector<FakeChunk> call;
        if (d.api == "openai-completions")
            call = test::chatCompletionsToolCallStream("call_1", "probe", pieces);
        else if (d.api == "anthropic-messages")
            call = test::anthropicToolCallStream("call_1", "probe", pieces);
        else if (d.api == "openai-responses")
            call = test::responsesToolCallStream("call_1", "probe", pieces);
        else
            call = test::googleToolCallStream("probe", pieces);
        size_t before = server.requestCount();
        scriptNext({test::sseResponse(call), test::sseResponse(d.textStream({"done"}, true))});

        VeskRun run = vesk({"--mode", "json", "hi", "--no-session", "--no-tools"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> got = lines(run.out);
        int starts = 0;
        std::string streamedArguments;
        std::optional<nlohmann::json> recorded;
        for (const std::string& line : got) {
            auto event = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(event.is_discarded()) << line.substr(0, 200);
            if (event["type"] == "message_update") {
                const auto& inner = event["assistantMessageEvent"];
                if (inner["type"] == "toolcall_start") {
                    ++starts;
                    EXPECT_EQ(inner["toolName"], "probe");
                } else if (inner["type"] == "toolcall_delta") {
                    streamedArguments += inner["delta"].get<std::string>();
                }
            }
            if (event["type"] == "message_end" && event["message"]["role"] == "assistant" &&
                !recorded)
                recorded = event["message"];
        }
        EXPECT_EQ(starts, 1);
        ASSERT_TRUE(recorded);
        ASSERT_EQ((*recorded)["content"].size(), 1u);
        const auto& block = (*recorded)["content"][0];
        EXPECT_EQ(block["type"], "toolCall");
        EXPECT_EQ(block["name"], "probe");
        EXPECT_EQ(block["arguments"], arguments);
        if (d.api != "google-generative-ai") {
            EXPECT_EQ(block["id"], "call_1");
            EXPECT_TRUE(arguments.ends_with(streamedArguments)); // the opening piece is not a delta
        }
        EXPECT_EQ((*recorded)["stopReason"], "toolUse");

        // The next request carries the call back whole, in the dialect's form.
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        const std::string& next = requests.back().body;
        auto doc = nlohmann::json::parse(next, nullptr, false);
        ASSERT_FALSE(doc.is_discarded());
        std::string sent;
        if (d.api == "openai-completions")
            sent = doc["messages"][2]["tool_calls"][0]["function"]["arguments"];
        else if (d.api == "anthropic-messages")
            sent = doc["messages"][1]["content"][0]["input"].dump();
        else if (d.api == "openai-responses")
            sent = doc["input"][1]["arguments"];
        else
            sent = doc["contents"][1]["parts"][0]["functionCall"]["args"].dump();
        EXPECT_EQ(sent, arguments);
    }
}

// A failed attempt's line as --verbose writes it: it is not the run's error.
std::string verboseLine(std::string_view errorLine) {
    if (errorLine.starts_with("error: "))
        errorLine.remove_prefix(7);
    return "[verbose] " + std::string(errorLine);
}

// A stream cut before its end marker, a 429, a 5xx and a dropped connection are each repeated
// after waits of one and two units (a second by default); the answer that finally comes is the
// only one shown, and the failures the run got past are no error of it: only --verbose names
// them.
TEST_F(ProviderE2E, FailedAttemptsAreRepeatedAfterTheirWaits) {
    struct Case {
        std::string name;
        Dialect dialect;
        std::vector<FakeResponse> failures;
        std::vector<std::string> stderrLines;
    };
    const auto& d = dialects();
    FakeResponse dropped = test::sseResponse(d[2].textStream({"lost "}, false));
    dropped.dropAfterChunks = true;
    FakeResponse noHead;
    noHead.closeBeforeHead = true;
    const std::vector<Case> cases{
        {"no end marker then 429",
         d[0],
         {test::sseResponse(d[0].textStream({"cut "}, false)),
          test::errorResponse(429, R"({"error":{"message":"slow down"}})")},
         {"error: SSE stream ended without [DONE]", "error: HTTP 429: slow down"}},
        {"503 then no end marker",
         d[1],
         {test::errorResponse(503, ""), test::sseResponse(d[1].textStream({"cut "}, false))},
         {"error: HTTP 503", "error: SSE stream ended without a completion marker"}},
        {"dropped connection then no response",
         d[2],
         {dropped, noHead},
         {"error: SSE stream ended without a completion marker"}},
        {"500 twice",
         d[3],
         {test::errorResponse(500, "oops"), test::errorResponse(500, "")},
         {"error: HTTP 500: oops", "error: HTTP 500"}},
    };
    for (const Case& c : cases)
        for (bool verbose : {false, true}) {
            SCOPED_TRACE(c.name + (verbose ? ", verbose" : ""));
            useDialect(c.dialect);
            size_t before = server.requestCount();
            std::vector<FakeResponse> script = c.failures;
            script.push_back(test::sseResponse(c.dialect.textStream({"fine"}, true)));
            scriptNext(script);

            VeskRun run = printRun({}, verbose);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out, "fine\n");
            std::vector<std::string> named;
            if (verbose)
                for (const std::string& line : c.stderrLines)
                    named.push_back(verboseLine(line));
            EXPECT_EQ(lines(run.err), named) << run.err;
            auto requests = server.requests();
            ASSERT_EQ(requests.size(), before + 3);
            EXPECT_EQ(requests[before + 1].body, requests[before].body);
            EXPECT_EQ(requests[before + 2].body, requests[before].body);
            // The waits: one unit before the first repeat, two before the second.
            EXPECT_GE(requests[before + 1].receivedMs - requests[before].receivedMs,
                      test::kRetryWaitUnitMs);
            EXPECT_GE(requests[before + 2].receivedMs - requests[before + 1].receivedMs,
                      2 * test::kRetryWaitUnitMs);
        }
}

// A refusal for a context too long starts a compaction whose summary request fails; the request
// sent again is answered all the same. The run answered: a script sees its answer and status 0,
// and no line about a failure the run got past.
TEST_F(ProviderE2E, RunThatRecoversFromAFailedCompactionAnswersAndSucceeds) {
    const Dialect& d = dialects()[0];
    useDialect(d);
    // Everything but the last message is old enough to be summarised.
    ASSERT_TRUE(
        writeFileAtomic(agentDir + "/settings.json", R"({"compaction":{"keepRecentTokens":1}})"));
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "print");
        const size_t before = server.requestCount();
        scriptNext(
            {test::sseResponse(d.textStream({"first answer"}, true)),
             test::errorResponse(
                 400, R"({"error":{"message":"prompt is too long: 250000 tokens > 200000"}})"),
             test::errorResponse(400, R"({"error":{"message":"SUMMARY-FAILED"}})"),
             test::sseResponse(d.textStream({"final answer"}, true))});
        VeskRun first = vesk({"-p", "--no-tools", "--no-context-files", "first question"});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        std::vector<std::string> mode =
            json ? std::vector<std::string>{"--mode", "json"} : std::vector<std::string>{"-p"};
        mode.insert(mode.end(), {"-c", "--no-tools", "--no-context-files", "second question"});
        VeskRun run = vesk(mode);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Only the line that names the continued session.
        const std::vector<std::string> errLines = lines(run.err);
        ASSERT_EQ(errLines.size(), 1u) << run.err;
        EXPECT_TRUE(errLines[0].starts_with("[session: unnamed (")) << run.err;
        if (json)
            EXPECT_NE(run.out.find(R"("text":"final answer")"), std::string::npos) << run.out;
        else
            EXPECT_EQ(run.out, "final answer\n");
        ASSERT_EQ(server.requestCount(), before + 4);
        EXPECT_NE(server.requests()[before + 2].body.find("first question"), std::string::npos)
            << "the third request is the summary's";
    }
}

// A quota failure is never repeated, and the user reads the service's own message.
TEST_F(ProviderE2E, QuotaFailureEndsTheRunWithTheServicesMessage) {
    useDialect(dialects()[0]);
    const std::string quota = R"({"error":{"message":"You exceeded your current quota"}})";
    server.setScript({test::errorResponse(429, quota)});
    VeskRun run = printRun();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "[error: HttpError]\nHTTP 429: You exceeded your current quota\n");
    EXPECT_EQ(server.requestCount(), 1u);
}

// A key the service refuses is final: one request, in every dialect, and the service's own words
// (not its JSON) on standard error, once, after the error's name.
TEST_F(ProviderE2E, RefusedKeyMakesOneRequestAndShowsTheServicesMessage) {
    server.setAcceptedKey("sk-the-right-key");
    const std::string shown[] = {
        "HTTP 401: Incorrect API key provided: sk-test-key. You can find your API key at "
        "https://platform.openai.com/account/api-keys.",
        "HTTP 401: invalid x-api-key",
        "HTTP 401: Incorrect API key provided: sk-test-key. You can find your API key at "
        "https://platform.openai.com/account/api-keys.",
        "HTTP 400: API key not valid. Please pass a valid API key.",
    };
    for (size_t i = 0; i < dialects().size(); ++i) {
        const Dialect& d = dialects()[i];
        SCOPED_TRACE(d.api);
        useDialect(d);
        const size_t before = server.requestCount();
        scriptNext({test::sseResponse(d.textStream({"never"}, true))});
        VeskRun run = printRun();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(lines(run.err), (std::vector<std::string>{"[error: HttpError]", shown[i]}))
            << run.err;
        EXPECT_EQ(server.requestCount(), before + 1);
    }
}

// A request larger than the service's per-minute token limit cannot pass however long it waits:
// it is sent once and the service's words reach standard error, whether the refusal comes as a
// 429 or as an error event in a responses stream.
TEST_F(ProviderE2E, RequestAboveTheTokenRateLimitIsSentOnce) {
    const std::string message = test::tokensPerMinuteMessage("fake-model", 30000, 43236);
    struct Case {
        std::string name;
        Dialect dialect;
        FakeResponse refusal;
        std::string detail; // the run's error detail, which print mode writes last
    };
    const Case cases[] = {
        {"status 429", dialects()[0], test::tokensPerMinuteRefusal("fake-model", 30000, 43236),
         "HTTP 429: " + message},
        {"stream error event", dialects()[2],
         test::sseResponse(test::responsesTokensPerMinuteStream("fake-model", 30000, 43236)),
         message},
    };
    for (const Case& c : cases) {
        useDialect(c.dialect);
        for (bool json : {false, true}) {
            SCOPED_TRACE(c.name + (json ? ", json" : ", print"));
            const size_t before = server.requestCount();
            scriptNext({c.refusal, test::sseResponse(c.dialect.textStream({"never"}, true))});
            VeskRun run = json ? vesk({"--mode", "json", "--no-session", "--no-tools",
                                       "--no-context-files", "hi"})
                               : printRun();
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "[error: HttpError]\n" + c.detail + "\n");
            EXPECT_EQ(server.requestCount(), before + 1);
        }
    }
}

// A base URL that cannot be reached ends the run with the cause, and print mode names host and
// port. A name that does not resolve is a failure no wait mends: the request's own three attempts
// and no more. A refused connection (a local server not up yet) still gets the agent's repeats:
// four requests of three attempts. Each attempt leaves a copy of its body, which counts them.
TEST_F(ProviderE2E, UnreachableEndpointEndsWithItsCauseAndNamesIt) {
    const test::RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const std::string closed = "127.0.0.1:" + std::to_string(refused.port());
    struct Case {
        std::string baseUrl;
        std::string cause;
        std::string detail;
        int attempts;
    };
    const Case cases[] = {
        {"http://" + closed + "/v1", "ConnectionRefused",
         "cannot connect to " + closed + ": connection refused", 12},
        // The reserved top-level domain never resolves.
        {"https://api.nohost.invalid/v1", "UnknownHostName",
         "cannot connect to api.nohost.invalid:443: host name not found", 3},
    };
    for (const Case& c : cases) {
        const std::string models = R"({"providers":{"local":{"baseUrl":")" + c.baseUrl +
                                   R"(","apiKey":"none","api":"openai-completions",)"
                                   R"("models":[{"id":"qwen"}]}}})";
        ASSERT_TRUE(writeFileAtomic(agentDir + "/models.json", models));
        for (bool json : {false, true}) {
            SCOPED_TRACE(c.cause + (json ? ", json" : ", print"));
            const std::string bodies = home + "/body-" + c.cause + (json ? "-json" : "-print");
            const std::vector<std::string> common{"--no-session", "--no-tools",
                                                  "--no-context-files", "hi"};
            std::vector<std::string> args = json ? std::vector<std::string>{"--mode", "json"}
                                                 : std::vector<std::string>{"-p", "--verbose"};
            args.insert(args.end(), common.begin(), common.end());
            // A resolver that does not answer at all gives up within a second per attempt.
            VeskRun run =
                vesk(args, {"VESK_DEBUG_BODY=" + bodies, "RES_OPTIONS=timeout:1 attempts:1"});
            EXPECT_EQ(run.exitCode, 1);
            const std::string named = "[error: " + c.cause + "]\n";
            EXPECT_EQ(run.err, json ? named + c.detail + "\n"
                                    : "[verbose] transport error: " + c.cause + "\n" + named +
                                          c.detail + "\n");
            const std::string last = bodies + "." + std::to_string(c.attempts);
            EXPECT_TRUE(std::filesystem::exists(last)) << last;
            EXPECT_FALSE(std::filesystem::exists(bodies + "." + std::to_string(c.attempts + 1)));
        }
    }
}

// With small watchdog limits, a server that sends only keep-alives, or nothing at all, after the
// head gets the watchdog's line (--verbose shows it), the attempt really ends, and the repeat
// succeeds. The limits are
// below a second, so the line names them as 0s (its whole seconds, as the unit test of the line
// checks for longer ones); each attempt then ends at the watchdog's second tick.
TEST_F(ProviderE2E, WatchdogEndsQuietStreamsAndTheRequestIsRepeated) {
    for (const Dialect& d : {dialects()[0], dialects()[1]}) {
        SCOPED_TRACE(d.api);
        useDialect(d);
        FakeResponse keepAlives = test::sseResponse(d.textStream({"par"}, false));
        keepAlives.holdOpen = true;
        keepAlives.keepAliveEveryMs = 100;
        FakeResponse silent = test::sseResponse({});
        silent.holdOpen = true;
        size_t before = server.requestCount();
        scriptNext({keepAlives, silent, test::sseResponse(d.textStream({"awake"}, true))});

        VeskRun run =
            printRun({"VESK_HTTP_DATA_TIMEOUT_MS=300", "VESK_HTTP_IDLE_TIMEOUT_MS=450"}, true);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "awake\n");
        const std::string ended = d.api == "openai-completions"
                                      ? "[verbose] SSE stream ended without [DONE]"
                                      : "[verbose] SSE stream ended without a completion marker";
        std::vector<std::string> want{
            "[verbose] SSE stream stalled for 0s (no data lines; keep-alive bytes do not count) — "
            "aborting stream",
            ended,
            "[verbose] SSE stream stalled for 0s (no data lines; keep-alive bytes do not count) — "
            "aborting stream",
            ended};
        EXPECT_EQ(lines(run.err), want) << run.err;
        EXPECT_EQ(server.requestCount(), before + 3);
        EXPECT_TRUE(server.waitFinished(before + 3));
    }

    // Idle: only the idle limit is on, and nothing arrives.
    useDialect(dialects()[3]);
    FakeResponse silent = test::sseResponse({});
    silent.holdOpen = true;
    scriptNext({silent, test::sseResponse(test::googleTextStream({"awake"}, true))});
    VeskRun run = printRun({"VESK_HTTP_DATA_TIMEOUT_MS=0", "VESK_HTTP_IDLE_TIMEOUT_MS=300"}, true);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "awake\n");
    EXPECT_EQ(lines(run.err), (std::vector<std::string>{
                                  "[verbose] SSE stream idle for 0s (no bytes) — aborting stream",
                                  "[verbose] SSE stream ended without a completion marker"}))
        << run.err;
}

} // namespace
} // namespace vesk
