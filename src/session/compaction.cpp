/*
 * Carries out compaction by chaining several steps. findCutIndex picks the first message to keep
 * by summing token estimates back from the newest message. gatherFileOperations and
 * computeFileLists collect the paths named by read, write and edit tool calls. generateSummary
 * condenses the messages between the start and the cut. runCompaction then appends a compaction
 * entry, built by formatCompactionLine, through writeCompactionEntry and rebuilds the agent's
 * messages from the session. The path views in CompactionState and FileLists point into the
 * agent's messages, so they are written into the entry before reloadAgentMessages replaces those
 * messages.
 */
#include "session/compaction.h"

#include <algorithm>

#include "agent/agent.h"
#include "agent/json_events.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "models/model.h"
#include "session/session_context.h"
#include "session/session_messages.h"
#include "session/summary_request.h"

namespace vesk {

namespace {

// Only these two roles may begin the kept part; a message of any other role is never chosen as the
// cut.
bool isCutCandidate(const Message& message) {
    return message.role == MessageRole::User || message.role == MessageRole::Assistant;
}

// Writes compaction_end however runCompaction leaves.
class CompactionEndLine {
public:
    // reason_ is a view, so the reason text must outlive the guard; runCompaction's own parameter
    // does.
    CompactionEndLine(Agent& agent, std::string_view reason) : agent_(agent), reason_(reason) {}
    // The destructor runs on every return from runCompaction, so compaction_end follows
    // compaction_start after early, aborted and failed runs too.
    ~CompactionEndLine() { formatCompactionEnd(agent_, reason_); }
    CompactionEndLine(const CompactionEndLine&) = delete;
    CompactionEndLine& operator=(const CompactionEndLine&) = delete;

private:
    Agent& agent_;
    std::string_view reason_;
};

// For tag "read-files" and paths {"a","b"} this appends "<read-files>\na\nb\n</read-files>", with
// no line feed after the closing tag.
void appendList(std::string& out, std::string_view tag, const std::vector<std::string_view>& list) {
    out += '<';
    out += tag;
    out += ">\n";
    for (std::string_view path : list) {
        out += path;
        out += '\n';
    }
    out += "</";
    out += tag;
    out += '>';
}

// An empty list gives "[]"; commas go only between elements, and each path is escaped by
// writeJsonString.
void appendJsonStringArray(std::string& out, const std::vector<std::string_view>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ',';
        writeJsonString(out, list[i], kSessionJson);
    }
    out += ']';
}

} // namespace

// seen drops duplicates while order keeps first insertion, so inserting "a", "b", "a" leaves order
// {"a","b"}.
void CompactionState::PathSet::insert(std::string_view path) {
    if (seen.insert(path).second)
        order.push_back(path);
}

// A first pass finds the earliest candidate as the fallback. The second pass walks from the newest
// message, adding estimates until the sum reaches keepRecentTokens. Example: candidates estimated
// at [10,5,20,30] with keepRecentTokens 40. From the end, 30 stays below 40, and 30+20=50 reaches
// it at index 2, so 2 is returned.
std::optional<size_t> findCutIndex(std::span<const Message> messages, uint64_t keepRecentTokens) {
    std::optional<size_t> first;
    for (size_t i = 0; i < messages.size() && !first; ++i)
        if (isCutCandidate(messages[i]))
            first = i;
    if (!first)
        return std::nullopt;
    uint64_t sum = 0;
    for (size_t i = messages.size(); i-- > 0;) {
        const uint64_t tokens = estimateMessageTokens(messages[i]);
        sum += tokens;
        // A zero-token message never ends the walk, even when the sum already suffices, so the cut
        // is never decided at an empty message.
        if (tokens == 0 || sum < keepRecentTokens)
            continue;
        for (size_t j = i; j < messages.size(); ++j)
            if (isCutCandidate(messages[j]))
                return j;
        // Nothing to keep begins at or after i: the last user or assistant message does.
        for (size_t j = messages.size(); j-- > 0;)
            if (isCutCandidate(messages[j]))
                return j;
    }
    return first;
}

