#include "terminal/frame_writer.h"

#include "terminal/sgr_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vesk {

namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
// A block's first allocation; later frames reuse the grown buffer.
constexpr size_t kInitialCapacity = 140;

void appendNumber(std::string& out, uint64_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end);
}

void appendCursorPosition(std::string& out, uint64_t row, uint64_t column) {
    out += "\x1b[";
    appendNumber(out, row);
    out += ';';
    appendNumber(out, column);
    out += 'H';
}

std::string_view rowAt(const std::vector<std::string>& rows, size_t k) {
    return k < rows.size() ? std::string_view(rows[k]) : std::string_view();
}

// Scroll reuse: how far the transcript area moved, and which rows still differ after the move.
struct ScrollPlan {
    size_t amount = 0;
    bool up = true;
    std::vector<size_t> mismatches; // at most four, but for a scroll of the regular layout
};

constexpr size_t kMaxMismatches = 4;

// Compares new row k with previous row k + shift over [from, to); false at a fifth mismatch.
bool matchShifted(const std::vector<std::string>& now, const std::vector<std::string>& before,
                  size_t from, size_t to, int64_t shift, std::vector<size_t>& mismatches) {
    mismatches.clear();
    for (size_t k = from; k < to; ++k) {
        if (rowAt(now, k) == rowAt(before, static_cast<size_t>(static_cast<int64_t>(k) + shift)))
            continue;
        if (mismatches.size() == kMaxMismatches)
            return false;
        mismatches.push_back(k);
    }
    return true;
}

// The first and the last row that differ from the previous frame.
struct ChangedRows {
    size_t first = 0;
    size_t last = 0;
};

std::optional<ChangedRows> findChangedRows(const std::vector<std::string>& before,
                                           const std::vector<std::string>& now) {
    std::optional<ChangedRows> changed;
    const size_t n = std::max(before.size(), now.size());
    for (size_t k = 0; k < n; ++k) {
        if (rowAt(before, k) == rowAt(now, k))
            continue;
        if (!changed)
            changed = ChangedRows{k, k};
        changed->last = k;
    }
    return changed;
}

// What the images of the frame ask before any row is written.
struct GraphicsPrepass {
    std::vector<uint32_t> ids; // of the visible rows, when collected
    bool idsCollected = false;
    bool multiRow = false; // an image spans several rows: no scroll reuse
    // Every placement must go: an image left the screen, one shown before comes back, or a
    // multi-row image meets images already sent.
    bool placementsDeleted = false;
};

GraphicsPrepass prepareGraphics(const FrameState& s, const std::vector<std::string>& rows,
                                size_t visible) {
    GraphicsPrepass g;
    bool missing = false, seenBefore = false;
    if (!s.previousImageIds.empty()) {
        g.ids = collectImageIds(rows, visible);
        g.idsCollected = true;
        for (uint32_t id : s.previousImageIds)
            missing = missing || std::find(g.ids.begin(), g.ids.end(), id) == g.ids.end();
        if (!s.transmittedImages.empty())
            for (uint32_t id : g.ids)
                seenBefore = seenBefore || s.transmittedImages.contains(id);
    }
    for (const auto& row : rows)
        if (isGraphicsRow(row))
            g.multiRow = g.multiRow || graphicsKeyValue(row, "r").value_or(0) >= 2;
    g.placementsDeleted = missing || seenBefore || (g.multiRow && !s.transmittedImages.empty());
    return g;
}

// In the regular layout a scroll is what hands the rows leaving the top to the terminal's own
// scrollback: whenever the view moved down since the last frame, by at most the rows it showed,
// the screen scrolls by that distance, whatever the heights of the two frames and however many
// rows then differ. Nothing else scrolls there: a scroll the view did not make would put rows it
// still shows into the scrollback.
std::optional<ScrollPlan> planRegularScroll(const FrameFacts& f, const FrameState& s,
                                            const std::vector<std::string>& rows,
                                            const GraphicsPrepass& graphics) {
    const uint64_t H = f.transcriptHeight;
    const uint64_t previousH = s.previousTranscriptHeight;
    if (!s.scrollBaselineValid || H == 0 || previousH == 0 || graphics.multiRow ||
        s.previousRows.size() < previousH || f.firstVisibleLine <= s.scrollBaseline)
        return std::nullopt;
    const uint64_t d = f.firstVisibleLine - s.scrollBaseline;
    if (d > previousH || d >= f.rows)
        return std::nullopt;
    ScrollPlan plan;
    plan.amount = d;
    plan.up = true;
    const size_t kept = std::min(H, previousH - d);
    for (size_t k = 0; k < kept; ++k)
        if (rowAt(rows, k) != rowAt(s.previousRows, k + d))
            plan.mismatches.push_back(k);
    return plan;
}

