#include "agent/message.h"
#include "base/json/json_scan.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "providers/dialect.h"
#include "providers/request_bodies.h"
#include "providers/request_json.h"

namespace vesk {

namespace {

// The host of a URL, in the case it was written in: after the scheme and any user part, before
// the port and the path.
std::string_view urlHost(std::string_view url) {
    if (const size_t scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const size_t user = url.rfind('@'); user != std::string_view::npos)
        url.remove_prefix(user + 1);
    return url.substr(0, url.find(':'));
}

bool hostIsOrEndsIn(std::string_view baseUrl, std::string_view domain) {
    const std::string_view host = urlHost(baseUrl);
    if (host.size() < domain.size() ||
        !equalsIgnoringAsciiCase(host.substr(host.size() - domain.size()), domain))
        return false;
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

bool isMoonshotHost(std::string_view baseUrl) {
    return baseUrl.find("api.moonshot") != std::string_view::npos ||
           baseUrl.find("api.kimi.com") != std::string_view::npos;
}

// Hosts whose chat-completions endpoints take "max_tokens" rather than "max_completion_tokens".
bool takesMaxTokensKey(std::string_view baseUrl) {
    for (std::string_view host :
         {"api.z.ai", "open.bigmodel.cn", "api.deepseek.com", "api.moonshot"})
        if (baseUrl.find(host) != std::string_view::npos)
            return true;
    return false;
}

// The text of a system or user message: its text blocks that are not blank, joined by a space.
// All of them: a request joins two prompts into one message where an empty answer between them
// is left out.
void writeMessageText(std::string& body, const RequestMessage& message) {
    const TextBlock* only = nullptr;
    size_t count = 0;
    for (const ContentBlock& block : message.content)
        if (const auto* text = std::get_if<TextBlock>(&block); text && !isBlankText(text->text))
            if (count++ == 0)
                only = text;
    // One text (a summary request's runs to megabytes) is escaped where it is, not copied first.
    if (count <= 1) {
        writeJsonString(body, only ? std::string_view(only->text) : std::string_view(),
                        kRequestJson);
        return;
    }
    std::string joined;
    for (const ContentBlock& block : message.content)
        if (const auto* text = std::get_if<TextBlock>(&block); text && !isBlankText(text->text)) {
            if (!joined.empty())
                joined.push_back(' ');
            joined += text->text;
        }
    writeJsonString(body, joined, kRequestJson);
}

bool hasText(const RequestMessage& message) {
    for (const ContentBlock& block : message.content)
        if (const auto* text = std::get_if<TextBlock>(&block); text && !isBlankText(text->text))
            return true;
    return false;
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
    return isMoonshotHost(baseUrl);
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
            body.push_back('[');
            JsonList parts(body);
            if (hasText(message)) {
                parts.next();
                body.append(R"({"type":"text","text":)");
                writeMessageText(body, message);
                body.push_back('}');
            }
            for (const ContentBlock& block : message.content)
                if (blockKind(block) == ContentBlockKind::Image) {
                    parts.next();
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
            if (const auto* t = std::get_if<TextBlock>(&block); !text && t && !isBlankText(t->text))
                text = t;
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
void writeBatchImages(std::string& body, const std::vector<const ImageBlock*>& images) {
    body.append(R"({"role":"user","content":[{"type":"text","text":)");
    writeJsonString(body, kToolResultImagesText, kRequestJson);
    body.push_back('}');
    for (const ImageBlock* image : images) {
        body.push_back(',');
        writeImageUrlElement(body, *image);
    }
    body.append("]}");
}

// Mistral refuses a user message right after a tool message ("Unexpected role 'user' after role
// 'tool'"), and an assistant message with neither content nor calls: a short word of the model's
// ends the tool turn there.
constexpr std::string_view kMistralToolTurnEnd =
    R"({"role":"assistant","content":"Tool results received."})";

// `,"reasoning_effort":"<word>"`, left out when it does not fit its 64 bytes.
void writeReasoningEffort(std::string& body, std::string_view word) {
    std::string member = R"(,"reasoning_effort":)";
    writeJsonString(member, word, kRequestJson);
    if (member.size() <= 64)
        body.append(member);
}

// A model that reasons, of a row that lets the member go, gets "reasoning_effort": the word for
// its level, and with thinking off the row's word for off when it names one (a model that reasons
// unless told not to would otherwise keep on).
void writeEffortForLevel(std::string& body, ThinkingLevel level, const ThinkingCompat& compat,
                         std::string_view baseUrl) {
    if (!compat.reasoning || !compat.supportsReasoningEffort)
        return;
    if (level != ThinkingLevel::Off) {
        writeReasoningEffort(body, reasoningEffortWord(compat.thinkingLevelMap, level, baseUrl));
        return;
    }
    if (compat.thinkingLevelMap)
        if (const auto& word = (*compat.thinkingLevelMap)[static_cast<size_t>(ThinkingLevel::Off)])
            writeReasoningEffort(body, *word);
}

void writeThinkingMembers(std::string& body, ThinkingLevel level, const ThinkingCompat& compat,
                          std::string_view baseUrl) {
    bool off = level == ThinkingLevel::Off;
    switch (compat.thinkingFormat) {
    case ThinkingFormat::None:
        writeEffortForLevel(body, level, compat, baseUrl);
        return;
    case ThinkingFormat::Zai:
        if (!compat.reasoning)
            return;
        if (off) {
            body.append(R"(,"thinking":{"type":"disabled"})");
            return;
        }
        body.append(R"(,"thinking":{"type":"enabled","clear_thinking":false})");
        writeEffortForLevel(body, level, compat, baseUrl);
        return;
    case ThinkingFormat::DeepSeek:
        if (!compat.reasoning)
            return;
        // On by default at the service: off has to be said.
        if (off) {
            body.append(R"(,"thinking":{"type":"disabled"})");
            return;
        }
        body.append(R"(,"thinking":{"type":"enabled"})");
        // Moonshot's hosts refuse a body that also names an effort.
        if (!isMoonshotHost(baseUrl))
            writeEffortForLevel(body, level, compat, baseUrl);
        return;
    case ThinkingFormat::Qwen:
        if (!compat.reasoning)
            return;
        if (off) {
            body.append(R"(,"enable_thinking":false)");
            return;
        }
        body.append(R"(,"enable_thinking":true)");
        writeEffortForLevel(body, level, compat, baseUrl);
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

bool isMistralHost(std::string_view baseUrl) {
    return hostIsOrEndsIn(baseUrl, "mistral.ai");
}

bool isMistralRequest(std::string_view baseUrl, std::string_view modelId) {
    return isMistralHost(baseUrl) || modelId.starts_with("mistralai/");
}

std::string_view reasoningEffortWord(const ThinkingLevelMap* map, ThinkingLevel level,
                                     std::string_view baseUrl) {
    if (map) {
        const auto& word = (*map)[static_cast<size_t>(level)];
        if (word)
            return *word;
    }
    // The levels above high are OpenAI's own words; other hosts take low, medium and high only.
    if ((level == ThinkingLevel::XHigh || level == ThinkingLevel::Max) &&
        !hostIsOrEndsIn(baseUrl, "api.openai.com"))
        return thinkingLevelWord(ThinkingLevel::High);
    return thinkingLevelWord(level);
}

void buildOpenAICompletionsBody(std::string& body, std::string_view baseUrl,
                                std::string_view modelId, std::span<const RequestMessage> messages,
                                std::string_view toolsJson, bool supportsImages,
                                ThinkingLevel thinkingLevel, const ThinkingCompat& compat,
                                uint64_t maxTokens) {
    // Mistral's own endpoint refuses every member it does not document; its rules on ids and on
    // the order of messages hold wherever its models are served.
    const bool mistralHost = isMistralHost(baseUrl);
    const bool mistral = isMistralRequest(baseUrl, modelId);
    body.append(R"({"model":)");
    writeJsonString(body, modelId, kRequestJson);
    if (maxTokens != 0) {
        std::string member = mistralHost || takesMaxTokensKey(baseUrl)
                                 ? R"(,"max_tokens":)"
                                 : R"(,"max_completion_tokens":)";
        member += formatInt(maxTokens);
        if (member.size() <= 40)
            body.append(member);
    }
    body.append(R"(,"stream":true)");
    // Mistral reports the usage in its last chunk unasked.
    if (!mistralHost)
        body.append(R"(,"stream_options":{"include_usage":true})");
    body.append(R"(,"messages":[)");
    const bool reasoningContent =
        !mistralHost && wantsReasoningContent(compat.thinkingFormat, baseUrl);
    const ReplayedCallIds ids(messages, mistral ? CallIdRule::NineAlphanumerics
                                                : dialectOf(ApiKind::OpenAICompletions).callIds);
    // Whether a message of the request is written: a prompt or an answer with nothing to send is
    // not (the request assembly leaves those out already).
    auto written = [&](size_t i) {
        const RequestMessage& message = messages[i];
        return (message.role != MessageRole::User && message.role != MessageRole::Assistant) ||
               !hasNothingToSend(message.content);
    };
    JsonList list(body);
    size_t batchStart = 0; // the first tool result of the batch being written
    for (size_t i = 0; i < messages.size(); ++i) {
        if (!written(i))
            continue;
        list.next();
        writeMessage(body, messages[i], supportsImages, reasoningContent, ids);
        if (!isToolResultMessage(messages[i])) {
            batchStart = i + 1;
            continue;
        }
        size_t next = i + 1;
        while (next < messages.size() && !written(next))
            ++next;
        if (next < messages.size() && isToolResultMessage(messages[next]))
            continue;
        std::vector<const ImageBlock*> images;
        if (supportsImages)
            images = imagesOf(messages.subspan(batchStart, i + 1 - batchStart));
        const bool userFollows = !images.empty() || (next < messages.size() &&
                                                     messages[next].role != MessageRole::Assistant);
        if (mistral && userFollows) {
            list.next();
            body.append(kMistralToolTurnEnd);
        }
        if (!images.empty()) {
            list.next();
            writeBatchImages(body, images);
        }
    }
    body.push_back(']');
    // An empty list is left out: OpenAI's validator, DeepSeek and Mistral refuse "tools":[].
    if (holdsTools(toolsJson)) {
        body.append(R"(,"tools":)");
        body.append(toolsJson);
    }
    if (!mistralHost)
        writeThinkingMembers(body, thinkingLevel, compat, baseUrl);
    body.push_back('}');
}

} // namespace vesk
