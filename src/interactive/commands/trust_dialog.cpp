#include "interactive/commands/trust_dialog.h"

#include <mutex>

#include "base/error.h"
#include "interactive/commands/reload_command.h"
#include "interactive/commands/session_list.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "views/screen.h"
#include "widgets/editor/editor_keys.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

void closeDialog(OverlayState& overlay) {
    overlay.trustPrompt = {};
    overlay.trustPromptFromCommand = false;
    overlay.overlayKind = OverlayKind::None;
}

// The session's flag and what follows every decision: the note (a choice's before the hook, a
// dismissal's after it), the hook, the resources built again for the new flag, and the start-up
// session picker when one is still to come.
void decide(InteractiveApp& ia, bool trusted, std::string note, bool noteAfterHook)
    REQUIRES(ia.app.loopThread) {
    ia.app.project.projectResourcesAllowed = trusted;
    ia.app.project.sessionTrusted = trusted;
    if (!noteAfterHook)
        addNote(ia, note);
    if (ia.services.trustDecisionHook)
        ia.services.trustDecisionHook(ia, trusted);
    if (noteAfterHook)
        addNote(ia, std::move(note));
    closeDialog(ia.app.overlay);
    // A failed reload is /reload's to report; here the agent keeps its prompt and goes on.
    if (auto r = reloadResources(ia); !r || !ia.settings.present)
        rebuildResourceCommands(ia);
    if (ia.startupPickerRequested)
        offerStartupSessions(ia);
    requestRender(ia.app);
}

} // namespace

bool typesText(const LoopEvent& event) {
    const KeyEvent& key = event.key;
    return key.code == KeyCode::Text || key.code == KeyCode::Space || key.code == KeyCode::Paste ||
           (key.code == KeyCode::Key && !key.ctrl && !key.alt);
}

void keepTypedForPrompt(InteractiveApp& ia, LoopEvent event) {
    TrustPrompt& prompt = ia.app.overlay.trustPrompt;
    prompt.typingAhead = typesText(event) || (prompt.typingAhead && event.key.code != KeyCode::Enter);
    ia.keptForEditor.push_back(std::move(event));
    flashStatus(ia, "Kept for the prompt: answer the question first");
    requestRender(ia.app);
}

bool trustDialogKeys(InteractiveApp& ia, const LoopEvent& event) {
    ia.app.assertLoopThread();
    const KeyBindings& b = ia.keyBindings;
    const KeyEvent& key = event.key;
    const bool up = matchKeyAction(b, key, KeyAction::MenuUp);
    const bool down = matchKeyAction(b, key, KeyAction::MenuDown);
    const bool close = matchKeyAction(b, key, KeyAction::MenuClose);
    // A user typing ahead of the question: the text, the keys that edit it, and an Enter right
    // after it (which would take the preselected choice unread) are the prompt's. The question
    // waits for a key meant for it; other keys (and the idle ticks) change nothing.
    TrustPrompt& prompt = ia.app.overlay.trustPrompt;
    if (typesText(event) || (prompt.typingAhead && !up && !down && !close &&
                             key.code != KeyCode::Escape && editorTakesKey(key))) {
        keepTypedForPrompt(ia, event);
        return true;
    }
    if (up || down) {
        prompt.typingAhead = false;
        moveSelectionWrapping(ia.app.overlay, up ? -1 : 1);
        selectorScrollWindow(ia.app.overlay);
        requestRender(ia.app);
    } else if (close) {
        dismissTrustPrompt(ia);
    } else if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        confirmTrustChoice(ia);
    }
    return true;
}

void openTrustDialog(InteractiveApp& ia, std::string_view folder, std::optional<bool> saved,
                     bool fromCommand) {
    std::vector<OverlayRow> rows;
    if (ia.services.trust.rows)
        rows = ia.services.trust.rows(folder);
    OverlayState& lists = ia.app.overlay;
    lists.selectedIndex = 0;
    if (saved)
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].key == (*saved ? "trust" : "distrust")) {
                lists.selectedIndex = i;
                break;
            }
    lists.overlayRows = std::move(rows);
    lists.firstVisibleRow = 0;
    lists.overlayKind = OverlayKind::ProjectTrust;
    selectorScrollWindow(lists);
    ia.app.overlay.trustPrompt.present = true;
    ia.app.overlay.trustPrompt.folder = std::string(folder);
    ia.app.overlay.trustPrompt.hasSavedDecision = saved.has_value();
    ia.app.overlay.trustPrompt.savedTrusted = saved.value_or(false);
    ia.app.overlay.trustPromptFromCommand = fromCommand;
    editorClear(ia.app.editor);
    if (fromCommand)
        requestRender(ia.app);
}

CommandEnd runTrustCommand(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    std::optional<bool> saved;
    if (ia.settings.present && ia.services.trust.savedDecision)
        saved = ia.services.trust.savedDecision(ia.app.project.cwd);
    openTrustDialog(ia, ia.app.project.cwd, saved, true);
    return CommandEnd::Done;
}

void confirmTrustChoice(InteractiveApp& ia) {
    std::string folder;
    std::string action;
    if (!ia.app.overlay.trustPrompt.present)
        return;
    folder = ia.app.overlay.trustPrompt.folder;
    const auto& rows = ia.app.overlay.overlayRows;
    if (ia.app.overlay.selectedIndex < rows.size())
        action = rows[ia.app.overlay.selectedIndex].key;
    TrustOutcome outcome;
    if (ia.services.trust.choose)
        outcome = ia.services.trust.choose(folder, action);
    else
        outcome.note = "Project untrusted (this session only)";
    std::string note = std::move(outcome.note);
    if (outcome.saveError) {
        // The decision holds for this session; only the saved copy is missing, and the user is
        // told so instead of reading "(saved)".
        if (const size_t cut = note.rfind(" (saved)"); cut != std::string::npos)
            note.resize(cut);
        note += " for this session only: saving to trust.json failed (" +
                std::string(errorName(*outcome.saveError)) + ")";
    }
    decide(ia, outcome.trusted, std::move(note), false);
}

void dismissTrustPrompt(InteractiveApp& ia) {
    bool present = ia.app.overlay.trustPrompt.present;
    if (!present) {
        closeDialog(ia.app.overlay);
        return;
    }
    if (ia.app.overlay.trustPromptFromCommand) {
        closeDialog(ia.app.overlay);
        requestRender(ia.app);
        return;
    }
    decide(ia, false, "Project untrusted (this session only)", true);
}

} // namespace vesk
