#include "mcp/mcp_server.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "base/utf8.h"
#include "mcp/json_rpc.h"
#include "platform/http_client.h"
#include "platform/io.h"
#include "platform/process.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kInitializeParams =
    R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"vesk","version":"0.1.0"}})";

// The room a stdio server's read buffer keeps between replies.
constexpr size_t kKeptReadRoom = 1u << 20;

// Waits are cut into slices this long so an abort is noticed quickly.
constexpr int kSliceMs = 50;

// How long a cancellation may take to reach a server that is not reading.
constexpr int64_t kCancelMs = 2000;
constexpr std::string_view kCancelReason = "interrupted";

// How long a stdio server whose output ended is given to exit, for its status to be told.
constexpr int kExitWaitMs = 1000;
// The most lines of a stdio server's standard error a status text ends with, and their bytes.
constexpr size_t kStderrLines = 5;
constexpr size_t kStderrTextLimit = 400;
// The longest status text.
constexpr size_t kStatusTextLimit = 1024;

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(x) == lower(y);
    });
}

McpFailure failure(Error e) {
    return McpFailure{e, std::nullopt, std::nullopt};
}

// The last lines of a server's standard error on one line, " | " between them: the newest that
// fit, blank ones left out.
std::string lastLines(std::string_view tail) {
    const std::string text = sanitizeUtf8(tail);
    std::vector<std::string> lines;
    size_t size = 0;
    std::string_view rest = text;
    while (!rest.empty() && lines.size() < kStderrLines) {
        size_t lf = rest.find_last_of('\n', rest.size() - 1);
        std::string_view line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(0, lf);
        std::string cleaned = cleanErrorDetail(line, kStderrTextLimit);
        if (cleaned.empty())
            continue;
        if (!lines.empty() && size + cleaned.size() + 3 > kStderrTextLimit)
            break;
        size += cleaned.size() + 3;
        lines.push_back(std::move(cleaned));
    }
    std::string out;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        out.append(out.empty() ? "" : " | ").append(*it);
    return out;
}

// The deadline and the abort flag of one request.
class RequestClock {
public:
    RequestClock(Io& io, int64_t timeoutMs, const std::function<bool()>& isAborted)
        : io_(io), deadlineNs_(io.monotonicNs() + timeoutMs * 1'000'000), isAborted_(isAborted) {}
    // Aborted or Timeout when the request must end now.
    std::optional<Error> expired() const {
        if (isAborted_ && isAborted_())
            return Error::Aborted;
        if (io_.monotonicNs() >= deadlineNs_)
            return Error::Timeout;
        return std::nullopt;
    }
    int sliceMs() const {
        int64_t left = (deadlineNs_ - io_.monotonicNs()) / 1'000'000;
        return static_cast<int>(std::clamp<int64_t>(left, 1, kSliceMs));
    }

private:
    Io& io_;
    int64_t deadlineNs_;
    const std::function<bool()>& isAborted_;
};

// The bytes of a failed status's body read for its excerpt, and the length of the excerpt.
constexpr size_t kErrorBodyBytes = 4096;

// Collects an HTTP answer: status, the session id header (whatever its letter case), and the body:
// a reply's through the reader as it arrives, the start of any other.
class McpHttpAnswer : public HttpResponseHandler {
public:
    McpHttpAnswer(const RequestClock& clock, JsonRpcBodyReader* reader, size_t bodyLimit)
        : clock_(clock), reader_(reader), bodyLimit_(bodyLimit) {}

    bool onResponseHead(int status, bool) override {
        status_ = status;
        return true;
    }
    void onHeader(std::string_view name, std::string_view value) noexcept override {
        try {
            if (equalsIgnoreAsciiCase(name, "Mcp-Session-Id"))
                sessionId_ = std::string(value);
        } catch (...) {
        }
    }
    bool onBody(std::string_view chunk) override {
        if (status_ != 200 || !reader_) {
            start_.append(chunk.substr(0, kErrorBodyBytes - start_.size()));
            return start_.size() < kErrorBodyBytes;
        }
        if (reader_->size() + chunk.size() > bodyLimit_) {
            tooLarge_ = true;
            return false;
        }
        reader_->append(chunk);
        return !reader_->replied();
    }
    bool shouldStop() override {
        stoppedBy_ = clock_.expired();
        return stoppedBy_.has_value();
    }

