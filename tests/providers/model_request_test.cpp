#include "providers/model_request.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/io.h"
#include "providers/one_shot_completion.h"
#include "providers/recording_listener.h"
#include "providers/request_bodies.h"
#include "support/fake_provider.h"
#include "support/refused_port.h"
#include "support/fake_provider_rate_limit.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::FakeChunk;
using test::FakeProvider;
using test::FakeResponse;
using test::RecordingListener;

class ModelRequestTest : public testing::Test {
protected:
    ModelRequestTest() {
        timeouts.idleMs = 0;
        timeouts.dataMs = 0;
    }

    ProviderEndpoint endpoint(ApiKind kind, std::string key = "sk-test") {
        key_ = std::move(key);
        url_ = server.baseUrl();
        return {kind, url_, key_, 1000};
    }

    DetailedResult<> run(ApiKind kind, Io& io, RecordingListener& listener,
                         RequestPurpose purpose = RequestPurpose::AgentTurn) {
        return executeModelRequest(endpoint(kind), "fake-model", body, listener, timeouts, io,
                                   purpose);
    }
    DetailedResult<> send(const ProviderEndpoint& ep, RecordingListener& listener, Io& via) {
        return executeModelRequest(ep, "m", body, listener, timeouts, via,
                                   RequestPurpose::AgentTurn);
    }

    // One request of the dialect to a server of its own that answers with `script`, with what
    // the request left and standard error captured.
    struct Exchange {
        DetailedResult<> result;
        RecordingListener listener;
        FakeIo io;
        std::string err;
        size_t requests = 0;
    };
    void exchange(Exchange& x, ApiKind kind, std::vector<FakeResponse> script) {
        FakeProvider fresh;
        url_ = fresh.baseUrl();
        fresh.setScript(std::move(script));
        testing::internal::CaptureStderr();
        x.result = send(ProviderEndpoint{kind, url_, "k", 100}, x.listener, x.io);
        x.err = testing::internal::GetCapturedStderr();
        x.requests = fresh.requestCount();
    }

    FakeProvider server;
    FakeIo io;
    HttpTimeouts timeouts;
    std::string body = R"({"model":"fake-model","stream":true})";
    std::string key_, url_;
};

// The detail a failed request carries, "" for success.
std::string detailOf(const DetailedResult<>& r) {
    return r ? std::string() : r.error().detail;
}

std::vector<FakeChunk> textStream(ApiKind kind, const std::vector<std::string>& pieces,
                                  bool complete = true) {
    switch (kind) {
    case ApiKind::OpenAICompletions:
        return test::chatCompletionsTextStream(pieces, complete);
    case ApiKind::AnthropicMessages:
        return test::anthropicTextStream(pieces, complete);
    case ApiKind::OpenAIResponses:
        return test::responsesTextStream(pieces, complete);
    case ApiKind::GoogleGenerativeAI:
        return test::googleTextStream(pieces, complete);
    }
    return {};
}

const ApiKind kAllKinds[] = {ApiKind::OpenAICompletions, ApiKind::AnthropicMessages,
                             ApiKind::OpenAIResponses, ApiKind::GoogleGenerativeAI};

TEST_F(ModelRequestTest, EachDialectStreamsTheAnswerAndSendsItsExactRequest) {
    struct Expect {
        ApiKind kind;
        std::string target;
        std::vector<std::pair<std::string, std::string>> auth;
    };
    const Expect cases[] = {
        {ApiKind::OpenAICompletions, "/chat/completions", {{"Authorization", "Bearer sk-test"}}},
        {ApiKind::AnthropicMessages,
         "/v1/messages",
         {{"x-api-key", "sk-test"}, {"anthropic-version", "2023-06-01"}}},
        {ApiKind::OpenAIResponses, "/responses", {{"Authorization", "Bearer sk-test"}}},
        {ApiKind::GoogleGenerativeAI,
         "/models/fake-model:streamGenerateContent?alt=sse",
         {{"x-goog-api-key", "sk-test"}}},
    };
    size_t n = 0;
    for (const Expect& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        server.setScript({test::sseResponse(textStream(c.kind, {"Hel", "lo ", "wörld"}))});
        RecordingListener listener;
        ASSERT_TRUE(run(c.kind, io, listener));
        EXPECT_EQ(listener.text(), "Hello wörld");
        EXPECT_TRUE(listener.notices.empty());
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), ++n);
        const auto& r = requests.back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_EQ(r.body, body);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Accept-Encoding"), "identity");
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_EQ(r.header("Accept"), "text/event-stream");
        EXPECT_FALSE(r.header("Expect").has_value());
        for (const auto& [name, value] : c.auth)
            EXPECT_EQ(r.header(name), value) << name;
    }
}

