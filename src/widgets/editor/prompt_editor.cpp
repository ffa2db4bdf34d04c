/*
 * Keeps the prompt editor's text as a vector of lines with a parallel vector of cached row ends.
 * Edits go through editorSetLine, editorInsertLines and editorEraseLines, or replace both vectors
 * together, so the two stay the same length and an edited line loses its cached rows. Public edit
 * functions bump e.version through invalidateEditorLayout, which the layout compares; the line
 * primitives do not, so their callers must. Selection replacement and multi-line pastes meet in
 * replaceRange, which rewrites only the spanned lines. An optional debug log records labels with
 * the bytes in hex, is created on first write and stays silent while secret input is on.
 */
#include "widgets/editor/prompt_editor.h"

#include <algorithm>

#include "base/grapheme.h"
#include "platform/files.h"
#include "platform/log_file.h"
#include "platform/stdio.h"

namespace vesk {

namespace {

// Paths of this many bytes or more are refused and the log stays off.
constexpr size_t kLogPathLimit = 512;
// A log line, newline included, never exceeds this: the label keeps up to 127 bytes and hex pairs
// are added only while they fit.
constexpr size_t kLogLineLimit = 128;

// Tab and carriage return are refused with the other C0 controls; only line feed passes.
bool isRefusedTypedByte(unsigned char c) {
    return (c < 0x20 && c != '\n') || c == 0x7F;
}

// Keeps a selection end inside the text after lines went away or got shorter, so a later
// replacement never reads past the buffer.
void clampPosition(const PromptEditor& e, std::optional<EditorPosition>& p) {
    if (!p)
        return;
    p->line = std::min<uint64_t>(p->line, e.lines.size() - 1);
    p->col = std::min<uint64_t>(p->col, e.lines[p->line].size());
}

void clampSelection(PromptEditor& e) {
    clampPosition(e, e.selAnchor);
    clampPosition(e, e.selHead);
}

std::pair<EditorPosition, EditorPosition> orderedEnds(const PromptEditor& e) {
    const EditorPosition a = *e.selAnchor;
    const EditorPosition h = *e.selHead;
    return a < h ? std::pair{a, h} : std::pair{h, a};
}

// Anchor and head at one place select nothing.
bool hasSelection(const PromptEditor& e) {
    return e.selAnchor && e.selHead && *e.selAnchor != *e.selHead;
}

// The selection's ends, ordered and clamped to the text.
std::pair<EditorPosition, EditorPosition> clampedSelection(const PromptEditor& e) {
    auto [start, end] = orderedEnds(e);
    const uint64_t last = e.lines.size() - 1;
    start.line = std::min(start.line, last);
    end.line = std::min(end.line, last);
    start.col = std::min<uint64_t>(start.col, e.lines[start.line].size());
    end.col = std::min<uint64_t>(end.col, e.lines[end.line].size());
    // Clamping can reverse the order: on one 3-byte line, ends {0,5} and {2,1} become {0,3} and
    // {0,1}, so they are swapped back.
    if (end < start)
        std::swap(start, end);
    return {start, end};
}

// Replaces [start, end) of the text with the pieces: the first joins the text before start, the
// last the text after end, the ones between become lines of their own.
void replaceRange(PromptEditor& e, EditorPosition start, EditorPosition end,
                  const std::vector<std::string_view>& pieces) {
    const std::string& startLine = e.lines[start.line];
    const std::string& endLine = e.lines[end.line];
    // The tail is copied and the start prefix read before any line is replaced, since
    // editorSetLine overwrites the strings startLine and endLine refer to.
    std::string tail(std::string_view(endLine).substr(end.col));
    std::vector<std::string> fresh;
    fresh.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string line;
        if (i == 0)
            line = std::string_view(startLine).substr(0, start.col);
        line += pieces[i];
        fresh.push_back(std::move(line));
    }
    // The cursor goes after the inserted text, before the tail; pieces must be non-empty for
    // back() to exist.
    const uint64_t lastLen = fresh.back().size();
    fresh.back() += tail;
    const uint64_t count = fresh.size();
    // Reuse the existing slots where the counts allow, so a one-line edit touches one line.
    const uint64_t oldCount = end.line - start.line + 1;
    const uint64_t common = std::min(oldCount, count);
    for (uint64_t i = 0; i < common; ++i)
        editorSetLine(e, start.line + i, std::move(fresh[i]));
    if (oldCount > count)
        editorEraseLines(e, start.line + count, start.line + oldCount);
    else if (count > oldCount)
        editorInsertLines(e, start.line + oldCount,
                          std::vector<std::string>(std::make_move_iterator(fresh.begin() + common),
                                                   std::make_move_iterator(fresh.end())));
    e.cursorLine = start.line + count - 1;
    e.cursorCol = lastLen;
    // Layout invalidation is left to the callers.
    e.selAnchor.reset();
    e.selHead.reset();
}

void insertAtCursor(PromptEditor& e, std::string_view bytes) {
    invalidateEditorLayout(e);
    // A stale cursor is clamped so the insert lands at the nearest valid place.
    e.cursorLine = std::min<uint64_t>(e.cursorLine, e.lines.size() - 1);
    const std::string& line = e.lines[e.cursorLine];
    const uint64_t col = std::min<uint64_t>(e.cursorCol, line.size());
    std::string next;
    next.reserve(line.size() + bytes.size());
    next.append(line, 0, col);
    next.append(bytes);
    next.append(line, col);
    editorSetLine(e, e.cursorLine, std::move(next));
    e.cursorCol = col + bytes.size();
}

} // namespace

