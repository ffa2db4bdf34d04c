// The one road from the agent to the interactive view: the UI callback, called at once, on the
// reporting thread, for every streamed delta, notice, diagnostic and transcript event, so that
// the view receives them in the order they were made and no second queue has to be reconciled
// with the deltas.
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
    Event = 3, // a transcript change (AgentUiEvent)
    // Diagnostic lines of a failing request: outside text (a provider's error body), for the
    // transcript, never straight to the terminal the view draws on.
    Diagnostic = 4,
    // An attempt at an answer begins (a request, or its repeat after a broken stream): what the
    // deltas of an earlier attempt brought is void, as it is in the agent's own buffers.
    AttemptStart = 5
};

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

// Installed by the interactive loop. Called on the reporting thread (the run's thread, or a tool
// worker for an Event), so it must be callable from several threads at once. The text is only
// lent for the call; `event` is the Event's (null for the other kinds), which the callee may move
// from.
using AgentUiCallback =
    std::function<void(UiCallbackKind kind, std::string_view text, AgentUiEvent* event)>;

// Hands the event to the UI callback; without one it goes nowhere (only the interactive mode
// asks for events: Agent::uiEvents). Callable from any thread.
void pushAgentEvent(Agent& agent, AgentUiEvent event);

// Sends a notice ("\n[...]\n") through the UI callback; without a callback it goes nowhere.
void sendNotice(Agent& agent, std::string_view text);
// Tells the UI callback that an attempt at an answer begins; without a callback it goes nowhere.
void sendAttemptStart(Agent& agent);
// Diagnostic lines of a request: to the view when one is installed, else to standard error
// (in the print and JSON modes only with --verbose, marked "[verbose] ": see
// Agent::diagnosticsOnlyWhenVerbose).
void sendDiagnostic(Agent& agent, std::string_view text);

} // namespace vesk