// This is a text scan, not a JSON parse. It takes the first "path": anywhere in the arguments,
// even inside a nested object, allows only spaces and tabs before the opening quote, and returns
// the quoted text with its escapes left as written.
std::optional<std::string_view> findRawPathArgument(std::string_view arguments) {
    constexpr std::string_view kKey = "\"path\":";
    size_t at = arguments.find(kKey);
    if (at == std::string_view::npos)
        return std::nullopt;
    at += kKey.size();
    while (at < arguments.size() && (arguments[at] == ' ' || arguments[at] == '\t'))
        ++at;
    if (at >= arguments.size() || arguments[at] != '"')
        return std::nullopt;
    const size_t start = ++at;
    while (at < arguments.size()) {
        // A backslash skips itself and the next character, so an escaped quote does not end the
        // string; a trailing backslash runs past the end and yields none.
        if (arguments[at] == '\\') {
            at += 2;
            continue;
        }
        if (arguments[at] == '"')
            return arguments.substr(start, at - start);
        ++at;
    }
    return std::nullopt;
}

void gatherFileOperations(CompactionState& state, std::span<const Message> messages) {
    for (const auto& message : messages) {
        if (message.role != MessageRole::Assistant)
            continue;
        for (const auto& block : message.content) {
            const auto* call = std::get_if<ToolCall>(&block);
            if (!call)
                continue;
            // Any other tool name leaves set null and the call is ignored.
            CompactionState::PathSet* set = call->name == "read"    ? &state.read
                                            : call->name == "write" ? &state.written
                                            : call->name == "edit"  ? &state.edited
                                                                    : nullptr;
            if (!set)
                continue;
            if (auto path = findRawPathArgument(call->arguments))
                set->insert(*path);
        }
    }
}

// Edited and written paths merge into one modified list, and a read path that was also modified
// appears only there. Example: read {a,b} and edit {b} give readFiles {a} and modifiedFiles {b}.
FileLists computeFileLists(const CompactionState& state) {
    FileLists lists;
    CompactionState::PathSet modified;
    for (std::string_view path : state.edited.order)
        modified.insert(path);
    for (std::string_view path : state.written.order)
        modified.insert(path);
    for (std::string_view path : state.read.order)
        if (!modified.seen.contains(path))
            lists.readFiles.push_back(path);
    // Only order is moved out; seen has already been used by the loop above.
    lists.modifiedFiles = std::move(modified.order);
    // string_view compares bytes as unsigned characters, a prefix before its extensions.
    std::sort(lists.readFiles.begin(), lists.readFiles.end());
    std::sort(lists.modifiedFiles.begin(), lists.modifiedFiles.end());
    return lists;
}

// With both lists filled this appends
// "\n\n<read-files>...</read-files>\n\n<modified-files>...</modified-files>".
void formatFileLists(std::string& out, const FileLists& lists) {
    if (lists.readFiles.empty() && lists.modifiedFiles.empty())
        return;
    out += "\n\n";
    if (!lists.readFiles.empty()) {
        appendList(out, "read-files", lists.readFiles);
        if (!lists.modifiedFiles.empty())
            out += "\n\n";
    }
    if (!lists.modifiedFiles.empty())
        appendList(out, "modified-files", lists.modifiedFiles);
}

