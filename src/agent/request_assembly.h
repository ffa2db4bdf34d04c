// Turns the agent's state into what a provider adapter needs for one request: the request messages
// (system prompt first, shell executions rendered as text, images replaced by notes where the model
// may not see them) and the active tools as one JSON array. The conversation is never changed:
// request messages borrow its blocks; only the pieces that must differ are built for the request.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "agent/message.h"
#include "agent/stream_event.h"
#include "agent/tool.h"
#include "models/model.h"

namespace vesk {

struct AssembledRequest {
    std::vector<RequestMessage> messages;
    std::string toolsJson;
    // Blocks built for this request alone (the system block, rendered shell executions, gated
    // copies); RequestMessages point into them, so the record must not be copied or moved.
    std::deque<std::vector<ContentBlock>> ownedBlocks;

    AssembledRequest() = default;
    AssembledRequest(const AssembledRequest&) = delete;
    AssembledRequest& operator=(const AssembledRequest&) = delete;
};

inline constexpr std::string_view kImagesBlockedNote =
    "[Images are blocked by settings. The image will be omitted from this request.]";
inline constexpr std::string_view kImagesUnsupportedNote =
    "[Current model does not support images. The image will be omitted from this request.]";

// Fills `out` (which must be empty). `conversation` must outlive the request. The answers that
// `model` wrote itself are marked as such (RequestMessage::fromRequestModel).
void assembleRequest(AssembledRequest& out, std::string_view systemPrompt,
                     const std::vector<Message>& conversation, const ToolRegistry* tools,
                     bool modelAcceptsImages, bool blockImages, const Model* model = nullptr);

// Whether the message is an answer of that model: same provider, model id and dialect.
bool isAnswerOfModel(const Message& message, const Model& model);

// "Ran `cmd`\n" then the output in a fence or "(no output)", then a non-zero exit code.
std::string renderBashExecution(const Message& execution);

// The active tools in registry order as a chat-completions "function" array; "[]" with none.
std::string buildToolsJson(const ToolRegistry* tools);

} // namespace vesk
