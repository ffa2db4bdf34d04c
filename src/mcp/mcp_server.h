// One configured MCP server as the running program holds it: its transport (a child process over
// stdio, or HTTP POST to its url), the handshake that connects it, the tools it listed, and the
// request operation every other part of the client goes through.
//
// What the server asks of the client while a request waits for its reply is answered at once: a
// ping with an empty result, every other request with "Method not found". A request of a
// connected server the client stops waiting for (the user interrupted it, or its time ran out) is
// cancelled at the server with notifications/cancelled, initialize excepted; a reply that comes
// later is skipped. A handshake given up ends with its transport instead. A stdio
// server whose process ended after it had connected is started again by the next call; an HTTP
// server that no longer knows the session gets a new one, and the request is sent again in it.
//
// A failed connect leaves its cause in words in the status text: the HTTP status and the start of
// the body, the command and the system's reason when it cannot be started, the exit status and the
// last lines of standard error of a process that ended (the newest 4 KiB of a stdio server's
// standard error are kept for that).
//
// One exchange at a time per server: every request, notification, connect and close holds the
// server's request lock from taking the request id until the reply has been read. Requests to
// different servers are independent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_config.h"

namespace vesk {

class Io;
class PipedChild;

// One tool a server listed.
struct McpTool {
    std::string fullName;    // "mcp__" + sanitised server name + "__" + sanitised tool name
    std::string name;        // as the server listed it; sent back in tools/call
    std::string description; // empty when the server gave none
    std::string inputSchema; // compact JSON; "{}" when missing
};

// ASCII letters and digits kept, every other byte "_".
std::string sanitizeMcpName(std::string_view name);

// The tools of a tools/list result, in order; items without a string "name" are left out, and
// so are tools whose "execution" says "taskSupport": "required". A result that is not an object
// with a "tools" array gives none.
std::vector<McpTool> parseToolsList(std::string_view serverName, std::string_view resultText);
std::vector<McpTool> parseToolsList(std::string_view serverName,
                                    const nlohmann::ordered_json& result);

// "<name> (<version>)" from an initialize result whose "serverInfo" holds both as strings.
std::optional<std::string> parseServerInfo(std::string_view resultText);
std::optional<std::string> parseServerInfo(const nlohmann::ordered_json& result);

// How long the client waits. Nothing waits forever: a silent server ends a request with Timeout.
struct McpLimits {
    int64_t handshakeMs = 60'000; // each of initialize, the notification and tools/list
    int64_t listMs = 120'000;     // resources/list, resources/templates/list, resources/read
    int64_t callMs = 600'000;     // tools/call
    // The largest reply read: an HTTP body, a line of a stdio server's output. Beyond it the
    // request fails (TooLarge) instead of filling memory.
    size_t replyBytes = 256u << 20;
    // The length of one of the start-up watchdog's 31 waits.
    int64_t watchdogTickMs = 1000;
};

// A failed request: the error, and the server's message when it answered with an error reply.
struct McpFailure {
    Error error = Error::Unexpected;
    std::optional<std::string> lastError;
    // What went wrong in words where the error's name says too little (InvalidJson: which server
    // sent a reply that cannot be read; HttpError: the status and the start of the body).
    std::optional<std::string> detail;
    int httpStatus = 0; // the refusing status of an HttpError, when one came
};

// The reason a failed request gives the model: the detail, else the server's own message for an
// error reply (the fallback when it sent none), else the error's name.
std::string mcpFailureReason(const McpFailure& failure, std::string_view errorReplyFallback);

// The "result" value of a request's reply, as it was parsed.
using McpResult = std::shared_ptr<nlohmann::ordered_json>;

// What a request may be stopped by besides its limit.
struct McpRequestOptions {
    int64_t timeoutMs = 0; // 0: the server's handshake limit
    std::function<bool()> isAborted;
};

// A copy of the parts of a server other threads show or register.
struct McpServerStatus {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> exposure;
    std::string scope;
    // "disabled"; why the last connect failed, or how the process of a stdio server that had
    // connected ended; or empty.
    std::string statusText;
    std::optional<std::string> serverInfo;
    std::vector<McpTool> tools;
    bool connected = false;
    // A stdio server that had connected and whose process ended since (statusText says how); the
    // next call starts it again.
    bool ended = false;
    bool enabled = true;
    bool isHttp = false;
};

class McpServer {
public:
    McpServer(Io& io, const McpServerConfig& config, std::string authPath, McpLimits limits);
    ~McpServer();
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    const std::string& name() const { return name_; }
    bool isHttp() const { return isHttp_; }
    bool connected() const { return connected_.load(std::memory_order_acquire); }

