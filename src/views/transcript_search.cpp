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
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

void releaseMatches(TranscriptSearch& s) {
    s.matches.clear();
    s.matchLength = 0;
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
void mapRow(std::string_view row, uint64_t rowIndex, uint64_t rowStart, uint64_t from, uint64_t to,
            AmbiguousWidths widths, std::vector<MatchRange>& out) {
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
        const uint64_t width = c.length > 1         ? measureCodepointWidth(c.codepoint, widths)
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

// The live rows searched after the layout's rows, while the view shows them.
std::vector<std::string> liveRowsShown(App& app) REQUIRES(app.loopThread) {
    const bool live =
        app.busy && (!app.streamed.pendingText.empty() || !app.streamed.pendingThinking.empty() ||
                     app.streamed.toolCallPreview.present);
    return live ? renderLiveRegion(app) : std::vector<std::string>();
}

// Brings an entry's search text up to date; false when it already was.
bool refreshEntryText(const RenderCache& render, const TranscriptModel& transcript,
                      EntrySearchText& e, size_t i, std::string& stripped) {
    const TranscriptLayout& l = render.layout;
    const size_t count = l.itemFirstRows.size();
    const uint64_t first = l.itemFirstRows[i];
    const uint64_t end = i + 1 < count ? l.itemFirstRows[i + 1] : l.rows.size();
    const uint64_t stamp = i < l.entryStamps.size() ? l.entryStamps[i] : UINT64_MAX;
    if (stamp != UINT64_MAX && e.stamp == stamp && e.rowCount == end - first)
        return false;
    e.stamp = UINT64_MAX;
    e.folded.clear();
    e.rowStarts.clear();
    e.rowStarts.reserve(end - first);
    for (uint64_t r = first; r < end; ++r)
        appendRow(stripEscapeSequences(layoutRowText(render, transcript, r), stripped), e);
    e.stamp = stamp;
    e.rowCount = end - first;
    return true;
}

// Brings the entries' search texts up to date (those whose stamp and row count did not move are
// kept), from the window outwards until `deadlineNs` of the monotonic clock, and joins the
// non-empty texts of the entries around the window that are up to date, with the live rows' text
// when they reach the end, into the search text. True when every entry took part.
bool buildSearchText(App& app, TranscriptSearch& s, const std::vector<std::string>& live,
                     int64_t deadlineNs) REQUIRES(app.loopThread) {
    const size_t count = app.render.layout.itemFirstRows.size();
    std::string stripped;
    s.entryTexts.resize(count);
    // [lo, hi): the entries up to date, grown one entry each way in turn.
    size_t lo = std::min<size_t>(entryAtWindowTop(app.render, app.navigation), count);
    size_t hi = lo;
    bool outOfTime = false;
    while (!outOfTime && (lo > 0 || hi < count)) {
        for (const bool down : {true, false}) {
            if (down ? hi == count : lo == 0)
                continue;
            const size_t i = down ? hi++ : --lo;
            if (refreshEntryText(app.render, app.transcript, s.entryTexts[i], i, stripped) &&
                app.io.monotonicNs() >= deadlineNs) {
                outOfTime = true;
                break;
            }
        }
    }
    const bool complete = lo == 0 && hi == count;
    s.liveText = {};
    if (hi == count) {
        for (const std::string& row : live)
            appendRow(stripEscapeSequences(row, stripped), s.liveText);
        s.liveText.rowCount = live.size();
    }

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
    for (size_t i = lo; i < hi; ++i)
        join(s.entryTexts[i], i);
    join(s.liveText, count);
    return complete;
}

// The occurrences of the folded query in the search text, in text order and never overlapping:
// only where each starts. Their rows are found when they are needed.
void findMatches(TranscriptSearch& s, std::string_view query) {
    const std::string_view text = s.text;
    const size_t m = query.size();
    s.matchLength = m;
    if (m == 0 || m > text.size())
        return;
    for (size_t p = text.find(query); p != std::string_view::npos; p = text.find(query, p + m))
        s.matches.push_back(p);
}

const EntrySearchText& pieceText(const TranscriptSearch& s, size_t k) {
    return s.pieces[k].entry < s.entryTexts.size() ? s.entryTexts[s.pieces[k].entry] : s.liveText;
}

// The piece holding byte `position` of the search text (the piece before, for the space that
// joins two).
size_t pieceAt(const TranscriptSearch& s, uint64_t position) {
    const auto it = std::upper_bound(
        s.pieces.begin(), s.pieces.end(), position,
        [](uint64_t p, const SearchTextPiece& piece) { return p < piece.textStart; });
    return it == s.pieces.begin() ? 0 : static_cast<size_t>(it - s.pieces.begin() - 1);
}

uint64_t pieceFirstRow(const TranscriptLayout& layout, const TranscriptSearch& s, size_t k) {
    const uint64_t entry = s.pieces[k].entry;
    return entry < s.entryTexts.size() ? layout.itemFirstRows[entry] : layout.rows.size();
}

// The row of the piece's text holding byte `local` of it.
size_t rowInPiece(const EntrySearchText& e, uint64_t local) {
    const auto it = std::upper_bound(e.rowStarts.begin(), e.rowStarts.end(), local);
    return it == e.rowStarts.begin() ? 0 : static_cast<size_t>(it - e.rowStarts.begin() - 1);
}

// The first match that starts on row `row` or a later one; the number of matches when none does.
size_t firstMatchStartingFrom(const RenderCache& render, const TranscriptSearch& s, uint64_t row) {
    const auto it = std::partition_point(s.matches.begin(), s.matches.end(), [&](uint64_t start) {
        return transcriptSearchRow(render, s, start) < row;
    });
    return static_cast<size_t>(it - s.matches.begin());
}

// The index of the match with this identity, or -1.
int64_t findIdentity(const RenderCache& render, const TranscriptModel& transcript,
                     AmbiguousWidths widths, const TranscriptSearch& s, const MatchIdentity& id) {
    if (!id.valid)
        return -1;
    for (size_t k = firstMatchReaching(render, s, id.firstRow);
         k < s.matches.size() && transcriptSearchRow(render, s, s.matches[k]) <= id.firstRow; ++k) {
        const std::vector<MatchRange> ranges =
            transcriptMatchRanges(render, transcript, widths, s, k);
        const MatchRange& a = ranges.front();
        const MatchRange& b = ranges.back();
        if (a.row == id.firstRow && a.startColumn == id.firstStartColumn && b.row == id.lastRow &&
            b.endColumn == id.lastEndColumn)
            return static_cast<int64_t>(k);
    }
    return -1;
}

} // namespace

uint64_t transcriptSearchRow(const RenderCache& render, const TranscriptSearch& s,
                             uint64_t position) {
    if (s.pieces.empty())
        return 0;
    const size_t k = pieceAt(s, position);
    const EntrySearchText& e = pieceText(s, k);
    const uint64_t local = position - std::min(position, s.pieces[k].textStart);
    return pieceFirstRow(render.layout, s, k) + rowInPiece(e, local);
}

std::vector<MatchRange> transcriptMatchRanges(const RenderCache& render,
                                              const TranscriptModel& transcript,
                                              AmbiguousWidths widths, const TranscriptSearch& s,
                                              size_t k) {
    std::vector<MatchRange> ranges;
    if (k >= s.matches.size())
        return ranges;
    const uint64_t start = s.matches[k];
    const uint64_t end = start + s.matchLength;
    std::string stripped;
    for (size_t p = pieceAt(s, start); p < s.pieces.size() && s.pieces[p].textStart < end; ++p) {
        const SearchTextPiece& piece = s.pieces[p];
        const EntrySearchText& e = pieceText(s, p);
        const uint64_t pieceEnd = piece.textStart + e.folded.size();
        if (pieceEnd <= start)
            continue;
        const uint64_t from = std::max(start, piece.textStart) - piece.textStart;
        const uint64_t to = std::min(end, pieceEnd) - piece.textStart;
        const bool isLive = piece.entry >= s.entryTexts.size();
        const uint64_t firstRow = pieceFirstRow(render.layout, s, p);
        for (size_t r = rowInPiece(e, from); r < e.rowStarts.size() && e.rowStarts[r] < to; ++r) {
            const std::string_view row = isLive ? std::string_view(s.liveRows[r])
                                                : layoutRowText(render, transcript, firstRow + r);
            mapRow(stripEscapeSequences(row, stripped), firstRow + r, e.rowStarts[r], from, to,
                   widths, ranges);
        }
    }
    // Every match holds a character of some row; should the rows disagree with the text, the
    // match still has a place to be shown at.
    if (ranges.empty())
        ranges.push_back({transcriptSearchRow(render, s, start), 0, 0});
    return ranges;
}

size_t firstMatchReaching(const RenderCache& render, const TranscriptSearch& s, uint64_t row) {
    const auto it = std::partition_point(s.matches.begin(), s.matches.end(), [&](uint64_t start) {
        return transcriptSearchRow(render, s, start + s.matchLength - 1) < row;
    });
    return static_cast<size_t>(it - s.matches.begin());
}

void openTranscriptSearch(TranscriptSearch& search) {
    closeTranscriptSearch(search);
    search.isOpen = true;
}

void closeTranscriptSearch(TranscriptSearch& s) {
    s.query = {};
    s.matches = {};
    s.matchLength = 0;
    s.current = -1;
    s.anchorRow = 0;
    s.currentIdentity = {};
    s.entryTexts = {};
    s.liveText = {};
    s.liveRows = {};
    s.text = {};
    s.pieces = {};
    s.cacheValid = false;
    s.complete = true;
    s.cacheGeneration = 0;
    s.cachedQuery = {};
    s.hintZones = {};
    s.panelLeft = 0;
    s.panelWidth = 0;
    s.pendingNavigation = kSearchSelectFromAnchor;
    s.hoveredHint = 0;
    s.isOpen = false;
}

bool transcriptSearchEditKey(Navigation& navigation, const RenderCache& render,
                             const KeyEvent& key) {
    TranscriptSearch& s = navigation.search;
    const LineInput before = s.query;
    lineInputHandleKey(s.query, key);
    if (s.query.text == before.text && s.query.cursor == before.cursor)
        return false;
    if (s.current >= 0 && static_cast<size_t>(s.current) < s.matches.size())
        s.anchorRow = transcriptSearchRow(render, s, s.matches[static_cast<size_t>(s.current)]);
    else
        s.anchorRow = navigation.scroll.offset;
    s.pendingNavigation = kSearchSelectFromAnchor;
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
        s.complete = true;
        // The matches kept for the last query are gone: typing it again must find them anew.
        s.cacheValid = false;
        s.pendingNavigation = kSearchSettled;
        return false;
    }
    const uint8_t navigation = s.pendingNavigation;
    int64_t start = s.current;
    const bool cached =
        s.cacheValid && s.cacheGeneration == app.transcript.generation && s.cachedQuery == query;
    if (cached && navigation == kSearchSettled)
        return false;
    if (!cached) {
        // Over a long session the search texts of every entry take longer than a frame to make:
        // those around the window are made first and searched at once, the rest in the frames
        // that follow (a step continues while the search is not complete).
        s.cacheValid = false;
        s.liveRows = liveRowsShown(app);
        s.complete =
            buildSearchText(app, s, s.liveRows, app.io.monotonicNs() + kSearchStepBudgetNs);
        s.cacheValid = s.complete;
        s.cacheGeneration = app.transcript.generation;
        s.cachedQuery = query;

        s.matches.clear();
        std::string folded;
        for (const char c : query)
            folded += static_cast<char>(fold(static_cast<uint8_t>(c)));
        findMatches(s, folded);

        start = findIdentity(app.render, app.transcript, app.terminal.widths, s, s.currentIdentity);
        if (start < 0)
            start = s.current;
    }

    const auto n = static_cast<int64_t>(s.matches.size());
    if (n == 0) {
        s.current = -1;
        s.currentIdentity = {};
        s.pendingNavigation = kSearchSettled;
        return false;
    }
    // -1 counts as larger than every index.
    const int64_t from = start < 0 ? n - 1 : std::min(start, n - 1);
    int64_t current = from;
    switch (navigation) {
    case kSearchSelectFromAnchor: {
        const size_t k = firstMatchStartingFrom(app.render, s, s.anchorRow);
        current = k == s.matches.size() ? 0 : static_cast<int64_t>(k);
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
    const std::vector<MatchRange> ranges = transcriptMatchRanges(
        app.render, app.transcript, app.terminal.widths, s, static_cast<size_t>(current));
    s.currentIdentity = {ranges.front().row, ranges.front().startColumn, ranges.back().row,
                         ranges.back().endColumn, true};
    s.pendingNavigation = kSearchSettled;

    ScrollState& scroll = app.navigation.scroll;
    if (navigation == kSearchSettled || scroll.visible == 0)
        return false;
    const uint64_t first = ranges.front().row;
    const uint64_t last = ranges.back().row;
    if (first >= scroll.offset && last <= scroll.offset + scroll.visible - 1)
        return false;
    const uint64_t third = scroll.visible / 3;
    setScrollOffset(scroll, first > third ? first - third : 0, true, false, app.nowMs());
    return true;
}

} // namespace vesk
