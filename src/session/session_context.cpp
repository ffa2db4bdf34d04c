#include "session/session_context.h"

#include "agent/agent.h"
#include "agent/message_json.h"
#include "base/json/json_scan.h"
#include "base/utf8.h"
#include "base/vector_growth.h"
#include "platform/memory.h"
#include "session/message_line_reader.h"
#include "session/parallel_for.h"

namespace vesk {

// The context message of one entry: a stored message, or a branch summary as user text.
std::optional<Message> contextMessageOf(const SessionEntryRef& entry) {
    switch (entry.kind) {
    case SessionEntryKind::Message:
        return readMessageLine(entry.line, entry.checkedObject);
    case SessionEntryKind::BranchSummary: {
        // The JSON reader, not a raw field scan: summaries are long and full of escapes.
        if (!entry.checkedObject && !isValidJson(entry.line))
            return std::nullopt;
        auto summary = jsonStringValue(findJsonMember(entry.line, "summary"));
        if (!summary)
            return std::nullopt;
        std::string text(kBranchSummaryPrefix);
        text += *summary;
        text += kBranchSummarySuffix;
        return makeUserTextMessage(text);
    }
    default:
        return std::nullopt;
    }
}

void entryToContextMessage(SessionContext& context, const SessionEntryRef& entry) {
    auto message = contextMessageOf(entry);
    if (!message)
        return;
    // Both lists grow first, so that they can never end up of different lengths.
    reserveOneMore(context.messages);
    reserveOneMore(context.entryIds);
    context.messages.push_back(std::move(*message));
    context.entryIds.emplace_back(std::string(entry.id));
}

namespace {

// Converts the entries in order. When there is a lot of text to read (a long session resumed with
// --continue) the entries are read on several threads, each straight into its place in the final
// list, which is then closed up: the result is the same as one by one, and no second list of
// messages is built.
void convertEntries(SessionContext& context, const std::vector<const SessionEntryRef*>& entries) {
    size_t messageBytes = 0;
    for (const SessionEntryRef* e : entries)
        if (e->kind == SessionEntryKind::Message)
            messageBytes += e->line.size();
    constexpr size_t kParallelFrom = 8u << 20;
    if (messageBytes < kParallelFrom) {
        for (const SessionEntryRef* e : entries)
            entryToContextMessage(context, *e);
        return;
    }
    const size_t base = context.messages.size();
    std::vector<Message> messages;
    messages.reserve(base + entries.size());
    preferHugePages(messages.data(), messages.capacity() * sizeof(Message));
    messages.resize(base + entries.size());
    std::move(context.messages.begin(), context.messages.end(), messages.begin());
    std::vector<char> found(entries.size(), 0);
    constexpr size_t kChunk = 64;
    parallelFor((entries.size() + kChunk - 1) / kChunk, 8, [&](size_t chunk) {
        size_t end = std::min(entries.size(), (chunk + 1) * kChunk);
        for (size_t i = chunk * kChunk; i < end; ++i)
            if (auto message = contextMessageOf(*entries[i])) {
                messages[base + i] = std::move(*message);
                found[i] = 1;
            }
    });
    context.entryIds.reserve(messages.size());
    size_t kept = base;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!found[i])
            continue;
        if (kept != base + i)
            messages[kept] = std::move(messages[base + i]);
        ++kept;
        context.entryIds.emplace_back(std::string(entries[i]->id));
    }
    messages.erase(messages.begin() + static_cast<ptrdiff_t>(kept), messages.end());
    context.messages = std::move(messages);
}

} // namespace

Result<ContextSources> collectContextSources(const SessionStore& store) {
    BranchPath path = store.collectBranch();
    ContextSources sources;
    size_t compaction = path.size();
    for (size_t i = path.size(); i-- > 0;)
        if (path[i]->kind == SessionEntryKind::Compaction) {
            compaction = i;
            break;
        }
    if (compaction == path.size()) {
        sources.entries = std::move(path);
        return sources;
    }

    std::string_view line = path[compaction]->line;
    if (!path[compaction]->checkedObject &&
        (!isValidJson(line) || !isJsonObjectText(line.substr(skipJsonWhitespace(line, 0)))))
        return fail(Error::InvalidEntry);
    std::string summary = jsonStringValue(findJsonMember(line, "summary")).value_or("");
    std::string firstKept = jsonStringValue(findJsonMember(line, "firstKeptEntryId")).value_or("");
    if (!summary.empty()) {
        std::string text(kCompactionSummaryPrefix);
        text += summary;
        text += kCompactionSummarySuffix;
        sources.summaryText = std::move(text);
    }
    bool keeping = false;
    for (size_t i = 0; i < compaction; ++i) {
        if (!keeping && !firstKept.empty() && path[i]->id == firstKept)
            keeping = true;
        if (keeping)
            sources.entries.push_back(path[i]);
    }
    sources.entries.insert(sources.entries.end(),
                           path.begin() + static_cast<ptrdiff_t>(compaction) + 1, path.end());
    return sources;
}

