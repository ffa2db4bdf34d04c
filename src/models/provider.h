// The live client of the current model: what every model request needs that does not change
// between requests. A provider is never written after it is built, so the agent's thread and a
// compaction thread may use the same one at once; everything a request learns (its parse state,
// its error detail) belongs to that request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "models/model.h"

namespace vesk {

class Io;

class Provider {
public:
    ApiKind kind = ApiKind::OpenAICompletions;
    Io* io = nullptr;
    std::string baseUrl; // as the model gave it; no slash added or removed
    // An owned copy: replacing or clearing a model's key (login, logout) can never leave a
    // provider reading freed or stale text. A new key needs a new provider.
    std::string apiKey;
    uint64_t maxTokens = 16384; // the output-token limit every request body asks for
};

// Builds the provider for a model. Shared ownership lets a model switch during a running request
// drop its reference while the request keeps the client alive until it returns.
Result<std::shared_ptr<Provider>> createProvider(Io& io, const Model& model);

} // namespace vesk
