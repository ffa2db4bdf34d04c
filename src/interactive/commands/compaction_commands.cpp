#include "interactive/commands/compaction_commands.h"

#include <mutex>

#include "agent/agent.h"
#include "interactive/busy_animation.h"
#include "interactive/interactive_app.h"
#include "interactive/interactive_loop.h"
#include "interactive/message_queues.h"
#include "interactive/prompt_run.h"
#include "session/compaction.h"
#include "views/agent_event_apply.h"
#include "views/screen.h"
#include "widgets/overlays/command_table.h"

namespace vesk {

namespace {

void note(InteractiveApp& ia, std::string text) REQUIRES(ia.app.loopThread) {
    addNote(ia, std::move(text));
    requestRender(ia.app);
}

} // namespace

void noteWaitForCompaction(InteractiveApp& ia, std::string_view word) {
    addNote(ia, std::string(word) + ": wait for the compaction to end (Esc cancels it)");
    wantFrame(ia.app);
}

bool holdCommandDuringCompaction(InteractiveApp& ia, std::string_view word) {
    if (!ia.app.compactionRunning)
        return false;
    if (const CommandEntry* command = findCommand(word);
        command && command->runsWhile(kWhileCompacting))
        return false;
    noteWaitForCompaction(ia, word);
    return true;
}

void startBackgroundCompaction(InteractiveApp& ia, std::string_view instructions) {
    if (ia.app.compactionRunning)
        return note(ia, "compaction already in progress");
    if (!ia.app.agent)
        return note(ia, "nothing to compact yet");
    Agent& agent = *ia.app.agent;
    {
        ThreadRoleScope owner(agent.owner); // the agent is idle until the thread starts
        if (agent.messages.size() < 2)
            return note(ia, "nothing to compact yet");
    }
    std::optional<std::string> focus;
    if (!instructions.empty())
        focus = std::string(instructions);

    // The thread must never run with the agent's UI events on: the loop reports the outcome.
    agent.uiEvents = false;
    ia.app.compactionRunning = true;
    // What the thread made, read by the loop once it has ended.
    struct Made {
        CompactionOutcome outcome;
        std::optional<Error> error;
        bool ended = false; // false: the work threw, which the loop has shown
    };
    auto made = std::make_shared<Made>();
    const bool started = startJob(
        ia, ia.compaction,
        [&agent, made, focus = std::move(focus)] {
            // The conversation is this thread's until it ends; the loop joins it before using
            // the agent again.
            ThreadRoleScope owner(agent.owner);
            std::optional<std::string_view> instructionsView;
            if (focus)
                instructionsView = *focus;
            auto outcome = runCompaction(agent, instructionsView, "manual");
            if (outcome)
                made->outcome = *outcome;
            else
                made->error = outcome.error().error;
            made->ended = true;
        },
        [&ia, made]() {
            ia.app.assertLoopThread();
            if (made->ended)
                pickUpCompactionResult(ia, made->outcome, made->error);
            else
                endCompaction(ia);
        },
        // Ends the summary request at once; the thread then leaves the conversation as it was.
        [&agent] { requestAbort(agent); });
    if (!started) {
        ia.app.compactionRunning = false;
        agent.uiEvents = true;
        return note(ia, "failed to spawn compaction");
    }
    startBusyAnimation(ia);
    // The footer keeps the figures copied last: the thread is replacing the conversation.
    wantFrame(ia.app);
}

void pickUpCompactionResult(InteractiveApp& ia, const CompactionOutcome& outcome,
                            std::optional<Error> error) {
    if (outcome.compacted) {
        CompactionNotice notice;
        notice.tokensBefore = outcome.tokensBefore;
        if (outcome.usage) {
            notice.usage = *outcome.usage;
            notice.usagePresent = true;
        }
        addCompactionNoticeItem(ia.app, notice);
    } else if ((error && *error == Error::Aborted) || isAbortRequested(*ia.app.agent)) {
        clearAbortRequest(*ia.app.agent);
        addNote(ia, "compaction cancelled");
    } else if (error) {
        addNote(ia, "compaction failed: " + std::string(errorName(*error)));
    } else {
        addNote(ia, "nothing to compact");
    }
    endCompaction(ia);
}

void endCompaction(InteractiveApp& ia) {
    ia.app.compactionRunning = false;
    stopBusyAnimation(ia);
    if (ia.app.agent)
        ia.app.agent->uiEvents = true;
    std::vector<QueuedPrompt> queued;
    queued.swap(ia.app.afterCompactionQueue);
    if (queued.empty() || !ia.app.agent) {
        requestRender(ia.app);
        return;
    }
    for (size_t i = 1; i < queued.size(); ++i)
        handToAgentQueue(ia, queued[i].text, queued[i].isFollowUp);
    runQueuedAfterCompaction(ia, queued.front().text);
}

} // namespace vesk
