#include "interactive/commands/tree_commands.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/agent.h"
#include "base/fixed_colours.h"
#include "base/text.h"
#include "interactive/busy_animation.h"
#include "interactive/commands/session_adoption.h"
#include "interactive/commands/session_list.h"
#include "interactive/commands/transcript_rebuild.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "interactive/interactive_loop.h"
#include "interactive/message_queues.h"
#include "render/styled_text.h"
#include "session/session_entries.h"
#include "session/session_fork.h"
#include "session/tree_navigation.h"
#include "views/screen.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

constexpr std::string_view kGreen = fixed::kTreeActiveFg;
constexpr std::string_view kOrange = fixed::kNoticeFg;
constexpr size_t kModelRefLimit = 80;

// The text cut to at most `limit` bytes without splitting a UTF-8 character.
std::string cutAtCharacter(std::string text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    text.resize(at);
    return text;
}

// The start of the first string member `key` of a raw line, at most `limit` bytes of it, found
// without parsing the line: a message line can be megabytes of tool output, and only the start
// of one value is shown. \t, \n and \r become spaces; any other escape gives the escaped byte
// (\u is not decoded). A cut never splits a UTF-8 character. None when the key is missing.
std::optional<std::string> rawStringPrefix(std::string_view line, std::string_view key,
                                           size_t limit) {
    const std::string name = concat({"\"", key, "\""});
    auto skipSpaces = [&](size_t i) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        return i;
    };
    // The name followed by a colon and an opening quote, spaces allowed between them: files
    // written by other tools space their members.
    size_t start = std::string_view::npos;
    for (size_t found = line.find(name); found != std::string_view::npos;
         found = line.find(name, found + 1)) {
        size_t i = skipSpaces(found + name.size());
        if (i >= line.size() || line[i] != ':')
            continue;
        i = skipSpaces(i + 1);
        if (i < line.size() && line[i] == '"') {
            start = i + 1;
            break;
        }
    }
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string value;
    for (size_t i = start; i < line.size() && value.size() <= limit + 3; ++i) {
        char c = line[i];
        if (c == '"')
            break;
        if (c == '\\') {
            if (++i >= line.size())
                break;
            c = line[i];
            if (c == 't' || c == 'n' || c == 'r')
                c = ' ';
        }
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
        value.push_back(c);
    }
    return cutAtCharacter(std::move(value), limit);
}

std::string preview(std::string_view line, std::string_view key) {
    return sanitizeTerminalText(rawStringPrefix(line, key, kBranchPreviewLimit).value_or(""));
}

// Only the role decides whether a message passes the filter; the preview is read for kept rows.
void readRole(const SessionEntryRef& entry, BranchEntryRow& row) {
    if (entry.kind != SessionEntryKind::Message)
        return;
    const std::optional<std::string> role = rawStringPrefix(entry.line, "role", 16);
    row.isUser = role == "user";
    row.isToolResult = role == "toolResult";
}

void readPreview(const SessionEntryRef& entry, BranchEntryRow& row) {
    const std::string_view line = entry.line;
    switch (entry.kind) {
    case SessionEntryKind::Message:
        // The first text block, else a content given as one string.
        row.preview =
            rawStringPrefix(line, "text", 0) ? preview(line, "text") : preview(line, "content");
        break;
    case SessionEntryKind::SessionInfo:
        row.preview = preview(line, "name");
        break;
    case SessionEntryKind::ModelChange: {
        const auto provider = rawStringPrefix(line, "provider", kModelRefLimit);
        const auto model = rawStringPrefix(line, "modelId", kModelRefLimit);
        if (provider && model)
            row.preview = sanitizeTerminalText(cutAtCharacter(
                cutAtCharacter(*provider + "/" + *model, kModelRefLimit), kBranchPreviewLimit));
        break;
    }
    case SessionEntryKind::ThinkingLevelChange:
        row.preview = preview(line, "thinkingLevel");
        break;
    case SessionEntryKind::Compaction:
        row.isClear = isClearEntry(entry);
        row.preview = preview(line, "summary");
        break;
    case SessionEntryKind::BranchSummary:
        row.preview = preview(line, "summary");
        break;
    default:
        break;
    }
}

std::string treeFilterMode(const InteractiveApp& ia) {
    return ia.settings.present && !ia.settings.treeFilterMode.empty() ? ia.settings.treeFilterMode
                                                                      : std::string("default");
}

// Fills the shown window of an OverlayRow list and opens the overlay.
void showRows(OverlayState& lists, PromptEditor& editor, OverlayKind kind,
              std::vector<OverlayRow> rows, uint64_t selected) {
    lists.overlayKind = kind;
    lists.overlayRows = std::move(rows);
    lists.firstVisibleRow = 0;
    lists.selectedIndex = selected;
    selectorScrollWindow(lists);
    editorClear(editor);
}