// The id is inserted as is while every other string goes through writeJsonString, so an id must
// need no escaping.
std::string formatCompactionLine(std::string_view id, const std::optional<std::string>& parentId,
                                 std::string_view timestamp, const CompactionRecord& record) {
    std::string line = "{\"type\":\"compaction\",\"id\":\"";
    line += id;
    line += "\",\"parentId\":";
    if (parentId)
        writeJsonString(line, *parentId, kSessionJson);
    else
        line += "null";
    line += ",\"timestamp\":";
    writeJsonString(line, timestamp, kSessionJson);
    line += ",\"summary\":";
    writeJsonString(line, record.summary, kSessionJson);
    line += ",\"firstKeptEntryId\":";
    writeJsonString(line, record.firstKeptEntryId, kSessionJson);
    line += ",\"tokensBefore\":";
    line += std::to_string(record.tokensBefore);
    line += ",\"details\":{\"readFiles\":";
    // A record without files, such as the one clearAgentConversation writes, still gets empty
    // readFiles and modifiedFiles arrays.
    static const FileLists kNoFiles;
    const FileLists& files = record.files ? *record.files : kNoFiles;
    appendJsonStringArray(line, files.readFiles);
    line += ",\"modifiedFiles\":";
    appendJsonStringArray(line, files.modifiedFiles);
    line += '}';
    if (record.usage) {
        line += ",\"usage\":{\"input\":";
        line += std::to_string(record.usage->input);
        line += ",\"output\":";
        line += std::to_string(record.usage->output);
        line += '}';
    }
    line += "}\n";
    return line;
}

Result<std::string> writeCompactionEntry(SessionStore& store, const CompactionRecord& record) {
    // The id and timestamp are fixed before the append, so the callback only needs the parent id
    // the store supplies.
    std::string id = generateEntryId(store.io());
    const std::string timestamp = formatIsoTimestamp(store.io().nowMs());
    store.appendChild(id, SessionEntryKind::Compaction,
                      [&](const std::optional<std::string>& parentId) {
                          return formatCompactionLine(id, parentId, timestamp, record);
                      });
    // The store may refuse a line it cannot hold; a compaction it does not have never happened.
    if (!store.findEntry(id))
        return fail(Error::OutOfMemory);
    return id;
}

Result<void> clearAgentConversation(Agent& agent) {
    Result<void> recorded;
    SessionStore* store = agentSessionStore(agent);
    if (store && !agent.messages.empty()) {
        CompactionRecord record;
        // The estimate is taken before replaceAgentMessages empties the conversation it measures.
        record.tokensBefore = estimateContextTokens(agent.messages);
        if (auto written = writeCompactionEntry(*store, record); !written)
            recorded = fail(written.error());
    }
    replaceAgentMessages(agent, {});
    return recorded;
}

// Only the newest compaction entry is examined. When its summary is empty, as a clear entry's is,
// none is returned rather than an older summary, so the next compaction summarises from the first
// message.
std::optional<std::string> findPreviousSummary(const SessionStore& store) {
    const BranchPath path = store.collectBranch();
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i]->kind != SessionEntryKind::Compaction)
            continue;
        const std::string_view line = path[i]->line;
        // Lines the store already checked as objects are not validated again.
        if (!path[i]->checkedObject &&
            (!isValidJson(line) || !isJsonObjectText(line.substr(skipJsonWhitespace(line, 0)))))
            return std::nullopt;
        auto summary = jsonStringValue(findJsonMember(line, "summary"));
        if (!summary || summary->empty())
            return std::nullopt;
        return summary;
    }
    return std::nullopt;
}

Result<void> reloadAgentMessages(Agent& agent) {
    SessionStore* store = agentSessionStore(agent);
    if (!store)
        return {};
    return rebuildAgentMessages(agent, store);
}

