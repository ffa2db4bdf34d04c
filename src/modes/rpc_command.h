// One RPC command line, parsed: the client writes one JSON object per line on standard input, and
// its members fill this record. Parsing is pure: the reader thread queues what it gives or answers
// the parse error itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk {

// The 28 command words in dispatch order.
enum class RpcCommandType : uint8_t {
    Prompt,
    Steer,
    FollowUp,
    Abort,
    ClearQueue,
    NewSession,
    GetState,
    SetModel,
    CycleModel,
    GetAvailableModels,
    SetThinkingLevel,
    CycleThinkingLevel,
    GetAvailableThinkingLevels,
    SetSteeringMode,
    SetFollowUpMode,
    Compact,
    SetAutoCompaction,
    Bash,
    GetSessionStats,
    ExportHtml,
    SwitchSession,
    Clone,
    GetEntries,
    GetTree,
    GetLastAssistantText,
    SetSessionName,
    GetMessages,
    GetCommands,
};
inline constexpr size_t kRpcCommandTypeCount = 28;

// The type whose word equals the text byte for byte (case-sensitive), or none.
std::optional<RpcCommandType> findRpcCommandType(std::string_view word);

struct RpcCommand {
    std::string type; // as received; may be empty or name no command
    std::optional<std::string> id;
    // The first non-empty string of "message", "command", "customInstructions", "name",
    // "outputPath": every handler that takes free text reads this one field.
    std::optional<std::string> text;
    std::optional<std::string> modelId;  // non-empty strings only, like the three below
    std::optional<std::string> provider;
    std::optional<std::string> mode;
    std::optional<std::string> level;
    std::optional<bool> enabled; // a JSON boolean only
    bool excludeFromContext = false;
    // Arrival order on the reader's side, counted from 1.
    uint64_t sequence = 0;
};

// The message of a line that gives no command; it is answered under the command word "parse".
struct RpcParseError {
    std::string_view message;
};

inline constexpr std::string_view kRpcInvalidJson = "failed to parse command (invalid JSON)";
inline constexpr std::string_view kRpcNotObject = "command must be a JSON object";
inline constexpr std::string_view kRpcMissingType = "command is missing \"type\"";

// Parses one line (its line feed and carriage returns already removed).
std::variant<RpcCommand, RpcParseError> parseRpcCommandLine(std::string_view line);

} // namespace vesk
