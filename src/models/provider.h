// The live client of the current model: everything a model request needs that does not change
// between requests, plus the small per-request state the adapters and stream parsers share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/model.h"

namespace vesk {

class Io;

// A tool call's id and function name, for dialects whose results name the function.
struct ToolCallName {
    std::string id;
    std::string name;
};

class Provider {
public:
    static constexpr size_t kErrorTextLimit = 2048;

    ApiKind kind = ApiKind::OpenAICompletions;
    Io* io = nullptr;
    std::string baseUrl; // as the model gave it; no slash added or removed
    // An owned copy: replacing or clearing a model's key (login, logout) can never leave a
    // provider reading freed or stale text. A new key needs a new provider.
    std::string apiKey;
    uint64_t maxTokens =
        16384; // the output-token limit of the messages, responses and generative bodies

    // Per-request state, written by the request execution and the stream parsers.
    std::string errorText; // detail of the current request's failure; at most kErrorTextLimit bytes
    bool completed = false;
    uint64_t functionCallCount = 0;
    std::vector<ToolCallName> toolCallNames; // generative-language dialect only

    // The adapter's HTTP client, created by the adapter on first use and released with the
    // provider.
    std::shared_ptr<void> httpClient;

    // Replaces errorText, cut at kErrorTextLimit bytes (never inside a UTF-8 sequence).
    void setErrorText(std::string_view text);
};

// Builds the provider for a model. Shared ownership lets a model switch during a running request
// drop its reference while the request keeps the client alive until it returns.
Result<std::shared_ptr<Provider>> createProvider(Io& io, const Model& model);

} // namespace vesk
