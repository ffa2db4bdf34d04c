#include "views/queue_area.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "agent/agent.h"

namespace vesk {

namespace {

constexpr std::string_view kQueueHint = "\x1b[2m  ↳ alt+up to edit all queued messages\x1b[0m";
constexpr uint64_t kQueueAreaMaxRows = 5;

using QueuedText = std::pair<std::string_view, QueuedKind>;

// The texts typed during a compaction come first (the first of them becomes the prompt when it
// ends).
void appendCompactionTexts(const App& app, std::vector<QueuedText>& texts)
    REQUIRES(app.loopThread) {
    if (!app.compactionRunning)
        return;
    for (size_t i = 0; i < app.afterCompactionQueue.size(); ++i) {
        const QueuedPrompt& q = app.afterCompactionQueue[i];
        texts.emplace_back(q.text, i == 0         ? QueuedKind::Prompt
                                   : q.isFollowUp ? QueuedKind::FollowUp
                                                  : QueuedKind::Steering);
    }
}

// Then those of the agent's queues, in the order typed: the views in `texts` are valid only
// while the agent's queue lock is held.
void appendAgentTexts(const App& app, const Agent& agent, std::vector<QueuedText>& texts)
    REQUIRES(app.loopThread, agent.queueMutex) {
    for (const auto& [kind, i] : agentQueuesInTypedOrder(
             app.agentQueueKinds, agent.steeringQueue.size(), agent.followUpQueue.size()))
        texts.emplace_back(
            kind == QueuedKind::Steering ? agent.steeringQueue[i] : agent.followUpQueue[i], kind);
}

// Plans the area for every queued text, what the run holds for its end last, and notes the
// texts it shows.
QueueAreaPlan planAndNote(App& app, std::vector<QueuedText>& texts, size_t compactionTexts,
                          uint64_t maxRows, std::vector<std::pair<size_t, QueuedKind>>& shown)
    REQUIRES(app.loopThread) {
    for (const HeldEntry& held : app.heldForRunEnd)
        texts.emplace_back(held.text,
                           held.command ? QueuedKind::Command : QueuedKind::AfterCommand);
    // Alt+Up takes back what a run queued, not what waits for a compaction.
    const bool wantHint = texts.size() > compactionTexts;
    const QueueAreaPlan plan = planQueueArea(texts.size(), wantHint, maxRows);
    for (uint64_t i = plan.hidden; i < plan.hidden + plan.shown; ++i)
        shown.emplace_back(app.render.queuedSummaries.note(texts[i].first, texts[i].second),
                           texts[i].second);
    return plan;
}

} // namespace

QueueAreaPlan planQueueArea(uint64_t texts, bool wantHint, uint64_t maxRows) {
    QueueAreaPlan plan;
    if (texts == 0 || maxRows == 0)
        return plan;
    if (texts + (wantHint ? 1 : 0) <= maxRows) {
        plan.shown = texts;
        plan.hint = wantHint;
        return plan;
    }
    if (texts <= maxRows) {
        plan.shown = texts;
        return plan;
    }
    uint64_t left = maxRows - 1; // below the "more" row
    plan.hint = wantHint && left >= 2;
    plan.shown = left - (plan.hint ? 1 : 0);
    plan.hidden = texts - plan.shown;
    return plan;
}

uint64_t queueAreaRowLimit(uint64_t height, uint64_t otherRows) {
    const uint64_t room = height > otherRows + 1 ? height - otherRows - 1 : 0;
    return std::min({kQueueAreaMaxRows, height / 4, room});
}

std::vector<std::string> composeQueueArea(App& app, uint64_t maxRows) {
    std::vector<QueuedText> texts;
    appendCompactionTexts(app, texts);
    const size_t compactionTexts = texts.size();
    std::vector<std::pair<size_t, QueuedKind>> shown;
    QueueAreaPlan plan;
    // Whatever is queued is shown, busy or not: a text nobody can see is a text that can be sent
    // where it was not meant to go.
    if (app.agent) {
        Agent& agent = *app.agent;
        MutexLock lock(agent.queueMutex);
        appendAgentTexts(app, agent, texts);
        plan = planAndNote(app, texts, compactionTexts, maxRows, shown);
    } else {
        plan = planAndNote(app, texts, compactionTexts, maxRows, shown);
    }

    const std::string_view muted = app.palette().fg(ThemeColor::Muted);
    std::vector<std::string> rows;
    if (plan.hidden > 0)
        rows.push_back(std::string(muted) + "↑ " + std::to_string(plan.hidden) + " more\x1b[0m");
    for (const auto& [entry, kind] : shown)
        renderQueuedMessages(
            rows,
            app.render.queuedSummaries.summary(entry, app.terminal.width, app.terminal.widths),
            kind, app.terminal.width, muted, app.terminal.widths);
    if (plan.hint)
        rows.emplace_back(kQueueHint);
    app.render.queuedSummaries.sweep();
    return rows;
}

} // namespace vesk
