// The seam between the agent loop and the provider adapters: one streamed model request. The loop
// calls a ModelStreamer; the real one (providers/) speaks HTTPS, tests script one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/stream_event.h"
#include "base/error.h"
#include "models/thinking_level.h"
#include "platform/stdio.h"

namespace vesk {

struct Model;   // models/model.h
class Provider; // models/provider.h

// Receives the events of one request in stream order, on the requesting thread.
class StreamListener {
public:
    virtual ~StreamListener() = default;
    virtual void onStreamEvent(const StreamEvent& event) = 0;
    // A notice for the user ("\n[connection lost (...) — retrying 1/2]\n"); shown by the UI
    // callback.
    virtual void onNotice(std::string_view text) = 0;
    // The request is about to start the answer again after a failed attempt: everything collected
    // of this answer so far (text, reasoning, tool-call slots, usage, stop reason) must be emptied,
    // or the repeat's pieces would be appended to the failed attempt's.
    virtual void onStreamReset() {}
    // The agent's abort flag; the request and its watchdogs poll it.
    virtual bool isAbortRequested() const = 0;
    // Diagnostic lines of a failing request ("error: HTTP 429" and the body, a stream that ended
    // early, a watchdog that fired): standard error, unless the listener shows them itself. Also
    // called on the watchdog's thread.
    virtual void onDiagnostic(std::string_view text) { writeStderr(text); }
    // The body of an attempt, just before it is sent.
    virtual void onRequestBody(std::string_view body) { (void)body; }
};

// Copies of the request bodies (VESK_DEBUG_BODY): the body of every attempt goes to
// "<path>.<n>", private to the user, n counted from 1 for as long as the log lives. The agent
// keeps the one its requests write to.
class DebugBodyLog {
public:
    // Without a path nothing is written.
    explicit DebugBodyLog(std::optional<std::string> path = std::nullopt)
        : path_(std::move(path)) {}
    // Set once, before the first request.
    void setPath(std::optional<std::string> path) { path_ = std::move(path); }
    void write(std::string_view body);

private:
    std::optional<std::string> path_;
    std::atomic<uint64_t> written_{0};
};

// Waits before a repeat sleep in slices of at most this, the abort flag looked at before each.
inline constexpr int64_t kWaitSliceMs = 200;

// The stream watchdog's limits in milliseconds; 0 or below switches one off. They belong to the
// run's settings: the settings menu may change them between requests, and every attempt reads
// them when it starts, so they survive a provider rebuild.
struct HttpTimeouts {
    static constexpr int64_t kDefaultMs = 300000;
    // No byte of the response for this long; no data line for this long (keep-alives do not
    // count).
    std::atomic<int64_t> idleMs{kDefaultMs};
    std::atomic<int64_t> dataMs{kDefaultMs};
};

struct ModelRequest {
    const Model* model = nullptr; // id, API kind, thinking options, image flag, max output tokens
    std::span<const RequestMessage> messages; // the system message first
    std::string_view toolsJson;               // chat-completions "function" array
    ThinkingLevel thinkingLevel = ThinkingLevel::Off;
    const HttpTimeouts* timeouts = nullptr; // none: the defaults
};

// The provider's detail of a failed request (an HTTP error excerpt, a transport failure, the
// provider's own error message) is cut to this many bytes.
inline constexpr size_t kErrorDetailLimit = 2048;

// A "connection lost" notice, of the adapter's repeats and of the loop's own, is built in this
// many bytes; one that does not fit is not shown as it is.
inline constexpr size_t kRetryNoticeLimit = 1024;

// One streamed request with the adapter's own retries. A failure carries its error and the
// provider's detail of it (at most kErrorDetailLimit bytes, possibly empty).
using ModelStreamer = std::function<DetailedResult<>(
    Provider* provider, const ModelRequest& request, StreamListener& listener)>;

} // namespace vesk