// A scroll of the transcript area that reuses the rows on screen: by the distance the view moved
// since the last frame, else by the rows above the first change, when at most four rows then
// differ and at least one agrees.
std::optional<ScrollPlan> planScroll(const FrameFacts& f, const FrameState& s,
                                     const std::vector<std::string>& rows, size_t firstChanged,
                                     const GraphicsPrepass& graphics) {
    if (f.regularLayout)
        return planRegularScroll(f, s, rows, graphics);
    const uint64_t H = f.transcriptHeight;
    if (H == 0 || H != s.previousTranscriptHeight || graphics.multiRow || rows.size() < H ||
        s.previousRows.size() < H || firstChanged >= H)
        return std::nullopt;
    ScrollPlan plan;
    if (s.scrollBaselineValid) {
        int64_t d = static_cast<int64_t>(f.firstVisibleLine - s.scrollBaseline);
        uint64_t magnitude = static_cast<uint64_t>(d < 0 ? -d : d);
        if (d != 0 && magnitude < H) {
            size_t from = d > 0 ? 0 : magnitude;
            size_t to = d > 0 ? H - magnitude : H;
            if (matchShifted(rows, s.previousRows, from, to, d, plan.mismatches)) {
                plan.amount = magnitude;
                plan.up = d > 0;
                return plan;
            }
        }
    }
    // The guess stands only on a row it explains: with every compared row a mismatch, a change
    // near the top would scroll and repaint the whole transcript for nothing.
    if (firstChanged > 0 &&
        matchShifted(rows, s.previousRows, 0, firstChanged,
                     static_cast<int64_t>(H - firstChanged), plan.mismatches) &&
        plan.mismatches.size() < firstChanged) {
        plan.amount = H - firstChanged;
        plan.up = true;
        return plan;
    }
    return std::nullopt;
}

// Rows [from, to) of the screen.
struct RowSpan {
    size_t from = 0;
    size_t to = 0;
};

// Writes the scroll (within a scroll region of the transcript, or of the whole screen in the
// regular layout) and moves the remembered scrollbar cells with it. Returns the rows the scroll
// left empty.
RowSpan applyScroll(const FrameFacts& f, const ScrollPlan& scroll, FrameState& s,
                    std::string& frame) {
    const uint64_t H = f.transcriptHeight;
    RowSpan emptied;
    uint64_t R = f.regularLayout ? f.rows : H;
    frame += formatScrollRegion(static_cast<uint32_t>(R));
    if (scroll.up) {
        appendCursorPosition(frame, R, 1);
        frame.append(scroll.amount, '\n');
        // The rows the scroll brought up from below the previous transcript hold nothing of this
        // one (the heights differ only in the regular layout).
        emptied = {std::min(H, s.previousTranscriptHeight - scroll.amount), H};
    } else {
        frame += "\x1b[1;1H";
        for (size_t i = 0; i < scroll.amount; ++i)
            frame += "\x1bM";
        emptied = {0, scroll.amount};
    }
    frame += "\x1b[r";
    auto& cells = s.scrollbarCells;
    if (cells.size() == H) {
        size_t sh = scroll.amount;
        if (scroll.up) {
            for (size_t c = 0; c < H; ++c)
                cells[c] = c + sh < H ? cells[c + sh] : kCellNone;
        } else {
            for (size_t c = H; c-- > 0;)
                cells[c] = c >= sh ? cells[c - sh] : kCellNone;
        }
    }
    return emptied;
}

// After a scroll: the rows below the transcript, the rows it left empty and the mismatches.
bool mustWriteAfterScroll(size_t k, uint64_t transcriptHeight, const ScrollPlan& scroll,
                          RowSpan emptied) {
    return k >= transcriptHeight || (k >= emptied.from && k < emptied.to) ||
           std::find(scroll.mismatches.begin(), scroll.mismatches.end(), k) !=
               scroll.mismatches.end();
}

} // namespace

std::string formatScrollRegion(uint32_t rows) {
    std::string out = "\x1b[1;";
    appendNumber(out, rows);
    out += 'r';
    return out;
}

std::string formatCursorPosition(uint64_t row, uint64_t column) {
    std::string out;
    appendCursorPosition(out, row, column);
    return out;
}

size_t FrameState::lastDrawnRow() const {
    size_t row = previousRows.size();
    while (row > 0 && previousRows[row - 1].empty())
        --row;
    return row;
}