    int status_ = 0;
    std::optional<std::string> sessionId_;
    std::string start_; // of a body that holds no reply
    bool tooLarge_ = false;
    std::optional<Error> stoppedBy_;

private:
    const RequestClock& clock_;
    JsonRpcBodyReader* reader_;
    size_t bodyLimit_;
};

// The answer to a request the server no longer holds a session for: 404 by the protocol, or the
// 400 with which the reference SDK's example servers (server-everything among them) refuse an
// unknown session id.
bool refusesSession(int status, std::string_view body) {
    return status == 404 ||
           (status == 400 && body.find("No valid session ID provided") != std::string_view::npos);
}

// "HttpError: HTTP <status>" and the start of the body, one line of bounded, valid UTF-8.
std::string statusDetail(int status, std::string_view body) {
    std::string detail = "HttpError: HTTP " + std::to_string(status);
    std::string excerpt = cleanErrorDetail(body);
    if (!excerpt.empty())
        detail += ": " + sanitizeUtf8(utf8Prefix(excerpt, kCleanedDetailLimit));
    return detail;
}

// "256 MiB", "64 KiB" or "1000 bytes".
std::string sizeText(size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Whether a failed request to a stdio server leaves its process gone or unusable: its output
// ended or could not be read, its input is closed, or the rest of an over-long line waits there.
bool endsProcess(Error e) {
    return e == Error::Eof || e == Error::WriteFailed || e == Error::TooLarge;
}

} // namespace

std::string mcpFailureReason(const McpFailure& failure, std::string_view errorReplyFallback) {
    if (failure.detail)
        return *failure.detail;
    if (failure.error == Error::McpError)
        return failure.lastError ? *failure.lastError : std::string(errorReplyFallback);
    return std::string(errorName(failure.error));
}

std::string sanitizeMcpName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep)
            c = '_';
    }
    return out;
}

namespace {

// A tool that runs only as a task: this client runs none, so every call of it would fail.
bool requiresTask(const Json& tool) {
    auto execution = tool.find("execution");
    if (execution == tool.end() || !execution->is_object())
        return false;
    auto support = execution->find("taskSupport");
    return support != execution->end() && support->is_string() &&
           support->get_ref<const std::string&>() == "required";
}

} // namespace

std::vector<McpTool> parseToolsList(std::string_view serverName, std::string_view resultText) {
    return parseToolsList(serverName, parseJsonDocument(resultText));
}

std::vector<McpTool> parseToolsList(std::string_view serverName, const Json& doc) {
    std::vector<McpTool> tools;
    if (!doc.is_object())
        return tools;
    auto list = doc.find("tools");
    if (list == doc.end() || !list->is_array())
        return tools;
    std::string prefix = "mcp__" + sanitizeMcpName(serverName) + "__";
    for (const auto& item : *list) {
        if (!item.is_object())
            continue;
        auto name = item.find("name");
        if (name == item.end() || !name->is_string() || requiresTask(item))
            continue;
        McpTool tool;
        tool.name = name->get<std::string>();
        tool.fullName = prefix + sanitizeMcpName(tool.name);
        if (auto d = item.find("description"); d != item.end() && d->is_string())
            tool.description = d->get<std::string>();
        auto schema = item.find("inputSchema");
        tool.inputSchema = schema == item.end() ? "{}" : jsonValueText(*schema, kMcpResultJson);
        tools.push_back(std::move(tool));
    }
    return tools;
}

std::optional<std::string> parseServerInfo(std::string_view resultText) {
    return parseServerInfo(parseJsonDocument(resultText));
}

std::optional<std::string> parseServerInfo(const Json& doc) {
    if (!doc.is_object())
        return std::nullopt;
    auto info = doc.find("serverInfo");
    if (info == doc.end() || !info->is_object())
        return std::nullopt;
    auto name = info->find("name");
    auto version = info->find("version");
    if (name == info->end() || !name->is_string() || version == info->end() ||
        !version->is_string())
        return std::nullopt;
    return name->get<std::string>() + " (" + version->get<std::string>() + ")";
}

