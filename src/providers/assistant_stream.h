// The provider side of the seam to the agent loop: one model request of a conversation turn, and
// the one-shot completion of the summaries, both through the current Provider.
#pragma once

#include <span>
#include <string_view>

#include "agent/model_stream.h"
#include "providers/one_shot_completion.h"

namespace vesk {

class Provider;

// Builds the dialect's body from the request and the model, sends it with the request's repeats
// and streams the events to the listener. A failure carries the detail of the last attempt.
// Usable as a ModelStreamer.
DetailedResult<> streamAssistantResponse(Provider* provider, const ModelRequest& request,
                                         StreamListener& listener);

// One answer with no tools and no thinking, collected whole. `timeouts` are the run's (the
// agent's), read as each attempt starts.
DetailedResult<> completeOnce(const Provider& provider, const HttpTimeouts& timeouts,
                              std::string_view modelId, std::span<const RequestMessage> messages,
                              CompletionCollector& collector);
DetailedResult<> completeOnceWritten(const Provider& provider, const HttpTimeouts& timeouts,
                                     std::string_view modelId, std::string_view systemText,
                                     const TextPieceWriter& userText,
                                     CompletionCollector& collector);

} // namespace vesk
