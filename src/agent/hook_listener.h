// The hook listeners that tool calls (and typed input) are reported to. The agent holds the list
// (Agent::hookListeners): start-up puts the tools module's hook runner into it, the agent's
// tool-call execution calls the listeners before and after every call, and the interactive loop
// and compaction reach them through the agent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class HookEvent : uint8_t { PreToolCall = 1, PostToolCall = 2, Input = 3, Compaction = 4 };

struct HookInvocation {
    std::string_view name; // the tool's name; the input text for the input event
    std::string_view argumentsJson;
    std::string_view resultText;
    uint64_t durationMs = 0;
    bool isError = false;
    HookEvent event = HookEvent::PreToolCall;
};

// A listener returns a text to block the call (pre_tool_call) or nothing. It may be called from
// several tool workers at once.
using HookListener = std::function<std::optional<std::string>(const HookInvocation& invocation)>;

struct HookListenerList {
    std::vector<HookListener> listeners;

    // Calls the listeners in order and returns the first text one of them gives back.
    std::optional<std::string> run(const HookInvocation& invocation) const;
};

} // namespace vesk