// Every body is copied under the next number, private to the user; the end-to-end tests show
// that the copy is the body the server received.
TEST(DebugBodyLog, NumbersEachBodyFromOneAndKeepsItPrivate) {
    test::TempDir folder;
    const std::string& dir = folder.path();
    DebugBodyLog log(dir + "/body");
    log.write("first");
    log.write("second");
    EXPECT_EQ(readFile(dir + "/body.1").value_or(""), "first");
    EXPECT_EQ(readFile(dir + "/body.2").value_or(""), "second");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/body.2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    DebugBodyLog off(std::nullopt);
    off.write("nothing");
    EXPECT_FALSE(std::filesystem::exists(dir + "/body.3"));
}

TEST_F(ModelRequestTest, LongKeysAndEmptyKeys) {
    std::string longKey(3000, 'k');
    const std::tuple<ApiKind, std::string, std::string, std::optional<std::string>> cases[] = {
        {ApiKind::OpenAIResponses, longKey, "Authorization", "Bearer " + longKey},
        {ApiKind::OpenAICompletions, "", "Authorization", std::nullopt},
        {ApiKind::AnthropicMessages, "", "x-api-key", ""},
        {ApiKind::GoogleGenerativeAI, "", "x-goog-api-key", ""},
    };
    for (const auto& [kind, key, header, expected] : cases) {
        server.setScript({test::sseResponse(textStream(kind, {"ok"}))});
        RecordingListener listener;
        ASSERT_TRUE(send(endpoint(kind, key), listener, io));
        EXPECT_EQ(server.requests().back().header(header), expected) << header;
    }
}

TEST_F(ModelRequestTest, StreamWithoutEndMarkerIsRepeatedWithNotice) {
    for (ApiKind kind : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        FakeProvider fresh;
        url_ = fresh.baseUrl();
        fresh.setScript({test::sseResponse(textStream(kind, {"partial"}, false)),
                         test::sseResponse(textStream(kind, {"whole"}))});
        RecordingListener listener;
        FakeIo fakeIo;
        testing::internal::CaptureStderr();
        ProviderEndpoint ep{kind, url_, "k", 100};
        ASSERT_TRUE(send(ep, listener, fakeIo));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, kind == ApiKind::OpenAICompletions
                           ? "error: SSE stream ended without [DONE]\n"
                           : "error: SSE stream ended without a completion marker\n");
        EXPECT_EQ(listener.text(), "whole");
        EXPECT_EQ(listener.resets, 1);
        EXPECT_EQ(fakeIo.sleptMs, 1000);
        ASSERT_EQ(listener.notices.size(), 1u);
        EXPECT_EQ(listener.notices[0],
                  "\n[connection lost (transport error: stream ended without a completion marker: "
                  "EndOfStream) \xE2\x80\x94 retrying 1/2]\n");
    }
}

