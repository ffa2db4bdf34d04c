/*
 * Runs the saved-session picker as an overlay. fillSessionRows rebuilds overlayRows from the
 * directory listing and the typed filter whenever the filter changes or a file is deleted.
 * sessionListKey routes each key to navigation, closing, resuming, a two-step delete or filter
 * editing. Each row's key holds its session file path, which resumeSelectedSession loads and hands
 * to applySessionState with the hooks sessionAdoption builds from the record. A pending delete
 * question lives in overlay.sessionDeleteAsked and is used up by the very next key.
 * offerStartupSessions opens the list at start-up or, when nothing is listed, creates a fresh
 * session under the agent's thread role.
 */
#include "interactive/commands/session_list.h"

#include <algorithm>
#include <utility>

#include "agent/agent.h"
#include "base/text.h"
#include "interactive/prompt_run.h"
#include "platform/file_append.h"
#include "platform/files.h"
#include "render/styled_text.h"
#include "session/session_listing.h"
#include "session/session_store.h"
#include "session/session_switch.h"
#include "views/screen.h"

namespace vesk {

namespace {

// Filter length in bytes; both typing and pasting stop there.
constexpr size_t kFilterLimit = 80;
// Rows whose id plus title exceed this many bytes are skipped entirely, not shortened.
constexpr size_t kMatchTextLimit = 400;

// The longest prefix of at most `limit` bytes that ends before a character boundary.
std::string cutTitle(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    // Steps back over UTF-8 continuation bytes: for "ab" followed by a two-byte character and a
    // limit of 3, text[3] is a continuation byte, so at drops to 2 and the result is "ab".
    size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return std::string(text.substr(0, at));
}

std::string_view lastComponent(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Fills the rows from the listing of the working directory's sessions and the current filter.
void fillSessionRows(OverlayState& overlay, Io& io, std::string_view sessionsRoot,
                     std::string_view cwd) {
    auto listed = listSessionsInDir(io, sessionsRoot, cwd);
    const int64_t now = io.nowMs();
    std::vector<OverlayRow> rows;
    if (listed) {
        for (const SessionListRow& s : *listed) {
            // The limit counts kept rows, so once it is reached, later sessions are left out even
            // when they would match.
            if (rows.size() >= kOverlayRowLimit)
                break;
            // The title falls back from the session name to its first message to "(unnamed)".
            const std::string title = s.name           ? *s.name
                                      : s.firstMessage ? *s.firstMessage
                                                       : std::string("(unnamed)");
            // The filter searches id and title together, ignoring ASCII case, so typing part of an
            // id finds its session.
            const std::string match = s.id + " " + title;
            if (match.size() > kMatchTextLimit)
                continue;
            if (!overlay.sessionFilter.empty() &&
                !containsIgnoringAsciiCase(match, overlay.sessionFilter))
                continue;
            const std::string detail =
                std::to_string(s.messageCount) + " " + sessionAgeText(now - s.modifiedMs);
            // The title is cut to 168 bytes for display; the path becomes the row key that resume
            // and delete read.
            rows.push_back(makeOverlayRow(cutTitle(title, 168), detail, s.path));
        }
    }
    overlay.overlayRows = std::move(rows);
    // A pending delete question is dropped because its row may have moved, and the selection
    // returns to the top.
    overlay.sessionDeleteAsked.clear();
    overlay.firstVisibleRow = 0;
    overlay.selectedIndex = 0;
    selectorScrollWindow(overlay);
}

std::string selectedSessionPath(const OverlayState& overlay) {
    return overlay.selectedIndex < overlay.overlayRows.size()
               ? overlay.overlayRows[overlay.selectedIndex].key
               : std::string();
}

// The row's file is the session this program has open: the same path, or the same file reached
// another way (a relative --session path, a link).
bool isOpenSession(const InteractiveApp& ia, const std::string& path) {
    if (!ia.session)
        return false;
    const std::string& open = ia.session->path();
    // A plain string comparison comes first. Otherwise device and inode are compared, and a failed
    // or empty identity for either file counts as a different file.
    if (open == path)
        return true;
    auto a = fileIdentity(open);
    auto b = fileIdentity(path);
    return a && b && *a && *b && (*a)->device == (*b)->device && (*a)->inode == (*b)->inode;
}

void deleteSessionFile(InteractiveApp& ia, const std::string& path) REQUIRES(ia.app.loopThread) {
    // The outcome is captured before the list is read again, so the note reports this removal.
    const bool deleted = removeFile(path).has_value();
    OverlayState& overlay = ia.app.overlay;
    const uint64_t selected = overlay.selectedIndex;
    fillSessionRows(overlay, ia.app.io, ia.sessionsRoot, ia.app.project.cwd);
    // The selection stays where it was, on the row that took the deleted one's place (the last
    // row when the last was deleted): a hurried Enter must not resume the newest session instead.
    if (!overlay.overlayRows.empty()) {
        // With 5 rows and index 3 deleted, 4 remain and the index stays 3; deleting index 4, the
        // last, clamps it to 3.
        overlay.selectedIndex = std::min<uint64_t>(selected, overlay.overlayRows.size() - 1);
        selectorScrollWindow(overlay);
    }
    // Said only when the file is really gone.
    addWrappedNote(
        ia, (deleted ? "deleted " : "could not delete ") + std::string(lastComponent(path)), {});
}

} // namespace

// Each step covers ages below its bound and divides by its unit, truncating: 5,400,000 ms is not
// below 3,600,000 but is below 86,400,000, so it shows as "1h". A month counts as 30 days and a
// year as 365. Negative ages show "now".
std::string sessionAgeText(int64_t d) {
    struct Step {
        int64_t below;
        int64_t unit;
        const char* suffix;
    };
    static constexpr Step kSteps[] = {
        {3'600'000, 60'000, "m"},
        {86'400'000, 3'600'000, "h"},
        {604'800'000, 86'400'000, "d"},
        {2'592'000'000, 604'800'000, "w"},
        {31'536'000'000, 2'592'000'000, "mo"},
    };
    if (d < 60'000)
        return "now";
    for (const Step& s : kSteps)
        if (d < s.below)
            return std::to_string(d / s.unit) + s.suffix;
    return std::to_string(d / 31'536'000'000) + "y";
}

void openSessionSelector(InteractiveApp& ia) {
    ia.app.overlay.sessionFilter.clear();
    ia.app.overlay.selectedIndex = 0;
    ia.app.overlay.firstVisibleRow = 0;
    ia.app.overlay.overlayKind = OverlayKind::Sessions;
    // Published to the views; the key handling itself reads ia.startupPickerRequested.
    ia.app.overlay.facts.startupPicker = ia.startupPickerRequested;
    editorClear(ia.app.editor);
    fillSessionRows(ia.app.overlay, ia.app.io, ia.sessionsRoot, ia.app.project.cwd);
}

SessionAdoption sessionAdoption(InteractiveApp& ia) {
    SessionAdoption adoption;
    adoption.owner = ia.sessionOwner;
    // The lambdas capture ia by reference, so the adoption must not outlive the record. A failed
    // model switch becomes a grey note and adoption goes on.
    adoption.switchModel = [&ia](size_t index) {
        ia.app.assertLoopThread();
        if (auto r = switchModelByIndex(ia, index); !r)
            addGreyNote(ia, std::string("Failed to switch model: ") +
                                std::string(errorName(r.error())));
    };
    adoption.adopted = [&ia](SessionStore* store) {
        useSession(ia, store);
    };
    adoption.setTitle = [&ia]() {
        ia.app.assertLoopThread();
        flushTerminal(ia.app);
        ia.console.setTitle(ia.app.status.sessionName, ia.app.project.cwd);
    };
    return adoption;
}

void resumeSelectedSession(InteractiveApp& ia) {
    std::string path;
    const auto& rows = ia.app.overlay.overlayRows;
    if (ia.app.overlay.selectedIndex < rows.size())
        path = rows[ia.app.overlay.selectedIndex].key;
    if (path.empty())
        return;
    // The list closes before loading, so after a failure it stays closed unless start-up reopens
    // it.
    ia.app.overlay.overlayKind = OverlayKind::None;
    auto loaded = loadSessionStore(ia.app.io, path);
    if (!loaded) {
        addWrappedNote(ia, "resume failed: cannot open " + path, {});
        // At start-up the picker is reopened after a failed load instead of leaving an empty
        // conversation.
        if (ia.startupPickerRequested)
            openSessionSelector(ia);
        return;
    }
    const std::string id = (*loaded)->id();
    SessionAdoption adoption = sessionAdoption(ia);
    applySessionState(ia.app, adoption, std::move(*loaded));
    addGreyNote(ia, id.empty() ? std::string("resumed session") : "resumed session " + id);
    // Once a session is resumed, Escape on a later list closes it without quitting.
    ia.startupPickerRequested = false;
    ia.app.overlay.facts.startupPicker = false;
}

bool sessionListKey(InteractiveApp& ia, const KeyEvent& key) {
    const KeyBindings& b = ia.keyBindings;
    if (key.code == KeyCode::Unknown) // the idle tick, no key
        return true;
    // A question on the row is answered by this key, whatever it is: "y" deletes, any other
    // key (Ctrl+D again included) keeps the file and does nothing else.
    if (std::string asked = std::exchange(ia.app.overlay.sessionDeleteAsked, {}); !asked.empty()) {
        // The question only counts while its path is still the selected row, so a plain "y"
        // deletes nothing else.
        if (key.code == KeyCode::Key && !key.ctrl && !key.alt && key.ch == 'y' &&
            selectedSessionPath(ia.app.overlay) == asked)
            deleteSessionFile(ia, asked);
        return true;
    }
    if (matchKeyAction(b, key, KeyAction::MenuUp) || matchKeyAction(b, key, KeyAction::MenuDown)) {
        // Moves one row up or down, wrapping at either end.
        moveSelectionWrapping(ia.app.overlay, matchKeyAction(b, key, KeyAction::MenuUp) ? -1 : 1);
        selectorScrollWindow(ia.app.overlay);
        return true;
    }
    if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        ia.app.overlay.overlayKind = OverlayKind::None;
        if (ia.startupPickerRequested) {
            ia.startupPickerRequested = false;
            // Escape on the start-up picker asks the program to end through quitRequested.
            ia.quitRequested = true;
        }
        return true;
    }
    if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        resumeSelectedSession(ia);
        return true;
    }
    // Ctrl+D only asks: the path is stored as the question, and the next key decides.
    if (key.code == KeyCode::Key && key.ctrl && key.ch == 'd') {
        std::string path = selectedSessionPath(ia.app.overlay);
        if (path.empty())
            return true;
        if (isOpenSession(ia, path))
            addNote(ia, "The open session cannot be deleted");
        else
            ia.app.overlay.sessionDeleteAsked = std::move(path);
        return true;
    }
    if (key.code == KeyCode::Backspace) {
        if (!ia.app.overlay.sessionFilter.empty())
            ia.app.overlay.sessionFilter.pop_back();
        // The list is refilled even when the filter was already empty.
        fillSessionRows(ia.app.overlay, ia.app.io, ia.sessionsRoot, ia.app.project.cwd);
        return true;
    }
    std::string_view typed;
    char ch = 0;
    // Printable single bytes (0x20 and above, without Ctrl) join the filter, as do Space and
    // multi-byte Text events.
    if (key.code == KeyCode::Key && !key.ctrl && static_cast<unsigned char>(key.ch) >= 0x20) {
        ch = key.ch;
        typed = std::string_view(&ch, 1);
    } else if (key.code == KeyCode::Space) {
        typed = " ";
    } else if (key.code == KeyCode::Text) {
        typed = key.textView();
    }
    if (!typed.empty()) {
        // A piece that would push the filter past 80 bytes is dropped whole, not cut, yet the list
        // is still refilled.
        if (ia.app.overlay.sessionFilter.size() + typed.size() <= kFilterLimit)
            ia.app.overlay.sessionFilter.append(typed);
        fillSessionRows(ia.app.overlay, ia.app.io, ia.sessionsRoot, ia.app.project.cwd);
    }
    return true;
}

void sessionFilterPaste(InteractiveApp& ia, std::string_view line) {
    ia.app.assertLoopThread();
    std::string& filter = ia.app.overlay.sessionFilter;
    // Unlike typing, a paste is cut at a character boundary to fit the room left: with 75 bytes
    // already there, at most 5 more are taken. The min keeps the subtraction from wrapping.
    filter.append(utf8Prefix(line, kFilterLimit - std::min(filter.size(), kFilterLimit)));
    fillSessionRows(ia.app.overlay, ia.app.io, ia.sessionsRoot, ia.app.project.cwd);
}

void offerStartupSessions(InteractiveApp& ia) {
    offerSessionResume(ia.app, ia.sessionsRoot, ia.startupPickerRequested, [&ia]() {
        ia.app.assertLoopThread();
        openSessionSelector(ia);
    });
    // Return when the picker is opening, a session is already open, or there is no owner to hold a
    // new one.
    if (ia.startupPickerRequested || ia.session || !ia.sessionOwner)
        return;
    // Nothing to resume: the conversation starts fresh, and is kept like any other.
    auto created = createSession(ia.app.io, ia.sessionsRoot, ia.app.project.cwd);
    if (!created || !ia.app.agent)
        return;
    std::span<const Model> models;
    if (ia.app.view.settings)
        models = ia.app.view.settings->models;
    {
        // The agent's thread role is held only for the switch itself.
        ThreadRoleScope owner(ia.app.agent->owner); // before the first run
        switchCurrentSession(*ia.app.agent, *ia.sessionOwner, std::move(*created), models);
    }
    // Tells the record of the new store, as the adoption hook does for resumed ones.
    useSession(ia, ia.sessionOwner->get());
    ia.app.status.currentSessionPath = ia.session ? ia.session->path() : std::string();
}

} // namespace vesk
