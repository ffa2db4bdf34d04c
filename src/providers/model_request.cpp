#include "providers/model_request.h"

#include <atomic>
#include <mutex>

#include "base/json/json_text.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/io.h"
#include "platform/stdio.h"
#include "providers/request_errors.h"
#include "providers/sse_line_splitter.h"
#include "providers/sse_watchdog.h"
#include "providers/stream_parsers.h"

namespace vesk {

namespace {

struct DebugBody {
    std::mutex mutex; // guards path and configured
    std::optional<std::string> path;
    bool configured = false;
    std::atomic<uint64_t> counter{0};
};

DebugBody& debugBody() {
    static DebugBody d;
    return d;
}

std::optional<std::string> debugBodyPath() {
    DebugBody& d = debugBody();
    std::lock_guard lock(d.mutex);
    if (!d.configured) {
        d.path = getEnvOwned(systemIo(), "VESK_DEBUG_BODY");
        d.configured = true;
    }
    return d.path;
}

// The copy holds the whole conversation, so it is private to the user.
void writeDebugBody(const std::string& body) {
    auto path = debugBodyPath();
    if (!path)
        return;
    uint64_t n = ++debugBody().counter;
    AtomicWriteOptions options;
    options.newFileMode = 0600;
    options.forceMode = 0600;
    (void)writeFileAtomic(*path + "." + formatInt(n), body, options);
}

enum class AttemptOutcome : uint8_t { Complete, TransportError, RetryableStatus, Fatal, Aborted };

// Reads one attempt's response: the status, the error body of a failed status, and the event
// stream, line by line, into the dialect's parser.
class AttemptReader : public HttpResponseHandler {
public:
    AttemptReader(ApiKind kind, StreamParseState& state, StreamListener& listener,
                  SseWatchdog& watchdog, Io& io)
        : kind_(kind), state_(state), listener_(listener), watchdog_(watchdog), io_(io) {}

    bool onResponseHead(int status, bool compressed) override {
        status_ = status;
        if (compressed) {
            compressed_ = true;
            return false;
        }
        if (status == 200 && kind_ == ApiKind::OpenAICompletions) {
            const HttpTimeouts& t = httpTimeouts();
            watchdog_.start(io_, t.idleMs.load(), t.dataMs.load(),
                            [this] { return listener_.isAbortRequested(); });
        }
        return true;
    }

    bool onBody(std::string_view chunk) override {
        if (status_ != 200) {
            size_t room = kErrorBodyLimit - errorBody_.size();
            errorBody_.append(chunk.substr(0, room));
            return errorBody_.size() < kErrorBodyLimit;
        }
        watchdog_.stampByte();
        bool ok = splitter_.feed(chunk, [this](std::string_view line) { return handleLine(line); });
        if (!ok) {
            overflow_ = true;
            return false;
        }
        return !finished_;
    }

    bool shouldStop() override {
        if (listener_.isAbortRequested()) {
            abortSeen_ = true;
            return true;
        }
        return watchdog_.fired();
    }

    // The unterminated last line of a body that ended.
    void finishBody() {
        std::string rest = splitter_.takeRemainder();
        if (!rest.empty() && !finished_)
            handleLine(rest);
    }

    int status() const { return status_; }
    bool compressed() const { return compressed_; }
    bool finished() const { return finished_; }
    bool overflow() const { return overflow_; }
    bool abortSeen() const { return abortSeen_; }
    const std::string& errorBody() const { return errorBody_; }

private:
    bool handleLine(std::string_view line) {
        if (listener_.isAbortRequested()) {
            abortSeen_ = true;
            return false;
        }
        if (kind_ == ApiKind::OpenAICompletions) {
            bool done = false;
            if (parseChatCompletionsLine(state_, line, listener_, done))
                watchdog_.stampDataLine();
            if (done)
                finished_ = true;
            return !finished_;
        }
        std::string_view payload;
        if (!sseDataPayload(line, payload))
            return true;
        if (payload == "[DONE]") {
            finished_ = true;
            return false;
        }
        watchdog_.stampDataLine();
        switch (kind_) {
        case ApiKind::AnthropicMessages:
            parseAnthropicEvent(state_, payload, listener_);
            break;
        case ApiKind::OpenAIResponses:
            parseResponsesEvent(state_, payload, listener_);
            break;
        default:
            parseGoogleStreamChunk(state_, payload, listener_);
            break;
        }
        if (state_.completed)
            finished_ = true;
        return !finished_;
    }

