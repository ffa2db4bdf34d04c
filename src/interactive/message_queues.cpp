/*
 * Keeps text typed while the agent is busy in order and sends it on later. During a run, prompts
 * go into the agent's steering or follow-up queue, with agentQueueKinds recording which queue each
 * one went to; once a bang command is held, everything after it is held in heldForRunEnd instead.
 * At a run's end, carryOnWithQueued starts the next prompt from the agent's queues first, then one
 * held entry. A stopped or quitting run instead returns all of it to the editor, joined by blank
 * lines.
 */
#include "interactive/message_queues.h"

#include <optional>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "interactive/commands/shell_command.h"
#include "interactive/prompt_run.h"
#include "views/screen.h"

namespace vesk {

void queueMessageAfterCompaction(InteractiveApp& ia, std::string_view text, bool isFollowUp) {
    // The animation frames draw the queue while the compaction runs.
    ia.app.afterCompactionQueue.push_back(QueuedPrompt{std::string(text), isFollowUp});
    editorClear(ia.app.editor);
    flashStatus(ia, "Queued message for after compaction");
    wantFrame(ia.app);
}

void handToAgentQueue(InteractiveApp& ia, std::string_view text, bool followUp) {
    if (!ia.app.agent)
        return;
    Agent& agent = *ia.app.agent;
    std::vector<QueuedKind>& kinds = ia.app.agentQueueKinds;
    // The agent's queue lock is held while both queues and the kinds record change, so the record
    // stays aligned with them.
    MutexLock lock(agent.queueMutex);
    // Nothing left to put in order: the record starts again.
    if (agent.steeringQueue.empty() && agent.followUpQueue.empty())
        kinds.clear();
    (followUp ? agent.followUpQueue : agent.steeringQueue).emplace_back(text);
    kinds.push_back(followUp ? QueuedKind::FollowUp : QueuedKind::Steering);
}

bool queueDuringRun(InteractiveApp& ia, std::string text, bool followUp) {
    std::vector<HeldEntry>& held = ia.app.heldForRunEnd;
    if (const std::optional<BangPrompt> bang = parseBangPrompt(text)) {
        // A bang prompt never reaches the agent's queues; one with an empty command is dropped,
        // and either way false is returned.
        if (!bang->command.empty())
            held.push_back(HeldEntry{std::move(text), true});
        return false;
    }
    // After a held command, later text is held too, so it cannot overtake the command by entering
    // the agent's queues.
    if (!held.empty())
        held.push_back(HeldEntry{std::move(text), false});
    else
        handToAgentQueue(ia, text, followUp);
    return true;
}

bool restoreQueuedToEditor(InteractiveApp& ia, std::vector<std::string> texts) {
    if (ia.app.agent) {
        Agent& agent = *ia.app.agent;
        MutexLock lock(agent.queueMutex);
        // The kinds record interleaves the two queues back into typed order before both are
        // emptied.
        for (const auto& [kind, i] : agentQueuesInTypedOrder(
                 ia.app.agentQueueKinds, agent.steeringQueue.size(), agent.followUpQueue.size()))
            texts.push_back(std::move(kind == QueuedKind::Steering ? agent.steeringQueue[i]
                                                                   : agent.followUpQueue[i]));
        agent.steeringQueue.clear();
        agent.followUpQueue.clear();
    }
    ia.app.agentQueueKinds.clear();
    // What the run held was typed after all of them.
    for (HeldEntry& held : ia.app.heldForRunEnd)
        texts.push_back(std::move(held.text));
    ia.app.heldForRunEnd.clear();
    if (texts.empty())
        return false;
    std::string joined;
    // Queued text comes before what the editor already holds: texts a and b with editor text c
    // become a, a blank line, b, a blank line, c.
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            joined += "\n\n";
        joined += texts[i];
    }
    const std::string current = editorGetText(ia.app.editor);
    if (!current.empty())
        joined.append("\n\n").append(current);
    editorSetText(ia.app.editor, joined);
    // The user goes on typing after what came back, not inside it.
    editorMoveCursorToEnd(ia.app.editor);
    requestRender(ia.app);
    return true;
}

bool restoreUnsentToEditor(InteractiveApp& ia) {
    std::vector<std::string> unsent;
    if (std::optional<std::string> prompt = giveBackWaitingPrompt(ia))
        unsent.push_back(std::move(*prompt));
    return restoreQueuedToEditor(ia, std::move(unsent));
}

void carryOnWithQueued(InteractiveApp& ia, bool stopped) {
    if (stopped || ia.quitRequested) {
        restoreQueuedToEditor(ia);
        return;
    }
    // What is left in the agent's queues was typed before anything the run held.
    if (ia.app.agent)
        if (std::optional<std::string> prompt = takeQueuedPrompt(*ia.app.agent)) {
            runPromptInteractive(ia, *prompt);
            return;
        }
    std::vector<HeldEntry>& held = ia.app.heldForRunEnd;
    if (held.empty())
        return;
    // The entry is moved out before erasing, since erase would destroy it.
    const HeldEntry next = std::move(held.front());
    held.erase(held.begin());
    // Each is a run of its own, whose settling comes back here for the next.
    if (next.command)
        (void)handleBangPrompt(ia, next.text);
    else
        runPromptInteractive(ia, next.text);
}

bool editorHasText(const PromptEditor& editor) {
    const std::string text = editorGetText(editor);
    // Text made only of spaces, tabs and line breaks counts as empty.
    return text.find_first_not_of(" \t\n\r") != std::string::npos;
}

} // namespace vesk
