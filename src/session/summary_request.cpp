#include "session/summary_request.h"

#include <algorithm>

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
// label + text within kSummaryTextLimit bytes, appended to out. A text too long is cut at a
// character boundary and marked, so the model learns that something is missing and how much.
void appendLabelledText(std::string& out, std::string_view label, std::string_view text) {
    out += label;
    if (label.size() + text.size() <= kSummaryTextLimit) {
        out += text;
        return;
    }
    auto marker = [](size_t dropped) {
        return "\n[…truncated " + std::to_string(dropped) + " bytes]";
    };
    // The marker of the whole text is the longest one can be: what fits beside it is kept.
    const size_t room = kSummaryTextLimit - label.size() - marker(text.size()).size();
    const std::string_view kept = utf8Prefix(text, room);
    out += kept;
    out += marker(text.size() - kept.size());
}

bool callFits(const ToolCall& call) {
    return call.name.size() + call.arguments.size() + 2 <= kSummaryCallLimit;
}

// The pieces are appended straight to the conversation text: for a long session it runs to tens
// of megabytes, and a string per message would copy every byte once more.
bool appendToolResultPiece(std::string& out, const Message& message) {
    const ToolResultBlock* last = nullptr;
    for (const auto& block : message.content)
        if (const auto* result = std::get_if<ToolResultBlock>(&block))
            last = result;
    if (!last)
        return false;
    out += "[Tool result]: ";
    out += utf8Prefix(last->text, kSummaryToolResultLimit);
    return true;
}

bool appendAssistantPiece(std::string& out, const Message& message) {
    const std::string* text = firstText(message);
    if (text)
        appendLabelledText(out, "[Assistant]: ", *text);
    bool anyCall = false;
    for (const auto& block : message.content) {
        const auto* call = std::get_if<ToolCall>(&block);
        if (!call || !callFits(*call))
            continue;
        if (anyCall)
            out += "; ";
        else if (text)
            out += "\n[Assistant tool calls]: ";
        else
            out += "[Assistant tool calls]: ";
        anyCall = true;
        out += call->name;
        out += '(';
        out += call->arguments;
        out += ')';
    }
    return text || anyCall;
}

// Appends the message's piece; false when it has none (nothing was appended).
bool appendMessagePiece(std::string& out, const Message& message) {
    switch (message.role) {
    case MessageRole::System:
        return false;
    case MessageRole::User:
    case MessageRole::BashExecution: {
        const std::string* text = firstText(message);
        if (!text)
            return false;
        appendLabelledText(out, message.role == MessageRole::User ? "[User]: " : "[Bash]: ",
                           *text);
        return true;
    }
    case MessageRole::ToolResult:
        return appendToolResultPiece(out, message);
    case MessageRole::Assistant:
        return appendAssistantPiece(out, message);
    }
    return false;
}

// The most a message's piece can take: its texts up to their limits, with room for the labels
// and a truncation mark. Reserving this keeps the text from being grown (and copied) many times.
size_t pieceSizeBound(const Message& message) {
    size_t size = 64;
    for (const auto& block : message.content) {
        if (const auto* text = std::get_if<TextBlock>(&block))
            size += std::min(text->text.size(), kSummaryTextLimit);
        else if (const auto* call = std::get_if<ToolCall>(&block))
            size += callFits(*call) ? call->name.size() + call->arguments.size() + 4 : 0;
        else if (const auto* result = std::get_if<ToolResultBlock>(&block))
            size += std::min(result->text.size(), kSummaryToolResultLimit);
    }
    return size;
}

void appendConversation(std::string& out, std::span<const Message> messages) {
    size_t bound = 0;
    for (const auto& message : messages)
        bound += pieceSizeBound(message) + 2;
    out.reserve(out.size() + bound);
    bool first = true;
    for (const auto& message : messages) {
        const size_t mark = out.size();
        if (!first)
            out += "\n\n";
        if (appendMessagePiece(out, message))
            first = false;
        else
            out.resize(mark);
    }
}

void appendInstructions(std::string& text, std::optional<std::string_view> previousSummary,
                        std::optional<std::string_view> customInstructions) {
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
}

constexpr std::string_view kConversationOpen = "<conversation>\n";
constexpr std::string_view kConversationClose = "\n</conversation>\n\n";

} // namespace

std::string serializeConversation(std::span<const Message> messages) {
    std::string out;
    appendConversation(out, messages);
    return out;
}

std::string compactionRequestText(std::string_view conversation,
                                  std::optional<std::string_view> previousSummary,
                                  std::optional<std::string_view> customInstructions) {
    std::string text(kConversationOpen);
    text += conversation;
    text += kConversationClose;
    appendInstructions(text, previousSummary, customInstructions);
    return text;
}

std::string branchSummaryRequestText(std::string_view conversation) {
    std::string text(kConversationOpen);
    text += conversation;
    text += kConversationClose;
    text += branchSummaryPrompt;
    return text;
}

DetailedResult<SummaryAnswer> requestSummary(const SummaryModel& model, std::string userText) {
    if (!model.provider)
        return failWith(Error::NoModelSelected);
    const std::vector<ContentBlock> system{TextBlock{std::string(summarySystemPrompt)}};
    // Moved, not copied: the text of a long conversation is tens of megabytes.
    std::vector<ContentBlock> user;
    user.emplace_back(TextBlock{std::move(userText)});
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
    // compactionRequestText's text, built in one string.
    std::string text(kConversationOpen);
    appendConversation(text, messages);
    text += kConversationClose;
    appendInstructions(text, previousSummary, customInstructions);
    return requestSummary(model, std::move(text));
}

} // namespace vesk
