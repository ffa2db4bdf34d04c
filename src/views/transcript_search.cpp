#include "views/transcript_search.h"

#include <algorithm>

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

// Appends the ranges of the match covering text [start, end) by walking the spans from `cursor`
// on (the cursor only moves forward across matches).
void matchRanges(const TranscriptSearch& s, uint64_t start, uint64_t end, size_t& cursor,
                 std::vector<MatchRange>& out) {
    while (cursor < s.spans.size() && s.spans[cursor].textEnd <= start)
        ++cursor;
    for (size_t k = cursor; k < s.spans.size() && s.spans[k].textStart < end; ++k) {
        const SearchTextSpan& span = s.spans[k];
        if (span.textEnd <= start)
            continue;
        MatchRange piece{span.row, span.startColumn, span.endColumn};
        if (span.perColumn) {
            piece.startColumn =
                span.startColumn + (start > span.textStart ? start - span.textStart : 0);
            piece.endColumn = span.startColumn + (std::min(end, span.textEnd) - span.textStart);
        }
        if (!out.empty() && out.back().row == piece.row &&
            out.back().endColumn >= piece.startColumn) {
            out.back().endColumn = std::max(out.back().endColumn, piece.endColumn);
        } else {
            out.push_back(piece);
        }
    }
}

void findMatches(TranscriptSearch& s, const std::vector<uint32_t>& query) {
    const std::vector<uint32_t>& text = s.foldedCodepoints;
    const size_t m = query.size();
    const size_t n = text.size();
    if (m == 0 || m > n)
        return;
    size_t cursor = 0;
    const uint32_t head = query[0];
    for (size_t p = 0; p + m <= n;) {
        if (text[p] != head || !std::equal(query.begin() + 1, query.end(), text.begin() + p + 1)) {
            ++p;
            continue;
        }
        SearchMatch match;
        matchRanges(s, p, p + m, cursor, match.ranges);
        if (!match.ranges.empty())
            s.matches.push_back(std::move(match));
        p += m;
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
    s.textCodepoints = {};
    s.foldedCodepoints = {};
    s.spans = {};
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

void buildSearchText(TranscriptSearch& s, const std::vector<std::string_view>& rows,
                     const App& app) {
    s.textCodepoints.clear();
    s.foldedCodepoints.clear();
    s.spans.clear();
    bool pending = false;
    auto append = [&](uint32_t c) {
        if (pending) {
            s.textCodepoints.push_back(' ');
            s.foldedCodepoints.push_back(' ');
            pending = false;
        }
        s.textCodepoints.push_back(c);
        s.foldedCodepoints.push_back(fold(c));
    };
    std::string stripped;
    for (uint64_t r = 0; r < rows.size(); ++r) {
        const std::string_view raw = rows[r];
        const std::string_view row =
            raw.find('\x1b') == std::string_view::npos ? raw
                                                       : (stripped = stripEscapeSequences(raw));
        const bool printable = std::all_of(row.begin(), row.end(), [](char c) {
            return c >= 0x20 && c <= 0x7E;
        });
        if (printable) {
            for (size_t i = 0; i < row.size();) {
                if (row[i] == ' ') {
                    pending = pending || !s.textCodepoints.empty();
                    ++i;
                    continue;
                }
                const size_t start = i;
                while (i < row.size() && row[i] != ' ')
                    ++i;
                if (pending) {
                    s.textCodepoints.push_back(' ');
                    s.foldedCodepoints.push_back(' ');
                    pending = false;
                }
                const uint64_t textStart = s.textCodepoints.size();
                for (size_t k = start; k < i; ++k) {
                    const auto c = static_cast<uint32_t>(static_cast<uint8_t>(row[k]));
                    s.textCodepoints.push_back(c);
                    s.foldedCodepoints.push_back(fold(c));
                }
                s.spans.push_back({textStart, s.textCodepoints.size(), r, start, i, true});
            }
        } else {
            uint64_t column = 0;
            for (size_t i = 0; i < row.size();) {
                const size_t n = utf8SequenceLength(row, i);
                if (n == 0)
                    break;
                const uint32_t c = decodeAt(row, i, n);
                const uint64_t width = n > 1   ? measureCodepointWidth(c, app.widths)
                                       : c < 0x20 ? 0
                                                  : 1;
                i += n;
                if (isSearchSpace(c)) {
                    pending = pending || !s.textCodepoints.empty();
                    column += width;
                    continue;
                }
                append(c);
                const uint64_t at = s.textCodepoints.size() - 1;
                s.spans.push_back({at, at + 1, r, column, column + width, false});
                column += width;
            }
        }
        pending = pending || !s.textCodepoints.empty();
    }
}

bool updateTranscriptSearch(App& app, TranscriptSearch& s) {
    layoutTranscript(app);
    const std::string query = normalizeSearchQuery(s.query.text);
    if (query.empty()) {
        releaseMatches(s);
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
        std::vector<std::string_view> rows;
        rows.reserve(app.layout.rows.size());
        for (uint64_t r = 0; r < app.layout.rows.size(); ++r)
            rows.push_back(layoutRowText(app, r));
        const std::vector<std::string> live = liveRowsShown(app);
        for (const std::string& row : live)
            rows.push_back(row);
        s.cacheValid = false;
        buildSearchText(s, rows, app);
        s.cacheValid = true;
        s.cacheGeneration = app.transcriptGeneration;
        s.cachedQuery = query;

        s.matches.clear();
        std::vector<uint32_t> folded;
        for (size_t i = 0; i < query.size();) {
            const size_t n = utf8SequenceLength(query, i);
            if (n == 0)
                break;
            folded.push_back(fold(decodeAt(query, i, n)));
            i += n;
        }
        findMatches(s, folded);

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