Result<SessionContext> buildSessionContext(const SessionStore& store) {
    auto sources = collectContextSources(store);
    if (!sources)
        return fail(sources.error());
    SessionContext context;
    if (sources->summaryText)
        appendUserTextMessage(context.messages, context.entryIds, std::nullopt,
                              *sources->summaryText);
    convertEntries(context, sources->entries);
    return context;
}

Result<SessionContext> buildModelContext(const SessionStore& store) {
    auto context = buildSessionContext(store);
    if (context)
        answerUnansweredToolCalls(*context);
    return context;
}

namespace {

// The calls of an assistant message (at next - 1) that the tool results from `next` on leave
// unanswered; `next` is moved past those results.
std::vector<ToolCall> unansweredCalls(const SessionContext& context, size_t& next) {
    std::vector<ToolCall> calls;
    for (const auto& block : context.messages[next - 1].content)
        if (const auto* call = std::get_if<ToolCall>(&block))
            calls.push_back(*call);
    for (; next < context.messages.size() && context.messages[next].role == MessageRole::ToolResult;
         ++next)
        for (const auto& block : context.messages[next].content)
            if (const auto* result = std::get_if<ToolResultBlock>(&block))
                std::erase_if(calls,
                              [&](const ToolCall& call) { return call.id == result->toolCallId; });
    return calls;
}

Message interruptedResult(const ToolCall& call) {
    Message message;
    message.role = MessageRole::ToolResult;
    ToolResultBlock result;
    result.toolCallId = call.id;
    result.text = std::string(kInterruptedToolResult);
    result.toolName = call.name;
    result.isError = true;
    message.content.emplace_back(std::move(result));
    return message;
}

} // namespace

void answerUnansweredToolCalls(SessionContext& context) {
    // The usual session has nothing to answer: found first, without copying anything.
    std::vector<std::pair<size_t, std::vector<ToolCall>>> gaps;
    for (size_t i = 0; i < context.messages.size();) {
        if (context.messages[i++].role != MessageRole::Assistant)
            continue;
        auto calls = unansweredCalls(context, i);
        if (!calls.empty())
            gaps.emplace_back(i, std::move(calls));
    }
    if (gaps.empty())
        return;
    size_t added = 0;
    for (const auto& gap : gaps)
        added += gap.second.size();
    SessionContext answered;
    answered.messages.reserve(context.messages.size() + added);
    answered.entryIds.reserve(context.messages.size() + added);
    size_t copied = 0;
    for (const auto& [at, calls] : gaps) {
        for (; copied < at; ++copied) {
            answered.messages.push_back(std::move(context.messages[copied]));
            answered.entryIds.push_back(std::move(context.entryIds[copied]));
        }
        for (const ToolCall& call : calls) {
            answered.messages.push_back(interruptedResult(call));
            answered.entryIds.emplace_back();
        }
    }
    for (; copied < context.messages.size(); ++copied) {
        answered.messages.push_back(std::move(context.messages[copied]));
        answered.entryIds.push_back(std::move(context.entryIds[copied]));
    }
    context = std::move(answered);
}

namespace {

// The text blocks of a message in order: what a session line keeps of them and what the context
// rebuild gives back.
const std::string* nextText(const Message& message, size_t& i) {
    for (; i < message.content.size(); ++i)
        if (const auto* text = std::get_if<TextBlock>(&message.content[i])) {
            ++i;
            return &text->text;
        }
    return nullptr;
}

// True when `stored`, a text read back from the session, is `text` as the session wrote it: a
// text that is not UTF-8 (a Latin-1 file a tool printed) is stored with U+FFFD for each stray
// byte, and is still the same message.
bool sameStoredText(std::string_view stored, std::string_view text) {
    if (stored == text)
        return true;
    return !isValidUtf8(text) && stored == sanitizeUtf8(text);
}

// `a` is read from the session, `b` is the conversation's.
bool sameMessage(const Message& a, const Message& b) {
    if (a.role != b.role)
        return false;
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        const std::string* x = nextText(a, i);
        const std::string* y = nextText(b, j);
        if (!x || !y)
            return !x && !y;
        if (!sameStoredText(*x, *y))
            return false;
    }
}

// True when the raw JSON string value decodes to the text as the session stores it.
bool rawStringEquals(std::string_view raw, std::string_view text) {
    const std::string_view body = raw.substr(1, raw.size() - 2);
    if (body.find('\\') == std::string_view::npos)
        return sameStoredText(body, text);
    return sameStoredText(jsonStringValue(raw).value_or(""), text);
}

