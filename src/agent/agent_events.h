// The two roads from the agent to the interactive view: the UI callback, called at once for
// streamed deltas, notices and the events-pending signal, and the pending-event list, records of
// transcript items that the view drains on its own schedule.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/message.h"

namespace vesk {

struct Agent;

enum class UiCallbackKind : uint8_t {
    TextDelta = 0,
    ThinkingDelta = 1,
    Notice = 2,
    EventsPending = 3,
    // Diagnostic lines of a failing request: outside text (a provider's error body), for the
    // transcript, never straight to the terminal the view draws on.
    Diagnostic = 4
};

// Installed by the interactive loop. Called on the reporting thread (the run's thread, or a tool
// worker for EventsPending), so it must be callable from several threads at once. The text is only
// lent for the call.
using AgentUiCallback = std::function<void(UiCallbackKind kind, std::string_view text)>;

enum class AgentUiEventKind : uint8_t {
    Thinking = 0,
    AssistantText = 1,
    ToolStart = 2,
    ToolResult = 3,
    Note = 4,
    CompactionNotice = 5,
    ToolArgs = 6,
    ToolOutput = 7,
    UserMessage = 8,
};

// One transcript change. Fields by kind:
//   Thinking, AssistantText, Note, UserMessage: text
//   ToolStart: id, name, arguments
//   ToolArgs: id, name, and arguments: the call's argument text from byte `offset` on. The bytes
//     before it came with the call's earlier events (offset 0 starts the text anew), so a long
//     argument costs each event only what arrived since the last one.
//   ToolResult: id, text, durationMs, imageData, imageMimeType, isError
//   ToolOutput: id, text: the newest output, at most kUiProgressBytes and starting at a line where
//     it can (a running view shows the last lines); lineFeedsBefore: the line feeds of all the
//     output before it
//   CompactionNotice: tokensBefore, usage (of the summarisation request, when it had one)
struct AgentUiEvent {
    AgentUiEventKind kind = AgentUiEventKind::Note;
    std::string id{};
    std::string name{};
    std::string arguments{};
    std::string text{};
    uint64_t durationMs = 0;
    std::optional<std::string> imageData{};
    std::optional<std::string> imageMimeType{};
    bool isError = false;
    uint64_t offset = 0;
    uint64_t lineFeedsBefore = 0;
    uint64_t tokensBefore = 0;
    std::optional<Usage> usage{};
};

// Queues the event under the agent's event lock, then (lock released) signals EventsPending through
// the UI callback when one is installed. Callable from any thread.
void pushAgentEvent(Agent& agent, AgentUiEvent event);

// The drain's first step: takes the whole pending list out under the event lock, leaving the agent
// an empty list. The caller applies the events in order without holding any agent lock.
std::vector<AgentUiEvent> takeAgentEvents(Agent& agent);

// Sends a notice ("\n[...]\n") through the UI callback; without a callback it goes nowhere.
void sendNotice(Agent& agent, std::string_view text);
// Diagnostic lines of a request: to the view when one is installed, else to standard error.
void sendDiagnostic(Agent& agent, std::string_view text);

} // namespace vesk