void FrameState::forgetForFullRedraw() {
    previousRows.clear();
    previousTranscriptHeight = 0;
    previousImageIds.clear();
}

bool FrameState::takeCursorReport(uint16_t row, uint16_t column) {
    cursorReport.pending = false;
    cursorReport.answered = true;
    cursorReport.framesSinceRequest = 0;
    uint8_t& misses = cursorReport.redrawsWithoutAgreement;
    if (expectedCursorCell == 0 || expectedCursorCell == (uint32_t{row} << 16 | column)) {
        misses = 0;
        return false;
    }
    if (misses >= kMaxRedrawsWithoutAgreement)
        return false;
    ++misses;
    forgetForFullRedraw();
    return true;
}

void FrameState::forgetForResize() {
    forgetForFullRedraw();
    cursorReport.redrawsWithoutAgreement = 0;
    scrollBaseline = 0;
    scrollBaselineValid = false;
    scrollbarCells.clear();
}

void FrameState::forgetForRefresh() {
    previousRows.clear();
    previousTranscriptHeight = 0;
    cursorKey = UINT64_MAX;
    scrollBaseline = 0;
    scrollBaselineValid = false;
    scrollbarCells.clear();
}

FrameWriter::FrameWriter(Output output, CellWidthFn width, FrameDump* dump)
    : output_(std::move(output)), width_(std::move(width)), dump_(dump) {
    frame_.reserve(kInitialCapacity);
}

void FrameWriter::emitRow(size_t rowIndex, std::string_view text, bool crlf) {
    if (crlf)
        frame_ += "\r\n";
    else
        appendCursorPosition(frame_, rowIndex + 1, 1);
    frame_ += "\x1b[K";
    frame_ += text;
}

std::string_view FrameWriter::renderFrame(const FrameFacts& f, std::vector<std::string>& rows,
                                          uint16_t cursorRow, uint16_t cursorColumn,
                                          bool hideCursor) {
    frame_.clear();
    FrameState& s = state_;
    const size_t N = rows.size();
    const uint64_t H = f.transcriptHeight;

    // 1. Which rows differ: the first and the last.
    const std::optional<ChangedRows> changed = findChangedRows(s.previousRows, rows);

    // 2. Unchanged frame: only the scrollbar and the cursor may need bytes.
    if (!changed) {
        if (f.regularLayout) {
            rows.clear();
            s.previousTranscriptHeight = H;
            s.scrollBaseline = f.firstVisibleLine;
            s.scrollBaselineValid = true;
            return {};
        }
        paintScrollbar(f, rows, std::min<size_t>(N, f.rows));
        rows.clear();
        s.previousTranscriptHeight = H;
        s.scrollBaseline = f.firstVisibleLine;
        s.scrollBaselineValid = true;
        moveCursorCached(f, cursorRow, cursorColumn, hideCursor);
        return writeFrameSynchronized(f);
    }

    // 3. Graphics pre-pass.
    const size_t V = std::min<size_t>(N, f.rows);
    GraphicsPrepass graphics = prepareGraphics(s, rows, V);
    if (graphics.placementsDeleted)
        frame_ += kDeleteAllPlacements;

    // 4. Scroll reuse.
    const std::optional<ScrollPlan> scroll = planScroll(f, s, rows, changed->first, graphics);
    RowSpan scrolledIn;
    if (scroll)
        scrolledIn = applyScroll(f, *scroll, s, frame_);

    // 5. The rows that must be written.
    int64_t lastWritten = -1;
    for (size_t k = 0; k < V;) {
        const std::string& row = rows[k];
        bool write = scroll ? mustWriteAfterScroll(k, H, *scroll, scrolledIn)
                            : k >= changed->first && k <= changed->last &&
                                  (k >= s.previousRows.size() || row != s.previousRows[k]);
        // Placements were all deleted: every image on screen is placed again, changed or not.
        write = write || (graphics.placementsDeleted && isGraphicsRow(row));
        if (!write) {
            ++k;
            continue;
        }
        bool crlf = lastWritten >= 0 && static_cast<size_t>(lastWritten) + 1 == k;
        if (isGraphicsRow(row)) {
            bool crlfNext = crlf;
            size_t next = writeGraphicsRow(f, row, k, N, crlfNext);
            lastWritten = static_cast<int64_t>(next - 1);
            k = next;
            continue;
        }
        emitRow(k, row, crlf);
        if (k < s.scrollbarCells.size() && s.scrollbarCells[k] != kCellNone)
            s.scrollbarCells[k] = kCellUnknown;
        lastWritten = static_cast<int64_t>(k);
        ++k;
    }

    // 6. Rows below a frame shorter than the screen are cleared.
    for (size_t k = N; k < f.rows; ++k) {
        bool crlf = k > N || (lastWritten >= 0 && static_cast<size_t>(lastWritten) + 1 == k);
        emitRow(k, {}, crlf);
        if (k < s.scrollbarCells.size())
            s.scrollbarCells[k] = kCellUnknown;
    }

    // 7. Scrollbar.
    paintScrollbar(f, rows, V);

    // 8. The new frame becomes the previous one.
    if (!graphics.idsCollected)
        graphics.ids = collectImageIds(rows, V);
    rows.resize(V);
    s.previousRows = std::move(rows);
    rows.clear();
    s.previousImageIds = std::move(graphics.ids);
    s.previousTranscriptHeight = H;
    s.scrollBaseline = f.firstVisibleLine;
    s.scrollBaselineValid = true;

    // 9. Cursor, and a position report to notice drift.
    moveCursorCached(f, cursorRow, cursorColumn, hideCursor);
    const CursorReportState& report = s.cursorReport;
    if (!hideCursor && !report.pending && report.repliesReadable && !report.requestsHeld) {
        frame_ += "\x1b[6n";
        s.cursorReport.pending = true;
        s.cursorReport.framesSinceRequest = 0;
    }
    return writeFrameSynchronized(f);
}

