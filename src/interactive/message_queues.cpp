#include "interactive/message_queues.h"

#include "agent/agent.h"
#include "views/screen.h"

namespace vesk {

void queueMessageAfterCompaction(InteractiveApp& ia, std::string_view text, bool isFollowUp) {
    // The animation frames draw the queue while the compaction runs.
    ia.app.afterCompactionQueue.push_back(QueuedPrompt{std::string(text), isFollowUp});
    editorClear(ia.app.editor);
    flashStatus(ia, "Queued message for after compaction");
    wantFrame(ia.app);
}

bool restoreQueuedToEditor(InteractiveApp& ia) {
    if (!ia.app.agent)
        return false;
    Agent& agent = *ia.app.agent;
    std::vector<std::string> texts;
    {
        MutexLock lock(agent.queueMutex);
        for (auto* queue : {&agent.steeringQueue, &agent.followUpQueue}) {
            for (std::string& t : *queue)
                texts.push_back(std::move(t));
            queue->clear();
        }
    }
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
    requestRender(ia.app);
    return true;
}

bool editorHasText(const PromptEditor& editor) {
    const std::string text = editorGetText(editor);
    return text.find_first_not_of(" \t\n\r") != std::string::npos;
}

} // namespace vesk