    // Closes any transport, then starts and handshakes the server from its declaration; on failure
    // the status text says why. A disabled server is not started: its status becomes "disabled"
    // and the result is false. `stop` ends the handshake's waits (Aborted); a positive `limitMs`
    // bounds the whole handshake (Timeout).
    bool connect(const McpServerConfig& config, const std::function<bool()>& stop = {},
                 int64_t limitMs = 0);

    // Before a call: whether the server takes requests. A stdio server whose process ended after
    // it had connected (it exited, was killed, or its output could not be read on) is started
    // again here from the declaration it was last connected from, with the handshake's limits;
    // its tools are listed anew. A start that fails leaves the server failed, its status saying
    // why. Disconnected (and nothing started) when the server was not connected.
    std::expected<void, McpFailure> ensureStarted(const std::function<bool()>& stop = {});

    // Ends the transport: a stdio child's process group is killed; the server is no longer
    // connected. Its tool list stays.
    void close();

    // The server's "enabled" flag as the /mcp actions change it; disabling closes it.
    void setEnabled(bool enabled);
    // The exposure word as the /mcp panel changes it (none: "codemode").
    void setExposure(std::optional<std::string> exposure);

    // One request; the reply's "result" as compact JSON text.
    std::expected<std::string, McpFailure> callJsonRpc(std::string_view method,
                                                       std::string_view params,
                                                       const McpRequestOptions& options = {});
    // The same, the result as it was parsed.
    std::expected<McpResult, McpFailure> callJsonRpcValue(std::string_view method,
                                                          std::string_view params,
                                                          const McpRequestOptions& options = {});

    // The tools of the connected server and a copy of the rest, taken under the request lock.
    McpServerStatus status() const;
    // The same without waiting: none while a request or a connect holds the server (a screen
    // showing the server must not wait for a slow handshake).
    std::optional<McpServerStatus> tryStatus() const;
    // The listed tool of that model-visible name, while the server is connected.
    std::optional<McpTool> connectedTool(std::string_view fullName) const;

    // For the start-up watchdog: gives up the connect under way, whatever the transport: a stdio
    // child is killed, which ends its handshake read, and the handshake's waits (an HTTP answer
    // that never comes or an event stream held open) end within one slice. The failed connect's
    // status text is then `reason`. Does not wait for the request lock.
    void killIfConnecting(std::string_view reason) noexcept;

