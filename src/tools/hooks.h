// Hooks: the user's shell commands run around tool calls and submitted input. A hook reads a
// JSON description of the event on standard input; before a tool call, or on input, exit code 2
// blocks the work with the hook's standard error as the reason. Every other outcome lets the work
// go on, silently.
#pragma once

#include "agent/hook_listener.h"
#include "base/error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct HookEntry {
    std::string command;
    std::vector<std::string> tools; // exact tool names; empty: every tool
    uint32_t timeoutMs = 10'000;
};

// The entries of the agent directory's hooks.json, then those of a trusted project's, per event.
struct HooksConfig {
    std::vector<HookEntry> preToolCall;
    std::vector<HookEntry> postToolCall;
    std::vector<HookEntry> input;
    std::vector<HookEntry> sessionStart; // loaded, never run
    std::vector<HookEntry> compaction;   // loaded, never run
};

inline constexpr size_t kHooksFileLimit = 1'048'576;

// agentDir/hooks.json, then (only when trusted) cwd/.mivo/hooks.json. A file that is missing,
// unreadable, too large or not a JSON object adds nothing, without a message.
HooksConfig loadHooksConfig(std::string_view agentDir, std::string_view cwd, bool trusted);
// Appends one file's entries; the error says why it added nothing.
Result<void> parseHooksConfig(const std::string& path, HooksConfig& config);
// Leaves five empty lists.
void freeHooksConfig(HooksConfig& config);

// The hook runner's context: the configuration it reads and the folder hooks run in.
struct HookRunnerContext {
    const HooksConfig* config = nullptr;
    std::string cwd;
};

// Acts on pre_tool_call, post_tool_call and input; ignores the rest. Returns the block reason for
// a blocked pre_tool_call or input; never a text for post_tool_call. Safe on several threads.
std::optional<std::string> runToolHooks(const HookRunnerContext& context,
                                        const HookInvocation& invocation);

// What a hook reads on standard input for an invocation (none for events that run no hooks).
std::optional<std::string> buildHookInput(const HookInvocation& invocation, std::string_view cwd);

// Runs the entries in order (only those naming the tool, when a tool is given) and returns the
// reason of the first that exits with 2.
std::optional<std::string> runHookEntries(const std::vector<HookEntry>& entries,
                                          std::optional<std::string_view> toolName,
                                          std::string_view stdinText, std::string_view cwd);

// A listener that runs these hooks in `cwd`. It owns them, so the listener list can go wherever
// its owner (the agent) goes.
HookListener makeHookListener(HooksConfig config, std::string cwd);

} // namespace vesk
