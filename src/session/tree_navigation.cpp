/*
 * Moves the agent's session to another entry of the tree. navigateTree reads the current leaf,
 * asks the model to summarise the messages after the chosen entry, and appends a branch_summary
 * entry under the chosen entry, with a placeholder when no summary came back. It then clears the
 * view, rebuilds the agent's messages, refills the view and adds the notes. The request covers
 * only the newest abandoned messages, within a token budget taken from the model's context window.
 */
#include "session/tree_navigation.h"

#include "agent/agent.h"
#include "base/json/json_writer.h"
#include "models/model.h"
#include "session/session_context.h"
#include "session/session_entries.h"
#include "session/session_messages.h"
#include "session/summary_request.h"

namespace vesk {

namespace {

// ANSI SGR codes: 90 selects the grey (bright black) foreground and 0 resets it.
constexpr std::string_view kGrey = "\x1b[90m";
constexpr std::string_view kReset = "\x1b[0m";

// A window below this leaves no budget; a model without a stated window counts as 128,000.
constexpr uint64_t kSummaryReserve = 16384;
constexpr uint64_t kUnknownWindow = 128000;

// Empties the transcript, refills the agent's messages from the new branch and rebuilds the
// transcript from it.
void afterTreeMove(Agent& agent, TreeMoveView& view) REQUIRES(agent.owner) {
    // The transcript is cleared first, then the agent's messages and the transcript are rebuilt
    // from the branch that now ends at the new entry. A failed rebuild is discarded.
    view.clearChat();
    if (SessionStore* store = agentSessionStore(agent))
        (void)rebuildAgentMessages(agent, store);
    view.rebuildChatFromBranch();
}

// Example: ("e7", true) gives grey "branched from e7 · summary of the abandoned path above",
// followed by the reset code.
std::string branchedNote(std::string_view chosenId, bool withSummary) {
    std::string note(kGrey);
    note += "branched from ";
    note += chosenId;
    if (withSummary)
        note += " · summary of the abandoned path above";
    note += kReset;
    return note;
}

// The summary of the messages that followed the chosen entry on the current branch, or none:
// the chosen entry is not a message of the current context, nothing follows it, or the request
// failed or was cancelled.
std::optional<std::string> summariseAbandoned(Agent& agent, const SessionStore& store,
                                              std::string_view chosenId) {
    auto context = buildModelContext(store);
    if (!context)
        return std::nullopt;
    std::optional<size_t> position;
    // The search runs from the newest end, so the latest occurrence of the id is taken.
    for (size_t i = context->entryIds.size(); i-- > 0 && !position;)
        if (context->entryIds[i] == chosenId)
            position = i;
    // Example: with five messages and the chosen entry at index 4, nothing follows and no request
    // is made. At index 1, messages 2 to 4 are abandoned.
    if (!position || *position + 1 >= context->messages.size())
        return std::nullopt;
    const std::span<const Message> abandoned =
        std::span<const Message>(context->messages).subspan(*position + 1);

    const ModelSelection selection = agentSelection(agent);
    const SummaryModel model = agentSummaryModel(agent, selection);
    // Without a selected model the window is 0, which the budget counts as 128,000.
    const uint64_t window = selection.model ? selection.model->contextWindow : 0;
    const std::span<const Message> summarised =
        branchSummaryMessages(abandoned, branchSummaryBudget(window));
    auto answer =
        requestSummary(model, branchSummaryRequestText(serializeConversation(summarised)));
    // A failure and a cancellation both give no summary, and no error is shown.
    if (!answer)
        return std::nullopt;
    std::string summary(kBranchSummaryOpening);
    summary += answer->text;
    return summary;
}

} // namespace

uint64_t branchSummaryBudget(uint64_t contextWindow) {
    if (contextWindow == 0)
        contextWindow = kUnknownWindow;
    // Example: a window of 200,000 gives 183,616 tokens and 0 gives 111,616. A window of 10,000
    // gives 0, which branchSummaryMessages treats as no limit.
    return contextWindow < kSummaryReserve ? 0 : contextWindow - kSummaryReserve;
}

std::span<const Message> branchSummaryMessages(std::span<const Message> abandoned,
                                               uint64_t budget) {
    if (budget == 0)
        return abandoned;
    uint64_t sum = 0;
    // Example: with budget 100 and estimates 20, 30, 50, 40 (oldest first), the sums from the
    // newest are 40, 90, then 120 at index 1. The slice keeps the last three messages.
    for (size_t i = abandoned.size(); i-- > 0;) {
        sum += estimateMessageTokens(abandoned[i]);
        if (sum > budget)
            return abandoned.subspan(i);
    }
    return abandoned;
}

void appendBranchSummaryEntry(SessionStore& store, std::string_view chosenId,
                              std::string_view fromId, std::string_view summary) {
    // The line is the head, then fromId and summary as JSON strings, closed by "}" and a newline.
    const std::string id = generateEntryId(store.io());
    const std::string parent(chosenId);
    std::string line = formatEntryHead(SessionEntryKind::BranchSummary, id, parent,
                                       formatIsoTimestamp(store.io().nowMs()));
    line += ",\"fromId\":";
    writeJsonString(line, fromId, kSessionJson);
    line += ",\"summary\":";
    writeJsonString(line, summary, kSessionJson);
    line += "}\n";
    appendSessionEntry(store, id, parent, SessionEntryKind::BranchSummary, line);
}

void navigateTree(Agent& agent, TreeMoveView& view, std::string_view chosenId) {
    SessionStore* store = agentSessionStore(agent);
    if (!store)
        return;
    // Without a leaf there is no branch to abandon, so nothing is recorded.
    const std::optional<std::string> fromId = store->leafId();
    if (!fromId)
        return;
    // The summary is requested before the append, because the append makes the new entry the leaf.
    const std::optional<std::string> summary = summariseAbandoned(agent, *store, chosenId);
    appendBranchSummaryEntry(*store, chosenId, *fromId, summary ? *summary : kNoBranchSummary);
    afterTreeMove(agent, view);
    // The summary note is added before the branched note, so it sits "above" as that note says.
    if (summary)
        view.addNote(*summary);
    view.addNote(branchedNote(chosenId, summary.has_value()));
}

} // namespace vesk