// The tree move runs on the run's worker, which never touches the loop's records: its changes to
// the screen are collected here and made by the loop when the run ends, so the old conversation
// stays on screen (with the spinner) while the model writes the summary.
class TreeMoveChanges final : public TreeMoveView {
public:
    void clearChat() override { rebuild_ = true; }
    void rebuildChatFromBranch() override { rebuild_ = true; }
    void addNote(std::string_view text) override { notes_.emplace_back(text); }

    void apply(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
        if (rebuild_) {
            clearChatView(ia.app);
            vesk::rebuildChatFromBranch(ia.app);
        }
        for (std::string& note : notes_)
            vesk::addNote(ia, std::move(note));
    }

private:
    bool rebuild_ = false;
    std::vector<std::string> notes_;
};

// The move is a run of the loop: the summary request may take a while, so the spinner runs and
// Escape cancels it (the move then happens without a summary).
void moveInTree(InteractiveApp& ia, std::string_view entryId) REQUIRES(ia.app.loopThread) {
    auto view = std::make_shared<TreeMoveChanges>();
    startBusyAnimation(ia);
    requestRender(ia.app);
    startRun(
        ia,
        [&ia, view, id = std::string(entryId)] {
            ThreadRoleScope owner(ia.app.agent->owner); // the run's, until it ends
            navigateTree(*ia.app.agent, *view, id);
        },
        [&ia, view]() {
            ia.app.assertLoopThread();
            stopBusyAnimation(ia);
            clearAbortRequest(*ia.app.agent);
            view->apply(ia);
            // Whatever was typed meanwhile goes back to the editor rather than into the next run.
            restoreQueuedToEditor(ia);
            requestRender(ia.app);
        });
}

std::string selectedKey(const OverlayState& overlay) {
    return overlay.selectedIndex < overlay.overlayRows.size()
               ? overlay.overlayRows[overlay.selectedIndex].key
               : std::string();
}

void closeOverlay(OverlayState& overlay) {
    overlay.overlayKind = OverlayKind::None;
}

} // namespace

BranchEntryRow branchEntryRow(const SessionEntryRef& entry) {
    BranchEntryRow row;
    row.id = entry.id;
    row.kind = entry.kind;
    readRole(entry, row);
    readPreview(entry, row);
    return row;
}

std::vector<BranchEntryRow> collectBranchRows(const SessionStore& store) {
    std::vector<BranchEntryRow> rows;
    for (const SessionEntryRef* entry : store.collectBranch()) {
        if (rows.size() >= kBranchRowLimit)
            break;
        if (entry->kind != SessionEntryKind::Session)
            rows.push_back(branchEntryRow(*entry));
    }
    return rows;
}

bool treeFilterKeeps(std::string_view mode, const BranchEntryRow& row) {
    if (mode == "all")
        return true;
    if (mode == "labeled-only")
        return false;
    if (mode == "user-only")
        return row.kind == SessionEntryKind::Message && row.isUser;
    switch (row.kind) {
    case SessionEntryKind::SessionInfo:
    case SessionEntryKind::ModelChange:
    case SessionEntryKind::ThinkingLevelChange:
    case SessionEntryKind::Custom:
        return false;
    case SessionEntryKind::Message:
        return !(mode == "no-tools" && row.isToolResult);
    default:
        return true;
    }
}

std::string treeRowLabel(const BranchEntryRow& row, std::string_view muted) {
    const std::string& p = row.preview;
    const std::string reset(kReset);
    auto styled = [&](std::string_view colour, std::string_view text) {
        return std::string(colour) + std::string(text) + reset;
    };
    switch (row.kind) {
    case SessionEntryKind::Message:
        if (row.isUser)
            return styled(kOverlayPurple, "\xe2\x80\xa2 ") + "user: " + styled(kOverlayPurple, p);
        return styled(kGreen, "\xe2\x80\xa2 ") + "assistant: " + styled(kGreen, p);
    case SessionEntryKind::SessionInfo:
        return styled(muted, "\xe2\x80\xa2 [title: " + p + "]");
    case SessionEntryKind::ModelChange:
        return styled(muted, "\xe2\x80\xa2 [model: " + p + "]");
    case SessionEntryKind::ThinkingLevelChange:
        return styled(muted, "\xe2\x80\xa2 [thinking: " + p + "]");
    case SessionEntryKind::Compaction:
        if (row.isClear)
            return styled(muted, "\xe2\x80\xa2 [conversation cleared]");
        return styled(kOverlayPurple, "\xe2\x80\xa2 [compaction: " + p + "]");
    case SessionEntryKind::BranchSummary:
        return styled(kOrange, "\xe2\x80\xa2 [branch summary]: " + p);
    default:
        return styled(muted, "\xe2\x80\xa2 ");
    }
}

