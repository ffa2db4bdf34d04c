#include "providers/model_request.h"

#include "base/json/json_text.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/io.h"
#include "platform/stdio.h"
#include "providers/dialect.h"
#include "providers/request_errors.h"
#include "providers/sse_line_splitter.h"
#include "providers/sse_watchdog.h"
#include "providers/stream_parsers.h"

namespace vesk {

namespace {

enum class AttemptOutcome : uint8_t { Complete, TransportError, RetryableStatus, Fatal, Aborted };

// Reads one attempt's response: the status, the error body of a failed status, and the event
// stream, line by line, into the dialect's parser.
class AttemptReader : public HttpResponseHandler {
public:
    AttemptReader(const Dialect& dialect, StreamParseState& state, StreamListener& listener,
                  SseWatchdog& watchdog)
        : dialect_(dialect), state_(state), listener_(listener), watchdog_(watchdog) {}

    bool onResponseHead(int status, bool compressed) override {
        status_ = status;
        if (compressed) {
            compressed_ = true;
            return false;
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
        return !finished_ && !state_.providerError;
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
        if (!rest.empty() && !finished_ && !state_.providerError)
            handleLine(rest);
    }

    int status() const { return status_; }
    bool compressed() const { return compressed_; }
    bool finished() const { return finished_; }
    bool watchdogFired() const { return watchdog_.fired(); }
    bool overflow() const { return overflow_; }
    bool abortSeen() const { return abortSeen_; }
    const std::string& errorBody() const { return errorBody_; }

private:
    // Returns whether reading goes on: the end marker, the completion event and an error the
    // provider reports in the stream each end it.
    bool handleLine(std::string_view line) {
        if (listener_.isAbortRequested()) {
            abortSeen_ = true;
            return false;
        }
        const StreamLine read = dialect_.readLine(state_, line, listener_);
        if (read.data)
            watchdog_.stampDataLine();
        finished_ = read.finished;
        return !finished_ && !state_.providerError;
    }

    const Dialect& dialect_;
    StreamParseState& state_;
    StreamListener& listener_;
    SseWatchdog& watchdog_;
    SseLineSplitter splitter_;
    std::string errorBody_;
    int status_ = 0;
    bool compressed_ = false;
    bool finished_ = false;
    bool overflow_ = false;
    bool abortSeen_ = false;
};

// What a failed attempt leaves besides the shown error text.
struct AttemptFailure {
    int status = 0;        // 0: the attempt ended without a failed status
    std::string wholeText; // the whole error body, for the phrase tests
    // The error the request ends with rather than HttpError. Why the server was never reached, so
    // the agent loop can tell a name that does not resolve (no repeat mends a typo) from a server
    // that is not up yet; or the service's refusal of the prompt itself, which no one asks again.
    std::optional<Error> cause;
};

bool isRetryableStatus(int status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// The name did not resolve or no connection to the address came about. A failed TLS handshake
// is not among them: a connection was made, and it stays an HTTP failure as before.
bool isUnreachedCause(Error error) {
    switch (error) {
    case Error::UnknownHostName:
    case Error::ConnectionRefused:
    case Error::NetworkUnreachable:
    case Error::HostUnreachable:
    case Error::NetworkDown:
    case Error::ConnectionTimedOut:
        return true;
    default:
        return false;
    }
}

// The attempt never got a response head: the connection, the upload or the wait for the head
// failed, or the watchdog ended the wait (a server that accepts and then says nothing).
AttemptOutcome judgeMissingHead(const HttpOutcome& http, const AttemptReader& reader,
                                const SseWatchdog& watchdog, std::string_view url,
                                std::string& errorText, AttemptFailure& failed) {
    if (reader.abortSeen())
        return AttemptOutcome::Aborted;
    if (http.end == HttpOutcome::End::Stopped && watchdog.fired()) {
        setErrorText(errorText,
                     "no response: " + std::string(errorName(Error::ConnectionTimedOut)));
        return AttemptOutcome::TransportError;
    }
    std::string name(http.detail.empty() ? errorName(http.error) : http.detail);
    switch (http.end == HttpOutcome::End::Failed ? http.phase : HttpPhase::ResponseHead) {
    case HttpPhase::Connect:
        if (isUnreachedCause(http.error))
            failed.cause = http.error;
        // The host and port say which endpoint is down or misspelt: a models.json base URL
        // pointing at a local server that is not running reads as such.
        if (auto hostAndPort = http.detail.empty() ? httpUrlHostAndPort(url) : std::nullopt)
            setErrorText(errorText, connectFailedText(*hostAndPort, http.error));
        else
            setErrorText(errorText, "connect failed: " + name);
        break;
    case HttpPhase::Send:
        setErrorText(errorText, "send failed: " + name);
        break;
    default:
        setErrorText(errorText, "no response: " + name);
        break;
    }
    return AttemptOutcome::TransportError;
}

// Status 200: how the reading of the stream ended.
AttemptOutcome judgeStream(const Dialect& dialect, const HttpOutcome& http,
                           const AttemptReader& reader, StreamParseState& state,
                           StreamListener& listener, AttemptFailure& failed) {
    if (reader.finished())
        return AttemptOutcome::Complete;
    // Refused before any answer: the error itself tells the user, and asking again would be
    // refused again.
    if (state.promptBlocked) {
        failed.cause = Error::PromptBlocked;
        return AttemptOutcome::Fatal;
    }
    // The provider's own error is the failure, with its own text; whether it is repeated is
    // decided on that text like any transport failure's (a quota message never is).
    if (state.providerError) {
        listener.onDiagnostic(streamErrorLine(state.errorText));
        return AttemptOutcome::TransportError;
    }
    if (reader.overflow()) {
        setErrorText(state.errorText, "stream line longer than " + formatInt(kMaxSseLineBytes) +
                                          " bytes; the answer was not read");
        listener.onDiagnostic("error: SSE stream line longer than " + formatInt(kMaxSseLineBytes) +
                              " bytes\n");
        return AttemptOutcome::Fatal;
    }
    // A stream cut by an interrupt ends with Aborted in every dialect: the agent then records the
    // partial answer as interrupted, and a summary is never a cut text taken for a whole one.
    if (reader.abortSeen() && listener.isAbortRequested())
        return AttemptOutcome::Aborted;
    // Perplexity, Writer and GPUStack close a chat stream after the chunk with the finish reason,
    // without "[DONE]", and a generative stream has no end marker at all: a body the server ended
    // after a finish reason holds the whole answer. So does a generative stream the watchdog
    // stopped when nothing came after its last finish reason (a gateway holding the connection
    // open). One that broke, or that the watchdog stopped after more of the answer, is cut.
    if (state.finishReasonSeen && (http.end == HttpOutcome::End::BodyComplete ||
                                   (http.end == HttpOutcome::End::Stopped &&
                                    reader.watchdogFired() && state.finishReasonLast)))
        return AttemptOutcome::Complete;
    listener.onDiagnostic(streamEndedLine(dialect.endsWithDone));
    if (http.end == HttpOutcome::End::Failed)
        setErrorText(state.errorText, streamEndedText(errorName(http.error)));
    else if (http.end == HttpOutcome::End::BodyComplete)
        setErrorText(state.errorText, streamEndedText(errorName(Error::EndOfStream)));
    else
        setErrorText(state.errorText, streamEndedText(std::nullopt));
    return AttemptOutcome::TransportError;
}

AttemptOutcome runAttempt(const Dialect& dialect, const ProviderEndpoint& endpoint,
                          const std::string& url, const std::string& body, StreamParseState& state,
                          StreamListener& listener, const HttpTimeouts& timeouts, Io& io,
                          AttemptFailure& failed) {
    state.resetForAttempt();
    failed = {};
    if (!dialect.urlCheckedUpFront && !httpUrlParses(url)) {
        setErrorText(state.errorText, "bad url: UriParse");
        return AttemptOutcome::TransportError;
    }
    if (endpoint.apiKey.find_first_of("\r\n") != std::string_view::npos) {
        setErrorText(state.errorText, "the API key contains a line break");
        return AttemptOutcome::Fatal;
    }
    HttpPostRequest request;
    request.url = url;
    request.headers = {{"Accept", "text/event-stream"}};
    dialect.addKeyHeaders(request.headers, endpoint.apiKey);
    request.body = body;

    // Started before the connection in every dialect: connecting, sending and waiting for the
    // response head count against the limits, so a server that accepts and then says nothing
    // cannot hold the request for ever.
    const int64_t idleMs = timeouts.idleMs.load();
    const int64_t dataMs = timeouts.dataMs.load();
    SseWatchdog watchdog;
    watchdog.start(
        io, idleMs, dataMs, [&listener] { return listener.isAbortRequested(); },
        [&listener](std::string_view line) { listener.onDiagnostic(line); });
    if (idleMs > 0)
        request.connectTimeoutMs = idleMs;
    listener.onRequestBody(body);

    AttemptReader reader(dialect, state, listener, watchdog);
    HttpOutcome http = httpPost(request, reader);
    if (http.end == HttpOutcome::End::BodyComplete && reader.status() == 200)
        reader.finishBody();
    watchdog.stop();

    if (reader.compressed()) {
        setErrorText(state.errorText,
                     "server sent a compressed response despite accept-encoding: identity");
        return AttemptOutcome::Fatal;
    }
    if (reader.status() == 0)
        return judgeMissingHead(http, reader, watchdog, url, state.errorText, failed);
    if (reader.status() != 200) {
        if (reader.abortSeen())
            return AttemptOutcome::Aborted;
        StatusErrorTexts texts = statusErrorTexts(reader.status(), reader.errorBody());
        listener.onDiagnostic(texts.line);
        state.errorText = std::move(texts.shown);
        failed.status = reader.status();
        failed.wholeText = std::move(texts.whole);
        return isRetryableStatus(reader.status()) ? AttemptOutcome::RetryableStatus
                                                  : AttemptOutcome::Fatal;
    }
    return judgeStream(dialect, http, reader, state, listener, failed);
}

// Waits before repeat n in slices, so an interrupt is noticed within one. True when it was.
bool waitBeforeRepeat(int repeat, StreamListener& listener, Io& io) {
    const int64_t total = repeat * retryWaitUnitMs(io);
    for (int64_t waited = 0; waited < total; waited += kWaitSliceMs) {
        if (listener.isAbortRequested())
            return true;
        io.sleepMs(std::min(kWaitSliceMs, total - waited));
    }
    return false;
}

} // namespace

DetailedResult<> executeModelRequest(const ProviderEndpoint& endpoint, std::string_view modelId,
                                     const std::string& body, StreamListener& listener,
                                     const HttpTimeouts& timeouts, Io& io, RequestPurpose purpose) {
    // Checked first: without the HTTP library every URL would look malformed. Not worth a repeat.
    if (auto unavailable = httpClientUnavailable())
        return failWith(Error::NotFound, std::string(utf8Prefix(*unavailable, kErrorDetailLimit)));
    const Dialect& dialect = dialectOf(endpoint.kind);
    std::string url = dialect.url(endpoint.baseUrl, modelId);
    if (dialect.urlCheckedUpFront && !httpUrlParses(url))
        return failWith(Error::InvalidUri);

    StreamParseState state;
    AttemptFailure failed;
    for (int attempt = 0;; ++attempt) {
        AttemptOutcome outcome =
            runAttempt(dialect, endpoint, url, body, state, listener, timeouts, io, failed);
        if (outcome == AttemptOutcome::Aborted || listener.isAbortRequested()) {
            if (outcome == AttemptOutcome::Complete && purpose == RequestPurpose::AgentTurn)
                return {};
            return failWith(Error::Aborted);
        }
        if (outcome == AttemptOutcome::Complete)
            return {};
        if (attempt == kRequestRepeats || outcome == AttemptOutcome::Fatal ||
            isQuotaError(failed.wholeText.empty() ? state.errorText : failed.wholeText)) {
            ErrorDetail failure;
            failure.error = failed.cause.value_or(Error::HttpError);
            failure.detail = std::move(state.errorText);
            failure.httpStatus = failed.status;
            failure.fullText = std::move(failed.wholeText);
            return std::unexpected(std::move(failure));
        }
        int repeat = attempt + 1;
        std::string reason = retryReason(
            outcome == AttemptOutcome::TransportError ? "transport error" : "retryable status",
            state.errorText);
        if (purpose == RequestPurpose::AgentTurn)
            if (auto notice = formatRetryNotice(reason, repeat))
                listener.onNotice(*notice);
        listener.onStreamReset();
        if (waitBeforeRepeat(repeat, listener, io))
            return failWith(Error::Aborted);
    }
}

} // namespace vesk