DetailedResult<CompactionOutcome> runCompaction(Agent& agent,
                                                std::optional<std::string_view> customInstructions,
                                                std::string_view reason) {
    formatCompactionStart(agent, reason);
    CompactionEndLine endLine(agent, reason);
    HookInvocation hook;
    hook.event = HookEvent::Compaction;
    (void)agent.hookListeners.run(hook);

    const CompactionOutcome notCompacted;
    SessionStore* store = agentSessionStore(agent);
    if (!store || agent.messages.size() < 2)
        return notCompacted;

    // After an earlier compaction the first message is its summary, folded in through the update
    // prompt and never summarised again.
    const std::optional<std::string> previousSummary = findPreviousSummary(*store);
    // A previous summary sits at index 0 and is passed separately, so summarising starts at 1.
    const size_t start = previousSummary ? 1 : 0;
    const std::optional<size_t> cut = findCutIndex(agent.messages, agent.keepRecentTokens);
    // A cut at or before start would leave nothing to summarise.
    if (!cut || *cut <= start)
        return notCompacted;

    // The cut is found among the agent's messages and applied to the context: that is only right
    // when the two are the same conversation position by position.
    std::optional<std::string> firstKept;
    {
        auto ids = matchSessionContext(*store, agent.messages);
        if (!ids)
            return failWith(ids.error(), "the session's latest compaction entry cannot be read");
        if (!*ids) {
            sendNotice(agent,
                       "\n[not compacted: the conversation does not match the session file]\n");
            return notCompacted;
        }
        // Walks from the cut back toward the start and takes the nearest message that has an entry
        // id. Example: ids [e0, e1, none, e3] with cut 2 give e1.
        for (size_t i = *cut + 1; i-- > 0 && !firstKept;)
            if ((**ids)[i])
                firstKept = std::move((**ids)[i]);
    }
    if (!firstKept)
        return notCompacted;

    CompactionState state;
    gatherFileOperations(state, agent.messages);
    const FileLists files = computeFileLists(state);
    const uint64_t tokensBefore = estimateContextTokens(agent.messages);

    const ModelSelection selection = agentSelection(agent);
    const SummaryModel model = agentSummaryModel(agent, selection);
    // The summarised messages are [start, cut); with start 1 and cut 5 they are messages 1 to 4.
    auto answer = generateSummary(
        model, std::span(agent.messages).subspan(start, *cut - start),
        previousSummary ? std::optional<std::string_view>(*previousSummary) : std::nullopt,
        customInstructions);
    if (!answer) {
        // An abort is reported as not compacted rather than as an error, and nothing is written to
        // the session.
        if (answer.error().error == Error::Aborted)
            return notCompacted;
        return std::unexpected(answer.error());
    }

    std::string summary = std::move(answer->text);
    // The file lists become part of the stored summary text, so a later compaction reads them back
    // through findPreviousSummary.
    formatFileLists(summary, files);
    CompactionRecord record;
    record.summary = summary;
    record.firstKeptEntryId = *firstKept;
    record.tokensBefore = tokensBefore;
    // files is a local, so the record is only valid within this call.
    record.files = &files;
    record.usage = answer->usage;
    if (auto written = writeCompactionEntry(*store, record); !written)
        return failWith(written.error(), "the compaction entry could not be added to the session");

    // The rebuild runs after the entry is in the store, so the new context starts with the summary
    // and the kept messages.
    if (auto reloaded = reloadAgentMessages(agent); !reloaded)
        return failWith(reloaded.error(), "the compacted conversation could not be rebuilt");
    agent.compactedSinceUsage = true;
    if (agent.uiEvents.load()) {
        AgentUiEvent event;
        event.kind = AgentUiEventKind::CompactionNotice;
        event.tokensBefore = tokensBefore;
        event.usage = answer->usage;
        pushAgentEvent(agent, std::move(event));
    }
    CompactionOutcome outcome;
    outcome.tokensBefore = tokensBefore;
    outcome.usage = answer->usage;
    outcome.compacted = true;
    return outcome;
}

void installCompaction(Agent& agent) {
    // Loop compactions pass no custom instructions, and the outcome's counts are dropped; only a
    // failure is reported.
    agent.services.runCompaction = [](Agent& a, std::string_view reason) -> DetailedResult<> {
        a.owner.assertHeld(); // called by the run, which plays the agent's owner
        auto outcome = runCompaction(a, std::nullopt, reason);
        if (!outcome)
            return std::unexpected(std::move(outcome.error()));
        return {};
    };
}

} // namespace vesk