McpServer::McpServer(Io& io, const McpServerConfig& config, std::string authPath, McpLimits limits)
    : io_(io), name_(config.name), isHttp_(config.isHttp), authPath_(std::move(authPath)),
      limits_(limits), command_(config.command), url_(config.url), description_(config.description),
      exposure_(config.exposure), headers_(config.headers), scope_(config.scope),
      enabled_(config.enabled), declaration_(config) {}

McpServer::~McpServer() {
    MutexLock lock(mutex_);
    closeLocked();
}

bool McpServer::connect(const McpServerConfig& config, const std::function<bool()>& stop,
                        int64_t limitMs) {
    const int64_t deadlineNs = limitMs > 0 ? io_.monotonicNs() + limitMs * 1'000'000 : 0;
    MutexLock lock(mutex_);
    return connectLocked(config, stop, deadlineNs).has_value();
}

McpServer::Connected McpServer::connectLocked(const McpServerConfig& config,
                                              const std::function<bool()>& stop,
                                              int64_t deadlineNs) {
    closeLocked();
    serverInfo_.reset();
    declaration_ = config;
    if (!enabled_) {
        statusText_ = "disabled";
        return std::unexpected(failure(Error::Disconnected));
    }
    statusText_.clear();
    {
        MutexLock lock(childMutex_);
        connecting_ = true;
        givenUp_.store(false, std::memory_order_relaxed);
    }
    const std::function<bool()> halted = [this, &stop] {
        return givenUp_.load(std::memory_order_acquire) || (stop && stop());
    };
    Connected r =
        isHttp_ ? connectHttp(halted, deadlineNs) : connectStdio(config, halted, deadlineNs);
    if (!r) {
        statusText_ = connectFailureText(r.error());
        closeLocked();
    }
    MutexLock lock(childMutex_);
    connecting_ = false;
    return r;
}

std::string McpServer::connectFailureText(const McpFailure& failure) {
    {
        MutexLock lock(childMutex_);
        if (auto reason = std::exchange(killReason_, std::nullopt))
            return *reason;
    }
    std::string text;
    if (!isHttp_ && endsProcess(failure.error))
        text = endedText(kExitWaitMs).value_or("");
    if (text.empty())
        text = mcpFailureReason(failure, errorName(Error::McpError));
    if (failure.httpStatus == 401 || failure.httpStatus == 403)
        text += "; run \"vesk mcp login " + name_ + "\"";
    return cleanErrorDetail(text, kStatusTextLimit);
}

std::optional<std::string> McpServer::endedText(int waitMs) const {
    PipedChild* child = requestChild();
    if (!child)
        return std::nullopt;
    std::optional<ChildExit> exit = child->waitExit(waitMs);
    std::string tail = lastLines(child->stderrTail());
    if (!exit && tail.empty())
        return std::nullopt;
    std::string text = exit ? describeChildExit(*exit) : std::string(errorName(Error::Eof));
    if (!tail.empty())
        text += ": " + tail;
    return text;
}

std::expected<void, McpFailure> McpServer::ensureStarted(const std::function<bool()>& stop) {
    MutexLock lock(mutex_);
    if (!isHttp_ && connected()) {
        bool gone = false;
        {
            MutexLock childLock(childMutex_);
            gone = child_ && child_->exited();
        }
        if (gone) {
            closeLocked();
            ended_ = true;
        }
    }
    if (connected())
        return {};
    if (!ended_)
        return std::unexpected(failure(Error::Disconnected));
    // The restart's own failure replaces how the process ended in the status text.
    auto r = connectLocked(declaration_, stop, 0);
    if (!r)
        return std::unexpected(McpFailure{r.error().error, std::nullopt,
                                          "the server exited and could not be started again: " +
                                              std::string(errorName(r.error().error)),
                                          0});
    return {};
}

void McpServer::close() {
    MutexLock lock(mutex_);
    closeLocked();
}

void McpServer::setEnabled(bool enabled) {
    MutexLock lock(mutex_);
    enabled_ = enabled;
    if (!enabled) {
        closeLocked();
        statusText_ = "disabled";
    }
}

void McpServer::setExposure(std::optional<std::string> exposure) {
    MutexLock lock(mutex_);
    exposure_ = std::move(exposure);
}

