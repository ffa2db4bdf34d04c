#include "interactive/message_queues.h"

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

namespace {

// The user goes on typing after what came back, not inside it.
void putCursorAtEnd(PromptEditor& editor) {
    editor.cursorLine = editor.lines.size() - 1;
    editor.cursorCol = editor.lines.back().size();
}

} // namespace

bool restoreQueuedToEditor(InteractiveApp& ia, std::vector<std::string> texts) {
    if (ia.app.agent) {
        Agent& agent = *ia.app.agent;
        MutexLock lock(agent.queueMutex);
        for (auto* queue : {&agent.steeringQueue, &agent.followUpQueue}) {
            for (std::string& t : *queue)
                texts.push_back(std::move(t));
            queue->clear();
        }
    }
    // The "!" commands were to run last.
    for (std::string& command : ia.app.queuedShellCommands)
        texts.push_back(std::move(command));
    ia.app.queuedShellCommands.clear();
    if (texts.empty())
        return false;
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            joined += "\n\n";
        joined += texts[i];
    }
    const std::string current = editorGetText(ia.app.editor);
    if (!current.empty())
        joined.append("\n\n").append(current);
    editorSetText(ia.app.editor, joined);
    putCursorAtEnd(ia.app.editor);
    requestRender(ia.app);
    return true;
}

void carryOnWithQueued(InteractiveApp& ia, bool stopped) {
    if (stopped || ia.quitRequested) {
        restoreQueuedToEditor(ia);
        return;
    }
    if (ia.app.agent)
        if (std::optional<std::string> prompt = takeQueuedPrompt(*ia.app.agent)) {
            runPromptInteractive(ia, *prompt);
            return;
        }
    if (ia.app.queuedShellCommands.empty())
        return;
    const std::string command = std::move(ia.app.queuedShellCommands.front());
    ia.app.queuedShellCommands.erase(ia.app.queuedShellCommands.begin());
    (void)handleBangPrompt(ia, command);
}

bool editorHasText(const PromptEditor& editor) {
    const std::string text = editorGetText(editor);
    return text.find_first_not_of(" \t\n\r") != std::string::npos;
}

} // namespace vesk