// The message the parts make has the role and text blocks of `message`: the quick reader's parts
// hold the text blocks' values still escaped, and a long tool output need not be copied out.
bool partsMatch(const MessageLineParts& parts, const Message& message) {
    if (parts.role != message.role)
        return false;
    size_t i = 0;
    for (const RawContentBlock& part : parts.blocks) {
        if (part.kind != ContentBlockKind::Text)
            continue;
        const std::string* text = nextText(message, i);
        if (!text || !rawStringEquals(part.value, *text))
            return false;
    }
    return nextText(message, i) == nullptr;
}

enum class EntryMatch : uint8_t { NoMessage, Same, Different };

// How the context message of an entry (one that may have one) compares with `expected` (null
// when the conversation has no message at its position).
EntryMatch matchEntry(const SessionEntryRef& entry, const Message* expected,
                      MessageLineParts& parts) {
    if (entry.kind == SessionEntryKind::Message) {
        switch (readMessageLineParts(entry.line, entry.checkedObject, parts)) {
        case MessageLineReading::Message:
            return expected && partsMatch(parts, *expected) ? EntryMatch::Same
                                                            : EntryMatch::Different;
        case MessageLineReading::NoMessage:
            return EntryMatch::NoMessage;
        case MessageLineReading::Deferred:
            break;
        }
    }
    auto message = contextMessageOf(entry);
    if (!message)
        return EntryMatch::NoMessage;
    return expected && sameMessage(*message, *expected) ? EntryMatch::Same : EntryMatch::Different;
}

bool mayHaveContextMessage(const SessionEntryRef& entry) {
    return entry.kind == SessionEntryKind::Message || entry.kind == SessionEntryKind::BranchSummary;
}

// The plain way, for the rare branch where an entry that looked like a message holds none.
Result<std::optional<ContextEntryIds>> matchBuiltContext(const SessionStore& store,
                                                         std::span<const Message> conversation) {
    auto context = buildModelContext(store);
    if (!context)
        return fail(context.error());
    if (context->messages.size() != conversation.size())
        return std::optional<ContextEntryIds>();
    for (size_t i = 0; i < conversation.size(); ++i)
        if (!sameMessage(context->messages[i], conversation[i]))
            return std::optional<ContextEntryIds>();
    return std::optional<ContextEntryIds>(std::move(context->entryIds));
}

} // namespace

Result<std::optional<ContextEntryIds>> matchSessionContext(const SessionStore& store,
                                                           std::span<const Message> conversation) {
    auto sources = collectContextSources(store);
    if (!sources)
        return fail(sources.error());
    const std::vector<const SessionEntryRef*>& entries = sources->entries;
    const std::optional<ContextEntryIds> differs;

    // Each entry that may have a message is compared with the conversation's message at the
    // position it takes when every such entry has one; an entry without one shifts the rest, and
    // then the context is built after all.
    const size_t first = sources->summaryText ? 1 : 0;
    std::vector<size_t> position(entries.size(), 0);
    size_t count = first;
    size_t messageBytes = 0;
    for (size_t i = 0; i < entries.size(); ++i)
        if (mayHaveContextMessage(*entries[i])) {
            position[i] = count++;
            messageBytes += entries[i]->line.size();
        }
    // More messages than entries: the context may answer interrupted tool calls, which only the
    // built context shows.
    if (count != conversation.size())
        return matchBuiltContext(store, conversation);
    if (sources->summaryText &&
        !sameMessage(makeUserTextMessage(*sources->summaryText), conversation.front()))
        return differs;

    std::vector<EntryMatch> matches(entries.size(), EntryMatch::NoMessage);
    constexpr size_t kChunk = 64;
    constexpr size_t kParallelFrom = 8u << 20;
    parallelFor((entries.size() + kChunk - 1) / kChunk, messageBytes < kParallelFrom ? 1 : 8,
                [&](size_t chunk) {
                    MessageLineParts parts;
                    const size_t end = std::min(entries.size(), (chunk + 1) * kChunk);
                    for (size_t i = chunk * kChunk; i < end; ++i)
                        if (mayHaveContextMessage(*entries[i]))
                            matches[i] = matchEntry(*entries[i], &conversation[position[i]], parts);
                });
    ContextEntryIds ids;
    ids.reserve(conversation.size());
    if (sources->summaryText)
        ids.emplace_back();
    bool same = true;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!mayHaveContextMessage(*entries[i]))
            continue;
        if (matches[i] == EntryMatch::NoMessage)
            return matchBuiltContext(store, conversation);
        same = same && matches[i] == EntryMatch::Same;
        ids.emplace_back(std::string(entries[i]->id));
    }
    if (!same)
        return differs;
    return std::optional<ContextEntryIds>(std::move(ids));
}

Result<void> rebuildAgentMessages(Agent& agent, SessionStore* store) {
    agent.conversationLog = store;
    if (!store) {
        replaceAgentMessages(agent, {});
        return {};
    }
    auto context = buildModelContext(*store);
    if (!context) {
        replaceAgentMessages(agent, {});
        return fail(context.error());
    }
    replaceAgentMessages(agent, std::move(context->messages));
    return {};
}

} // namespace vesk