TEST_F(ModelRequestTest, RetryableStatusesAreRepeatedThenGiveUp) {
    server.setScript({test::errorResponse(429, R"({"error":"slow down"})")});
    RecordingListener listener;
    testing::internal::CaptureStderr();
    DetailedResult<> r = run(ApiKind::AnthropicMessages, io, listener);
    EXPECT_EQ(r.error().error, Error::HttpError);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(io.sleptMs, 3000);
    std::string reason = R"(retryable status: HTTP 429: {"error":"slow down"})";
    EXPECT_EQ(listener.notices,
              (std::vector<std::string>{
                  "\n[connection lost (" + reason + ") \xE2\x80\x94 retrying 1/2]\n",
                  "\n[connection lost (" + reason + ") \xE2\x80\x94 retrying 2/2]\n"}));
    EXPECT_EQ(detailOf(r), R"(HTTP 429: {"error":"slow down"})");
    EXPECT_EQ(r.error().httpStatus, 429);
    std::string line = "error: HTTP 429: {\"error\":\"slow down\"}\n";
    EXPECT_EQ(err, line + line + line);

    FakeProvider second;
    url_ = second.baseUrl();
    second.setScript({test::errorResponse(503, ""), test::errorResponse(408, ""),
                      test::sseResponse(textStream(ApiKind::OpenAICompletions, {"fine"}))});
    RecordingListener l2;
    FakeIo io2;
    testing::internal::CaptureStderr();
    ProviderEndpoint ep{ApiKind::OpenAICompletions, url_, "k", 0};
    ASSERT_TRUE(send(ep, l2, io2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: HTTP 503\nerror: HTTP 408\n");
    EXPECT_EQ(l2.text(), "fine");
    EXPECT_EQ(l2.notices[0],
              "\n[connection lost (retryable status: HTTP 503) \xE2\x80\x94 retrying 1/2]\n");
}

// The user is shown the service's message; the quota test reads the whole body, so a quota named
// only beside the message still ends the request at once.
TEST_F(ModelRequestTest, QuotaAndAuthFailuresAreNotRepeated) {
    struct Case {
        int status;
        std::string body;
        std::string shown;
    };
    const Case cases[] = {
        {429,
         R"({"error":{"code":"insufficient_quota","message":"You exceeded your current quota"}})",
         "HTTP 429: You exceeded your current quota"},
        {429, R"({"error":{"type":"insufficient_quota","message":"Check your plan and billing."}})",
         "HTTP 429: Check your plan and billing."},
        {401, R"({"error":{"message":"invalid x-api-key"}})", "HTTP 401: invalid x-api-key"},
        {429, test::tokensPerMinuteRefusal("gpt-4o", 30000, 43236).chunks[0].bytes,
         "HTTP 429: " + test::tokensPerMinuteMessage("gpt-4o", 30000, 43236)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        FakeProvider fresh;
        url_ = fresh.baseUrl();
        fresh.setScript({test::errorResponse(c.status, c.body)});
        RecordingListener listener;
        FakeIo fakeIo;
        testing::internal::CaptureStderr();
        ProviderEndpoint ep{ApiKind::OpenAICompletions, url_, "k", 0};
        DetailedResult<> r = send(ep, listener, fakeIo);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error, Error::HttpError);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: " + c.shown + "\n");
        EXPECT_EQ(fresh.requestCount(), 1u);
        EXPECT_TRUE(listener.notices.empty());
        EXPECT_EQ(fakeIo.sleptMs, 0);
        EXPECT_EQ(detailOf(r), c.shown);
        EXPECT_EQ(r.error().httpStatus, c.status);
        EXPECT_EQ(r.error().fullText, std::to_string(c.status) + ": " + c.body);
    }
}

// An error the provider sends inside a 200 stream, in its dialect's payload or in an SSE "error"
// field (GPUStack), ends the stream at once (what follows it is not read) and is the attempt's
// failure with the provider's own text: repeated when it is transient, the request's end at once
// when it names a quota.
TEST_F(ModelRequestTest, ErrorInsideTheStreamIsTheFailure) {
    auto report = [](ApiKind kind, bool field, std::string_view message) {
        if (!field)
            return test::streamErrorChunk(kind, message);
        return FakeChunk{"error: {\"error\":{\"code\":500,\"message\":" + test::jsonQuote(message) +
                         ",\"type\":\"server_error\"}}\n\n"};
    };
    for (ApiKind kind : kAllKinds)
        for (bool field : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (field ? " error field" : ""));
            std::vector<FakeChunk> overloaded = textStream(kind, {"par"}, false);
            overloaded.push_back(report(kind, field, "Overloaded"));
            for (const FakeChunk& c : textStream(kind, {"never read"}))
                overloaded.push_back(c);
            Exchange repeated;
            exchange(
                repeated, kind,
                {test::sseResponse(overloaded), test::sseResponse(textStream(kind, {"fine"}))});
            ASSERT_TRUE(repeated.result);
            EXPECT_EQ(repeated.err, "error: SSE stream reported an error: Overloaded\n");
            EXPECT_EQ(repeated.listener.text(), "fine");
            EXPECT_EQ(repeated.listener.resets, 1);
            EXPECT_EQ(repeated.listener.notices,
                      std::vector<std::string>{"\n[connection lost (transport error: Overloaded) "
                                               "\xE2\x80\x94 retrying 1/2]\n"});

            std::vector<FakeChunk> quota = textStream(kind, {"par"}, false);
            quota.push_back(report(kind, field, "You exceeded your current quota"));
            Exchange quotaEnd;
            exchange(quotaEnd, kind, {test::sseResponse(quota)});
            ASSERT_FALSE(quotaEnd.result);
            EXPECT_EQ(quotaEnd.result.error().error, Error::HttpError);
            EXPECT_EQ(detailOf(quotaEnd.result), "You exceeded your current quota");
            EXPECT_EQ(quotaEnd.requests, 1u);
            EXPECT_TRUE(quotaEnd.listener.notices.empty());
            EXPECT_EQ(quotaEnd.io.sleptMs, 0);
        }
}

// Perplexity, Writer and GPUStack close a chat stream after the chunk with the finish reason,
// without "[DONE]": the answer is whole, asked for once, with no line on standard error, whether
// the body ends with its last chunk or with the close.
TEST_F(ModelRequestTest, ChatStreamClosedAfterItsFinishReasonIsWhole) {
    for (bool chunked : {true, false}) {
        SCOPED_TRACE(chunked);
        FakeResponse closed = test::sseResponse(test::chatWithoutDoneStream({"Hel", "lo"}));
        closed.chunked = chunked;
        Exchange x;
        exchange(x, ApiKind::OpenAICompletions,
                 {closed, test::sseResponse(textStream(ApiKind::OpenAICompletions, {"x"}))});
        ASSERT_TRUE(x.result);
        EXPECT_EQ(x.err, "");
        EXPECT_EQ(x.listener.text(), "Hello");
        EXPECT_EQ(x.requests, 1u);
        EXPECT_TRUE(x.listener.notices.empty());
    }
}

// A connection dropped in mid-answer starts the answer again; in the chat dialect also after the
// finish reason, which makes only a stream the server ended whole.
TEST_F(ModelRequestTest, DroppedConnectionStartsTheAnswerAgain) {
    const std::pair<ApiKind, std::vector<FakeChunk>> cases[] = {
        {ApiKind::GoogleGenerativeAI, textStream(ApiKind::GoogleGenerativeAI, {"Hal", "f"}, false)},
        {ApiKind::OpenAICompletions, test::chatWithoutDoneStream({"Hal", "f"})},
    };
    for (const auto& [kind, cut] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        FakeResponse dropped = test::sseResponse(cut);
        dropped.dropAfterChunks = true;
        Exchange x;
        exchange(x, kind, {dropped, test::sseResponse(textStream(kind, {"Whole"}))});
        ASSERT_TRUE(x.result);
        EXPECT_EQ(x.err, kind == ApiKind::OpenAICompletions
                             ? "error: SSE stream ended without [DONE]\n"
                             : "error: SSE stream ended without a completion marker\n");
        EXPECT_EQ(x.listener.text(), "Whole");
        EXPECT_EQ(x.listener.resets, 1);
        ASSERT_EQ(x.listener.notices.size(), 1u);
        EXPECT_NE(
            x.listener.notices[0].find("stream ended without a completion marker: EndOfStream"),
            std::string::npos);
    }
}

// A server that cannot be reached ends the request with the cause, not HttpError, so the agent
// loop can tell a name that does not resolve from a server that is not up; the detail names host
// and port. Each is still tried three times here.
TEST_F(ModelRequestTest, UnreachedServerEndsWithItsCauseAndNamesIt) {
    const test::RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const std::string closedPort = "127.0.0.1:" + std::to_string(refused.port());
    struct Case {
        std::string url;
        Error error;
        std::string detail;
    };
    const Case cases[] = {
        {"http://" + closedPort, Error::ConnectionRefused,
         "cannot connect to " + closedPort + ": connection refused"},
        // The reserved top-level domain never resolves.
        {"http://api.nohost.invalid", Error::UnknownHostName,
         "cannot connect to api.nohost.invalid:80: host name not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        url_ = c.url;
        RecordingListener listener;
        FakeIo fakeIo;
        ProviderEndpoint ep{ApiKind::AnthropicMessages, url_, "k", 0};
        DetailedResult<> r = send(ep, listener, fakeIo);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error, c.error);
        EXPECT_EQ(detailOf(r), c.detail);
        EXPECT_EQ(r.error().httpStatus, 0);
        EXPECT_EQ(listener.notices.size(), 2u);
        EXPECT_EQ(fakeIo.sleptMs, 3000);
    }
}

TEST_F(ModelRequestTest, BadUrls) {
    RecordingListener listener;
    ProviderEndpoint chat{ApiKind::OpenAICompletions, "not a url", "k", 0};
    DetailedResult<> r = send(chat, listener, io);
    EXPECT_EQ(r.error().error, Error::InvalidUri);
    EXPECT_EQ(detailOf(r), "");
    ProviderEndpoint other{ApiKind::OpenAIResponses, "file:///etc", "k", 0};
    r = send(other, listener, io);
    EXPECT_EQ(r.error().error, Error::HttpError);
    EXPECT_EQ(detailOf(r), "bad url: UriParse");
}

TEST_F(ModelRequestTest, CompressedAnswerIsFatal) {
    FakeResponse gz = test::sseResponse(textStream(ApiKind::OpenAICompletions, {"x"}));
    gz.headers.push_back({"Content-Encoding", "gzip"});
    server.setScript({gz});
    RecordingListener listener;
    DetailedResult<> r = run(ApiKind::OpenAICompletions, io, listener);
    EXPECT_EQ(r.error().error, Error::HttpError);
    EXPECT_EQ(detailOf(r), "server sent a compressed response despite accept-encoding: identity");
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ModelRequestTest, LongLinesArriveWholeInEveryDialect) {
    std::string big(300000, 'z');
    big[1000] = 'A';
    for (ApiKind kind : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::vector<FakeChunk> chunks = textStream(kind, {"a", big, "b"});
        // Deliver the long event in small pieces, as a network would.
        std::vector<FakeChunk> sliced;
        for (auto& c : chunks) {
            for (size_t i = 0; i < c.bytes.size(); i += 7000)
                sliced.push_back({c.bytes.substr(i, 7000)});
        }
        server.setScript({test::sseResponse(sliced)});
        RecordingListener listener;
        ASSERT_TRUE(run(kind, io, listener));
        EXPECT_EQ(listener.text(), "a" + big + "b");
    }
}

TEST_F(ModelRequestTest, AbortEndsAStreamBlockedOnASilentServer) {
    for (ApiKind kind : {ApiKind::OpenAICompletions, ApiKind::AnthropicMessages}) {
        FakeProvider fresh;
        url_ = fresh.baseUrl();
        FakeResponse silent = test::sseResponse(textStream(kind, {"part"}, false));
        silent.holdOpen = true;
        fresh.setScript({silent});
        RecordingListener listener;
        std::thread aborter([&] {
            while (listener.textCount == 0 && !fresh.waitFinished(1, 10)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            listener.abort = true;
        });
        ProviderEndpoint ep{kind, url_, "k", 0};
        DetailedResult<> r = send(ep, listener, systemIo());
        aborter.join();
        // Every dialect reports the abort; the partial answer stays with the listener.
        EXPECT_EQ(r.error().error, Error::Aborted);
        EXPECT_EQ(listener.text(), "part");
        EXPECT_TRUE(fresh.waitFinished(1));
        EXPECT_EQ(fresh.requestCount(), 1u);
    }
}

TEST_F(ModelRequestTest, AbortDuringTheWaitEndsTheRequest) {
    server.setScript({test::errorResponse(503, "")});
    struct AbortOnNotice : RecordingListener {
        void onNotice(std::string_view text) override {
            RecordingListener::onNotice(text);
            abort = true;
        }
    } listener;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(ApiKind::OpenAIResponses, io, listener).error().error, Error::Aborted);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(io.sleptMs, 0);
}

// The real clock until `fast` first holds, then a thousand times as fast until the first wait
// between attempts, then the real clock again (ahead by what it gained): the watchdog of the
// attempt that is waiting when `fast` holds finds its limit of seconds past within two ticks,
// while what comes before and the repeat run on the real clock, however loaded the machine. (A
// clock run four times as fast throughout left a quarter of a second for a response head and for
// the repeat's first bytes, which a loaded machine sometimes took.) The waits between attempts
// are only counted.
class SteppedClockIo : public Io {
public:
    explicit SteppedClockIo(std::function<bool()> fast) : fast_(std::move(fast)) {}
    int64_t nowMs() override {
        std::lock_guard lock(mutex_);
        const int64_t real = Io::nowMs();
        if (!fastFrom_ && !waited_ && fast_())
            fastFrom_ = real;
        if (fastFrom_ && !waited_)
            gainedMs_ = (real - *fastFrom_) * 999;
        return real + gainedMs_;
    }
    void sleepMs(int64_t ms) override {
        std::lock_guard lock(mutex_);
        waited_ = true;
        sleptMs_ += ms;
    }
    int64_t sleptMs() {
        std::lock_guard lock(mutex_);
        return sleptMs_;
    }

private:
    std::function<bool()> fast_;
    std::mutex mutex_;
    std::optional<int64_t> fastFrom_;
    int64_t gainedMs_ = 0;
    bool waited_ = false;
    int64_t sleptMs_ = 0;
};

TEST_F(ModelRequestTest, WatchdogEndsSilentAndKeepAliveOnlyStreams) {
    struct Case {
        int64_t idleMs, dataMs;
        int keepAliveMs;
        std::string line;
    };
    const Case cases[] = {
        {10000, 0, 0, "error: SSE stream idle for 10s (no bytes) \xE2\x80\x94 aborting stream\n"},
        {0, 10000, 100,
         "error: SSE stream stalled for 10s (no data lines; keep-alive bytes do not count) "
         "\xE2\x80\x94 aborting stream\n"},
    };
    for (ApiKind kind : {ApiKind::OpenAICompletions, ApiKind::OpenAIResponses}) {
        for (const Case& c : cases) {
            FakeProvider fresh;
            url_ = fresh.baseUrl();
            FakeResponse quiet = test::sseResponse(textStream(kind, {"early"}, false));
            quiet.holdOpen = true;
            quiet.keepAliveEveryMs = c.keepAliveMs;
            fresh.setScript({quiet, test::sseResponse(textStream(kind, {"late"}))});
            timeouts.idleMs = c.idleMs;
            timeouts.dataMs = c.dataMs;
            RecordingListener listener;
            testing::internal::CaptureStderr();
            ProviderEndpoint ep{kind, url_, "k", 0};
            // After the first text the server says nothing more (or only keep-alives).
            SteppedClockIo io([&] { return listener.textCount > 0; });
            ASSERT_TRUE(send(ep, listener, io));
            EXPECT_EQ(io.sleptMs(), 1000); // one wait, before the repeat
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err,
                      c.line + (kind == ApiKind::OpenAICompletions
                                    ? "error: SSE stream ended without [DONE]\n"
                                    : "error: SSE stream ended without a completion marker\n"));
            EXPECT_EQ(listener.text(), "late");
            ASSERT_EQ(listener.notices.size(), 1u);
            EXPECT_NE(listener.notices[0].find("(connection dropped or watchdog timeout)"),
                      std::string::npos);
        }
    }
}

