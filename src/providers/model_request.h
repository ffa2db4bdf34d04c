// One streamed model request with its repeats: the URL and headers of the dialect, the HTTPS
// exchange, the line-by-line reading of the event stream into the dialect's parser, the watchdog,
// and the decision whether a failed attempt is worth repeating (three attempts, waits of 1 s and
// 2 s). A failure comes back with the detail of the last attempt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/model_stream.h"
#include "base/error.h"
#include "models/model.h"

namespace vesk {

class Io;

// What a request needs of the provider's client.
struct ProviderEndpoint {
    ApiKind kind = ApiKind::OpenAICompletions;
    std::string_view baseUrl;
    std::string_view apiKey;
    uint64_t maxTokens = 0; // the output limit every body of the client's requests asks for
};

// Retry notices are shown for agent turns only; a one-shot completion repeats silently.
enum class RequestPurpose : uint8_t { AgentTurn, OneShot };

// Sends the body (already built for the dialect) with up to three attempts, the watchdog limits
// read from `timeouts` as each attempt starts. Errors: InvalidUri (chat-completions URL that does
// not parse), Aborted, HttpError (the detail says why; after a failed status it also carries the
// status and the whole error body), the cause when the last attempt never reached the server
// (UnknownHostName, ConnectionRefused, NetworkUnreachable, HostUnreachable, NetworkDown,
// ConnectionTimedOut; the detail names host and port), PromptBlocked (the service refused the
// prompt itself, asked once; the detail names its reason), NotFound (the HTTP library cannot be
// loaded; the detail names it).
DetailedResult<> executeModelRequest(const ProviderEndpoint& endpoint, std::string_view modelId,
                                     const std::string& body, StreamListener& listener,
                                     const HttpTimeouts& timeouts, Io& io, RequestPurpose purpose);

} // namespace vesk