    const McpLimits& limits() const { return limits_; }
    uint64_t nextRequestId() const;

private:
    using Connected = std::expected<void, McpFailure>;
    Connected connectLocked(const McpServerConfig& config, const std::function<bool()>& stop,
                            int64_t deadlineNs) REQUIRES(mutex_);
    Connected connectStdio(const McpServerConfig& config, const std::function<bool()>& stop,
                           int64_t deadlineNs) REQUIRES(mutex_);
    Connected connectHttp(const std::function<bool()>& stop, int64_t deadlineNs) REQUIRES(mutex_);
    Connected handshake(const std::function<bool()>& stop, int64_t deadlineNs) REQUIRES(mutex_);
    // The status text of a failed connect, read before the transport is closed.
    std::string connectFailureText(const McpFailure& failure) REQUIRES(mutex_);
    // How the stdio child ended, with the last lines of its standard error, waiting up to waitMs
    // for it to end; none while it runs and has written nothing there.
    std::optional<std::string> endedText(int waitMs) const REQUIRES(mutex_);
    // Tells the server the request of that id is no longer waited for.
    void cancelLocked(uint64_t id) REQUIRES(mutex_);
    void closeLocked() REQUIRES(mutex_);
    // The child, for the request under way: only a holder of the request lock replaces it (with
    // the child lock held too), so it stays valid while the request lock is held.
    PipedChild* requestChild() const REQUIRES(mutex_);
    McpServerStatus statusLocked() const REQUIRES(mutex_);
    std::expected<McpResult, McpFailure> requestLocked(std::string_view method,
                                                         std::string_view params,
                                                         const McpRequestOptions& options)
        REQUIRES(mutex_);
    // One request under a new id. `sessionLost`: an HTTP server refused the session id the
    // request carried.
    std::expected<McpResult, McpFailure> sendLocked(std::string_view method,
                                                      std::string_view params,
                                                      const McpRequestOptions& options,
                                                      bool& sessionLost) REQUIRES(mutex_);
    // `cancellable`: a request given up is cancelled at the server.
    std::expected<McpResult, McpFailure> stdioRequest(uint64_t id, std::string_view text,
                                                      const McpRequestOptions& options,
                                                      bool cancellable) REQUIRES(mutex_);
    std::expected<McpResult, McpFailure> httpRequest(uint64_t id, std::string_view text,
                                                     const McpRequestOptions& options,
                                                     bool cancellable, bool& sessionLost)
        REQUIRES(mutex_);
    // A reply longer than the limit.
    McpFailure tooLarge() const;
    // The outcome of a request whose reply was found (or found unreadable).
    std::expected<McpResult, McpFailure> replyOutcome(JsonRpcReply reply) const REQUIRES(mutex_);
    // `stop` ends the wait for the server to take it, as it ends the handshake's requests.
    Result<void> notifyInitialized(const std::function<bool()>& stop) REQUIRES(mutex_);
    std::vector<std::pair<std::string, std::string>> addMcpHeaders() const REQUIRES(mutex_);

    Io& io_;
    const std::string name_;
    const bool isHttp_;
    const std::string authPath_;
    const McpLimits limits_;

    // The request lock: guards every member below it but the child pointer and connected_. Taken
    // after the manager's list lock, before childMutex_.
    mutable Mutex mutex_;
    std::optional<std::string> command_ GUARDED_BY(mutex_);
    std::optional<std::string> url_ GUARDED_BY(mutex_);
    std::optional<std::string> description_ GUARDED_BY(mutex_);
    std::optional<std::string> exposure_ GUARDED_BY(mutex_);
    StringPairs headers_ GUARDED_BY(mutex_);
    std::string scope_ GUARDED_BY(mutex_);
    bool enabled_ GUARDED_BY(mutex_) = true;
    std::string statusText_ GUARDED_BY(mutex_);
    std::optional<std::string> serverInfo_ GUARDED_BY(mutex_);
    std::vector<McpTool> tools_ GUARDED_BY(mutex_);
    std::string readBuffer_ GUARDED_BY(mutex_);
    // Bytes of readBuffer_ known to hold no line feed.
    size_t scannedBytes_ GUARDED_BY(mutex_) = 0;
    uint64_t nextRequestId_ GUARDED_BY(mutex_) = 1;
    std::optional<std::string> sessionId_ GUARDED_BY(mutex_);
    std::optional<std::string> authorizationValue_ GUARDED_BY(mutex_);
    std::optional<std::string> lastError_ GUARDED_BY(mutex_);
    // The declaration of the last connect, from which an ended stdio server is started again.
    McpServerConfig declaration_ GUARDED_BY(mutex_);
    // A stdio server's process ended after it had connected: the next call starts it again.
    bool ended_ GUARDED_BY(mutex_) = false;

    // Guards child_ itself, so the watchdog may kill it while a request holds the request lock,
    // and the watchdog's word on it. Innermost lock. connected_ is set under it, so the watchdog
    // never gives up a connect whose handshake has just finished.
    mutable Mutex childMutex_;
    std::unique_ptr<PipedChild> child_ GUARDED_BY(childMutex_);
    std::optional<std::string> killReason_ GUARDED_BY(childMutex_);
    bool connecting_ GUARDED_BY(childMutex_) = false;
    // The watchdog gave up the connect under way: its waits end (read by the handshake without
    // the child lock).
    std::atomic<bool> givenUp_{false};
    std::atomic<bool> connected_{false};
};

} // namespace vesk
