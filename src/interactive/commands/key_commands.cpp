#include "interactive/commands/key_commands.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "agent/agent.h"
#include "interactive/busy_animation.h"
#include "interactive/commands/full_overlays.h"
#include "interactive/commands/hotkeys.h"
#include "interactive/interactive_app.h"
#include "interactive/interactive_loop.h"
#include "interactive/key_dispatch.h"
#include "interactive/message_queues.h"
#include "interactive/prompt_run.h"
#include "session/session_entries.h"
#include "views/screen.h"
#include "views/transcript_scroll.h"
#include "views/transcript_search.h"
#include "widgets/editor/prompt_editor.h"
#include "widgets/overlays/command_table.h"

namespace vesk {

bool clearEditorOrExit(InteractiveApp& ia) {
    if (!editorIsEmpty(ia.app.editor)) {
        ia.exitPressAtMs.reset();
        editorClear(ia.app.editor);
        updateCompletions(ia);
        return true;
    }
    // A quitting press is never kept for after the run, and neither is half of one.
    if (ia.run.active)
        return true;
    const int64_t at = pressTimeMs(ia);
    if (ia.exitPressAtMs && at - *ia.exitPressAtMs < kExitPressWindowMs) {
        writeTerminal(ia.app, "\r\n");
        return false;
    }
    ia.exitPressAtMs = at;
    flashStatus(ia, kPressAgainToExitNote, kExitPressWindowMs);
    return true;
}

void noteExternalEditorWaits(InteractiveApp& ia) {
    std::string key = "its key";
    for (const std::optional<KeyEvent>& slot : ia.keyBindings.slots(KeyAction::ExternalEditor))
        if (slot) {
            key = keyName(*slot);
            break;
        }
    addGreyNote(ia, "The external editor opens only between runs: press " + key +
                        " again once this one has ended");
}

void openFindBar(InteractiveApp& ia) {
    openTranscriptSearch(ia.app.navigation.search);
    wantFrame(ia.app);
}

void scrollTranscriptBy(InteractiveApp& ia, ScrollStep step, int direction) {
    const int64_t page = transcriptPageRows(ia.app.render);
    const int64_t rows = step == ScrollStep::Page       ? page
                         : step == ScrollStep::HalfPage ? std::max<int64_t>(page / 2, 1)
                                                        : 1;
    scrollTranscriptLines(ia.app.navigation, ia.app.io, direction * rows);
}

void toggleHiddenThinking(ViewOptions& view) {
    view.hideThinking = !view.hideThinking;
}

void cycleThinkingLevel(InteractiveApp& ia) {
    if (!ia.app.agent)
        return;
    const ModelSelection selection = agentSelection(*ia.app.agent);
    if (selection.model && !selection.model->reasoning)
        return;
    const ThinkingLevel next = nextThinkingLevel(selection.thinkingLevel);
    setAgentThinkingLevel(*ia.app.agent, next);
    if (ia.session)
        appendThinkingLevelChangeEntry(*ia.session, thinkingLevelWord(next));
    flashStatus(ia, std::string("Thinking: ") + std::string(thinkingLevelWord(next)));
}

void saveThinkingDefault(InteractiveApp& ia) {
    if (!ia.settings.present || !ia.app.agent)
        return;
    const ThinkingLevel level = agentSelection(*ia.app.agent).thinkingLevel;
    const bool saved =
        ia.settings.saveDefaultThinkingLevel && ia.settings.saveDefaultThinkingLevel(level);
    if (!saved) {
        addGreyNote(ia, "Could not save the default thinking level");
        return;
    }
    ia.settings.defaultThinkingLevel = level;
    addGreyNote(ia,
                std::string("Default thinking level: ") + std::string(thinkingLevelWord(level)));
}

void cycleModel(InteractiveApp& ia, int direction) {
    if (!ia.app.view.settings || ia.app.view.settings->models.size() < 2 || !ia.app.agent)
        return;
    const std::vector<Model>& models = ia.app.view.settings->models;
    const Model* current = agentSelection(*ia.app.agent).model;
    size_t index = 0;
    for (size_t i = 0; i < models.size(); ++i)
        if (current == &models[i] ||
            (current && models[i].id == current->id && models[i].provider == current->provider))
            index = i;
    const size_t next = (index + models.size() + direction) % models.size();
    if (auto r = switchModelByIndex(ia, next); !r)
        addGreyNote(ia,
                    std::string("Failed to switch model: ") + std::string(errorName(r.error())));
}

void pasteText(InteractiveApp& ia, std::string_view text) {
    if (pasteIntoOverlay(ia, text))
        return;
    PromptEditor::PasteOutcome outcome = editorPasteText(ia.app.editor, text);
    if (outcome == PromptEditor::PasteOutcome::Refused)
        addGreyNote(ia, kPasteRefusedNote);
    updateCompletions(ia);
}

bool stopForTheShell(InteractiveApp& ia) {
    // A real stop, as a Linux user expects of Ctrl+Z: the terminal is given back, the whole job
    // stops, and the terminal is set up again (with a full redraw) when the shell continues us,
    // or at once when there is no job-control shell to continue us.
    if (!suspendForShell(ia))
        return false;
    updateCompletions(ia);
    return true;
}

void interruptRun(InteractiveApp& ia, bool byEscape) {
    // Escape while the prompt waits for the MCP servers sends it at once instead.
    if (byEscape && sendWithoutWaiting(ia))
        return;
    // A prompt Ctrl+C stops before it was sent comes back too.
    if (byEscape)
        restoreQueuedToEditor(ia);
    else
        restoreUnsentToEditor(ia);
    if (ia.app.agent)
        requestAbort(*ia.app.agent);
    (byEscape ? ia.escapeInterruptAtMs : ia.ctrlCInterruptAtMs) = pressTimeMs(ia);
    // What is typed after Escape is meant for the prompt at rest (Enter there starts the next
    // prompt rather than steer the run that is stopping).
    if (byEscape)
        ia.run.stopping = true;
}

bool pressOfAnInterrupt(InteractiveApp& ia, const KeyEvent& key) {
    const bool escape = commandEntry(CommandId::StopRun).runKeys[0].matches(key);
    if (!escape && !commandEntry(CommandId::InterruptRun).runKeys[0].matches(key))
        return false;
    std::optional<int64_t>& interruptAt = escape ? ia.escapeInterruptAtMs : ia.ctrlCInterruptAtMs;
    const int64_t window = escape ? kEscapeAfterInterruptMs : kCtrlCAfterInterruptMs;
    const int64_t at = pressTimeMs(ia);
    if (!interruptAt || at - *interruptAt >= window)
        return false;
    interruptAt = at;
    return true;
}

void queueFollowUp(InteractiveApp& ia) {
    std::string text = editorGetText(ia.app.editor);
    if (text.empty())
        return;
    editorClear(ia.app.editor);
    // A "!" command is kept for after the run as Enter keeps it: it is no text for the model.
    if (queueDuringRun(ia, std::move(text), true))
        addNote(ia, "\x1b[90m[follow-up queued \xe2\x80\x94 alt+up to restore]\x1b[0m");
}

} // namespace vesk
