// The provider side of the seam to the agent loop: one model request of a conversation turn, and
// the one-shot completion of the summaries, both through the current Provider.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agent/model_stream.h"
#include "providers/one_shot_completion.h"

namespace vesk {

class Provider;

// Builds the dialect's body from the request and the model, sends it with the request's repeats
// and streams the events to the listener. On failure errorDetail (also kept in the provider's
// errorText) says why. Usable as a ModelStreamer.
Result<void> streamAssistantResponse(Provider* provider, const ModelRequest& request,
                                     StreamListener& listener, std::string& errorDetail);

// One answer with no tools and no thinking, collected whole; the provider's errorText holds the
// detail of a failure.
Result<void> completeOnce(Provider& provider, std::string_view modelId,
                          std::span<const RequestMessage> messages, uint64_t maxTokens,
                          CompletionCollector& collector);

} // namespace vesk