// A server that takes the request and never answers is bounded in every dialect by the data
// limit, as the first data line would be: the watchdog's line is written, the attempt fails as a
// missing response head and is repeated like any transport failure.
TEST_F(ModelRequestTest, SilenceBeforeTheResponseHeadIsBoundedAndRepeated) {
    for (ApiKind kind : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        FakeProvider fresh;
        url_ = fresh.baseUrl();
        FakeResponse silent;
        silent.silentBeforeHead = true;
        fresh.setScript({silent, test::sseResponse(textStream(kind, {"late"}))});
        timeouts.idleMs = 0;
        timeouts.dataMs = 10000;
        RecordingListener listener;
        testing::internal::CaptureStderr();
        ProviderEndpoint ep{kind, url_, "k", 0};
        // After the request the server says nothing.
        SteppedClockIo io([&] { return fresh.requestCount() > 0; });
        ASSERT_TRUE(send(ep, listener, io));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "error: SSE stream stalled for 10s (no data lines; keep-alive bytes do not "
                  "count) \xE2\x80\x94 aborting stream\n");
        EXPECT_EQ(listener.text(), "late");
        EXPECT_EQ(fresh.requestCount(), 2u);
        EXPECT_EQ(listener.notices,
                  std::vector<std::string>{"\n[connection lost (transport error: no response: "
                                           "ConnectionTimedOut) \xE2\x80\x94 retrying 1/2]\n"});
    }
}