void McpServer::closeLocked() {
    connected_.store(false, std::memory_order_release);
    ended_ = false;
    std::unique_ptr<PipedChild> child;
    {
        MutexLock lock(childMutex_);
        child = std::move(child_);
        killReason_.reset();
    }
    child.reset(); // kills the group and reaps it
    // What the old process left unread must not be taken for the new one's output.
    readBuffer_.clear();
    scannedBytes_ = 0;
    sessionId_.reset();
}

PipedChild* McpServer::requestChild() const {
    MutexLock lock(childMutex_);
    return child_.get();
}

void McpServer::killIfConnecting(std::string_view reason) noexcept {
    MutexLock lock(childMutex_);
    if (connected() || !connecting_)
        return;
    try {
        killReason_ = std::string(reason);
    } catch (...) {
        // Without memory for the words the connect still ends; the status names its error.
    }
    givenUp_.store(true, std::memory_order_release);
    // A stdio handshake ends at once instead of at its next slice.
    if (child_)
        child_->kill();
}

McpServer::Connected McpServer::connectStdio(const McpServerConfig& config,
                                             const std::function<bool()>& stop,
                                             int64_t deadlineNs) {
    if (!config.command)
        return std::unexpected(failure(Error::NoCommand));
    PipedChildSpec spec;
    spec.argv.push_back(*config.command);
    spec.argv.insert(spec.argv.end(), config.args.begin(), config.args.end());
    spec.extraEnv = config.env;
    spec.cwd = config.cwd;
    spec.keepStderr = true;
    std::string whyNot;
    auto child = PipedChild::start(spec, &whyNot);
    if (!child)
        return std::unexpected(McpFailure{
            child.error(), std::nullopt, "cannot start \"" + *config.command + "\": " + whyNot, 0});
    {
        MutexLock lock(childMutex_);
        child_ = std::move(*child);
    }
    return handshake(stop, deadlineNs);
}

McpServer::Connected McpServer::connectHttp(const std::function<bool()>& stop, int64_t deadlineNs) {
    if (!url_)
        return std::unexpected(failure(Error::NoUrl));
    authorizationValue_.reset();
    bool configured = std::ranges::any_of(
        headers_, [](const auto& h) { return equalsIgnoreAsciiCase(h.first, "Authorization"); });
    if (!configured && !authPath_.empty())
        if (auto token = readMcpAuthToken(authPath_, name_))
            authorizationValue_ = "Bearer " + *token;
    return handshake(stop, deadlineNs);
}

McpServer::Connected McpServer::handshake(const std::function<bool()>& stop, int64_t deadlineNs) {
    McpRequestOptions options;
    options.isAborted = stop;
    // Each request waits its own limit, cut to what the whole connect has left.
    auto within = [&]() -> bool {
        options.timeoutMs = limits_.handshakeMs;
        if (deadlineNs == 0)
            return true;
        const int64_t leftMs = (deadlineNs - io_.monotonicNs()) / 1'000'000;
        options.timeoutMs = std::min(options.timeoutMs, leftMs);
        return leftMs > 0;
    };
    if (!within())
        return std::unexpected(failure(Error::Timeout));
    auto init = requestLocked("initialize", kInitializeParams, options);
    if (!init)
        return std::unexpected(std::move(init.error()));
    serverInfo_ = parseServerInfo(**init);
    if (!notifyInitialized(stop))
        return std::unexpected(failure(Error::HandshakeFailed));
    if (!within())
        return std::unexpected(failure(Error::Timeout));
    auto list = requestLocked("tools/list", "{}", options);
    if (!list)
        return std::unexpected(std::move(list.error()));
    tools_ = parseToolsList(name_, **list);
    MutexLock lock(childMutex_);
    connected_.store(true, std::memory_order_release);
    return {};
}

std::expected<std::string, McpFailure> McpServer::callJsonRpc(std::string_view method,
                                                              std::string_view params,
                                                              const McpRequestOptions& options) {
    auto result = callJsonRpcValue(method, params, options);
    if (!result)
        return std::unexpected(std::move(result.error()));
    return jsonValueText(**result, kMcpResultJson);
}

