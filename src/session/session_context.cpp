#include "session/session_context.h"

#include "agent/agent.h"
#include "agent/message_json.h"
#include "base/json/json_scan.h"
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
    context.messages.reserve(context.messages.size() + 1);
    context.entryIds.reserve(context.entryIds.size() + 1);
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
    sources.entries.insert(sources.entries.end(), path.begin() + static_cast<ptrdiff_t>(compaction) + 1,
                           path.end());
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

Result<void> rebuildAgentMessages(Agent& agent, SessionStore* store) {
    agent.conversationLog = store;
    if (!store) {
        replaceAgentMessages(agent, {});
        return {};
    }
    auto context = buildSessionContext(*store);
    if (!context) {
        replaceAgentMessages(agent, {});
        return fail(context.error());
    }
    replaceAgentMessages(agent, std::move(context->messages));
    return {};
}

} // namespace vesk
