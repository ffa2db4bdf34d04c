// The one receiver of everything a model request of the agent loop streams back: grows the answer
// in the agent, passes deltas to the interactive view at once, throttles tool-argument previews,
// prices the usage and keeps the stop code; in the JSON and RPC modes writes a message_update line
// per piece. Runs on the request's thread and never fails: a piece it cannot store is dropped.
#pragma once

#include "agent/agent.h"
#include "agent/message.h"
#include "agent/stream_event.h"

namespace vesk {

struct ModelCost;

void handleAssistantStreamEvent(Agent& agent, const StreamEvent& event) REQUIRES(agent.owner);

// The five costs of a usage report. With no price at all the provider's own figures are kept;
// otherwise every amount is computed from the counts (cache-read tokens priced at the input price
// when the model has no cache-read price). Never negative, whatever the counts.
Cost priceUsage(const Usage& usage, const ModelCost& prices);

} // namespace vesk