std::expected<McpResult, McpFailure> McpServer::callJsonRpcValue(std::string_view method,
                                                                 std::string_view params,
                                                                 const McpRequestOptions& options) {
    MutexLock lock(mutex_);
    const bool wasConnected = connected();
    auto result = requestLocked(method, params, options);
    if (!result && !isHttp_ && wasConnected && endsProcess(result.error().error)) {
        // Nothing more can be read from this process: the next call starts it again.
        std::string how = result.error().error == Error::TooLarge
                              ? std::string()
                              : endedText(kExitWaitMs).value_or("");
        closeLocked();
        ended_ = true;
        statusText_ = how.empty() ? mcpFailureReason(result.error(), errorName(Error::McpError))
                                  : std::move(how);
    }
    return result;
}

std::expected<McpResult, McpFailure> McpServer::requestLocked(std::string_view method,
                                                                std::string_view params,
                                                                const McpRequestOptions& options) {
    if (!isHttp_ && !requestChild())
        return std::unexpected(failure(Error::Disconnected));
    if (isHttp_) {
        if (!url_)
            return std::unexpected(failure(Error::NoUrl));
        if (!httpUrlParses(*url_))
            return std::unexpected(failure(Error::InvalidUri));
    }
    McpRequestOptions effective = options;
    if (effective.timeoutMs <= 0)
        effective.timeoutMs = limits_.handshakeMs;
    bool sessionLost = false;
    auto result = sendLocked(method, params, effective, sessionLost);
    if (sessionLost) {
        // The server no longer knows the session (it restarted): a new one, begun without an id,
        // once, and the request again in it.
        sessionId_.reset();
        McpRequestOptions init;
        init.isAborted = options.isAborted;
        auto begun = requestLocked("initialize", kInitializeParams, init);
        if (!begun)
            result = std::move(begun);
        else if (!notifyInitialized(options.isAborted))
            result = std::unexpected(failure(Error::HandshakeFailed));
        else
            result = sendLocked(method, params, effective, sessionLost);
    }
    if (!result && result.error().error == Error::McpError)
        lastError_ = result.error().lastError;
    if (!result && result.error().error != Error::McpError)
        result.error().lastError = lastError_;
    return result;
}

std::expected<McpResult, McpFailure> McpServer::sendLocked(std::string_view method,
                                                             std::string_view params,
                                                             const McpRequestOptions& options,
                                                             bool& sessionLost) {
    uint64_t id = nextRequestId_++;
    std::string text = mcpWriteRequest(id, method, params);
    // initialize is the one request the protocol forbids to cancel; the others of a handshake
    // given up end with the transport, which is closed at once.
    const bool cancellable = method != "initialize" && connected();
    return isHttp_ ? httpRequest(id, text, options, cancellable, sessionLost)
                   : stdioRequest(id, text, options, cancellable);
}

McpFailure McpServer::tooLarge() const {
    return McpFailure{Error::TooLarge, std::nullopt,
                      "server \"" + name_ + "\" sent a reply of more than " +
                          sizeText(limits_.replyBytes)};
}

std::expected<McpResult, McpFailure> McpServer::stdioRequest(uint64_t id, std::string_view text,
                                                             const McpRequestOptions& options,
                                                             bool cancellable) {
    RequestClock clock(io_, options.timeoutMs, options.isAborted);
    auto stop = [&] {
        return clock.expired().has_value();
    };
    PipedChild* child = requestChild();
    std::string line(text);
    line += '\n';
    // A request cut short in its writing never reached the server: there is nothing to cancel.
    if (auto w = child->writeAll(line, stop); !w)
        return std::unexpected(
            failure(w.error() == Error::Aborted ? *clock.expired() : Error::WriteFailed));
    bool ended = false;
    for (;;) {
        size_t lf = readBuffer_.find('\n', scannedBytes_);
        // The line is read where it lies: a reply of a hundred megabytes is not copied first.
        size_t length = lf;   // of the line
        size_t consumed = lf; // the line and its line feed
        if (lf != std::string::npos) {
            ++consumed;
        } else if (ended) {
            if (readBuffer_.empty())
                return std::unexpected(failure(Error::Eof));
            length = consumed = readBuffer_.size();
        } else {
            scannedBytes_ = readBuffer_.size();
            if (readBuffer_.size() > limits_.replyBytes)
                return std::unexpected(tooLarge());
            if (auto e = clock.expired()) {
                if (cancellable)
                    cancelLocked(id);
                return std::unexpected(failure(*e));
            }
            if (child->readSome(readBuffer_, clock.sliceMs()) == PipedChild::ReadStatus::End)
                ended = true;
            continue;
        }
        auto reply = parseJsonRpcResponse(std::string_view(readBuffer_).substr(0, length), id);
        readBuffer_.erase(0, consumed);
        scannedBytes_ = 0;
        // A reply of megabytes leaves its room behind; the server may live for hours.
        if (readBuffer_.capacity() > kKeptReadRoom && readBuffer_.size() < kKeptReadRoom)
            readBuffer_.shrink_to_fit();
        if (reply.kind == JsonRpcReply::Kind::ServerRequest) {
            // The server may wait for this answer before it answers the request. A failed write
            // shows as the end of its output.
            reply.text += '\n';
            (void)child->writeAll(reply.text, stop);
            continue;
        }
        if (reply.kind != JsonRpcReply::Kind::NotReply)
            return replyOutcome(std::move(reply));
    }
}