size_t FrameWriter::writeGraphicsRow(const FrameFacts& f, const std::string& row, size_t k,
                                     size_t rowCount, bool& crlf) {
    FrameState& s = state_;
    const uint64_t H = f.transcriptHeight;
    auto id = graphicsKeyValue(row, "i");
    auto r = graphicsKeyValue(row, "r");
    const ImageGeometry* geometry = nullptr;
    if (id && f.images)
        if (auto it = f.images->find(*id); it != f.images->end())
            geometry = &it->second;
    if (id && !geometry) {
        // An image the view has not registered: nothing to place, the row stays empty.
        emitRow(k, {}, crlf);
        return k + 1;
    }

    std::string current = row;
    if (geometry && k < H) {
        uint64_t e = std::min<uint64_t>(r.value_or(1), H - k);
        if (e > 0 && !isClippedImageRow(current))
            if (auto clipped = clipImagePlacement(current, geometry->rows, geometry->pixelHeight, 0,
                                                  static_cast<uint32_t>(e)))
                current = std::move(*clipped);
    }
    if (current.size() >= 4)
        if (auto covered = graphicsKeyValue(current, "r")) {
            uint64_t span = std::min<uint64_t>(*covered, f.rows > k ? f.rows - k : 0);
            for (uint64_t j = k + 1; j + 1 <= k + span && j < f.rows; ++j) {
                appendCursorPosition(frame_, j + 1, 1);
                frame_ += "\x1b[K";
            }
        }
    appendCursorPosition(frame_, k + 1, 1);
    frame_ += "\x1b[K";
    if (current.size() >= 4 && id && s.transmittedImages.contains(*id))
        if (auto placement = toPlacementCommand(current))
            current = std::move(*placement);
    frame_ += current;
    if (auto sent = graphicsKeyValue(current, "i"))
        s.transmittedImages.insert(*sent);

    uint64_t covered = std::max<uint64_t>(graphicsKeyValue(current, "r").value_or(1), 1);
    uint64_t last = std::min<uint64_t>(k + covered, rowCount) - 1;
    if (f.rows > 0)
        last = std::min<uint64_t>(last, f.rows - 1u);
    last = std::max<uint64_t>(last, k);
    for (uint64_t i = k; i < last; ++i)
        frame_ += "\r\n";
    return last + 1;
}

