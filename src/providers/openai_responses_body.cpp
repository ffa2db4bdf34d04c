/*
 * Builds the JSON request body for the responses API by appending to the caller's string in a
 * fixed order: model and stream flag, optional instructions, the "input" item list, then tools,
 * reasoning effort and an output limit. Inside "input", each content block becomes one item chosen
 * by its message's role. After each run of tool-result messages, their images can be added as one
 * extra user message. A single ReplayedCallIds built over all messages gives both a call and its
 * output their call_id.
 */
#include <algorithm>

#include "agent/message.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "providers/dialect.h"
#include "providers/request_bodies.h"
#include "providers/request_json.h"

namespace vesk {

namespace {

// Low and Medium map to their own words; every other level goes out as "high". Off never reaches
// here, since the caller tests for it first.
std::string_view effortWord(ThinkingLevel level) {
    switch (level) {
    case ThinkingLevel::Low:
        return "low";
    case ThinkingLevel::Medium:
        return "medium";
    default:
        return "high";
    }
}

// Tool results and bash executions both count as results, so a run mixing the two forms one batch
// for the image message below.
bool isResultMessage(const RequestMessage& message) {
    return message.role == MessageRole::ToolResult || message.role == MessageRole::BashExecution;
}

// The picture is sent inline as a data URL made from the mime type and base64 data, as
// "data:image/png;base64,...".
void writeInputImage(std::string& body, const ImageBlock& image) {
    body.append(R"({"type":"input_image","image_url":)");
    writeJsonString(body, "data:" + image.mimeType + ";base64," + image.data, kRequestJson);
    body.push_back('}');
}

} // namespace

// The body is appended to, not cleared. A maxTokens of 0 leaves out the limit, and
// ThinkingLevel::Off leaves out "reasoning".
void buildOpenAIResponsesBody(std::string& body, std::string_view modelId,
                              std::span<const RequestMessage> messages, std::string_view toolsJson,
                              bool supportsImages, ThinkingLevel thinkingLevel,
                              uint64_t maxTokens) {
    body.append(R"({"model":)");
    writeJsonString(body, modelId, kRequestJson);
    body.append(R"(,"stream":true)");
    // Only the first system message whose first text block is non-empty gives the instructions. A
    // system message whose first text block is empty is skipped even if later blocks have text.
    for (const RequestMessage& message : messages) {
        if (message.role != MessageRole::System)
            continue;
        auto first =
            std::find_if(message.content.begin(), message.content.end(), [](const ContentBlock& b) {
                return std::holds_alternative<TextBlock>(b);
            });
        if (first == message.content.end() || std::get<TextBlock>(*first).text.empty())
            continue;
        body.append(R"(,"instructions":)");
        writeJsonString(body, std::get<TextBlock>(*first).text, kRequestJson);
        break;
    }
    // Built once over every message, so a function_call and its function_call_output below get the
    // same call_id.
    const ReplayedCallIds ids(messages, dialectOf(ApiKind::OpenAIResponses).callIds);
    body.append(R"(,"input":[)");
    JsonList items(body);
    for (size_t index = 0; index < messages.size(); ++index) {
        const RequestMessage& message = messages[index];
        for (const ContentBlock& block : message.content) {
            switch (message.role) {
            case MessageRole::System:
                break;
            case MessageRole::User:
                if (auto* text = std::get_if<TextBlock>(&block)) {
                    // Blank text produces no item, so no empty message is sent.
                    if (isBlankText(text->text))
                        break;
                    items.next();
                    body.append(
                        R"({"type":"message","role":"user","content":[{"type":"input_text","text":)");
                    writeJsonString(body, text->text, kRequestJson);
                    body.append("}]}");
                } else if (auto* image = std::get_if<ImageBlock>(&block)) {
                    items.next();
                    body.append(R"({"type":"message","role":"user","content":[)");
                    writeInputImage(body, *image);
                    body.append("]}");
                }
                break;
            case MessageRole::Assistant:
                if (auto* text = std::get_if<TextBlock>(&block)) {
                    if (isBlankText(text->text))
                        break;
                    items.next();
                    body.append(
                        R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":)");
                    writeJsonString(body, text->text, kRequestJson);
                    body.append("}]}");
                } else if (auto* call = std::get_if<ToolCall>(&block)) {
                    items.next();
                    body.append(R"({"type":"function_call","call_id":)");
                    writeJsonString(body, ids.of(*call), kRequestJson);
                    body.append(R"(,"name":)");
                    writeJsonString(body, call->name, kRequestJson);
                    body.append(R"(,"arguments":)");
                    // Empty arguments are sent as "{}" so the field always holds a JSON object
                    // text.
                    writeJsonString(body, call->arguments.empty() ? "{}" : call->arguments,
                                    kRequestJson);
                    body.push_back('}');
                }
                break;
            // Result roles, and any role not named above, land here; only ToolResultBlocks are
            // written, and their other blocks, images included, are not sent as part of the output
            // item.
            default:
                if (auto* result = std::get_if<ToolResultBlock>(&block)) {
                    items.next();
                    body.append(R"({"type":"function_call_output","call_id":)");
                    writeJsonString(body, ids.of(*result), kRequestJson);
                    body.append(R"(,"output":)");
                    writeJsonString(body, result->text, kRequestJson);
                    body.push_back('}');
                }
                break;
            }
        }
        // The pictures of the results of one answer's calls follow their outputs, in one user
        // message, since an output carries text alone.
        const bool batchEnds =
            isResultMessage(message) &&
            (index + 1 == messages.size() || !isResultMessage(messages[index + 1]));
        // With roles Assistant, ToolResult, BashExecution, User, the batch ends at index 2.
        // batchStart walks back to 1, and images come from subspan(1, 2), the two result messages.
        if (!batchEnds || !supportsImages)
            continue;
        size_t batchStart = index;
        while (batchStart > 0 && isResultMessage(messages[batchStart - 1]))
            --batchStart;
        // imagesOf yields pointers into messages, which stay alive through this loop.
        const auto images = imagesOf(messages.subspan(batchStart, index + 1 - batchStart));
        if (images.empty())
            continue;
        items.next();
        body.append(R"({"type":"message","role":"user","content":[{"type":"input_text","text":)");
        writeJsonString(body, kToolResultImagesText, kRequestJson);
        body.push_back('}');
        // Each picture follows the leading input_text part, so a comma always precedes it.
        for (const ImageBlock* image : images) {
            body.push_back(',');
            writeInputImage(body, *image);
        }
        body.append("]}");
    }
    body.push_back(']');
    if (!toolsJson.empty()) {
        body.append(R"(,"tools":)");
        writeConvertedTools(body, toolsJson, ToolListForm::ResponsesApi);
    }
    if (thinkingLevel != ThinkingLevel::Off) {
        body.append(R"(,"reasoning":{"effort":")");
        body.append(effortWord(thinkingLevel));
        body.append("\"}");
    }
    if (maxTokens != 0) {
        body.append(R"(,"max_output_tokens":)");
        body.append(formatInt(maxTokens));
    }
    body.push_back('}');
}

} // namespace vesk