std::expected<McpResult, McpFailure> McpServer::replyOutcome(JsonRpcReply reply) const {
    switch (reply.kind) {
    case JsonRpcReply::Kind::Result:
        return std::move(reply.value);
    case JsonRpcReply::Kind::Error:
        return std::unexpected(McpFailure{Error::McpError, std::move(reply.text), std::nullopt});
    case JsonRpcReply::Kind::Unreadable:
        return std::unexpected(
            McpFailure{Error::InvalidJson, std::nullopt,
                       "server \"" + name_ + "\" sent a reply that is not valid JSON"});
    default:
        return std::unexpected(failure(Error::NoResult));
    }
}

std::vector<std::pair<std::string, std::string>> McpServer::addMcpHeaders() const {
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("Accept", "application/json, text/event-stream");
    for (const auto& h : headers_)
        headers.push_back(h);
    if (sessionId_)
        headers.emplace_back("Mcp-Session-Id", *sessionId_);
    if (authorizationValue_)
        headers.emplace_back("Authorization", *authorizationValue_);
    return headers;
}

namespace {
HttpPostRequest mcpPost(const std::string& url, std::string_view body,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        int64_t timeoutMs) {
    HttpPostRequest request;
    request.url = url;
    request.body = body;
    for (const auto& [name, value] : headers)
        request.headers.push_back({name, value});
    request.connectTimeoutMs = timeoutMs;
    return request;
}
} // namespace

std::expected<McpResult, McpFailure> McpServer::httpRequest(uint64_t id, std::string_view text,
                                                            const McpRequestOptions& options,
                                                            bool cancellable, bool& sessionLost) {
    RequestClock clock(io_, options.timeoutMs, options.isAborted);
    const bool carriedSession = sessionId_.has_value();
    McpHttpAnswer* exchange = nullptr;
    // A request of the server's inside the events is answered at once, in the session this
    // exchange is in (its head may have begun it), while the server holds the events open. The
    // answer's own status does not matter (202 is usual): without it the request runs into its
    // limit all the same. The reader calls it from inside httpPost below, under the request lock.
    JsonRpcBodyReader reader(id, [&](const std::string& message) REQUIRES(mutex_) {
        if (exchange->sessionId_)
            sessionId_ = exchange->sessionId_;
        McpHttpAnswer ignored(clock, nullptr, 0);
        (void)httpPost(mcpPost(*url_, message, addMcpHeaders(), options.timeoutMs), ignored);
    });
    McpHttpAnswer answer(clock, &reader, limits_.replyBytes);
    exchange = &answer;
    HttpOutcome outcome =
        httpPost(mcpPost(*url_, text, addMcpHeaders(), options.timeoutMs), answer);
    if (answer.sessionId_)
        sessionId_ = answer.sessionId_;
    if (outcome.end == HttpOutcome::End::Stopped && answer.stoppedBy_) {
        if (cancellable)
            cancelLocked(id);
        return std::unexpected(failure(*answer.stoppedBy_));
    }
    if (answer.tooLarge_)
        return std::unexpected(tooLarge());
    if (outcome.status == 0) {
        std::string detail = "HttpError: " + std::string(errorName(outcome.error));
        if (!outcome.detail.empty())
            detail += " (" + cleanErrorDetail(outcome.detail) + ")";
        return std::unexpected(McpFailure{Error::HttpError, std::nullopt, std::move(detail), 0});
    }
    if (outcome.status != 200) {
        sessionLost = carriedSession && refusesSession(outcome.status, answer.start_);
        return std::unexpected(McpFailure{Error::HttpError, std::nullopt,
                                          statusDetail(outcome.status, answer.start_),
                                          outcome.status});
    }
    return replyOutcome(reader.finish());
}