void FrameWriter::paintScrollbar(const FrameFacts& f, const std::vector<std::string>& rows,
                                 size_t rowCount) {
    const uint64_t H = f.transcriptHeight;
    // The regular layout scrolls with the terminal's own scrollbar: a column drawn here would be
    // carried into the scrollback with every row that leaves the screen.
    if (H == 0 || f.regularLayout)
        return;
    auto& cells = state_.scrollbarCells;
    cells.resize(H, kCellNone);
    const ScrollbarFacts& sb = f.scrollbar;
    const uint64_t v = sb.visible, t = sb.total, o = sb.offset;
    bool show = !(v == 0 || sb.mode == ScrollbarMode::Hidden ||
                  (sb.mode == ScrollbarMode::Auto && (t <= v || !sb.shown)));
    uint64_t thumb = 0, start = 0;
    if (show) {
        if (sb.mode == ScrollbarMode::Always && t == 0) {
            thumb = v;
        } else {
            thumb = static_cast<uint64_t>(std::floor(static_cast<double>(v) * v / t + 0.5));
            thumb = std::clamp<uint64_t>(thumb, std::min<uint64_t>(v, 2), v);
            if (t > v) {
                double at = std::floor(static_cast<double>(v - thumb) *
                                           (static_cast<double>(o) / static_cast<double>(t - v)) +
                                       0.5);
                start = std::min<uint64_t>(static_cast<uint64_t>(std::max(at, 0.0)), v - thumb);
            }
        }
    }
    const uint64_t c = f.columns;
    for (uint64_t k = 0; k < H; ++k) {
        uint8_t desired = kCellNone;
        if (show)
            desired = k >= start && k < start + thumb ? (sb.pinned ? kCellThumbLit : kCellThumb)
                                                      : kCellTrack;
        if (cells[k] == desired)
            continue;
        uint8_t drawn = cells[k];
        cells[k] = desired;
        if (k >= rowCount || c == 0)
            continue;
        std::string_view text = rowAt(rows, k);
        if (desired == kCellNone) {
            if (drawn != kCellUnknown)
                emitRow(k, text, false);
            continue;
        }
        // Find where the row's text reaches column c - 1 and put the glyph in column c.
        SgrState style;
        uint64_t w = 0;
        bool stopped = false;
        int stopWidth = 0;
        for (size_t i = 0; i < text.size();) {
            StyledUnit unit = nextStyledUnit(text, i, width_);
            if (unit.escape) {
                applySgr(style, text.substr(i, unit.length));
            } else if (w + static_cast<uint64_t>(unit.width) > c - 1) {
                stopped = true;
                stopWidth = unit.width;
                break;
            } else {
                w += static_cast<uint64_t>(unit.width);
            }
            i += unit.length;
        }
        if (!stopped)
            w = c - 1;
        appendCursorPosition(frame_, k + 1, w + 1);
        frame_ += "\x1b[0m";
        if (stopped && style.bgLength > 0 && sb.mode != ScrollbarMode::Always &&
            desired == kCellTrack) {
            frame_ += "\x1b[";
            frame_ += style.background();
            frame_ += 'm';
        }
        frame_.append(c - 1 - w, ' ');
        if (desired == kCellTrack) {
            frame_ += f.trackColor;
            frame_ += "\xE2\x94\x82"; // │
        } else {
            frame_ += f.thumbColor;
            frame_ += desired == kCellThumb ? "\xE2\x94\x83" : "\xE2\x96\x88"; // ┃ █
        }
        if (stopped && w + static_cast<uint64_t>(stopWidth) > c)
            frame_.append(w + static_cast<uint64_t>(stopWidth) - c, ' ');
        frame_ += "\x1b[0m";
    }
}

void FrameWriter::moveCursorCached(const FrameFacts& f, uint16_t row, uint16_t column, bool hide) {
    FrameState& s = state_;
    uint64_t key = (uint64_t{row} << 17) | (uint64_t{column} << 1) | (hide ? 1 : 0);
    if (key == s.cursorKey && frame_.empty())
        return;
    s.cursorKey = key;
    if (hide) {
        frame_ += "\x1b[?25l";
        return;
    }
    appendCursorPosition(frame_, uint64_t{row} + 1, column);
    frame_ += "\x1b[?25h";
    uint32_t shownRow = std::min<uint32_t>(uint32_t{row} + 1, f.rows);
    s.expectedCursorCell = (shownRow << 16) | column;
}

std::string_view FrameWriter::writeFrameSynchronized(const FrameFacts& f) {
    if (frame_.empty())
        return {};
    block_.clear();
    size_t need = kSyncBegin.size() + frame_.size() + kSyncEnd.size();
    if (block_.capacity() < need)
        block_.reserve(need + need / 2 + 128);
    block_ += kSyncBegin;
    block_ += frame_;
    block_ += kSyncEnd;
    CursorReportState& report = state_.cursorReport;
    if (report.pending && report.framesSinceRequest++ > 7) {
        // Nine blocks without an answer: the report was lost; a later frame may ask again.
        report.pending = false;
        report.framesSinceRequest = 0;
    }
    output_(block_);
    if (dump_)
        dump_->write(block_, {f.columns, f.rows, f.transcriptHeight, f.consoleStatus, f.widths});
    return block_;
}

} // namespace vesk
