#include <algorithm>

#include "agent/message.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "providers/dialect.h"
#include "providers/request_bodies.h"
#include "providers/request_json.h"

namespace vesk {

namespace {

void writeTextElement(std::string& body, std::string_view text) {
    body.append(R"({"type":"text","text":)");
    writeJsonString(body, text, kRequestJson);
    body.push_back('}');
}

void writeImageElement(std::string& body, const ImageBlock& image) {
    body.append(R"({"type":"image","source":{"type":"base64","media_type":)");
    writeJsonString(body, image.mimeType, kRequestJson);
    body.append(R"(,"data":)");
    writeJsonString(body, image.data, kRequestJson);
    body.append("}}");
}

uint64_t levelBudget(ThinkingLevel level) {
    switch (level) {
    case ThinkingLevel::Off:
        return 0;
    case ThinkingLevel::Low:
        return 2048;
    case ThinkingLevel::Medium:
        return 4096;
    case ThinkingLevel::High:
        return 8192;
    case ThinkingLevel::XHigh:
        return 16384;
    case ThinkingLevel::Max:
        return 32768;
    }
    return 0;
}

constexpr uint64_t kLeastBudget = 1024; // the least budget the service takes

// Whether the output cap can hold the least budget below it: the service refuses a budget that is
// not below "max_tokens", so a smaller cap asks for no thinking at all.
bool capHoldsABudget(uint64_t maxTokens) {
    return maxTokens > kLeastBudget;
}

// The service refuses a budget that is not below "max_tokens". That is the model's output cap and
// stays as it is; the budget gives way instead, leaving room for the answer, down to the least
// budget the service takes.
uint64_t thinkingBudget(ThinkingLevel level, uint64_t maxTokens) {
    constexpr uint64_t kAnswerRoom = 1024;
    const uint64_t budget = levelBudget(level);
    if (budget < maxTokens)
        return budget;
    return std::max(kLeastBudget, maxTokens > kAnswerRoom ? maxTokens - kAnswerRoom : 0);
}

// An answer's reasoning goes back as the blocks the service signed, verbatim, when thinking is on
// and the answer is the request model's own: the service checks each signature against the
// reasoning and the model that issued it. Otherwise the reasoning is plain text, as any model
// can read it, and redacted reasoning, unreadable to all others, is left out.
bool replaysThinking(const RequestMessage& message, bool thinkingOn) {
    return thinkingOn && message.fromRequestModel;
}

void writeThinkingBlock(std::string& body, const ThinkingBlock& thinking) {
    body.append(R"({"type":"thinking","thinking":)");
    writeJsonString(body, thinking.thinking, kRequestJson);
    body.append(R"(,"signature":)");
    writeJsonString(body, *thinking.signature, kRequestJson);
    body.push_back('}');
}

void writeRedactedThinkingBlock(std::string& body, const RedactedThinkingBlock& redacted) {
    body.append(R"({"type":"redacted_thinking","data":)");
    writeJsonString(body, redacted.data, kRequestJson);
    body.push_back('}');
}

// With thinking on, the service takes a tool loop further only when the last answer, if it holds
// tool calls, begins with the reasoning that led to them, signed. An answer of another model, or
// one recorded without signatures, cannot give that; such a request goes without thinking.
bool toolLoopKeepsItsThinking(std::span<const RequestMessage> messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role != MessageRole::Assistant || hasNothingToSend(it->content))
            continue;
        bool toolUse = false;
        for (const ContentBlock& block : it->content)
            toolUse = toolUse || std::holds_alternative<ToolCall>(block);
        if (!toolUse)
            return true;
        if (!it->fromRequestModel)
            return false;
        // The first block written: empty unsigned reasoning is not written at all.
        for (const ContentBlock& block : it->content) {
            if (std::holds_alternative<RedactedThinkingBlock>(block))
                return true;
            const auto* thinking = std::get_if<ThinkingBlock>(&block);
            if (thinking && thinking->signature)
                return true;
            if (!thinking || !thinking->thinking.empty())
                return false;
        }
        return false;
    }
    return true;
}

