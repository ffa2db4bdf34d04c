/*
 * Small operations on messages and their content, used by callers that keep a message list beside
 * a parallel list of entry ids. Blank-text tests use the C whitespace set, so an empty or
 * all-whitespace text counts as nothing.
 */
#include "agent/message.h"

#include "base/vector_growth.h"

namespace vesk {

// Adds every token count and every cost field, reasoning tokens included, onto the running total.
void addUsage(Usage& total, const Usage& u) {
    total.input += u.input;
    total.output += u.output;
    total.cacheRead += u.cacheRead;
    total.cacheWrite += u.cacheWrite;
    total.reasoning += u.reasoning;
    total.totalTokens += u.totalTokens;
    total.cost.input += u.cost.input;
    total.cost.output += u.cost.output;
    total.cost.cacheRead += u.cost.cacheRead;
    total.cost.cacheWrite += u.cost.cacheWrite;
    total.cost.total += u.cost.total;
}

bool isBlankText(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// True for empty content; only non-blank text, an image or a tool call counts, so a message of
// thinking or tool results alone has nothing to send.
bool hasNothingToSend(std::span<const ContentBlock> content) {
    for (const ContentBlock& block : content) {
        if (const auto* text = std::get_if<TextBlock>(&block); text && !isBlankText(text->text))
            return false;
        if (std::holds_alternative<ImageBlock>(block) || std::holds_alternative<ToolCall>(block))
            return false;
    }
    return true;
}

Message makeUserTextMessage(std::string_view text) {
    Message m;
    m.role = MessageRole::User;
    m.content.emplace_back(TextBlock{std::string(text)});
    return m;
}

void appendUserTextMessage(std::vector<Message>& messages,
                           std::vector<std::optional<std::string>>& entryIds,
                           std::optional<std::string> entryId, std::string_view text) {
    // Reserve both first so the two lists can never end up of different lengths.
    reserveOneMore(messages);
    reserveOneMore(entryIds);
    messages.push_back(makeUserTextMessage(text));
    entryIds.push_back(std::move(entryId));
}

// The copy keeps everything but the tool results' durations, which are cleared.
Message cloneMessage(const Message& source) {
    Message copy = source;
    for (auto& block : copy.content)
        if (auto* r = std::get_if<ToolResultBlock>(&block))
            r->durationMs.reset();
    return copy;
}

// Searches from the newest assistant message back: within it the last text block with something to
// show wins, else older assistant messages are tried.
std::optional<std::string> lastAssistantText(const std::vector<Message>& messages) {
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
        if (m->role != MessageRole::Assistant)
            continue;
        for (auto b = m->content.rbegin(); b != m->content.rend(); ++b)
            if (const auto* text = std::get_if<TextBlock>(&*b); text && !hasNothingToShow(*b))
                return text->text;
    }
    return std::nullopt;
}

} // namespace vesk