EditorLog::EditorLog(std::optional<std::string> path) {
    open(std::move(path));
}

void EditorLog::open(std::optional<std::string> path) {
    // Opening again only swaps the path; a log file already created stays in use.
    path_.reset();
    if (path && !path->empty() && path->size() < kLogPathLimit)
        path_ = std::move(path);
}

EditorLog::~EditorLog() {
    if (fd_ >= 0)
        (void)closeFile(fd_);
}

std::string formatEditorLogLine(std::string_view label, std::string_view data) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line(label.substr(0, kLogLineLimit - 1));
    for (unsigned char c : data) {
        if (line.size() + 3 > kLogLineLimit)
            break;
        line += kHex[c >> 4];
        line += kHex[c & 15];
    }
    line += '\n';
    return line;
}

void EditorLog::write(std::string_view label, std::string_view data) {
    if (!path_)
        return;
    if (!opened_) {
        // Creation is tried once: a failure leaves fd_ at -1 and every later write returns
        // silently.
        opened_ = true;
        auto fd = createLogFile(*path_);
        fd_ = fd ? *fd : -1;
    }
    if (fd_ < 0)
        return;
    (void)writeAllFd(fd_, formatEditorLogLine(label, data));
}

void editorDebugLog(PromptEditor& e, std::string_view label, std::string_view data) {
    // Nothing is written while secret input is on, so typed or pasted secrets stay out of the log.
    if (e.secretInput.load())
        return;
    e.log.write(label, data);
}

void invalidateEditorLayout(PromptEditor& e) {
    // Only the counter moves: layoutEditorRows then rebuilds its row views but reuses each line's
    // cached ends unless they were cleared.
    ++e.version;
}

void editorSetWidths(PromptEditor& e, AmbiguousWidths widths) {
    if (e.widths == widths)
        return;
    e.widths = widths;
    // Ambiguous widths change every measured width, so all cached row ends go.
    for (auto& lr : e.lineRows)
        lr.ends.clear();
    invalidateEditorLayout(e);
}

void editorSetLine(PromptEditor& e, uint64_t line, std::string text) {
    // The version is not bumped here; clearing this line's ends makes the next layout redo this
    // line alone.
    e.lines[line] = std::move(text);
    e.lineRows[line].ends.clear();
    clampSelection(e);
}

