#include "views/transcript_search.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "terminal/row_text.h"
#include "views/app.h"
#include "views/transcript_layout.h"

namespace vesk {

namespace {

bool isSearchSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

uint32_t fold(uint32_t c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// The code point of the well-formed sequence text[i, i + n).
uint32_t decodeAt(std::string_view text, size_t i, size_t n) {
    const auto b = [&](size_t k) {
        return static_cast<uint32_t>(static_cast<uint8_t>(text[i + k]));
    };
    switch (n) {
    case 1:
        return b(0);
    case 2:
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
               (b(3) & 0x3F);
    }
}

void releaseMatches(TranscriptSearch& s) {
    s.matches.clear();
    s.current = -1;
    s.currentIdentity = {};
}

// One character of a row without escape sequences; length 0 where the bytes are not well-formed
// UTF-8, which ends the row for the search.
struct RowChar {
    size_t length;
    uint32_t codepoint;
    bool space;
};

RowChar readRowChar(std::string_view row, size_t i) {
    const auto b = static_cast<uint8_t>(row[i]);
    if (b < 0x80)
        return {1, b, isSearchSpace(b)};
    const size_t n = utf8SequenceLength(row, i);
    if (n == 0)
        return {0, 0, false};
    const uint32_t c = decodeAt(row, i, n);
    return {n, c, isSearchSpace(c)};
}

bool isPlainWordByte(uint8_t b) {
    return b > 0x20 && b < 0x7F;
}

// The end of the run of spaces from row[i]; rows are often padded to the width with them.
size_t skipSpaces(std::string_view row, size_t i) {
    constexpr uint64_t kEightSpaces = 0x2020202020202020;
    for (uint64_t word; i + 8 <= row.size(); i += 8) {
        std::memcpy(&word, row.data() + i, 8);
        if (word != kEightSpaces)
            break;
    }
    while (i < row.size() && row[i] == ' ')
        ++i;
    return i;
}

// Appends one row (escape sequences removed) to the entry's text.
void appendRow(std::string_view row, EntrySearchText& e) {
    std::string& out = e.folded;
    e.rowStarts.push_back(out.empty() ? 0 : static_cast<uint32_t>(out.size() + 1));
    // A row end separates, and so does whitespace, once there is text before.
    bool pending = !out.empty();
    for (size_t i = 0; i < row.size();) {
        if (row[i] == ' ') {
            pending = !out.empty();
            i = skipSpaces(row, i);
            continue;
        }
        if (isPlainWordByte(static_cast<uint8_t>(row[i]))) {
            if (pending)
                out += ' ';
            pending = false;
            size_t j = i + 1;
            while (j < row.size() && isPlainWordByte(static_cast<uint8_t>(row[j])))
                ++j;
            const size_t at = out.size();
            out.append(row.substr(i, j - i));
            for (size_t k = at; k < out.size(); ++k)
                out[k] = static_cast<char>(fold(static_cast<uint8_t>(out[k])));
            i = j;
            continue;
        }
        const RowChar c = readRowChar(row, i);
        if (c.length == 0)
            break;
        if (c.space) {
            pending = !out.empty();
        } else {
            if (pending)
                out += ' ';
            pending = false;
            if (c.length == 1)
                out += static_cast<char>(fold(c.codepoint));
            else
                out.append(row.substr(i, c.length));
        }
        i += c.length;
    }
}

void addPiece(std::vector<MatchRange>& out, const MatchRange& piece) {
    if (!out.empty() && out.back().row == piece.row && out.back().endColumn >= piece.startColumn)
        out.back().endColumn = std::max(out.back().endColumn, piece.endColumn);
    else
        out.push_back(piece);
}

// Appends the pieces of the entry text [from, to) that show on this row, whose characters begin
// at `rowStart` in that text: one piece per character, adjacent ones on a row merged, so a word
// gets one range and the whitespace between words none.
void mapRow(std::string_view row, uint64_t rowIndex, uint64_t rowStart, uint64_t from,
            uint64_t to, AmbiguousWidths widths, std::vector<MatchRange>& out) {
    uint64_t offset = rowStart;
    uint64_t column = 0;
    bool seen = false;
    bool pending = false;
    for (size_t i = 0; i < row.size();) {
        if (row[i] == ' ') {
            const size_t next = skipSpaces(row, i);
            pending = seen;
            column += next - i;
            i = next;
            continue;
        }
        const RowChar c = readRowChar(row, i);
        if (c.length == 0)
            break;
        i += c.length;
        const uint64_t width = c.length > 1        ? measureCodepointWidth(c.codepoint, widths)
                               : c.codepoint < 0x20 ? 0
                                                    : 1;
        if (c.space) {
            pending = seen;
            column += width;
            continue;
        }
        if (pending)
            ++offset;
        pending = false;
        if (offset >= to)
            break;
        if (offset >= from)
            addPiece(out, {rowIndex, column, column + width});
        offset += c.length;
        column += width;
        seen = true;
    }
}

// The rows searched: the layout's rows, then the live rows while the view shows them.
std::vector<std::string> liveRowsShown(App& app) {
    bool live = false;
    {
        std::lock_guard lock(app.streamingLock);
        live = app.busy && (!app.pendingText.empty() || !app.pendingThinking.empty() ||
                            app.toolCallPreview.present);
    }
    return live ? renderLiveRegion(app) : std::vector<std::string>();
}

// Brings every entry's search text up to date (those whose stamp and row count did not move are
// kept), makes the live rows' text and joins the non-empty ones into the search text.
void buildSearchText(App& app, TranscriptSearch& s, const std::vector<std::string>& live) {
    const TranscriptLayout& l = app.layout;
    const size_t count = l.itemFirstRows.size();
    std::string stripped;
    s.entryTexts.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t first = l.itemFirstRows[i];
        const uint64_t end = i + 1 < count ? l.itemFirstRows[i + 1] : l.rows.size();
        const uint64_t stamp = i < l.entryStamps.size() ? l.entryStamps[i] : UINT64_MAX;
        EntrySearchText& e = s.entryTexts[i];
        if (stamp != UINT64_MAX && e.stamp == stamp && e.rowCount == end - first)
            continue;
        e.stamp = UINT64_MAX;
        e.folded.clear();
        e.rowStarts.clear();
        e.rowStarts.reserve(end - first);
        for (uint64_t r = first; r < end; ++r)
            appendRow(stripEscapeSequences(layoutRowText(app, r), stripped), e);
        e.stamp = stamp;
        e.rowCount = end - first;
    }
    s.liveText = {};
    for (const std::string& row : live)
        appendRow(stripEscapeSequences(row, stripped), s.liveText);
    s.liveText.rowCount = live.size();

    s.text.clear();
    s.pieces.clear();
    const auto join = [&](const EntrySearchText& e, uint64_t index) {
        if (e.folded.empty())
            return;
        if (!s.text.empty())
            s.text += ' ';
        s.pieces.push_back({s.text.size(), index});
        s.text += e.folded;
    };
    for (size_t i = 0; i < count; ++i)
        join(s.entryTexts[i], i);
    join(s.liveText, count);
}

// Finds the occurrences of the folded query in the search text, in text order and never
// overlapping, and maps each to its ranges on the rows; only the entries holding a match are
// walked again.
void findMatches(const App& app, TranscriptSearch& s, const std::vector<std::string>& live,
                 std::string_view query) {
    const std::string_view text = s.text;
    const size_t m = query.size();
    if (m == 0 || m > text.size())
        return;
    const TranscriptLayout& l = app.layout;
    const size_t count = s.entryTexts.size();
    std::string stripped;
    size_t cursor = 0; // the first piece that can hold the next match
    for (size_t p = text.find(query); p != std::string_view::npos; p = text.find(query, p + m)) {
        const uint64_t start = p;
        const uint64_t end = p + m;
        const auto pieceText = [&](size_t k) -> const EntrySearchText& {
            return s.pieces[k].entry < count ? s.entryTexts[s.pieces[k].entry] : s.liveText;
        };
        while (cursor < s.pieces.size() &&
               s.pieces[cursor].textStart + pieceText(cursor).folded.size() <= start)
            ++cursor;
        SearchMatch match;
        for (size_t k = cursor; k < s.pieces.size() && s.pieces[k].textStart < end; ++k) {
            const SearchTextPiece& piece = s.pieces[k];
            const EntrySearchText& e = pieceText(k);
            const uint64_t pieceEnd = piece.textStart + e.folded.size();
            if (pieceEnd <= start)
                continue;
            const uint64_t from = std::max(start, piece.textStart) - piece.textStart;
            const uint64_t to = std::min(end, pieceEnd) - piece.textStart;
            const bool isLive = piece.entry >= count;
            const uint64_t firstRow = isLive ? l.rows.size() : l.itemFirstRows[piece.entry];
            auto r = static_cast<size_t>(
                std::upper_bound(e.rowStarts.begin(), e.rowStarts.end(), from) -
                e.rowStarts.begin() - 1);
            for (; r < e.rowStarts.size() && e.rowStarts[r] < to; ++r) {
                const std::string_view row =
                    isLive ? std::string_view(live[r]) : layoutRowText(app, firstRow + r);
                mapRow(stripEscapeSequences(row, stripped), firstRow + r, e.rowStarts[r], from,
                       to, app.widths, match.ranges);
            }
        }
        if (!match.ranges.empty())
            s.matches.push_back(std::move(match));
    }
}

} // namespace

void openTranscriptSearch(TranscriptSearch& search) {
    closeTranscriptSearch(search);
    search.isOpen = true;
}

void closeTranscriptSearch(TranscriptSearch& s) {
    s.query = {};
    s.matches = {};
    s.current = -1;
    s.anchorRow = 0;
    s.currentIdentity = {};
    s.entryTexts = {};
    s.liveText = {};
    s.text = {};
    s.pieces = {};
    s.cacheValid = false;
    s.cacheGeneration = 0;
    s.cachedQuery = {};
    s.hintZones = {};
    s.panelLeft = 0;
    s.panelWidth = 0;
    s.pendingNavigation.store(kSearchSelectFromAnchor);
    s.hoveredHint.store(0);
    s.isOpen = false;
}

bool transcriptSearchEditKey(App& app, const KeyEvent& key) {
    TranscriptSearch& s = app.search;
    const LineInput before = s.query;
    lineInputHandleKey(s.query, key);
    if (s.query.text == before.text && s.query.cursor == before.cursor)
        return false;
    if (s.current >= 0 && static_cast<size_t>(s.current) < s.matches.size())
        s.anchorRow = s.matches[static_cast<size_t>(s.current)].ranges.front().row;
    else
        s.anchorRow = app.transcriptScroll.offset;
    s.pendingNavigation.store(kSearchSelectFromAnchor);
    return true;
}

std::string normalizeSearchQuery(std::string_view query) {
    std::string out;
    bool pendingSpace = false;
    for (size_t i = 0; i < query.size();) {
        const size_t n = utf8SequenceLength(query, i);
        if (n == 0)
            break;
        if (isSearchSpace(decodeAt(query, i, n))) {
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace)
                out += ' ';
            pendingSpace = false;
            out.append(query.substr(i, n));
        }
        i += n;
    }
    return out;
}

