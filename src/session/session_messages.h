// The agent's one write path for conversation messages: every message the loop adds reaches the
// session file (when there is one) before it joins the conversation.
#pragma once

#include <optional>
#include <string_view>

#include "agent/agent.h"
#include "agent/message.h"
#include "base/error.h"

namespace vesk {

class SessionStore;

// Stamps a zero timestamp with the wall clock, appends a "message" entry when the agent has a
// conversation log, then adds a copy to the agent's conversation. The caller keeps its message.
Result<void> appendSessionMessageEntry(Agent& agent, Message& message) REQUIRES(agent.owner);

// The session the agent's conversation log is, or null (no log, or one of another kind).
SessionStore* agentSessionStore(const Agent& agent);

// Points the agent's message-append service at appendSessionMessageEntry.
void installSessionServices(Agent& agent);

// A shell command the user ran, recorded as a bashExecution message (no content block for an
// empty output).
void recordBashExecution(Agent& agent, std::string_view command, std::string_view output,
                         std::optional<int32_t> exitCode, bool excludeFromContext)
    REQUIRES(agent.owner);

} // namespace vesk
