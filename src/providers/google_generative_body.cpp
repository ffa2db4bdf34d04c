#include "agent/message.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "providers/request_bodies.h"
#include "providers/request_json.h"

namespace vesk {

namespace {

bool isResultMessage(const RequestMessage& message) {
    return message.role != MessageRole::System && message.role != MessageRole::User &&
           message.role != MessageRole::Assistant;
}

void writeTextPart(std::string& body, std::string_view text) {
    body.append(R"({"text":)");
    writeJsonString(body, text, kRequestJson);
    body.push_back('}');
}

void writeInlineData(std::string& body, const ImageBlock& image) {
    body.append(R"({"inlineData":{"mimeType":)");
    writeJsonString(body, image.mimeType, kRequestJson);
    body.append(R"(,"data":)");
    writeJsonString(body, image.data, kRequestJson);
    body.append("}}");
}

// A prompt or an answer with nothing to send is not written: the service refuses a content
// without parts and an empty text part.
bool leftOut(const RequestMessage& message) {
    return (message.role == MessageRole::User || message.role == MessageRole::Assistant) &&
           hasNothingToSend(message.content);
}

// What the service documents for a function call that comes back without the signature it wants
// (the call was made by another model, or recorded before signatures were kept): it skips the
// check for that call.
constexpr std::string_view kSkipSignatureCheck = "skip_thought_signature_validator";

void writeSignature(std::string& body, std::string_view signature) {
    body.append(R"(,"thoughtSignature":)");
    writeJsonString(body, signature, kRequestJson);
}

// An answer's parts: as the model sent them, signatures included, when the answer is the request
// model's own; otherwise its text and calls alone. Within the current turn the service wants the
// first call of every step signed, so the first call of an answer that cannot give its own
// signature gets the placeholder; an answer of this model that had none stays without.
void writeModelParts(std::string& body, const RequestMessage& message, bool currentTurn,
                     std::vector<const ToolCall*>& calls) {
    JsonList parts(body);
    const bool own = message.fromRequestModel;
    bool firstCall = true;
    for (const ContentBlock& block : message.content) {
        if (auto* text = std::get_if<TextBlock>(&block)) {
            // The service refuses an empty text part, whatever signature it carries.
            if (isBlankText(text->text))
                continue;
            const bool signedText = own && text->signature;
            parts.next();
            body.append(R"({"text":)");
            writeJsonString(body, text->text, kRequestJson);
            if (signedText)
                writeSignature(body, *text->signature);
            body.push_back('}');
        } else if (auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            // Reasoning goes back only as the signed thought part it came in, and never as an
            // empty text part.
            if (!own || !thinking->signature || isBlankText(thinking->thinking))
                continue;
            parts.next();
            body.append(R"({"text":)");
            writeJsonString(body, thinking->thinking, kRequestJson);
            body.append(R"(,"thought":true)");
            writeSignature(body, *thinking->signature);
            body.push_back('}');
        } else if (auto* call = std::get_if<ToolCall>(&block)) {
            calls.push_back(call);
            parts.next();
            body.append(R"({"functionCall":{"name":)");
            writeJsonString(body, call->name, kRequestJson);
            body.append(R"(,"args":)");
            writeArgumentsObject(body, call->arguments);
            body.push_back('}');
            if (own && call->thoughtSignature)
                writeSignature(body, *call->thoughtSignature);
            else if (!own && currentTurn && firstCall)
                writeSignature(body, kSkipSignatureCheck);
            body.push_back('}');
            firstCall = false;
        }
    }
}

void writeFunctionResponse(std::string& body, std::string_view name,
                           const ToolResultBlock& result) {
    body.append(R"({"functionResponse":{"name":)");
    writeJsonString(body, name, kRequestJson);
    body.append(R"(,"response":{"result":)");
    const std::string& text = result.text;
    if (!text.empty() && (text[0] == '"' || text[0] == '{' || text[0] == '['))
        writeJsonValueOrString(body, text);
    else
        writeJsonString(body, text, kRequestJson);
    body.append("}}}");
}

// The results that answer one model turn, as the parts of one content: the service refuses a turn
// whose response count differs from its call count. One response per call, in call order, named
// after it; a result finds its call by id, and results sharing an id (calls recorded without one)
// answer such calls in turn. A result that answers none of the turn's calls follows, named after
// the call its id names anywhere in the conversation, else after its id.
void writeFunctionResponses(std::string& body, std::span<const RequestMessage> group,
                            const std::vector<const ToolCall*>& turnCalls,
                            const ToolCallNames& toolCallNames, bool supportsImages) {
    std::vector<const ToolResultBlock*> results;
    for (const RequestMessage& message : group)
        for (const ContentBlock& block : message.content)
            if (auto* result = std::get_if<ToolResultBlock>(&block))
                results.push_back(result);
    std::vector<bool> written(results.size(), false);
    JsonList parts(body);
    auto write = [&](size_t i, std::string_view name) {
        parts.next();
        written[i] = true;
        writeFunctionResponse(body, name, *results[i]);
    };
    for (const ToolCall* call : turnCalls)
        for (size_t i = 0; i < results.size(); ++i)
            if (!written[i] && results[i]->toolCallId == call->id) {
                write(i, call->name);
                break;
            }
    for (size_t i = 0; i < results.size(); ++i) {
        if (written[i])
            continue;
        std::string_view name = results[i]->toolCallId;
        for (const auto& [id, callName] : toolCallNames)
            if (id == results[i]->toolCallId) {
                name = callName;
                break;
            }
        write(i, name);
    }
    // The pictures of the results follow the responses in the same content; a response carries
    // text alone.
    if (!supportsImages)
        return;
    for (const ImageBlock* image : imagesOf(group)) {
        parts.next();
        writeInlineData(body, *image);
    }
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
                               std::string_view toolsJson, bool supportsImages,
                               ThinkingLevel thinkingLevel, uint64_t maxTokens,
                               const ToolCallNames& toolCallNames) {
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

    // The current turn: everything after the user's last own message.
    size_t turnStart = 0;
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].role == MessageRole::User && !leftOut(messages[i]))
            turnStart = i + 1;

    std::vector<const ToolCall*> turnCalls; // the calls of the last model turn
    JsonList contents(body);
    for (size_t index = 0; index < messages.size(); ++index) {
        const RequestMessage& message = messages[index];
        if (message.role == MessageRole::System || leftOut(message))
            continue;
        contents.next();
        body.append(message.role == MessageRole::Assistant ? R"({"role":"model","parts":[)"
                                                           : R"({"role":"user","parts":[)");
        switch (message.role) {
        case MessageRole::User: {
            JsonList parts(body);
            for (const ContentBlock& block : message.content) {
                if (auto* text = std::get_if<TextBlock>(&block)) {
                    if (isBlankText(text->text))
                        continue;
                    parts.next();
                    writeTextPart(body, text->text);
                } else if (auto* image = std::get_if<ImageBlock>(&block)) {
                    parts.next();
                    writeInlineData(body, *image);
                }
            }
            break;
        }
        case MessageRole::Assistant:
            turnCalls.clear();
            writeModelParts(body, message, index >= turnStart, turnCalls);
            break;
        default: {
            // The results of one turn, stored one message each, become one content.
            size_t end = index + 1;
            while (end < messages.size() && isResultMessage(messages[end]))
                ++end;
            writeFunctionResponses(body, messages.subspan(index, end - index), turnCalls,
                                   toolCallNames, supportsImages);
            index = end - 1;
            break;
        }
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
