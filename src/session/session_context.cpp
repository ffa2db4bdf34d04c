#include "session/session_context.h"

#include "agent/agent.h"
#include "agent/message_json.h"
#include "session/json_scan.h"
#include "session/message_line_reader.h"
#include "session/parallel_for.h"

namespace vesk {

void entryToContextMessage(SessionContext& context, const SessionEntryRef& entry) {
    switch (entry.kind) {
    case SessionEntryKind::Message:
        if (auto message = readMessageLine(entry.line)) {
            context.messages.push_back(std::move(*message));
            context.entryIds.emplace_back(entry.id);
        }
        return;
    case SessionEntryKind::BranchSummary: {
        // The JSON reader, not a raw field scan: summaries are long and full of escapes.
        if (!isValidJson(entry.line))
            return;
        auto summary = jsonStringValue(findJsonMember(entry.line, "summary"));
        if (!summary)
            return;
        std::string text(kBranchSummaryPrefix);
        text += *summary;
        text += kBranchSummarySuffix;
        appendUserTextMessage(context.messages, context.entryIds, entry.id, text);
        return;
    }
    default:
        return;
    }
}

namespace {

// Converts the entries in order. Message lines are parsed on several threads when there is a lot
// of text to parse (a long session resumed with --continue); the result is the same as one by one.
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
    std::vector<std::optional<Message>> parsed(entries.size());
    constexpr size_t kChunk = 64;
    parallelFor((entries.size() + kChunk - 1) / kChunk, 8, [&](size_t chunk) {
        size_t end = std::min(entries.size(), (chunk + 1) * kChunk);
        for (size_t i = chunk * kChunk; i < end; ++i)
            if (entries[i]->kind == SessionEntryKind::Message)
                parsed[i] = readMessageLine(entries[i]->line);
    });
    context.messages.reserve(context.messages.size() + entries.size());
    context.entryIds.reserve(context.entryIds.size() + entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->kind != SessionEntryKind::Message) {
            entryToContextMessage(context, *entries[i]);
        } else if (parsed[i]) {
            context.messages.push_back(std::move(*parsed[i]));
            context.entryIds.emplace_back(entries[i]->id);
        }
    }
}

} // namespace

Result<SessionContext> buildSessionContext(const SessionStore& store) {
    BranchPath path = store.collectBranch();
    SessionContext context;
    size_t compaction = path.size();
    for (size_t i = path.size(); i-- > 0;)
        if (path[i]->kind == SessionEntryKind::Compaction) {
            compaction = i;
            break;
        }
    if (compaction == path.size()) {
        convertEntries(context, path);
        return context;
    }

    const std::string& line = path[compaction]->line;
    if (!isValidJson(line) || !isJsonObjectText(line.substr(skipJsonWhitespace(line, 0))))
        return fail(Error::InvalidEntry);
    std::string summary = jsonStringValue(findJsonMember(line, "summary")).value_or("");
    std::string firstKept = jsonStringValue(findJsonMember(line, "firstKeptEntryId")).value_or("");
    if (!summary.empty()) {
        std::string text(kCompactionSummaryPrefix);
        text += summary;
        text += kCompactionSummarySuffix;
        appendUserTextMessage(context.messages, context.entryIds, std::nullopt, text);
    }
    std::vector<const SessionEntryRef*> kept;
    bool keeping = false;
    for (size_t i = 0; i < compaction; ++i) {
        if (!keeping && !firstKept.empty() && path[i]->id == firstKept)
            keeping = true;
        if (keeping)
            kept.push_back(path[i]);
    }
    kept.insert(kept.end(), path.begin() + static_cast<ptrdiff_t>(compaction) + 1, path.end());
    convertEntries(context, kept);
    return context;
}

Result<void> rebuildAgentMessages(Agent& agent, SessionStore* store) {
    agent.messages.clear();
    agent.sessionStore = store;
    if (!store)
        return {};
    auto context = buildSessionContext(*store);
    if (!context) {
        std::lock_guard lock(agent.statusMutex);
        agent.contextEstimate = 0;
        return fail(context.error());
    }
    agent.messages = std::move(context->messages);
    uint64_t estimate = estimateContextTokens(agent.messages);
    std::lock_guard lock(agent.statusMutex);
    agent.contextEstimate = estimate;
    return {};
}

} // namespace vesk
