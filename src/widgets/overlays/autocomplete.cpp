/*
 * Builds and acts on the completion drop-down under the prompt editor. updateSlashCompletions
 * reads the editor text on each change and picks a mode: command rows (the built-in offered table,
 * then resource commands, fuzzy-filtered) or folder entries for an "@" word, read through
 * updatePathCompletions. The path rows kept in CompletionState carry the raw text and "@" column,
 * which acceptPathCompletion splices into the cursor line; the selector rows hold only the drawn,
 * sanitized form. The cached completionText and lastAcceptedPath are what keep a dismissed or
 * just-accepted drop-down closed until the text really changes.
 */
#include "widgets/overlays/autocomplete.h"

#include <algorithm>

#include "base/text.h"
#include "platform/folder_walk.h"
#include "render/styled_text.h"
#include "widgets/overlays/fuzzy.h"

namespace vesk {

namespace {

// Lets a resource command that repeats a built-in offered name be dropped, so the list never shows
// it twice.
bool isTableName(std::string_view name) {
    const auto rows = offeredCommands();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const SlashCommandEntry& e) { return e.name == name; });
}

// Only the kind changes; the caller clears rows and selection where they must go.
void closeDropDown(CompletionContext& c) {
    c.lists.overlayKind = OverlayKind::None;
}

void buildCommandRows(CompletionContext& c, std::string_view text) {
    std::vector<SelectorRow> all;
    all.reserve(kCompletionRowLimit);
    for (const auto& e : offeredCommands())
        all.push_back({std::string(e.name), std::string(e.description), {},
                       std::string(e.name.substr(1))});
    // Resource rows fill only what the built-in rows leave of kCompletionRowLimit; an empty
    // command gets an empty search key, as substr(1) would throw on it.
    for (const auto& r : c.resourceCommands) {
        if (all.size() >= kCompletionRowLimit)
            break;
        if (isTableName(r.command))
            continue;
        all.push_back(
            {r.command, r.hint, {}, r.command.empty() ? std::string() : r.command.substr(1)});
    }
    // These views point into `all`, so every filter pass must finish before the rows are moved out
    // below.
    std::vector<std::string_view> names;
    names.reserve(all.size());
    for (const auto& row : all)
        names.push_back(row.name);
    // The query drops the leading "/": "/mo" filters with "mo".
    const std::string_view query = text.substr(1);
    std::vector<size_t> order = fuzzyFilterRows(query, names);
    if (order.size() > kCompletionRowLimit)
        order.resize(kCompletionRowLimit);
    std::vector<bool> taken(all.size(), false);
    for (size_t i : order)
        taken[i] = true;
    // Skill rows the first filter missed get a second pass through the subset filter and are
    // appended after the matches, still within the row limit.
    std::vector<size_t> skills;
    for (size_t i = 0; i < all.size(); ++i)
        if (!taken[i] && all[i].name.starts_with("skill:"))
            skills.push_back(i);
    for (size_t pos : fuzzyFilterSubset(skills, query, names)) {
        if (order.size() >= kCompletionRowLimit)
            break;
        order.push_back(skills[pos]);
    }
    c.lists.selectorRows.clear();
    for (size_t i : order)
        c.lists.selectorRows.push_back(std::move(all[i]));
    c.lists.selectedIndex = 0;
    c.lists.overlayKind =
        c.lists.selectorRows.empty() ? OverlayKind::None : OverlayKind::SlashCommands;
}

} // namespace

std::span<const SlashCommandEntry> slashCommandTable() {
    return offeredCommands();
}

bool commandTakesArgument(std::string_view text) {
    for (const auto& e : offeredCommands())
        if (e.name == text)
            return e.takesArgument;
    return false;
}

void updateSlashCompletions(CompletionContext& c) {
    if (isFullScreenOverlay(c.lists.overlayKind))
        return;
    const std::string text = editorGetText(c.editor);
    // An unchanged text keeps the rows, the selection and a dismissed state as they are.
    if (c.state.completionText && *c.state.completionText == text)
        return;
    c.state.completionText = text;
    c.lists.selectedIndex = 0;
    c.lists.selectorRows.clear();
    // Command mode needs one word: "/mo" lists commands, while "/model x" or a second line falls
    // through to the "@" check.
    if (!text.empty() && text.front() == '/' && text.find('\n') == std::string::npos &&
        text.find(' ') == std::string::npos) {
        buildCommandRows(c, text);
        return;
    }
    const std::string before = editorLineBeforeCursor(c.editor);
    const size_t at = before.rfind('@');
    // The "@" must begin a word and nothing blank may follow it: in "see @src/ma" at is 4 and the
    // word is "src/ma".
    const bool startsWord = at != std::string::npos &&
                            (at == 0 || before[at - 1] == ' ' || before[at - 1] == '\t');
    if (!startsWord || before.find_first_of(" \t", at) != std::string::npos) {
        closeDropDown(c);
        return;
    }
    const std::string_view word = std::string_view(before).substr(at + 1);
    // After an accept the word equals the inserted path, so the list stays shut; any other word
    // forgets that path.
    if (c.state.lastAcceptedPath) {
        if (*c.state.lastAcceptedPath == word) {
            closeDropDown(c);
            return;
        }
        c.state.lastAcceptedPath.reset();
    }
    updatePathCompletions(c, word, at);
}