void McpServer::cancelLocked(uint64_t id) {
    std::string text = formatJsonRpcNotification(
        "notifications/cancelled", R"({"requestId":)" + formatInt(id) + R"(,"reason":")" +
                                       std::string(kCancelReason) + R"("})");
    std::function<bool()> never;
    RequestClock clock(io_, kCancelMs, never);
    // The cancellation is a courtesy to the server: when it cannot be delivered in time, the
    // request is given up all the same.
    if (!isHttp_) {
        if (PipedChild* child = requestChild()) {
            text += '\n';
            (void)child->writeAll(text, [&] { return clock.expired().has_value(); });
        }
        return;
    }
    McpHttpAnswer ignored(clock, nullptr, 0);
    (void)httpPost(mcpPost(*url_, text, addMcpHeaders(), kCancelMs), ignored);
}

Result<void> McpServer::notifyInitialized(const std::function<bool()>& stop) {
    std::string text = formatJsonRpcNotification("notifications/initialized", "{}");
    RequestClock clock(io_, limits_.handshakeMs, stop);
    if (!isHttp_) {
        PipedChild* child = requestChild();
        if (!child)
            return fail(Error::Disconnected);
        text += '\n';
        if (!child->writeAll(text, [&] { return clock.expired().has_value(); }))
            return fail(Error::WriteFailed);
        return {};
    }
    if (!url_)
        return fail(Error::NoUrl);
    if (!httpUrlParses(*url_))
        return fail(Error::InvalidUri);
    McpHttpAnswer answer(clock, nullptr, 0);
    HttpOutcome outcome =
        httpPost(mcpPost(*url_, text, addMcpHeaders(), limits_.handshakeMs), answer);
    // The notification's answer never replaces a session id already held.
    if (answer.sessionId_ && !sessionId_)
        sessionId_ = answer.sessionId_;
    if (outcome.end == HttpOutcome::End::Failed && outcome.status == 0)
        return fail(Error::HttpError);
    if (outcome.end == HttpOutcome::End::Stopped && answer.stoppedBy_)
        return fail(Error::HttpError);
    return {};
}

McpServerStatus McpServer::status() const {
    MutexLock lock(mutex_);
    return statusLocked();
}

std::optional<McpServerStatus> McpServer::tryStatus() const {
    if (!mutex_.try_lock())
        return std::nullopt;
    MutexLock lock(mutex_, std::adopt_lock);
    return statusLocked();
}

McpServerStatus McpServer::statusLocked() const {
    McpServerStatus s;
    s.name = name_;
    s.description = description_;
    s.exposure = exposure_;
    s.scope = scope_;
    s.statusText = statusText_;
    s.serverInfo = serverInfo_;
    s.connected = connected();
    s.ended = ended_;
    if (s.connected && !isHttp_) {
        // A process that ended between two calls is shown so, not as connected until the next
        // call finds out.
        bool gone = false;
        {
            MutexLock lock(childMutex_);
            gone = child_ && child_->exited();
        }
        if (gone) {
            s.connected = false;
            s.ended = true;
            s.statusText = cleanErrorDetail(
                endedText(0).value_or(std::string(errorName(Error::Eof))), kStatusTextLimit);
        }
    }
    if (s.connected)
        s.tools = tools_;
    s.enabled = enabled_;
    s.isHttp = isHttp_;
    return s;
}

std::optional<McpTool> McpServer::connectedTool(std::string_view fullName) const {
    MutexLock lock(mutex_);
    if (!connected())
        return std::nullopt;
    for (const auto& t : tools_)
        if (t.fullName == fullName)
            return t;
    return std::nullopt;
}

uint64_t McpServer::nextRequestId() const {
    MutexLock lock(mutex_);
    return nextRequestId_;
}

} // namespace vesk
