#include "base/json/json_scan.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "providers/dialect.h"
#include "providers/request_bodies.h"
#include "providers/request_json.h"

namespace vesk {

namespace {

// Hosts whose chat-completions endpoints take "max_tokens" rather than "max_completion_tokens".
bool takesMaxTokensKey(std::string_view baseUrl) {
    for (std::string_view host :
         {"api.z.ai", "open.bigmodel.cn", "api.deepseek.com", "api.moonshot"})
        if (baseUrl.find(host) != std::string_view::npos)
            return true;
    return false;
}

// The text of a system or user message: the first two text blocks joined by a space.
void writeMessageText(std::string& body, const RequestMessage& message) {
    const TextBlock* only = nullptr;
    size_t count = 0;
    for (const ContentBlock& block : message.content)
        if (blockKind(block) == ContentBlockKind::Text && count++ == 0)
            only = &std::get<TextBlock>(block);
    // One text (a summary request's runs to megabytes) is escaped where it is, not copied first.
    if (count == 1) {
        writeJsonString(body, only->text, kRequestJson);
        return;
    }
    std::string text;
    int taken = 0;
    for (const ContentBlock& block : message.content) {
        if (blockKind(block) != ContentBlockKind::Text)
            continue;
        if (taken == 1)
            text.push_back(' ');
        text += std::get<TextBlock>(block).text;
        if (++taken == 2)
            break;
    }
    writeJsonString(body, text, kRequestJson);
}

void writeImageUrlElement(std::string& body, const ImageBlock& image) {
    body.append(R"({"type":"image_url","image_url":{"url":)");
    writeJsonString(body, "data:" + image.mimeType + ";base64," + image.data, kRequestJson);
    body.append("}}");
}

// Services that refuse the next request of a tool loop unless each assistant message brings its
// reasoning back as "reasoning_content": DeepSeek's thinking form (Xiaomi's too), Z.ai's, chat
// templates that keep thinking, and Moonshot's hosts whatever the model's format. The rest are
// never sent the member: Groq, Cerebras and Mistral refuse one they do not know.
bool wantsReasoningContent(ThinkingFormat format, std::string_view baseUrl) {
    switch (format) {
    case ThinkingFormat::DeepSeek:
    case ThinkingFormat::Zai:
    case ThinkingFormat::QwenChatTemplate:
        return true;
    case ThinkingFormat::None:
    case ThinkingFormat::Qwen:
        break;
    }
    return baseUrl.find("api.moonshot") != std::string_view::npos ||
           baseUrl.find("api.kimi.com") != std::string_view::npos;
}

// An answer's reasoning as the services above take it back: its own, for the model that wrote it;
// another model's reasoning means nothing to it, and an empty text stands in.
void writeReasoningContent(std::string& body, const RequestMessage& message) {
    std::string reasoning;
    if (message.fromRequestModel)
        for (const ContentBlock& block : message.content)
            if (const auto* thinking = std::get_if<ThinkingBlock>(&block))
                reasoning += thinking->thinking;
    body.append(R"(,"reasoning_content":)");
    writeJsonString(body, reasoning, kRequestJson);
}

bool hasImage(const RequestMessage& message) {
    for (const ContentBlock& block : message.content)
        if (blockKind(block) == ContentBlockKind::Image)
            return true;
    return false;
}

void writeMessage(std::string& body, const RequestMessage& message, bool supportsImages,
                  bool reasoningContent, const ReplayedCallIds& ids) {
    switch (message.role) {
    case MessageRole::System:
    case MessageRole::User:
        body.append(message.role == MessageRole::System ? R"({"role":"system","content":)"
                                                        : R"({"role":"user","content":)");
        if (message.role == MessageRole::User && supportsImages && hasImage(message)) {
            // A picture the user attached travels beside the text instead of being dropped.
            body.append(R"([{"type":"text","text":)");
            writeMessageText(body, message);
            body.push_back('}');
            for (const ContentBlock& block : message.content)
                if (blockKind(block) == ContentBlockKind::Image) {
                    body.push_back(',');
                    writeImageUrlElement(body, std::get<ImageBlock>(block));
                }
            body.push_back(']');
        } else {
            writeMessageText(body, message);
        }
        body.push_back('}');
        return;
    case MessageRole::Assistant: {
        body.append(R"({"role":"assistant","content":)");
        const TextBlock* text = nullptr;
        bool hasCalls = false;
        for (const ContentBlock& block : message.content) {
            if (!text && blockKind(block) == ContentBlockKind::Text && !hasNothingToShow(block))
                text = &std::get<TextBlock>(block);
            hasCalls = hasCalls || blockKind(block) == ContentBlockKind::ToolCall;
        }
        if (text)
            writeJsonString(body, text->text, kRequestJson);
        else
            body.append("null");
        if (reasoningContent)
            writeReasoningContent(body, message);
        // OpenRouter's reasoning objects go back as they came, and only to the model that made
        // them: their signatures and encrypted data mean nothing to another.
        if (message.fromRequestModel && isJsonArrayText(message.reasoningDetails) &&
            isValidJson(message.reasoningDetails, kMaxJsonNesting)) {
            body.append(R"(,"reasoning_details":)");
            body.append(message.reasoningDetails);
        }
        if (hasCalls) {
            body.append(R"(,"tool_calls":[)");
            JsonList calls(body);
            for (const ContentBlock& block : message.content) {
                if (blockKind(block) != ContentBlockKind::ToolCall)
                    continue;
                const ToolCall& call = std::get<ToolCall>(block);
                calls.next();
                body.append(R"({"id":)");
                writeJsonString(body, ids.of(call), kRequestJson);
                body.append(R"(,"type":"function","function":{"name":)");
                writeJsonString(body, call.name, kRequestJson);
                body.append(R"(,"arguments":)");
                writeJsonString(body, call.arguments, kRequestJson);
                body.append("}}");
            }
            body.push_back(']');
        }
        body.push_back('}');
        return;
    }
    case MessageRole::ToolResult:
    case MessageRole::BashExecution: {
        body.append(R"({"role":"tool")");
        for (const ContentBlock& block : message.content) {
            if (blockKind(block) != ContentBlockKind::ToolResult)
                continue;
            const ToolResultBlock& result = std::get<ToolResultBlock>(block);
            body.append(R"(,"tool_call_id":)");
            writeJsonString(body, ids.of(result), kRequestJson);
            body.append(R"(,"content":)");
            writeJsonString(body, result.text, kRequestJson);
        }
        body.push_back('}');
        return;
    }
    }
}

bool isToolResultMessage(const RequestMessage& message) {
    return message.role == MessageRole::ToolResult || message.role == MessageRole::BashExecution;
}

// The pictures of a batch of tool results, in one user message after the batch's last tool
// message: the service wants every tool message of an assistant message right after it.
void writeBatchImages(std::string& body, std::span<const RequestMessage> batch) {
    bool any = false;
    for (const RequestMessage& message : batch)
        for (const ContentBlock& block : message.content) {
            if (blockKind(block) != ContentBlockKind::Image)
                continue;
            if (!any)
                body.append(
                    R"(,{"role":"user","content":[{"type":"text","text":"Attached image(s) from tool result:"})");
            any = true;
            body.push_back(',');
            writeImageUrlElement(body, std::get<ImageBlock>(block));
        }
    if (any)
        body.append("]}");
}

// `,"reasoning_effort":"<word>"`, left out when it does not fit its 64 bytes.
void writeReasoningEffort(std::string& body, const ThinkingLevelMap* map, ThinkingLevel level) {
    std::string member = R"(,"reasoning_effort":)";
    writeJsonString(member, reasoningEffortWord(map, level), kRequestJson);
    if (member.size() <= 64)
        body.append(member);
}

void writeThinkingMembers(std::string& body, ThinkingLevel level, const ThinkingCompat& compat) {
    bool off = level == ThinkingLevel::Off;
    switch (compat.thinkingFormat) {
    case ThinkingFormat::None:
        if (!off && compat.supportsReasoningEffort)
            writeReasoningEffort(body, compat.thinkingLevelMap, level);
        return;
    case ThinkingFormat::Zai:
        if (!compat.reasoning)
            return;
        if (off) {
            body.append(R"(,"thinking":{"type":"disabled"})");
            return;
        }
        body.append(R"(,"thinking":{"type":"enabled","clear_thinking":false})");
        if (compat.supportsReasoningEffort)
            writeReasoningEffort(body, compat.thinkingLevelMap, level);
        return;
    case ThinkingFormat::DeepSeek:
        // On by default at the service: off has to be said.
        if (off) {
            body.append(R"(,"thinking":{"type":"disabled"})");
            return;
        }
        body.append(R"(,"thinking":{"type":"enabled"})");
        if (compat.supportsReasoningEffort)
            writeReasoningEffort(body, compat.thinkingLevelMap, level);
        return;
    case ThinkingFormat::Qwen:
        if (!compat.reasoning)
            return;
        if (off) {
            body.append(R"(,"enable_thinking":false)");
            return;
        }
        body.append(R"(,"enable_thinking":true)");
        if (compat.supportsReasoningEffort)
            writeReasoningEffort(body, compat.thinkingLevelMap, level);
        return;
    case ThinkingFormat::QwenChatTemplate:
        if (!compat.reasoning)
            return;
        body.append(
            off ? R"(,"chat_template_kwargs":{"enable_thinking":false,"preserve_thinking":true})"
                : R"(,"chat_template_kwargs":{"enable_thinking":true,"preserve_thinking":true})");
        return;
    }
}

} // namespace

bool isZaiHost(std::string_view baseUrl) {
    return baseUrl.find("api.z.ai") != std::string_view::npos ||
           baseUrl.find("open.bigmodel.cn") != std::string_view::npos;
}

std::string_view reasoningEffortWord(const ThinkingLevelMap* map, ThinkingLevel level) {
    if (map) {
        const auto& word = (*map)[static_cast<size_t>(level)];
        if (word)
            return *word;
    }
    return thinkingLevelWord(level);
}

void buildOpenAICompletionsBody(std::string& body, std::string_view baseUrl,
                                std::string_view modelId, std::span<const RequestMessage> messages,
                                std::string_view toolsJson, bool supportsImages,
                                ThinkingLevel thinkingLevel, const ThinkingCompat& compat,
                                uint64_t maxTokens) {
    body.append(R"({"model":)");
    writeJsonString(body, modelId, kRequestJson);
    if (maxTokens != 0) {
        std::string member =
            takesMaxTokensKey(baseUrl) ? R"(,"max_tokens":)" : R"(,"max_completion_tokens":)";
        member += formatInt(maxTokens);
        if (member.size() <= 40)
            body.append(member);
    }
    body.append(R"(,"stream":true,"stream_options":{"include_usage":true},"messages":[)");
    const bool reasoningContent = wantsReasoningContent(compat.thinkingFormat, baseUrl);
    const ReplayedCallIds ids(messages, dialectOf(ApiKind::OpenAICompletions).callIds);
    size_t batchStart = 0; // the first tool result of the batch being written
    for (size_t i = 0; i < messages.size(); ++i) {
        if (i > 0)
            body.push_back(',');
        writeMessage(body, messages[i], supportsImages, reasoningContent, ids);
        if (!isToolResultMessage(messages[i])) {
            batchStart = i + 1;
            continue;
        }
        const bool batchEnds = i + 1 == messages.size() || !isToolResultMessage(messages[i + 1]);
        if (batchEnds && supportsImages)
            writeBatchImages(body, messages.subspan(batchStart, i + 1 - batchStart));
    }
    body.push_back(']');
    if (!toolsJson.empty()) {
        body.append(R"(,"tools":)");
        writeToolListArray(body, toolsJson);
    }
    writeThinkingMembers(body, thinkingLevel, compat);
    body.push_back('}');
}

} // namespace vesk