void updatePathCompletions(CompletionContext& c, std::string_view word, uint64_t atColumn) {
    c.lists.selectedIndex = 0;
    c.lists.selectorRows.clear();
    c.state.pathRows.clear();
    // "src/ma" splits into dirPart "src/" and namePart "ma", so "<workingDir>/src/" is listed and
    // filtered by "ma".
    const size_t slash = word.rfind('/');
    const std::string_view dirPart =
        slash == std::string_view::npos ? std::string_view() : word.substr(0, slash + 1);
    const std::string_view namePart =
        slash == std::string_view::npos ? word : word.substr(slash + 1);
    std::string folder(c.workingDir);
    if (!dirPart.empty()) {
        folder += '/';
        folder += dirPart;
    }
    auto listing = listFolderEntries(folder);
    if (!listing) {
        closeDropDown(c);
        return;
    }
    // Dot entries are listed only once the typed name starts with ".".
    const bool showHidden = !namePart.empty() && namePart.front() == '.';
    std::vector<std::string> entries;
    for (const auto& item : listing->entries) {
        // The limit counts kept entries, so skipped hidden ones do not use it up.
        if (entries.size() >= kPathEntryLimit)
            break;
        if (item.name.starts_with('.') && !showHidden)
            continue;
        entries.push_back(item.kind == EntryKind::Folder ? item.name + "/" : item.name);
    }
    if (entries.empty()) {
        closeDropDown(c);
        return;
    }
    // The subset filter over every entry: entry names keep a leading "skill:".
    std::vector<std::string_view> names(entries.begin(), entries.end());
    std::vector<size_t> everyEntry(entries.size());
    for (size_t i = 0; i < everyEntry.size(); ++i)
        everyEntry[i] = i;
    const std::vector<size_t> order = fuzzyFilterSubset(everyEntry, namePart, names);
    for (size_t i : order) {
        if (c.state.pathRows.size() >= kPathRowLimit)
            break;
        std::string path(dirPart);
        path += entries[i];
        // Labels and paths are cut at a UTF-8 character boundary to their byte limits before
        // storing.
        PathCompletionRow row{std::string(utf8Prefix(entries[i], kPathLabelLimit)),
                              std::string(utf8Prefix(path, kPathTextLimit)), atColumn};
        // A file name is outside text: what the list draws carries no control bytes.
        c.lists.selectorRows.push_back(
            {sanitizeTerminalText(row.label), sanitizeTerminalText(row.path), {}, {}});
        c.state.pathRows.push_back(std::move(row));
    }
    c.lists.overlayKind =
        c.state.pathRows.empty() ? OverlayKind::None : OverlayKind::Paths;
}

void acceptPathCompletion(CompletionContext& c) {
    const uint64_t i = c.lists.selectedIndex;
    if (c.state.pathRows.empty() || i >= c.state.pathRows.size() ||
        c.state.pathRows[i].path.empty())
        return;
    const PathCompletionRow& row = c.state.pathRows[i];
    const std::string text = "@" + row.path;
    // The "@" word, from atColumn up to the cursor, becomes "@" plus the path: with the cursor at
    // 11 in "see @src/ma", row path "src/main.cpp" gives "see @src/main.cpp". A bad range leaves
    // text and drop-down unchanged.
    if (!editorReplaceBeforeCursor(c.editor, row.atColumn, c.editor.cursorCol, text))
        return;
    c.state.lastAcceptedPath = row.path;
    closeDropDown(c);
}

void completeCommandRow(CompletionContext& c) {
    const uint64_t i = c.lists.selectedIndex;
    if (c.lists.overlayKind != OverlayKind::SlashCommands || i >= c.lists.selectorRows.size())
        return;
    // The added space makes the next update leave command mode.
    editorSetText(c.editor, c.lists.selectorRows[i].label + " ");
}

void dismissCompletion(CompletionContext& c) {
    // completionText stays as it is, so the next update sees the same text and keeps the list
    // closed.
    if (c.lists.overlayKind == OverlayKind::Paths)
        c.state.lastAcceptedPath.reset();
    closeDropDown(c);
}

void listThinkingLevelCompletions(const PromptEditor& editor, const Model* currentModel,
                                  ThinkingLevelRows& list) {
    const std::string text = editorGetText(editor);
    // Only spaces are trimmed from the filter; tabs or other bytes are kept.
    const std::string_view filter = trimBytes(text, " ");
    std::vector<ThinkingLevel> candidates{ThinkingLevel::Off};
    if (currentModel && currentModel->reasoning) {
        candidates.insert(candidates.end(),
                          {ThinkingLevel::Low, ThinkingLevel::Medium, ThinkingLevel::High});
        if (currentModel->levelWord(ThinkingLevel::XHigh))
            candidates.push_back(ThinkingLevel::XHigh);
        if (currentModel->levelWord(ThinkingLevel::Max))
            candidates.push_back(ThinkingLevel::Max);
    }
    list.rows.clear();
    for (ThinkingLevel level : candidates)
        if (containsIgnoringAsciiCase(thinkingLevelWord(level), filter))
            list.rows.push_back(level);
    // A selection past the shortened list moves to its last row, e.g. 4 with two rows becomes 1;
    // an empty list gives 0.
    if (list.selected >= list.rows.size())
        list.selected = list.rows.empty() ? 0 : list.rows.size() - 1;
}

} // namespace vesk
