// The records a conversation is made of: every prompt, answer, tool call, tool result and user
// shell command is one Message made of ContentBlocks. A message owns all of its text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

enum class MessageRole : uint8_t {
    System = 0,
    User = 1,
    Assistant = 2,
    ToolResult = 3,
    BashExecution = 4
};

enum class ContentBlockKind : uint8_t {
    Text = 0,
    Thinking = 1,
    ToolCall = 2,
    ToolResult = 3,
    Image = 4,
    RedactedThinking = 5
};

// Signatures are the opaque tokens a service attaches to what its model streamed; the service
// wants them back, byte for byte, with the same block when the conversation goes on (a tool loop
// with thinking is refused without them). Only the model that issued one can read it.

struct TextBlock {
    std::string text;
    std::optional<std::string> signature = {}; // a thought signature streamed with the text
    bool operator==(const TextBlock&) const = default;
};

struct ThinkingBlock {
    std::string thinking;                      // the model's reasoning text
    std::optional<std::string> signature = {}; // the service's signature of this reasoning
    bool operator==(const ThinkingBlock&) const = default;
};

// Reasoning the service streamed only in encrypted form: nothing to show, sent back as it came.
struct RedactedThinkingBlock {
    std::string data;
    bool operator==(const RedactedThinkingBlock&) const = default;
};

// The model's request to run the tool `name` with `arguments` (JSON text).
struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    std::optional<std::string> thoughtSignature = {}; // streamed with the call
    bool operator==(const ToolCall&) const = default;
};

struct ToolResultBlock {
    std::string toolCallId;
    std::string text;
    std::optional<std::string> toolName;
    std::optional<uint64_t> durationMs;
    bool isError = false;
    bool operator==(const ToolResultBlock&) const = default;
};

struct ImageBlock {
    std::string data; // base64 of the image bytes
    std::string mimeType;
    bool operator==(const ImageBlock&) const = default;
};

// A tagged union; the variant's index is the ContentBlockKind.
using ContentBlock = std::variant<TextBlock, ThinkingBlock, ToolCall, ToolResultBlock, ImageBlock,
                                  RedactedThinkingBlock>;

inline ContentBlockKind blockKind(const ContentBlock& b) {
    return static_cast<ContentBlockKind>(b.index());
}

// Whether a reader finds nothing in the block: redacted reasoning, and an empty text or reasoning
// block, which an answer holds only for the signature its service wants back. Views, copies of
// the answer text and the other dialects' requests pass over such blocks.
inline bool hasNothingToShow(const ContentBlock& b) {
    if (const auto* text = std::get_if<TextBlock>(&b))
        return text->text.empty() && text->signature;
    if (const auto* thinking = std::get_if<ThinkingBlock>(&b))
        return thinking->thinking.empty() && thinking->signature;
    return std::holds_alternative<RedactedThinkingBlock>(b);
}

// Whether a text is empty or holds only blanks (space, tab, line breaks): the services refuse a
// text block of whitespace, so a request body never sends one.
bool isBlankText(std::string_view text);

// Whether a prompt or an answer leaves a request nothing to send: no text that is not blank, no
// image, no tool call. Reasoning alone is not sent, since it answers nothing the model was asked.
bool hasNothingToSend(std::span<const ContentBlock> content);

struct Cost {
    double input = 0;
    double output = 0;
    double cacheRead = 0;
    double cacheWrite = 0;
    double total = 0;
    bool operator==(const Cost&) const = default;
};

struct Usage {
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t cacheRead = 0;
    uint64_t cacheWrite = 0;
    uint64_t reasoning = 0;
    uint64_t totalTokens = 0;
    Cost cost;
    bool operator==(const Usage&) const = default;
};

// Adds the six counts and five costs of one answer to a running total.
void addUsage(Usage& total, const Usage& usage);

struct Message {
    std::vector<ContentBlock> content;
    std::optional<Usage> usage;            // assistant answers only
    int64_t timestamp = 0;                 // ms since epoch; 0 = not yet stamped
    std::optional<std::string> stopReason; // "stop", "toolUse", "aborted", ... kept as read
    std::optional<std::string> command;    // bashExecution
    std::optional<std::string> provider;   // assistant
    std::optional<std::string> model;      // assistant
    std::optional<std::string> api;        // assistant: the wire dialect that produced it
    // assistant: OpenRouter's reasoning_details as they streamed (a JSON array's text); the
    // service wants them back, unmodified, in the requests to the model that wrote them.
    std::optional<std::string> reasoningDetails;
    std::optional<int32_t> exitCode; // bashExecution
    MessageRole role = MessageRole::User;
    bool excludeFromContext = false; // bashExecution: kept in the session, never sent
    bool operator==(const Message&) const = default;
};

// A user message with one text block (timestamp 0, no optional field).
Message makeUserTextMessage(std::string_view text);

// Appends a user text message to a context list and its entry id to the parallel id list.
void appendUserTextMessage(std::vector<Message>& messages,
                           std::vector<std::optional<std::string>>& entryIds,
                           std::optional<std::string> entryId, std::string_view text);

// A deep copy; a toolResult block's durationMs is not carried.
Message cloneMessage(const Message& source);

// The answer a reader means by "the last answer": the last text block of the newest assistant
// message that holds one (a message of tool calls only is passed over). Print mode writes it;
// /copy and the copy key copy it.
std::optional<std::string> lastAssistantText(const std::vector<Message>& messages);

} // namespace vesk