// The one-shot collector builds a call from its pieces as the agent does: an empty id or name in
// a later piece (Qwen's "id":"", Mistral's "name":"") keeps the call's own.
TEST(CompletionCollectorTest, EmptyIdOrNameOfALaterPieceKeepsTheCallsOwn) {
    CompletionCollector collector;
    auto piece = [&](std::optional<std::string> id, std::optional<std::string> name,
                     std::string arguments) {
        collector.onStreamEvent(
            StreamEvent::toolCallPiece({0, std::move(id), std::move(name), std::move(arguments)}));
    };
    piece("call_1", "ls", "{");
    piece("", std::nullopt, "}");
    piece(std::nullopt, "", "");
    ASSERT_EQ(collector.toolCalls.size(), 1u);
    EXPECT_EQ(collector.toolCalls[0].id, "call_1");
    EXPECT_EQ(collector.toolCalls[0].name, "ls");
    EXPECT_EQ(collector.toolCalls[0].arguments, "{}");
}

TEST_F(ModelRequestTest, OneShotCompletionCollectsAndIsAbortedInEveryDialect) {
    for (ApiKind kind : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        FakeProvider fresh;
        url_ = fresh.baseUrl();
        FakeResponse broken = test::sseResponse(textStream(kind, {"junk"}, false));
        broken.dropAfterChunks = true;
        fresh.setScript({broken, test::sseResponse(textStream(kind, {"sum", "mary"}))});
        std::vector<TextBlock> sys{{"Summarise."}}, user{{"the talk"}};
        std::vector<ContentBlock> sysBlocks{sys[0]}, userBlocks{user[0]};
        std::vector<RequestMessage> messages{{MessageRole::System, sysBlocks},
                                             {MessageRole::User, userBlocks}};
        ProviderEndpoint ep{kind, url_, "k", 500};
        CompletionCollector collector;
        FakeIo fakeIo;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(completeOnce(ep, fakeIo, timeouts, "m", messages, collector));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(collector.text, "summary");
        EXPECT_TRUE(collector.usage.has_value());

        // Cancelled once text arrived: never a cut summary reported as whole.
        FakeResponse slow = test::sseResponse(textStream(kind, {"cut", "off"}));
        slow.chunks.back().pauseBeforeMs = 100000;
        fresh.setScript({slow});
        // The watchdog thread asks too, so the answer's arrival is told through an atomic.
        struct CancelOnText : CompletionCollector {
            std::atomic<bool> seen{false};
            void onStreamEvent(const StreamEvent& e) override {
                CompletionCollector::onStreamEvent(e);
                if (!text.empty())
                    seen = true;
            }
        } cancelled;
        cancelled.isCancelled = [&cancelled] {
            return cancelled.seen.load();
        };
        EXPECT_EQ(completeOnce(ep, systemIo(), timeouts, "m", messages, cancelled).error().error,
                  Error::Aborted);
    }
}

