#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "providers/request_bodies.h"
#include "providers/request_json.h"

namespace vesk {

namespace {

constexpr std::string_view kSpacePart = R"({"text":" "})";

void writeTextPart(std::string& body, std::string_view text) {
    body.append(R"({"text":)");
    writeJsonString(body, text, kRequestJson);
    body.push_back('}');
}

} // namespace

ToolCallNames collectToolCallNames(std::span<const RequestMessage> messages) {
    ToolCallNames names;
    for (const RequestMessage& message : messages)
        for (const ContentBlock& block : message.content)
            if (auto* call = std::get_if<ToolCall>(&block))
                names.emplace_back(call->id, call->name);
    return names;
}

void buildGoogleGenerativeBody(std::string& body, std::span<const RequestMessage> messages,
                               std::string_view toolsJson, ThinkingLevel thinkingLevel,
                               uint64_t maxTokens, const ToolCallNames& toolCallNames) {
    body.push_back('{');
    bool anySystem = false;
    for (const RequestMessage& message : messages) {
        if (message.role != MessageRole::System)
            continue;
        for (const ContentBlock& block : message.content) {
            auto* text = std::get_if<TextBlock>(&block);
            if (!text || text->text.empty())
                continue;
            body.append(anySystem ? "," : R"("systemInstruction":{"parts":[)");
            anySystem = true;
            writeTextPart(body, text->text);
        }
    }
    if (anySystem)
        body.append("]},");
    body.append(R"("contents":[)");

    // This dialect's tool calls carry no id, so a result whose id names no call is paired with the
    // call in the same position of the assistant message before it.
    std::vector<std::string_view> lastCallNames;
    size_t resultPosition = 0;
    bool firstContent = true;
    for (const RequestMessage& message : messages) {
        if (message.role == MessageRole::System)
            continue;
        if (!firstContent)
            body.push_back(',');
        firstContent = false;
        body.append(message.role == MessageRole::Assistant ? R"({"role":"model","parts":[)"
                                                           : R"({"role":"user","parts":[)");
        size_t start = body.size();
        auto separate = [&] {
            if (body.size() != start)
                body.push_back(',');
        };
        switch (message.role) {
        case MessageRole::User:
            for (const ContentBlock& block : message.content) {
                if (auto* text = std::get_if<TextBlock>(&block)) {
                    separate();
                    writeTextPart(body, text->text);
                } else if (auto* image = std::get_if<ImageBlock>(&block)) {
                    separate();
                    body.append(R"({"inlineData":{"mimeType":)");
                    writeJsonString(body, image->mimeType, kRequestJson);
                    body.append(R"(,"data":)");
                    writeJsonString(body, image->data, kRequestJson);
                    body.append("}}");
                }
            }
            if (body.size() == start)
                body.append(kSpacePart);
            break;
        case MessageRole::Assistant:
            lastCallNames.clear();
            resultPosition = 0;
            for (const ContentBlock& block : message.content) {
                if (auto* text = std::get_if<TextBlock>(&block)) {
                    if (text->text.empty())
                        continue;
                    separate();
                    writeTextPart(body, text->text);
                } else if (auto* call = std::get_if<ToolCall>(&block)) {
                    lastCallNames.push_back(call->name);
                    separate();
                    body.append(R"({"functionCall":{"name":)");
                    writeJsonString(body, call->name, kRequestJson);
                    body.append(R"(,"args":)");
                    writeArgumentsObject(body, call->arguments);
                    body.append("}}");
                }
            }
            if (body.size() == start)
                body.append(kSpacePart);
            break;
        default:
            for (const ContentBlock& block : message.content) {
                auto* result = std::get_if<ToolResultBlock>(&block);
                if (!result)
                    continue;
                std::string_view name = result->toolCallId;
                auto lookUp = [&] {
                    for (const auto& [id, callName] : toolCallNames)
                        if (id == result->toolCallId) {
                            name = callName;
                            return true;
                        }
                    return false;
                };
                bool found = !result->toolCallId.empty() && lookUp();
                if (!found && resultPosition < lastCallNames.size())
                    name = lastCallNames[resultPosition];
                else if (!found)
                    lookUp();
                ++resultPosition;
                separate();
                body.append(R"({"functionResponse":{"name":)");
                writeJsonString(body, name, kRequestJson);
                body.append(R"(,"response":{"result":)");
                const std::string& text = result->text;
                if (!text.empty() && (text[0] == '"' || text[0] == '{' || text[0] == '['))
                    writeJsonValueOrString(body, text);
                else
                    writeJsonString(body, text, kRequestJson);
                body.append("}}}");
            }
            break;
        }
        body.append("]}");
    }
    body.push_back(']');
    if (!toolsJson.empty()) {
        body.append(R"(,"tools":[{"functionDeclarations":)");
        writeConvertedTools(body, toolsJson, ToolListForm::GenerativeLanguage);
        body.append("}]");
    }
    body.append(R"(,"generationConfig":{"maxOutputTokens":)");
    body.append(formatInt(maxTokens));
    if (thinkingLevel != ThinkingLevel::Off)
        body.append(R"(,"thinkingConfig":{"includeThoughts":true})");
    body.append("}}");
}

} // namespace vesk
