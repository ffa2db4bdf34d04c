// The frame writer: turns one composed screen (rows of styled text, top to bottom, and a cursor
// position) into the smallest practical stream of terminal bytes and writes it in one
// synchronized-output block. It keeps the previous frame and rewrites only the rows that
// changed; when the transcript area merely scrolled it lets the terminal scroll that area and
// repaints only the rows that came into view; it draws the transcript scrollbar in the last
// column, places kitty graphics rows, places the cursor and asks for a cursor-position report
// to notice drift. Each block written also goes to the frame dump.
//
// Called only by the screen composer, one frame at a time (the application lock serialises
// callers); it has no lock of its own.
#pragma once

#include "terminal/frame_dump.h"
#include "terminal/kitty_graphics.h"
#include "terminal/styled_text.h"
#include "terminal/terminal_info.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class ScrollbarMode : uint8_t { Hidden = 0, Auto = 1, Always = 2 };

// The transcript's scroll position as the scrollbar needs it.
struct ScrollbarFacts {
    uint64_t offset = 0;
    uint64_t total = 0;
    uint64_t visible = 0;
    ScrollbarMode mode = ScrollbarMode::Hidden;
    bool shown = false;  // auto mode: currently shown
    bool pinned = false; // the pointer is over the scrollbar or holds the thumb
};

// What the frame writer reads of the application for one frame.
struct FrameFacts {
    uint16_t columns = 0;
    uint16_t rows = 0;
    bool regularLayout = false;
    uint64_t transcriptHeight = 0; // H: rows of the transcript viewport, 0 when unknown
    uint64_t firstVisibleLine = 0; // the transcript's first visible line index
    ScrollbarFacts scrollbar;
    std::string_view trackColor; // palette foreground escapes
    std::string_view thumbColor;
    const ImageRegistry* images = nullptr;
    ConsoleStatus consoleStatus = ConsoleStatus::Unknown; // for the dump header
    AmbiguousWidths widths;
};

// The cursor-position report the writer asked for: set-up's restore waits for a pending one
// (when the terminal has ever answered), the input loop clears it when the report arrives.
struct CursorReportState {
    bool answered = false;
    bool pending = false;
    uint32_t framesSinceRequest = 0;
    // Clear when the terminal's replies do not reach our input (it is /dev/null, a pipe): a
    // report asked for would land in the shell's input once we are gone.
    bool repliesReadable = true;
    // Set while a bracketed paste is open: a report asked for then would arrive inside the paste
    // and read as pasted text, so none is asked for until it ends.
    bool requestsHeld = false;
    // Full redraws in a row after which the terminal still put the cursor elsewhere. A terminal
    // that misreports the position would otherwise be redrawn without end, every frame.
    uint8_t redrawsWithoutAgreement = 0;
};
inline constexpr uint8_t kMaxRedrawsWithoutAgreement = 3;

// Scrollbar cells as drawn in each transcript row's last column.
inline constexpr uint8_t kCellNone = 0, kCellTrack = 1, kCellThumb = 2, kCellThumbLit = 3,
                         kCellUnknown = 255;

struct FrameState {
    std::vector<std::string> previousRows;
    uint64_t previousTranscriptHeight = 0;
    uint64_t scrollBaseline = 0;
    bool scrollBaselineValid = false;
    std::vector<uint8_t> scrollbarCells;
    uint64_t cursorKey = UINT64_MAX;
    uint32_t expectedCursorCell = 0; // (1-based row << 16) | column; 0 none
    CursorReportState cursorReport;
    std::vector<uint32_t> previousImageIds;
    TransmittedImages transmittedImages;

    // The composer's full redraw: the next frame writes every row.
    void forgetForFullRedraw();
    // Takes the cursor-position report the writer asked for. True when the terminal put the
    // cursor elsewhere than the last frame left it and the next frame must redraw everything;
    // after kMaxRedrawsWithoutAgreement such redraws in a row that did not bring the report into
    // line, the terminal's reports are not acted on until one agrees again or the size changes.
    bool takeCursorReport(uint16_t row, uint16_t column);
    // A terminal size change: also no scroll reuse and no scrollbar memory.
    void forgetForResize();
    // The terminal refresh: rows, heights, cursor memory and scrollbar memory.
    void forgetForRefresh();
    // The screen row (1-based) of the last row of the last frame that is not empty; 0 when none.
    size_t lastDrawnRow() const;
};

class FrameWriter {
public:
    using Output = std::function<void(std::string_view)>;

    // `output` receives each block whole (it handles partial writes); `dump` may be null.
    FrameWriter(Output output, CellWidthFn width, FrameDump* dump = nullptr);

    // Writes one frame. `rows` is taken over (left empty); cursorRow is 0-based, cursorColumn
    // 1-based. Returns the block written, empty when the frame wrote nothing.
    std::string_view renderFrame(const FrameFacts& facts, std::vector<std::string>& rows,
                                 uint16_t cursorRow, uint16_t cursorColumn, bool hideCursor);

    FrameState& state() { return state_; }
    const FrameState& state() const { return state_; }

private:
    void emitRow(size_t rowIndex, std::string_view text, bool crlf);
    void paintScrollbar(const FrameFacts& f, const std::vector<std::string>& rows, size_t rowCount);
    void moveCursorCached(const FrameFacts& f, uint16_t row, uint16_t column, bool hide);
    std::string_view writeFrameSynchronized(const FrameFacts& f);
    size_t writeGraphicsRow(const FrameFacts& f, const std::string& row, size_t k, size_t rowCount,
                            bool& crlfNext);

    Output output_;
    CellWidthFn width_;
    FrameDump* dump_;
    FrameState state_;
    std::string frame_; // the bytes of the frame being assembled
    std::string block_; // the synchronized block last written
};

// "\e[1;<rows>r".
std::string formatScrollRegion(uint32_t rows);
// "\e[<row>;<column>H".
std::string formatCursorPosition(uint64_t row, uint64_t column);

} // namespace vesk
