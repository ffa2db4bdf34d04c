#include "session/summary_request.h"

#include <algorithm>
#include <functional>

#include "agent/agent.h"
#include "agent/agent_events.h"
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
        if (const auto* text = std::get_if<TextBlock>(&block); text && !hasNothingToShow(block))
            return &text->text;
    return nullptr;
}

// The text of a summary request goes either to a string or, for a compaction, piece by piece
// straight into the request body (PieceOut).
struct PieceOut {
    const std::function<void(std::string_view)>& piece;
    void append(std::string_view text) const { piece(text); }
};

// label + text within kSummaryTextLimit bytes, appended to out. A text too long is cut at a
// character boundary and marked, so the model learns that something is missing and how much.
template <typename Out>
void appendLabelledText(Out& out, std::string_view label, std::string_view text) {
    out.append(label);
    if (label.size() + text.size() <= kSummaryTextLimit) {
        out.append(text);
        return;
    }
    auto marker = [](size_t dropped) {
        return "\n[…truncated " + std::to_string(dropped) + " bytes]";
    };
    // The marker of the whole text is the longest one can be: what fits beside it is kept.
    const size_t room = kSummaryTextLimit - label.size() - marker(text.size()).size();
    const std::string_view kept = utf8Prefix(text, room);
    out.append(kept);
    out.append(marker(text.size() - kept.size()));
}

bool callFits(const ToolCall& call) {
    return call.name.size() + call.arguments.size() + 2 <= kSummaryCallLimit;
}

const ToolResultBlock* lastToolResult(const Message& message) {
    const ToolResultBlock* last = nullptr;
    for (const auto& block : message.content)
        if (const auto* result = std::get_if<ToolResultBlock>(&block))
            last = result;
    return last;
}

bool anyFittingCall(const Message& message) {
    for (const auto& block : message.content)
        if (const auto* call = std::get_if<ToolCall>(&block); call && callFits(*call))
            return true;
    return false;
}

// Whether the message has a piece in the conversation text.
bool hasPiece(const Message& message) {
    switch (message.role) {
    case MessageRole::System:
        return false;
    case MessageRole::User:
    case MessageRole::BashExecution:
        return firstText(message) != nullptr;
    case MessageRole::ToolResult:
        return lastToolResult(message) != nullptr;
    case MessageRole::Assistant:
        return firstText(message) != nullptr || anyFittingCall(message);
    }
    return false;
}

// The pieces are appended straight to the output: for a long session it runs to tens of megabytes,
// and a string per message would copy every byte once more.
template <typename Out> void appendAssistantPiece(Out& out, const Message& message) {
    const std::string* text = firstText(message);
    if (text)
        appendLabelledText(out, "[Assistant]: ", *text);
    bool anyCall = false;
    for (const auto& block : message.content) {
        const auto* call = std::get_if<ToolCall>(&block);
        if (!call || !callFits(*call))
            continue;
        if (anyCall)
            out.append("; ");
        else if (text)
            out.append("\n[Assistant tool calls]: ");
        else
            out.append("[Assistant tool calls]: ");
        anyCall = true;
        out.append(call->name);
        out.append("(");
        out.append(call->arguments);
        out.append(")");
    }
}

