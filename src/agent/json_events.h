// The JSON event lines of the JSON and RPC modes: one compact object per line on standard output,
// built whole in memory and written under the standard-output lock, so a line is never split or
// interleaved with another writer's output. Every writer does nothing while the agent's JSON
// switch is off. Texts handed in as "escaped" have been escaped in the event style (kEventJson)
// already.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent/message.h"

namespace vesk {

struct Agent;

// Writes one line (its text, then a line feed) when the JSON switch is on.
void writeJsonEventLine(Agent& agent, std::string_view line);

void formatAgentStart(Agent& agent);
void formatTurnStart(Agent& agent, uint64_t index);
void formatMessageStart(Agent& agent, MessageRole role); // assistant or toolResult
void formatTextDelta(Agent& agent, uint64_t contentIndex, std::string_view escapedPiece);
void formatThinkingDelta(Agent& agent, std::string_view escapedPiece);
void formatToolcallStart(Agent& agent, uint64_t contentIndex, std::string_view escapedId,
                         std::string_view escapedName);
void formatToolcallDelta(Agent& agent, uint64_t contentIndex, std::string_view escapedPiece);
void formatToolExecutionUpdate(Agent& agent, std::string_view escapedId,
                               std::string_view escapedOutput);
// The message_end line of a recorded assistant message (content, stop reason, model, usage).
void formatAssistantMessageEnd(Agent& agent, const Message& message);
// The message_end line of a recorded toolResult message (its first result block).
void formatToolResultMessageEnd(Agent& agent, const Message& message);
// Written by a compaction at its start and on every way out; the reason is a fixed word.
void formatCompactionStart(Agent& agent, std::string_view reason);
void formatCompactionEnd(Agent& agent, std::string_view reason);
void formatTurnEnd(Agent& agent);
void formatAgentEnd(Agent& agent);
void formatAgentSettled(Agent& agent, bool aborted);

// "[verbose] transport error: " + the error's name + "\n" on standard error.
void printVerboseTransportError(std::string_view name);

} // namespace vesk