bool openTreeView(InteractiveApp& ia) {
    const std::string mode = treeFilterMode(ia);
    const std::string muted(ia.app.palette().fg(ThemeColor::Muted));
    std::vector<OverlayRow> rows;
    bool anyEntry = false;
    if (ia.session) {
        // The rows nearest the leaf: a long branch shows its latest entries, so the selected
        // last row is the current point and Enter on it never abandons the newer conversation.
        const BranchPath path = ia.session->collectBranch();
        for (auto it = path.rbegin(); it != path.rend() && rows.size() < kBranchRowLimit; ++it) {
            const SessionEntryRef& entry = **it;
            if (entry.kind == SessionEntryKind::Session)
                continue;
            anyEntry = true;
            BranchEntryRow row;
            row.id = entry.id;
            row.kind = entry.kind;
            readRole(entry, row);
            if (!treeFilterKeeps(mode, row))
                continue;
            readPreview(entry, row);
            rows.push_back(makeOverlayRow(treeRowLabel(row, muted), "", row.id));
        }
        std::reverse(rows.begin(), rows.end());
    }
    const uint64_t selected = rows.empty() ? 0 : rows.size() - 1;
    showRows(ia.app.overlay, ia.app.editor, OverlayKind::Tree, std::move(rows), selected);
    return anyEntry;
}

void openForkSelector(const SessionStore* session, OverlayState& overlay, PromptEditor& editor) {
    std::vector<OverlayRow> rows;
    if (session)
        for (const BranchEntryRow& row : collectBranchRows(*session))
            if (row.isUser)
                rows.push_back(makeOverlayRow(row.id, row.preview, row.id));
    showRows(overlay, editor, OverlayKind::Fork, std::move(rows), 0);
}

CommandEnd runTreeCommand(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    const bool anyEntry = openTreeView(ia);
    bool empty = ia.app.overlay.overlayRows.empty();
    if (empty)
        ia.app.overlay.overlayKind = OverlayKind::None;
    if (!anyEntry)
        addNote(ia, "No entries in session");
    else if (empty)
        addNote(ia, "No entries match the tree filter (" + treeFilterMode(ia) + ")");
    return CommandEnd::Done;
}

CommandEnd runForkCommand(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    bool anyUser = false;
    if (ia.session)
        for (const BranchEntryRow& row : collectBranchRows(*ia.session))
            anyUser = anyUser || row.isUser;
    if (!anyUser) {
        addNote(ia, "No user messages to fork from");
        return CommandEnd::Done;
    }
    openForkSelector(ia.session, ia.app.overlay, ia.app.editor);
    return CommandEnd::Done;
}

void confirmTreeRow(InteractiveApp& ia) {
    const std::string key = selectedKey(ia.app.overlay);
    if (key.empty() || !ia.session || !ia.app.agent)
        return;
    const std::optional<std::string> leaf = ia.session->leafId();
    if (!leaf)
        return;
    closeOverlay(ia.app.overlay);
    if (key == *leaf) {
        addNote(ia, "Already at this point");
        return;
    }
    moveInTree(ia, key);
}

void confirmForkRow(InteractiveApp& ia) {
    const std::string key = selectedKey(ia.app.overlay);
    if (key.empty())
        return;
    closeOverlay(ia.app.overlay);
    if (!ia.session)
        return;
    if (ia.sessionsRoot.empty() || !ia.sessionOwner) {
        addNote(ia, "fork failed");
        return;
    }
    auto forked = forkSessionAt(*ia.session, key, ia.sessionsRoot, ia.app.project.cwd);
    if (!forked) {
        addNote(ia, "fork failed");
        return;
    }
    const std::string id = (*forked)->id();
    // The conversation goes on with the model in use: only the session changes.
    SessionAdoption adoption = sessionAdoption(ia);
    adoption.switchModel = nullptr;
    applySessionState(ia.app, adoption, std::move(*forked));
    addGreyNote(ia, "forked \xe2\x86\x92 session " + id);
}

bool treeOverlayKeys(InteractiveApp& ia, const KeyEvent& key) {
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (kind != OverlayKind::Tree && kind != OverlayKind::Fork)
        return false;
    const KeyBindings& b = ia.keyBindings;
    if (matchKeyAction(b, key, KeyAction::MenuUp) || matchKeyAction(b, key, KeyAction::MenuDown)) {
        moveSelectionWrapping(ia.app.overlay, matchKeyAction(b, key, KeyAction::MenuUp) ? -1 : 1);
        selectorScrollWindow(ia.app.overlay);
    } else if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        closeOverlay(ia.app.overlay);
    } else if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        if (kind == OverlayKind::Tree)
            confirmTreeRow(ia);
        else
            confirmForkRow(ia);
    }
    return true;
}

} // namespace vesk
