// The seam between the agent loop and the provider adapters: one streamed model request. The loop
// calls a ModelStreamer; the real one (providers/) speaks HTTPS, tests script one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "agent/stream_event.h"
#include "base/error.h"
#include "models/thinking_level.h"

namespace vesk {

struct Model;    // models/model.h
class Provider;  // models/provider.h

// Receives the events of one request in stream order, on the requesting thread.
class StreamListener {
public:
    virtual ~StreamListener() = default;
    virtual void onStreamEvent(const StreamEvent& event) = 0;
    // A notice for the user ("\n[connection lost (...) — retrying 1/2]\n"); shown by the UI callback.
    virtual void onNotice(std::string_view text) = 0;
    // The request is about to start the answer again after a failed attempt: everything collected
    // of this answer so far (text, reasoning, tool-call slots, usage, stop reason) must be emptied,
    // or the repeat's pieces would be appended to the failed attempt's.
    virtual void onStreamReset() {}
    // The agent's abort flag; the request and its watchdogs poll it.
    virtual bool isAbortRequested() const = 0;
};

struct ModelRequest {
    const Model* model = nullptr; // id, API kind, thinking options, image flag, max output tokens
    std::span<const RequestMessage> messages; // the system message first
    std::string_view toolsJson;               // chat-completions "function" array
    ThinkingLevel thinkingLevel = ThinkingLevel::Off;
};

// One streamed request with the adapter's own retries. On failure `errorDetail` (at most 2048
// bytes) describes the cause; the loop empties it before every request.
using ModelStreamer = std::function<Result<void>(Provider* provider, const ModelRequest& request,
                                                 StreamListener& listener, std::string& errorDetail)>;

} // namespace vesk