    ApiKind kind_;
    StreamParseState& state_;
    StreamListener& listener_;
    SseWatchdog& watchdog_;
    Io& io_;
    SseLineSplitter splitter_;
    std::string errorBody_;
    int status_ = 0;
    bool compressed_ = false;
    bool finished_ = false;
    bool overflow_ = false;
    bool abortSeen_ = false;
};

std::vector<HttpHeader> dialectHeaders(ApiKind kind, std::string_view apiKey) {
    std::vector<HttpHeader> headers{{"Accept", "text/event-stream"}};
    std::string key(apiKey);
    switch (kind) {
    case ApiKind::OpenAICompletions:
    case ApiKind::OpenAIResponses:
        if (!key.empty())
            headers.push_back({"Authorization", "Bearer " + key});
        break;
    case ApiKind::AnthropicMessages:
        headers.push_back({"x-api-key", key});
        headers.push_back({"anthropic-version", "2023-06-01"});
        break;
    case ApiKind::GoogleGenerativeAI:
        headers.push_back({"x-goog-api-key", key});
        break;
    }
    return headers;
}

bool isRetryableStatus(int status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

struct AttemptResult {
    AttemptOutcome outcome;
};

AttemptOutcome runAttempt(const ProviderEndpoint& endpoint, const std::string& url,
                          const std::string& body, StreamParseState& state,
                          StreamListener& listener, Io& io) {
    bool chat = endpoint.kind == ApiKind::OpenAICompletions;
    state.completed = false;
    state.functionCallCount = 0;
    state.inputUsage = {};
    if (!chat && !httpUrlParses(url)) {
        setErrorText(state.errorText, "bad url: UriParse");
        return AttemptOutcome::TransportError;
    }
    if (endpoint.apiKey.find_first_of("\r\n") != std::string_view::npos) {
        setErrorText(state.errorText, "the API key contains a line break");
        return AttemptOutcome::Fatal;
    }
    HttpPostRequest request;
    request.url = url;
    request.headers = dialectHeaders(endpoint.kind, endpoint.apiKey);
    request.body = body;

    SseWatchdog watchdog;
    const HttpTimeouts& timeouts = httpTimeouts();
    if (!chat)
        watchdog.start(io, timeouts.idleMs.load(), timeouts.dataMs.load(),
                       [&listener] { return listener.isAbortRequested(); });
    if (int64_t idle = timeouts.idleMs.load(); idle > 0)
        request.connectTimeoutMs = idle;
    writeDebugBody(body);

    AttemptReader reader(endpoint.kind, state, listener, watchdog, io);
    HttpOutcome http = httpPost(request, reader);
    if (http.end == HttpOutcome::End::BodyComplete && reader.status() == 200)
        reader.finishBody();
    watchdog.stop();

    if (reader.compressed()) {
        setErrorText(state.errorText,
                     "server sent a compressed response despite accept-encoding: identity");
        return AttemptOutcome::Fatal;
    }
    if (http.end == HttpOutcome::End::Failed && reader.status() == 0) {
        std::string name(http.detail.empty() ? errorName(http.error) : http.detail);
        switch (http.phase) {
        case HttpPhase::Connect:
            setErrorText(state.errorText, "connect failed: " + name);
            break;
        case HttpPhase::Send:
            setErrorText(state.errorText, "send failed: " + name);
            break;
        default:
            setErrorText(state.errorText, "no response: " + name);
            break;
        }
        return AttemptOutcome::TransportError;
    }
    if (reader.status() != 200) {
        if (reader.abortSeen())
            return AttemptOutcome::Aborted;
        reportStatusError(state.errorText, reader.status(), reader.errorBody());
        return isRetryableStatus(reader.status()) ? AttemptOutcome::RetryableStatus
                                                  : AttemptOutcome::Fatal;
    }
    if (reader.finished())
        return AttemptOutcome::Complete;
    if (reader.overflow()) {
        setErrorText(state.errorText, "stream line longer than " + formatInt(kMaxSseLineBytes) +
                                          " bytes; the answer was not read");
        writeStderr("error: SSE stream line longer than " + formatInt(kMaxSseLineBytes) +
                    " bytes\n");
        return AttemptOutcome::Fatal;
    }
    // A stream cut by an interrupt ends with Aborted in every dialect: the agent then records the
    // partial answer as interrupted, and a summary is never a cut text taken for a whole one.
    if (reader.abortSeen() && listener.isAbortRequested())
        return AttemptOutcome::Aborted;
    printStreamEnded(chat);
    if (http.end == HttpOutcome::End::Failed)
        setErrorText(state.errorText, streamEndedText(errorName(http.error)));
    else if (http.end == HttpOutcome::End::BodyComplete)
        setErrorText(state.errorText, streamEndedText(errorName(Error::EndOfStream)));
    else
        setErrorText(state.errorText, streamEndedText(std::nullopt));
    return AttemptOutcome::TransportError;
}

} // namespace

void setDebugBodyPath(std::optional<std::string> path) {
    DebugBody& d = debugBody();
    std::lock_guard lock(d.mutex);
    d.path = std::move(path);
    d.configured = true;
}

std::string requestUrl(ApiKind kind, std::string_view baseUrl, std::string_view modelId) {
    std::string url(baseUrl);
    switch (kind) {
    case ApiKind::OpenAICompletions:
        url += "/chat/completions";
        break;
    case ApiKind::AnthropicMessages:
        url += "/v1/messages";
        break;
    case ApiKind::OpenAIResponses:
        url += "/responses";
        break;
    case ApiKind::GoogleGenerativeAI:
        url += "/models/";
        url += modelId;
        url += ":streamGenerateContent?alt=sse";
        break;
    }
    return url;
}

Result<void> executeModelRequest(const ProviderEndpoint& endpoint, std::string_view modelId,
                                 const std::string& body, StreamListener& listener,
                                 std::string& errorText, Io& io, RequestPurpose purpose) {
    // Checked first: without the HTTP library every URL would look malformed. Not worth a repeat.
    if (auto unavailable = httpClientUnavailable()) {
        setErrorText(errorText, *unavailable);
        return fail(Error::NotFound);
    }
    std::string url = requestUrl(endpoint.kind, endpoint.baseUrl, modelId);
    if (endpoint.kind == ApiKind::OpenAICompletions && !httpUrlParses(url))
        return fail(Error::InvalidUri);

    StreamParseState state;
    state.errorText = std::move(errorText);
    struct GiveBack {
        StreamParseState& state;
        std::string& errorText;
        ~GiveBack() { errorText = std::move(state.errorText); }
    } giveBack{state, errorText};

    for (int attempt = 0; attempt <= kRequestRepeats; ++attempt) {
        AttemptOutcome outcome = runAttempt(endpoint, url, body, state, listener, io);
        if (outcome == AttemptOutcome::Aborted || listener.isAbortRequested()) {
            if (outcome == AttemptOutcome::Complete && purpose == RequestPurpose::AgentTurn)
                return {};
            return fail(Error::Aborted);
        }
        if (outcome == AttemptOutcome::Complete)
            return {};
        if (attempt == kRequestRepeats || outcome == AttemptOutcome::Fatal)
            return fail(Error::HttpError);
        if (isQuotaError(state.errorText))
            return fail(Error::HttpError);
        int repeat = attempt + 1;
        std::string reason = retryReason(
            outcome == AttemptOutcome::TransportError ? "transport error" : "retryable status",
            state.errorText);
        if (purpose == RequestPurpose::AgentTurn)
            if (auto notice = formatRetryNotice(reason, repeat))
                listener.onNotice(*notice);
        listener.onStreamReset();
        const int64_t wait = repeat * retryWaitUnitMs(io);
        for (int64_t waited = 0; waited < wait; waited += 200) {
            if (listener.isAbortRequested())
                return fail(Error::Aborted);
            io.sleepMs(std::min<int64_t>(200, wait - waited));
        }
    }
    return fail(Error::HttpError);
}

} // namespace vesk