void editorInsertLines(PromptEditor& e, uint64_t at, std::vector<std::string> texts) {
    const auto n = static_cast<ptrdiff_t>(texts.size());
    e.lines.insert(e.lines.begin() + static_cast<ptrdiff_t>(at),
                   std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
    e.lineRows.insert(e.lineRows.begin() + static_cast<ptrdiff_t>(at), static_cast<size_t>(n),
                      EditorLineRows{});
}

void editorEraseLines(PromptEditor& e, uint64_t from, uint64_t to) {
    e.lines.erase(e.lines.begin() + static_cast<ptrdiff_t>(from),
                  e.lines.begin() + static_cast<ptrdiff_t>(to));
    e.lineRows.erase(e.lineRows.begin() + static_cast<ptrdiff_t>(from),
                     e.lineRows.begin() + static_cast<ptrdiff_t>(to));
    // The text never drops to zero lines; the size() - 1 computations throughout depend on that.
    if (e.lines.empty()) {
        e.lines.emplace_back();
        e.lineRows.emplace_back();
    }
    clampSelection(e);
}

void editorReplaceAllLines(PromptEditor& e, std::vector<std::string> texts) {
    if (texts.empty())
        texts.emplace_back();
    e.lines = std::move(texts);
    e.lineRows.assign(e.lines.size(), EditorLineRows{});
    clampSelection(e);
}

void editorClear(PromptEditor& e) {
    invalidateEditorLayout(e);
    e.lines.clear();
    e.lines.emplace_back();
    e.lineRows.assign(1, EditorLineRows{});
    e.cursorLine = 0;
    e.cursorCol = 0;
    e.historyIndex = -1;
    e.selAnchor.reset();
    e.selHead.reset();
}

std::string editorGetText(const PromptEditor& e) {
    // One byte per line break to start; a single empty line gives 0 and returns early.
    size_t total = e.lines.size() - 1;
    for (const auto& l : e.lines)
        total += l.size();
    std::string out;
    if (total == 0)
        return out;
    out.reserve(total);
    for (size_t i = 0; i < e.lines.size(); ++i) {
        if (i)
            out += '\n';
        out += e.lines[i];
    }
    return out;
}

void editorSetText(PromptEditor& e, std::string_view text) {
    invalidateEditorLayout(e);
    std::vector<std::string> fresh;
    size_t from = 0;
    while (true) {
        // Only line feed splits; a trailing one yields a final empty line and a carriage return
        // stays. "a\nb" becomes {"a", "b"} with the cursor after "a".
        const size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) {
            fresh.emplace_back(text.substr(from));
            break;
        }
        fresh.emplace_back(text.substr(from, lf - from));
        from = lf + 1;
    }
    editorReplaceAllLines(e, std::move(fresh));
    e.cursorLine = 0;
    e.cursorCol = e.lines[0].size();
}

void editorMoveCursorToEnd(PromptEditor& e) {
    e.cursorLine = e.lines.size() - 1;
    e.cursorCol = e.lines.back().size();
}

Result<void> editorReplaceSelection(PromptEditor& e, std::string_view bytes) {
    invalidateEditorLayout(e);
    // The version moves even when no selection exists and nothing changes.
    if (!hasSelection(e))
        return fail(Error::NoSelection);
    auto [start, end] = clampedSelection(e);
    replaceRange(e, start, end, {bytes});
    return {};
}

void editorInsertBytes(PromptEditor& e, std::string_view bytes) {
    // One refused byte rejects the whole batch; nothing is logged or changed.
    for (unsigned char c : bytes)
        if (isRefusedTypedByte(c))
            return;
    editorDebugLog(e, "insertBytes", bytes);
    if (hasSelection(e)) {
        (void)editorReplaceSelection(e, bytes);
        return;
    }
    insertAtCursor(e, bytes);
}

void editorInsertChar(PromptEditor& e, char c) {
    invalidateEditorLayout(e);
    if (isRefusedTypedByte(static_cast<unsigned char>(c)))
        return;
    const std::string_view one(&c, 1);
    editorDebugLog(e, "insertChar", one);
    if (hasSelection(e)) {
        (void)editorReplaceSelection(e, one);
        return;
    }
    insertAtCursor(e, one);
}

PromptEditor::PasteOutcome editorPasteText(PromptEditor& e, std::string_view text) {
    editorDebugLog(e, "pasteText", text);
    // One trailing line feed is dropped and a CR before each LF goes: "a\r\nb\n" gives the pieces
    // "a" and "b".
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    std::vector<std::string_view> pieces;
    size_t from = 0;
    while (true) {
        const size_t lf = text.find('\n', from);
        std::string_view piece =
            text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
        if (!piece.empty() && piece.back() == '\r')
            piece.remove_suffix(1);
        pieces.push_back(piece);
        if (lf == std::string_view::npos)
            break;
        from = lf + 1;
    }
    // Over a selection the one piece replaces it; otherwise a control byte anywhere refuses the
    // paste with nothing inserted.
    if (pieces.size() == 1) {
        if (hasSelection(e)) {
            (void)editorReplaceSelection(e, pieces[0]);
            return PromptEditor::PasteOutcome::Pasted;
        }
        for (unsigned char c : pieces[0])
            if (isRefusedTypedByte(c))
                return PromptEditor::PasteOutcome::Refused;
        editorInsertBytes(e, pieces[0]);
        return PromptEditor::PasteOutcome::Pasted;
    }
    // Several pieces replace the selection or go in at the clamped cursor; the cursor ends after
    // the last piece.
    invalidateEditorLayout(e);
    EditorPosition start{e.cursorLine, e.cursorCol};
    EditorPosition end = start;
    if (hasSelection(e)) {
        std::tie(start, end) = clampedSelection(e);
    } else {
        start.line = end.line = std::min<uint64_t>(start.line, e.lines.size() - 1);
        start.col = end.col = std::min<uint64_t>(start.col, e.lines[start.line].size());
    }
    replaceRange(e, start, end, pieces);
    return PromptEditor::PasteOutcome::Pasted;
}