// Appends the piece of a message that has one (hasPiece).
template <typename Out> void appendMessagePiece(Out& out, const Message& message) {
    switch (message.role) {
    case MessageRole::System:
        return;
    case MessageRole::User:
    case MessageRole::BashExecution:
        appendLabelledText(
            out, message.role == MessageRole::User ? "[User]: " : "[Bash]: ", *firstText(message));
        return;
    case MessageRole::ToolResult:
        out.append("[Tool result]: ");
        out.append(utf8Prefix(lastToolResult(message)->text, kSummaryToolResultLimit));
        return;
    case MessageRole::Assistant:
        appendAssistantPiece(out, message);
        return;
    }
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

template <typename Out> void appendConversation(Out& out, std::span<const Message> messages) {
    bool first = true;
    for (const auto& message : messages) {
        if (!hasPiece(message))
            continue;
        if (!first)
            out.append("\n\n");
        first = false;
        appendMessagePiece(out, message);
    }
}

void appendConversation(std::string& out, std::span<const Message> messages) {
    size_t bound = 0;
    for (const auto& message : messages)
        bound += pieceSizeBound(message) + 2;
    out.reserve(out.size() + bound);
    appendConversation<std::string>(out, messages);
}

template <typename Out>
void appendInstructions(Out& out, std::optional<std::string_view> previousSummary,
                        std::optional<std::string_view> customInstructions) {
    if (previousSummary) {
        out.append("<previous-summary>\n");
        out.append(*previousSummary);
        out.append("\n</previous-summary>\n\n");
        out.append(updatePrompt);
    } else {
        out.append(checkpointPrompt);
    }
    if (customInstructions) {
        out.append("\n\nAdditional focus: ");
        out.append(*customInstructions);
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

namespace {

// Sends the request through `send` (given the collector) and collects the answer.
template <typename Send>
DetailedResult<SummaryAnswer> collectSummary(const SummaryModel& model, const Send& send) {
    if (!model.provider)
        return failWith(Error::NoModelSelected);
    CompletionCollector collector;
    collector.isCancelled = model.isAborted;
    collector.bodyLog = model.bodyLog;
    collector.diagnostic = model.diagnostic;
    static const HttpTimeouts defaultTimeouts;
    DetailedResult<> done = send(model.timeouts ? *model.timeouts : defaultTimeouts, collector);
    if (!done)
        return std::unexpected(done.error());
    // A request that noticed the abort flag only after its last byte still counts as cancelled:
    // the user asked for it to stop.
    if (model.isAborted && model.isAborted())
        return failWith(Error::Aborted);
    return SummaryAnswer{std::move(collector.text), collector.usage};
}

} // namespace

DetailedResult<SummaryAnswer> requestSummary(const SummaryModel& model, std::string userText) {
    return collectSummary(model, [&](const HttpTimeouts& timeouts, CompletionCollector& collector) {
        const std::vector<ContentBlock> system{TextBlock{std::string(summarySystemPrompt)}};
        // Moved, not copied: the text of a long conversation is tens of megabytes.
        std::vector<ContentBlock> user;
        user.emplace_back(TextBlock{std::move(userText)});
        const RequestMessage messages[] = {{MessageRole::System, system},
                                           {MessageRole::User, user}};
        return completeOnce(*model.provider, timeouts, model.modelId, messages, collector);
    });
}

DetailedResult<SummaryAnswer> generateSummary(const SummaryModel& model,
                                              std::span<const Message> messages,
                                              std::optional<std::string_view> previousSummary,
                                              std::optional<std::string_view> customInstructions) {
    // compactionRequestText's text, written straight into the request body: for a long session
    // it is tens of megabytes, and building it first would hold it twice.
    const TextPieceWriter userText = [&](const std::function<void(std::string_view)>& piece) {
        PieceOut out{piece};
        out.append(kConversationOpen);
        appendConversation(out, messages);
        out.append(kConversationClose);
        appendInstructions(out, previousSummary, customInstructions);
    };
    return collectSummary(model, [&](const HttpTimeouts& timeouts, CompletionCollector& collector) {
        return completeOnceWritten(*model.provider, timeouts, model.modelId, summarySystemPrompt,
                                   userText, collector);
    });
}

SummaryModel agentSummaryModel(Agent& agent, const ModelSelection& selection) {
    SummaryModel model;
    model.provider = selection.provider.get();
    if (selection.model)
        model.modelId = selection.model->id;
    model.timeouts = &agent.httpTimeouts;
    model.isAborted = [&agent] {
        return isAbortRequested(agent);
    };
    model.bodyLog = &agent.bodyLog;
    model.diagnostic = [&agent](std::string_view text) {
        sendDiagnostic(agent, text);
    };
    return model;
}

} // namespace vesk
