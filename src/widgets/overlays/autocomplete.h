// The completion drop-down under the prompt editor: the slash commands while the text is one
// word beginning with "/", the entries of a folder while the word before the cursor begins with
// "@", and the thinking-level list of its full-screen overlay. Every change of the editor text
// re-evaluates the drop-down; an unchanged text leaves it (and its selection) alone, so Escape
// keeps it closed until the text changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/model.h"
#include "models/thinking_level.h"
#include "resources/resource_commands.h"
#include "widgets/editor/prompt_editor.h"
#include "widgets/overlays/command_table.h"
#include "widgets/overlays/overlay_list.h"

namespace vesk {

// The built-in commands the completion offers, in their order (the command table's).
std::span<const SlashCommandEntry> slashCommandTable();
// Whether the text is exactly a table command that takes an argument.
bool commandTakesArgument(std::string_view text);

// At most this many command rows, folder entries read, and path rows.
inline constexpr size_t kCompletionRowLimit = 64;
inline constexpr size_t kPathEntryLimit = 64;
inline constexpr size_t kPathRowLimit = 16;
inline constexpr size_t kPathLabelLimit = 160;
inline constexpr size_t kPathTextLimit = 256;

struct PathCompletionRow {
    std::string label;     // the entry's name, "/" after a folder (at most 160 bytes)
    std::string path;      // the text inserted after "@" (at most 256 bytes)
    uint64_t atColumn = 0; // the byte column of the "@" in the cursor line
};

struct CompletionState {
    std::optional<std::string> completionText;   // the text the rows were made for
    std::optional<std::string> lastAcceptedPath; // the path the last accepted row inserted
    std::vector<PathCompletionRow> pathRows;     // at most kPathRowLimit
};

// Everything the completion reads and changes.
struct CompletionContext {
    PromptEditor& editor;
    OverlayLists& lists;
    CompletionState& state;
    std::span<const ResourceCommand> resourceCommands; // skill and template commands
    std::string_view workingDir;
};

// Recomputes the drop-down from the editor text (nothing while a full-screen overlay is open).
void updateSlashCompletions(CompletionContext& c);
// Fills the path rows for the word typed after an "@" at `atColumn`.
void updatePathCompletions(CompletionContext& c, std::string_view word, uint64_t atColumn);
// Puts the selected path row into the editor in place of the "@" word and closes the drop-down.
void acceptPathCompletion(CompletionContext& c);
// Tab on a command row: the editor text becomes the row's label and a space; the drop-down
// closes on the next update.
void completeCommandRow(CompletionContext& c);
// Escape on a drop-down: closed until the text changes; on the path list the last accepted
// path is forgotten too.
void dismissCompletion(CompletionContext& c);

struct ThinkingLevelRows {
    std::vector<ThinkingLevel> rows; // at most 6
    uint64_t selected = 0;
};
// The levels offered for the current model (off, and for a reasoning model low, medium, high,
// then xhigh and max when its level map has them) whose word contains the editor text (spaces
// trimmed, ASCII case ignored). The selection is clamped into the list.
void listThinkingLevelCompletions(const PromptEditor& editor, const Model* currentModel,
                                  ThinkingLevelRows& list);

} // namespace vesk