bool updateTranscriptSearch(App& app, TranscriptSearch& s) {
    layoutTranscript(app);
    const std::string query = normalizeSearchQuery(s.query.text);
    if (query.empty()) {
        releaseMatches(s);
        // The matches kept for the last query are gone: typing it again must find them anew.
        s.cacheValid = false;
        s.pendingNavigation.store(kSearchSettled);
        return false;
    }
    const uint8_t navigation = s.pendingNavigation.load();
    int64_t start = s.current;
    const bool cached =
        s.cacheValid && s.cacheGeneration == app.transcriptGeneration && s.cachedQuery == query;
    if (cached && navigation == kSearchSettled)
        return false;
    if (!cached) {
        s.cacheValid = false;
        const std::vector<std::string> live = liveRowsShown(app);
        buildSearchText(app, s, live);
        s.cacheValid = true;
        s.cacheGeneration = app.transcriptGeneration;
        s.cachedQuery = query;

        s.matches.clear();
        std::string folded;
        for (const char c : query)
            folded += static_cast<char>(fold(static_cast<uint8_t>(c)));
        findMatches(app, s, live, folded);

        start = -1;
        if (s.currentIdentity.valid) {
            const MatchIdentity& id = s.currentIdentity;
            for (size_t k = 0; k < s.matches.size(); ++k) {
                const MatchRange& a = s.matches[k].ranges.front();
                const MatchRange& b = s.matches[k].ranges.back();
                if (a.row == id.firstRow && a.startColumn == id.firstStartColumn &&
                    b.row == id.lastRow && b.endColumn == id.lastEndColumn) {
                    start = static_cast<int64_t>(k);
                    break;
                }
            }
        }
        if (start < 0)
            start = s.current;
    }

    const auto n = static_cast<int64_t>(s.matches.size());
    if (n == 0) {
        s.current = -1;
        s.currentIdentity = {};
        s.pendingNavigation.store(kSearchSettled);
        return false;
    }
    // -1 counts as larger than every index.
    const int64_t from = start < 0 ? n - 1 : std::min(start, n - 1);
    int64_t current = from;
    switch (navigation) {
    case kSearchSelectFromAnchor: {
        const auto it = std::partition_point(s.matches.begin(), s.matches.end(),
                                             [&](const SearchMatch& m) {
                                                 return m.ranges.front().row < s.anchorRow;
                                             });
        current = it == s.matches.end() ? 0 : it - s.matches.begin();
        break;
    }
    case kSearchNext:
        current = (from + 1) % n;
        break;
    case kSearchPrevious:
        current = (from + n - 1) % n;
        break;
    default:
        break;
    }
    s.current = current;
    const SearchMatch& match = s.matches[static_cast<size_t>(current)];
    s.currentIdentity = {match.ranges.front().row, match.ranges.front().startColumn,
                         match.ranges.back().row, match.ranges.back().endColumn, true};
    s.pendingNavigation.store(kSearchSettled);

    ScrollState& scroll = app.transcriptScroll;
    if (navigation == kSearchSettled || scroll.visible == 0)
        return false;
    const uint64_t first = match.ranges.front().row;
    const uint64_t last = match.ranges.back().row;
    if (first >= scroll.offset && last <= scroll.offset + scroll.visible - 1)
        return false;
    const uint64_t third = scroll.visible / 3;
    setScrollOffset(scroll, first > third ? first - third : 0, true, false, app.nowMs());
    return true;
}

} // namespace vesk
