#include "providers/one_shot_completion.h"

#include "base/json/json_writer.h"
#include "base/utf8.h"
#include "platform/memory.h"
#include "providers/dialect.h"

namespace vesk {

void CompletionCollector::onStreamEvent(const StreamEvent& event) {
    switch (event.kind) {
    case StreamEventKind::Text:
        text += event.text;
        break;
    case StreamEventKind::Thinking:
        thinking += event.text;
        break;
    case StreamEventKind::ToolCall: {
        const StreamToolCallPiece& piece = event.toolCall;
        if (piece.index >= kMaxToolCallSlots)
            return;
        if (toolCalls.size() <= piece.index)
            toolCalls.resize(piece.index + 1);
        ToolCallSlot& slot = toolCalls[piece.index];
        takeToolCallIdentity(piece, slot.id, slot.name);
        if (piece.arguments)
            slot.arguments += *piece.arguments;
        break;
    }
    case StreamEventKind::Usage:
        usage = event.usage;
        break;
    case StreamEventKind::Stop:
    // A summary is never continued, so nothing is sent back that would need a signature.
    case StreamEventKind::ThinkingSignature:
    case StreamEventKind::RedactedThinking:
    case StreamEventKind::TextSignature:
    case StreamEventKind::ReasoningDetail:
        break;
    }
}

void CompletionCollector::onStreamReset() {
    text.clear();
    thinking.clear();
    toolCalls.clear();
    usage.reset();
}

std::string buildOneShotBody(const ProviderEndpoint& endpoint, std::string_view modelId,
                             std::span<const RequestMessage> messages) {
    BodyInput input;
    input.baseUrl = endpoint.baseUrl;
    input.modelId = modelId;
    input.messages = messages;
    // No model record is read: the thinking settings come from the base URL alone.
    input.thinking = hostThinkingCompat(endpoint.baseUrl);
    input.maxTokens = endpoint.maxTokens;
    std::string body;
    dialectOf(endpoint.kind).buildBody(body, input);
    return body;
}

namespace {

// Stands for the user text in a body built first: plain letters, which every dialect writes as
// they are between two quotes.
constexpr std::string_view kUserTextStandIn = "vesk0user0text0stands0here0x7c3e19a4";

} // namespace

std::string buildWrittenOneShotBody(const ProviderEndpoint& endpoint, std::string_view modelId,
                                    std::string_view systemText, const TextPieceWriter& userText) {
    const std::vector<ContentBlock> system{TextBlock{std::string(systemText)}};
    std::vector<ContentBlock> user{TextBlock{std::string(kUserTextStandIn)}};
    const RequestMessage messages[] = {{MessageRole::System, system}, {MessageRole::User, user}};
    std::string body = buildOneShotBody(endpoint, modelId, messages);
    const std::string quoted = "\"" + std::string(kUserTextStandIn) + "\"";
    const size_t at = body.find(quoted);
    // Escaping well-formed text maps each byte on its own, so the pieces escaped one by one give
    // the whole text's escape; ill-formed text is repaired by sequences, which a cut between
    // pieces could change. Checked once here, it is escaped without a second look.
    JsonStyle wellFormed = kRequestJson;
    wellFormed.invalidUtf8 = JsonInvalidUtf8::PassThrough;
    size_t textSize = 0;
    bool allWellFormed = true;
    userText([&](std::string_view piece) {
        if (!isValidUtf8(piece))
            allWellFormed = false;
        else
            textSize += jsonEscapedSize(piece, wellFormed);
    });
    // Ill-formed text, a dialect that may leave an empty text out and a model id that holds the
    // stand-in: the text is built whole.
    if (!allWellFormed || textSize == 0 || at == std::string::npos ||
        body.find(quoted, at + 1) != std::string::npos) {
        std::string text;
        userText([&](std::string_view piece) { text += piece; });
        user.front() = TextBlock{std::move(text)};
        return buildOneShotBody(endpoint, modelId, messages);
    }
    const std::string tail = body.substr(at + quoted.size() - 1); // from the closing quote
    body.resize(at + 1);
    // One allocation of the exact size: grown by doubling, a body of tens of megabytes would be
    // copied several times and touch twice the memory it needs.
    body.reserve(body.size() + textSize + tail.size());
    preferHugePages(body.data(), body.capacity());
    userText([&](std::string_view piece) { writeJsonEscaped(body, piece, wellFormed); });
    body += tail;
    return body;
}

DetailedResult<> completeOnce(const ProviderEndpoint& endpoint, Io& io,
                              const HttpTimeouts& timeouts, std::string_view modelId,
                              std::span<const RequestMessage> messages,
                              CompletionCollector& collector) {
    return executeModelRequest(endpoint, modelId, buildOneShotBody(endpoint, modelId, messages),
                               collector, timeouts, io, RequestPurpose::OneShot);
}

DetailedResult<> completeOnceWritten(const ProviderEndpoint& endpoint, Io& io,
                                     const HttpTimeouts& timeouts, std::string_view modelId,
                                     std::string_view systemText, const TextPieceWriter& userText,
                                     CompletionCollector& collector) {
    return executeModelRequest(endpoint, modelId,
                               buildWrittenOneShotBody(endpoint, modelId, systemText, userText),
                               collector, timeouts, io, RequestPurpose::OneShot);
}

} // namespace vesk
