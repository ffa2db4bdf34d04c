// The two lists over the current session branch: the tree view (/tree, or a double Escape), whose
// Enter moves the conversation back to the chosen entry with a summary of what it leaves, and the
// fork selector (/fork), whose Enter copies the branch up to the chosen user message into a new
// session file that becomes the current session.
//
// Everything here runs on the main thread while no run is in progress.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "interactive/commands/command_handler.h"
#include "interactive/interactive_app.h"
#include "session/session_store.h"

namespace vesk {

struct KeyEvent;

// What the lists show of one branch entry.
struct BranchEntryRow {
    std::string id;
    std::string preview; // at most kBranchPreviewLimit bytes, tabs and line breaks as spaces
    SessionEntryKind kind = SessionEntryKind::Unknown;
    bool isUser = false;
    bool isToolResult = false;
    bool isClear = false; // a compaction entry that records a /clear
};

inline constexpr size_t kBranchRowLimit = 256;
inline constexpr size_t kBranchPreviewLimit = 72;

// The row of one entry: its preview by kind (a message's first text, a title, a model, a level,
// a summary) and, for messages, whether the user or a tool result speaks.
BranchEntryRow branchEntryRow(const SessionEntryRef& entry);

// The rows of the branch's first kBranchRowLimit entries, root first (the fork selector).
std::vector<BranchEntryRow> collectBranchRows(const SessionStore& store);

// The tree filter modes of the settings: "default", "no-tools", "user-only", "labeled-only", "all".
bool treeFilterKeeps(std::string_view mode, const BranchEntryRow& row);
// The coloured label of a row of the tree view; `muted` is the theme's muted foreground.
std::string treeRowLabel(const BranchEntryRow& row, std::string_view muted);

// Opens the tree view over the branch entries the filter keeps, at most kBranchRowLimit of them:
// those nearest the leaf, with the last selected. False when the branch holds no entry (with no
// session the view opens empty).
bool openTreeView(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Opens the fork selector over the branch's user messages, the oldest selected.
void openForkSelector(const SessionStore* session, OverlayState& overlay, PromptEditor& editor);

// "/tree" and "/fork", with their notes for an empty branch or list.
CommandEnd runTreeCommand(InteractiveApp& ia, std::string_view argument);
CommandEnd runForkCommand(InteractiveApp& ia, std::string_view argument);

// Enter in the tree view and in the fork selector.
void confirmTreeRow(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
void confirmForkRow(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// The keys of both lists; false when the key is not for them (another overlay is open).
bool treeOverlayKeys(InteractiveApp& ia, const KeyEvent& key) REQUIRES(ia.app.loopThread);

} // namespace vesk
