#include "session/summary_request.h"

#include "agent/agent.h" // isAbortRequested
#include "base/text.h"
#include "models/provider.h"
#include "providers/assistant_stream.h"

namespace vesk {

static_assert(summarySystemPrompt.size() == 310);
static_assert(checkpointPrompt.size() == 879);
static_assert(updatePrompt.size() == 1257);
static_assert(branchSummaryPrompt.size() == 689);

namespace {

const std::string* firstText(const Message& message) {
    for (const auto& block : message.content)
        if (const auto* text = std::get_if<TextBlock>(&block))
            return &text->text;
    return nullptr;
}

// label + text within kSummaryTextLimit bytes. A text too long is cut at a character boundary
// and marked, so the model learns that something is missing and how much.
std::string labelledText(std::string_view label, std::string_view text) {
    std::string out(label);
    if (label.size() + text.size() <= kSummaryTextLimit) {
        out += text;
        return out;
    }
    auto marker = [](size_t dropped) {
        return "\n[…truncated " + std::to_string(dropped) + " bytes]";
    };
    // The marker of the whole text is the longest one can be: what fits beside it is kept.
    const size_t room = kSummaryTextLimit - label.size() - marker(text.size()).size();
    const std::string_view kept = utf8Prefix(text, room);
    out += kept;
    out += marker(text.size() - kept.size());
    return out;
}

std::string toolResultPiece(const Message& message) {
    const ToolResultBlock* last = nullptr;
    for (const auto& block : message.content)
        if (const auto* result = std::get_if<ToolResultBlock>(&block))
            last = result;
    if (!last)
        return {};
    std::string piece = "[Tool result]: ";
    piece += utf8Prefix(last->text, kSummaryToolResultLimit);
    return piece;
}

std::string assistantPiece(const Message& message) {
    std::string textPart;
    if (const std::string* text = firstText(message))
        textPart = labelledText("[Assistant]: ", *text);
    std::string calls;
    for (const auto& block : message.content) {
        const auto* call = std::get_if<ToolCall>(&block);
        if (!call || call->name.size() + call->arguments.size() + 2 > kSummaryCallLimit)
            continue;
        if (!calls.empty())
            calls += "; ";
        calls += call->name;
        calls += '(';
        calls += call->arguments;
        calls += ')';
    }
    if (calls.empty())
        return textPart;
    if (textPart.empty())
        return "[Assistant tool calls]: " + calls;
    return textPart + "\n[Assistant tool calls]: " + calls;
}

std::string messagePiece(const Message& message) {
    switch (message.role) {
    case MessageRole::System:
        return {};
    case MessageRole::User:
    case MessageRole::BashExecution: {
        const std::string* text = firstText(message);
        if (!text)
            return {};
        return labelledText(message.role == MessageRole::User ? "[User]: " : "[Bash]: ", *text);
    }
    case MessageRole::ToolResult:
        return toolResultPiece(message);
    case MessageRole::Assistant:
        return assistantPiece(message);
    }
    return {};
}

// The conversation as every summary request opens its user text.
std::string conversationBlock(std::string_view conversation) {
    std::string text = "<conversation>\n";
    text += conversation;
    text += "\n</conversation>\n\n";
    return text;
}

} // namespace

std::string serializeConversation(std::span<const Message> messages) {
    std::string out;
    for (const auto& message : messages) {
        std::string piece = messagePiece(message);
        if (piece.empty())
            continue;
        if (!out.empty())
            out += "\n\n";
        out += piece;
    }
    return out;
}

std::string compactionRequestText(std::string_view conversation,
                                  std::optional<std::string_view> previousSummary,
                                  std::optional<std::string_view> customInstructions) {
    std::string text = conversationBlock(conversation);
    if (previousSummary) {
        text += "<previous-summary>\n";
        text += *previousSummary;
        text += "\n</previous-summary>\n\n";
        text += updatePrompt;
    } else {
        text += checkpointPrompt;
    }
    if (customInstructions) {
        text += "\n\nAdditional focus: ";
        text += *customInstructions;
    }
    return text;
}

std::string branchSummaryRequestText(std::string_view conversation) {
    std::string text = conversationBlock(conversation);
    text += branchSummaryPrompt;
    return text;
}

DetailedResult<SummaryAnswer> requestSummary(const SummaryModel& model, std::string_view userText) {
    if (!model.provider)
        return failWith(Error::NoModelSelected);
    const std::vector<ContentBlock> system{TextBlock{std::string(summarySystemPrompt)}};
    const std::vector<ContentBlock> user{TextBlock{std::string(userText)}};
    const RequestMessage messages[] = {{MessageRole::System, system}, {MessageRole::User, user}};
    CompletionCollector collector;
    collector.isCancelled = isAbortRequested;
    static const HttpTimeouts defaultTimeouts;
    DetailedResult<> done =
        completeOnce(*model.provider, model.timeouts ? *model.timeouts : defaultTimeouts,
                     model.modelId, messages, model.maxTokens, collector);
    if (!done)
        return std::unexpected(done.error());
    // A request that noticed the abort flag only after its last byte still counts as cancelled:
    // the user asked for it to stop.
    if (isAbortRequested())
        return failWith(Error::Aborted);
    return SummaryAnswer{std::move(collector.text), collector.usage};
}

DetailedResult<SummaryAnswer> generateSummary(const SummaryModel& model,
                                              std::span<const Message> messages,
                                              std::optional<std::string_view> previousSummary,
                                              std::optional<std::string_view> customInstructions) {
    const std::string text =
        compactionRequestText(serializeConversation(messages), previousSummary,
                              customInstructions);
    return requestSummary(model, text);
}

} // namespace vesk