// Gemini answers a prompt its filters block with status 200 and prompt feedback without
// candidates: the request ends at once with an error of its own, asked once, without a notice or
// a wait, in the agent's turn as in the one-shot completion.
TEST_F(ModelRequestTest, BlockedPromptIsNeverRepeated) {
    const auto blocked =
        test::sseResponse(test::googlePromptBlockedStream("PROHIBITED_CONTENT", "Not allowed."));
    const auto fine = test::sseResponse(textStream(ApiKind::GoogleGenerativeAI, {"x"}));
    const std::string detail = "the service blocked the prompt: PROHIBITED_CONTENT (Not allowed.)";
    Exchange x;
    exchange(x, ApiKind::GoogleGenerativeAI, {blocked, fine});
    ASSERT_FALSE(x.result);
    EXPECT_EQ(x.result.error().error, Error::PromptBlocked);
    EXPECT_EQ(detailOf(x.result), detail);
    EXPECT_EQ(x.requests, 1u);
    EXPECT_EQ(x.err, "");
    EXPECT_TRUE(x.listener.notices.empty());
    EXPECT_EQ(x.io.sleptMs, 0);

    FakeProvider fresh;
    url_ = fresh.baseUrl();
    fresh.setScript({blocked, fine});
    std::vector<ContentBlock> sys{TextBlock{"Summarise."}}, user{TextBlock{"the talk"}};
    std::vector<RequestMessage> messages{{MessageRole::System, sys}, {MessageRole::User, user}};
    CompletionCollector collector;
    FakeIo fakeIo;
    auto summary = completeOnce({ApiKind::GoogleGenerativeAI, url_, "k", 500}, fakeIo, timeouts,
                                "m", messages, collector);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().error, Error::PromptBlocked);
    EXPECT_EQ(summary.error().detail, detail);
    EXPECT_EQ(fresh.requestCount(), 1u);
    EXPECT_EQ(fakeIo.sleptMs, 0);
}