Result<void> editorReplaceBeforeCursor(PromptEditor& e, uint64_t start, uint64_t end,
                                       std::string_view text) {
    if (e.cursorLine >= e.lines.size())
        return fail(Error::BadRange);
    const std::string& line = e.lines[e.cursorLine];
    // A bad range fails before the version moves. The range lies on the cursor line: "hello" with
    // 1, 3 and "XY" gives "hXYlo", cursor 3.
    if (end > line.size() || start > end)
        return fail(Error::BadRange);
    invalidateEditorLayout(e);
    std::string next;
    next.reserve(line.size() - (end - start) + text.size());
    next.append(line, 0, start);
    next.append(text);
    next.append(line, end);
    editorSetLine(e, e.cursorLine, std::move(next));
    e.cursorCol = start + text.size();
    return {};
}

void editorRemoveLastByte(PromptEditor& e) {
    if (e.cursorLine >= e.lines.size())
        return;
    // The last byte of the cursor line goes wherever the cursor is; the cursor ends at the line's
    // new end.
    const uint64_t len = e.lines[e.cursorLine].size();
    if (len > 0)
        (void)editorReplaceBeforeCursor(e, len - 1, len, "");
}

void editorRemoveLastChar(PromptEditor& e) {
    if (e.cursorLine >= e.lines.size())
        return;
    const std::string& line = e.lines[e.cursorLine];
    uint64_t start = line.size();
    if (start == 0)
        return;
    // Steps back over continuation bytes, so a line ending in a two-byte character loses both
    // bytes.
    do
        --start;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80);
    (void)editorReplaceBeforeCursor(e, start, line.size(), "");
}

void editorNewLine(PromptEditor& e) {
    invalidateEditorLayout(e);
    e.cursorLine = std::min<uint64_t>(e.cursorLine, e.lines.size() - 1);
    const std::string& line = e.lines[e.cursorLine];
    const uint64_t col = std::min<uint64_t>(e.cursorCol, line.size());
    // Both halves are copied before editorSetLine replaces the string line refers to.
    std::string after = line.substr(col);
    std::string before = line.substr(0, col);
    editorSetLine(e, e.cursorLine, std::move(before));
    std::vector<std::string> one;
    one.push_back(std::move(after));
    editorInsertLines(e, e.cursorLine + 1, std::move(one));
    ++e.cursorLine;
    e.cursorCol = 0;
}

bool editorIsEmpty(const PromptEditor& e) {
    return e.lines.size() == 1 && e.lines[0].empty();
}

std::string editorLineBeforeCursor(const PromptEditor& e) {
    if (e.cursorLine >= e.lines.size())
        return {};
    const std::string& line = e.lines[e.cursorLine];
    if (e.cursorCol > line.size())
        return {};
    return line.substr(0, e.cursorCol);
}

std::optional<std::pair<EditorPosition, EditorPosition>> getEditorSelectionRange(
    const PromptEditor& e) {
    if (!hasSelection(e))
        return std::nullopt;
    // Ordered but not clamped to the text.
    return orderedEnds(e);
}

std::string sanitizeEditorRowForDisplay(std::string_view row, AmbiguousWidths widths) {
    std::string out;
    out.reserve(row.size());
    for (size_t i = 0; i < row.size();) {
        const LenientChar ch = decodeLenient(row, i);
        const uint32_t cp = ch.codepoint;
        // Controls are C0, DEL and C1 from complete sequences; a cut-short sequence is copied as
        // it is.
        const bool control = !ch.cutShort && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F));
        if (control) {
            const size_t end = nextGraphemeBoundary(row, i);
            // A control byte starts its own cluster; the layout measured that cluster.
            out.append(measureGraphemeWidth(row, i, widths), ' ');
            // The max makes each pass advance even if the boundary came back at i.
            i = std::max(end, i + 1);
            continue;
        }
        out.append(row.substr(i, ch.length));
        i += ch.length;
    }
    return out;
}

} // namespace vesk
