#include "session/session_context.h"

#include "agent/agent.h"
#include "agent/message_json.h"
#include "session/json_scan.h"

namespace vesk {

void entryToContextMessage(SessionContext& context, const SessionEntryRef& entry) {
    switch (entry.kind) {
    case SessionEntryKind::Message:
        if (auto message = parseMessageJson(entry.line)) {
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
        for (const SessionEntryRef* entry : path)
            entryToContextMessage(context, *entry);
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
    bool keeping = false;
    for (size_t i = 0; i < compaction; ++i) {
        if (!keeping && !firstKept.empty() && path[i]->id == firstKept)
            keeping = true;
        if (keeping)
            entryToContextMessage(context, *path[i]);
    }
    for (size_t i = compaction + 1; i < path.size(); ++i)
        entryToContextMessage(context, *path[i]);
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