// Gemini 1.x and gateways put the finish reason on every chunk: the stream is read to its end,
// when the body ends and when the watchdog stops a stream that sent nothing after its last finish
// reason (a gateway holding the connection open). One that went on after it and then fell silent
// is cut, and asked again. The one-shot completion reads it alike.
TEST_F(ModelRequestTest, FinishReasonOnEveryChunkIsReadToTheEnd) {
    const std::vector<std::string> pieces{"The sky ", "is ", "blue."};
    const auto again = test::sseResponse(textStream(ApiKind::GoogleGenerativeAI, {"again"}));
    Exchange ended;
    exchange(ended, ApiKind::GoogleGenerativeAI,
             {test::sseResponse(test::googleFinishOnEveryChunkStream(pieces)), again});
    ASSERT_TRUE(ended.result);
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ended.listener.text(), "The sky is blue.");
    EXPECT_EQ(ended.requests, 1u);

    const std::string stalled = "error: SSE stream stalled for 10s (no data lines; keep-alive "
                                "bytes do not count) \xE2\x80\x94 aborting stream\n";
    for (bool finishedLast : {true, false}) {
        SCOPED_TRACE(finishedLast);
        std::vector<FakeChunk> chunks = test::googleFinishOnEveryChunkStream(pieces);
        if (!finishedLast)
            chunks.push_back(textStream(ApiKind::GoogleGenerativeAI, {" Mostly."}, false)[0]);
        const size_t texts = chunks.size();
        FakeResponse held = test::sseResponse(chunks);
        held.holdOpen = true;
        held.keepAliveEveryMs = 100;
        FakeProvider fresh;
        url_ = fresh.baseUrl();
        fresh.setScript({held, again});
        timeouts.idleMs = 0;
        timeouts.dataMs = 10000;
        RecordingListener listener;
        testing::internal::CaptureStderr();
        SteppedClockIo io([&] { return listener.textCount >= texts; });
        ASSERT_TRUE(send({ApiKind::GoogleGenerativeAI, url_, "k", 0}, listener, io));
        const std::string err = testing::internal::GetCapturedStderr();
        if (finishedLast) {
            EXPECT_EQ(err, stalled);
            EXPECT_EQ(listener.text(), "The sky is blue.");
            EXPECT_EQ(fresh.requestCount(), 1u);
            EXPECT_TRUE(listener.notices.empty());
        } else {
            EXPECT_EQ(err, stalled + "error: SSE stream ended without a completion marker\n");
            EXPECT_EQ(listener.text(), "again");
            EXPECT_EQ(fresh.requestCount(), 2u);
        }
    }

    timeouts.dataMs = 0;
    FakeProvider fresh;
    url_ = fresh.baseUrl();
    fresh.setScript({test::sseResponse(test::googleFinishOnEveryChunkStream({"sum", "mary"}))});
    std::vector<ContentBlock> sys{TextBlock{"Summarise."}}, user{TextBlock{"the talk"}};
    std::vector<RequestMessage> messages{{MessageRole::System, sys}, {MessageRole::User, user}};
    CompletionCollector collector;
    FakeIo fakeIo;
    ASSERT_TRUE(completeOnce({ApiKind::GoogleGenerativeAI, url_, "k", 500}, fakeIo, timeouts, "m",
                             messages, collector));
    EXPECT_EQ(collector.text, "summary");
    EXPECT_EQ(fresh.requestCount(), 1u);
}

} // namespace
} // namespace vesk
