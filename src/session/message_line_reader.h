// A quick reader for the message entries that make up most of a long session's bytes (tool
// results and user prompts), so resuming a 100 MB session does not wait for a full JSON document
// of every line. It gives exactly what parseMessageJson gives, or defers to it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/message.h"

namespace vesk {

// The message of one session entry line, read like parseMessageJson reads it. The outer none
// means "not a shape this reader handles": the caller uses parseMessageJson instead.
// checkedObject: the line is already known to be one well-formed JSON object within
// kMaxMessageLineNesting (the store checked it on load), so it is not checked again.
std::optional<std::optional<Message>> readMessageLineQuick(std::string_view line,
                                                           bool checkedObject = false);

// readMessageLineQuick, falling back to parseMessageJson.
std::optional<Message> readMessageLine(std::string_view line, bool checkedObject = false);

// The same reading without building the message: its parts as raw JSON texts inside the line
// (strings still quoted and escaped), for a reader that only passes the text on (the HTML
// export) and need not copy a long session's tool output into messages first. The quick reader
// builds its messages from these parts, so the two cannot disagree.
struct RawContentBlock {
    ContentBlockKind kind = ContentBlockKind::Text;
    // Text and Thinking: the string value; RedactedThinking: its "data". ToolResult: the
    // message's "content" (a string, an array of parts or anything else; see
    // forEachToolResultText). ToolCall: unused.
    std::string_view value;
    // ToolCall: the call's "id", "name" and "arguments"; ToolResult: "toolName" in `name`. Any
    // JSON value, or none when the member is missing.
    std::optional<std::string_view> id;
    std::optional<std::string_view> name;
    std::optional<std::string_view> arguments;
    // Thinking: "thinkingSignature"; Text and ToolCall: "thoughtSignature". Any JSON value, or
    // none.
    std::optional<std::string_view> signature;
};

struct MessageLineParts {
    // The members of the message object the quick reader looks at, in this order.
    enum Member {
        Role,
        Timestamp,
        Content,
        ToolCallId,
        ToolName,
        IsError,
        DurationMs,
        UsageMember,
        StopReason,
        Provider,
        ModelMember,
        Api,
        ReasoningDetails,
        MemberCount
    };
    MessageRole role = MessageRole::User;
    std::array<std::optional<std::string_view>, MemberCount> members;
    std::vector<RawContentBlock> blocks; // reused from line to line by a caller that keeps it
};

enum class MessageLineReading {
    Message,   // `parts` holds the message
    NoMessage, // the line yields no message (parseMessageJson gives none)
    Deferred,  // not a shape the quick reader handles: use parseMessageJson
};
MessageLineReading readMessageLineParts(std::string_view line, bool checkedObject,
                                        MessageLineParts& parts);

// hasNothingToShow of the block the full reader builds from the part.
bool hasNothingToShow(const RawContentBlock& part);

// The raw string values whose concatenation is a tool result's text, in order: the content when
// it is a string, else the "text" of each text part of an array; nothing for any other value.
void forEachToolResultText(std::string_view content,
                           const std::function<void(std::string_view)>& fn);

} // namespace vesk