void writeContent(std::string& body, const RequestMessage& message, bool supportsImages,
                  bool thinkingOn, const ReplayedCallIds& ids) {
    JsonList elements(body);
    switch (message.role) {
    // The service refuses a text block of whitespace (an empty one too): such blocks are left
    // out. A prompt or an answer left with nothing is not written at all.
    case MessageRole::User:
        for (const ContentBlock& block : message.content) {
            if (auto* text = std::get_if<TextBlock>(&block)) {
                if (isBlankText(text->text))
                    continue;
                elements.next();
                writeTextElement(body, text->text);
            } else if (auto* image = std::get_if<ImageBlock>(&block)) {
                elements.next();
                writeImageElement(body, *image);
            }
        }
        return;
    case MessageRole::Assistant:
        for (const ContentBlock& block : message.content) {
            if (auto* text = std::get_if<TextBlock>(&block)) {
                if (isBlankText(text->text))
                    continue;
                elements.next();
                writeTextElement(body, text->text);
            } else if (auto* thinking = std::get_if<ThinkingBlock>(&block)) {
                if (thinking->signature && replaysThinking(message, thinkingOn)) {
                    elements.next();
                    writeThinkingBlock(body, *thinking);
                } else if (!isBlankText(thinking->thinking)) {
                    elements.next();
                    writeTextElement(body, thinking->thinking);
                }
            } else if (auto* redacted = std::get_if<RedactedThinkingBlock>(&block)) {
                if (replaysThinking(message, thinkingOn)) {
                    elements.next();
                    writeRedactedThinkingBlock(body, *redacted);
                }
            } else if (auto* call = std::get_if<ToolCall>(&block)) {
                elements.next();
                body.append(R"({"type":"tool_use","id":)");
                writeJsonString(body, ids.of(*call), kRequestJson);
                body.append(R"(,"name":)");
                writeJsonString(body, call->name, kRequestJson);
                body.append(R"(,"input":)");
                writeArgumentsObject(body, call->arguments);
                body.push_back('}');
            }
        }
        return;
    default:
        for (const ContentBlock& block : message.content) {
            auto* result = std::get_if<ToolResultBlock>(&block);
            if (!result)
                continue;
            elements.next();
            body.append(R"({"type":"tool_result","tool_use_id":)");
            writeJsonString(body, ids.of(*result), kRequestJson);
            if (result->isError)
                body.append(R"(,"is_error":true)");
            // A blank result goes without content, which the service takes.
            std::vector<const ImageBlock*> images;
            if (supportsImages)
                for (const ContentBlock& other : message.content)
                    if (auto* image = std::get_if<ImageBlock>(&other))
                        images.push_back(image);
            if (!isBlankText(result->text) || !images.empty()) {
                body.append(R"(,"content":[)");
                JsonList parts(body);
                if (!isBlankText(result->text)) {
                    parts.next();
                    writeTextElement(body, result->text);
                }
                for (const ImageBlock* image : images) {
                    parts.next();
                    writeImageElement(body, *image);
                }
                body.push_back(']');
            }
            body.push_back('}');
        }
        return;
    }
}

} // namespace

void buildAnthropicMessagesBody(std::string& body, std::string_view modelId,
                                std::span<const RequestMessage> messages,
                                std::string_view toolsJson, bool supportsImages,
                                ThinkingLevel thinkingLevel, uint64_t maxTokens) {
    body.append(R"({"model":)");
    writeJsonString(body, modelId, kRequestJson);
    body.append(R"(,"stream":true,"max_tokens":)");
    body.append(formatInt(maxTokens));
    bool anySystem = false;
    for (const RequestMessage& message : messages) {
        if (message.role != MessageRole::System)
            continue;
        for (const ContentBlock& block : message.content) {
            auto* text = std::get_if<TextBlock>(&block);
            if (!text)
                continue;
            if (!text->text.empty()) {
                body.append(anySystem ? "," : R"(,"system":[)");
                anySystem = true;
                writeTextElement(body, text->text);
            }
            break; // only the first text block of a system message counts
        }
    }
    if (anySystem)
        body.push_back(']');
    const bool thinkingOn = thinkingLevel != ThinkingLevel::Off && capHoldsABudget(maxTokens) &&
                            toolLoopKeepsItsThinking(messages);
    const ReplayedCallIds ids(messages, dialectOf(ApiKind::AnthropicMessages).callIds);
    body.append(R"(,"messages":[)");
    JsonList turns(body);
    for (const RequestMessage& message : messages) {
        if (message.role == MessageRole::System ||
            ((message.role == MessageRole::User || message.role == MessageRole::Assistant) &&
             hasNothingToSend(message.content)))
            continue;
        turns.next();
        body.append(message.role == MessageRole::Assistant ? R"({"role":"assistant","content":[)"
                                                           : R"({"role":"user","content":[)");
        writeContent(body, message, supportsImages, thinkingOn, ids);
        body.append("]}");
    }
    body.push_back(']');
    if (!toolsJson.empty()) {
        body.append(R"(,"tools":)");
        writeConvertedTools(body, toolsJson, ToolListForm::MessagesApi);
    }
    if (thinkingOn) {
        body.append(R"(,"thinking":{"type":"enabled","budget_tokens":)");
        body.append(formatInt(thinkingBudget(thinkingLevel, maxTokens)));
        body.push_back('}');
    }
    body.push_back('}');
}

} // namespace vesk
