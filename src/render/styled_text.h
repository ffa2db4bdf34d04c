// Text with embedded terminal escape sequences (SGR colours and attributes, OSC 8 hyperlinks):
// measuring it in columns with the sequences counted as zero, tracking the styling in force,
// wrapping segments into rows that carry colours and an open link over, cutting it to a width,
// and cleaning text from outside so that it cannot move the cursor, recolour or retitle.
//
// Escape grammar shared by everything here, starting at ESC (0x1B): ESC "[" up to and including
// the first byte in 0x40..0x7E (CSI); ESC "]" up to and including BEL or ESC "\" (OSC); either
// without its end takes the rest of the text; ESC and any other ASCII byte is two bytes; ESC
// before a non-ASCII byte or another ESC, and a final ESC, is one. `EscapeReader` is the grammar;
// `truncateAnsiToWidth` alone also reads ESC "P", ESC "^" and ESC "_" strings like OSC.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"

namespace vesk {

// The longest target written as an OSC 8 hyperlink. Every row a link wraps onto opens it again
// with its whole target, so the rows of a long link cost rows × target bytes (a model can write a
// megabyte of address); a longer target is drawn as plain text, as without hyperlinks.
inline constexpr size_t kMaxLinkTargetBytes = 2048;

// One line of rendered output: UTF-8 with embedded SGR and OSC 8 sequences. Its width is
// `measureVisibleWidth` of it.
using StyledLine = std::string;

// A piece of text and the SGR prefix (possibly empty) it is drawn with; both borrowed.
struct StyledSegment {
    std::string_view style;
    std::string_view text;
};

// One output row of `wrapAnsiText`: written as each segment's style, then its text. Segments
// borrow from the wrapped input, except the styling the wrapper re-emits at a continuation row,
// which the row keeps in `made` (a deque: its strings never move). Moving a row keeps the views
// valid; copying would not, so rows are move-only.
struct StyledRow {
    std::vector<StyledSegment> segments;
    std::deque<std::string> made;

    StyledRow() = default;
    StyledRow(StyledRow&&) = default;
    StyledRow& operator=(StyledRow&&) = default;
    StyledRow(const StyledRow&) = delete;
    StyledRow& operator=(const StyledRow&) = delete;
};

// The row written out as one line.
StyledLine joinStyledRow(const StyledRow& row);

// The styling in force at a point of a styled text; the slices borrow from the tracked text.
struct AnsiState {
    std::string_view foreground; // the whole sequence that last set it
    std::string_view background;
    std::string_view linkTarget; // of the open OSC 8 link; empty when none is open
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    bool hidden = false;
    bool strikethrough = false;
};

// The escape grammar above read one byte at a time, for text that arrives in pieces: a reading
// of the pieces cuts the sequences where a reading of the whole text does.
class EscapeReader {
public:
    enum class Step : uint8_t {
        text,   // the byte is outside every sequence
        starts, // an ESC, which starts a sequence (and ends one that was only an ESC)
        inside, // the sequence goes on
        ends,   // the byte is the sequence's last
    };
    Step read(uint8_t byte);

private:
    enum class State : uint8_t { none, started, csi, osc, oscEscape };
    State state_ = State::none;
};

// Bytes of the escape sequence that starts at text[i] (an ESC), by the grammar above.
size_t styledEscapeLength(std::string_view text, size_t i);

// Columns of the text with escape sequences counted as zero; an unterminated CSI or OSC hides the
// rest of the text. `visibleWidthSkippingEscapes` is the markdown renderer's name for it.
size_t measureVisibleWidth(std::string_view text, AmbiguousWidths widths);
inline size_t visibleWidthSkippingEscapes(std::string_view text, AmbiguousWidths widths) {
    return measureVisibleWidth(text, widths);
}

// Applies every escape sequence of the text, in order, to the state.
void trackAnsiState(AnsiState& state, std::string_view text);

// Appends to `rows` the rows of one logical line made of `segments`, broken between code points
// at `width` columns; styling set by an unstyled segment's own sequences and an open link are
// re-established on each continuation row. A final row without a visible character is left out.
void wrapAnsiText(uint64_t width, std::vector<StyledRow>& rows,
                  const std::vector<StyledSegment>& segments, AmbiguousWidths widths);

// The number of rows wrapAnsiText appends for one segment holding `text`, without making them.
size_t countWrappedRows(std::string_view text, uint64_t width, AmbiguousWidths widths);

// A copy cut to `maxWidth` columns, escape sequences copied whole and counted zero; when it cuts,
// "\e[0m" ends the copy and nothing after the cut is kept.
std::string truncateAnsiToWidth(std::string_view text, uint64_t maxWidth, AmbiguousWidths widths);

// A row that covers the width with its background need not keep the spaces that do it: a long
// session holds tens of thousands of such rows, mostly padding, and every redraw of one would
// leave its old copy as a hole the new one does not fit. Such a row ends with a fill mark and
// "\e[0m", and the mark becomes its spaces where the row is drawn or copied. The mark is ECH
// with the count (zero columns to every reader here), so one that reached a terminal would
// still paint the same cells in the row's background.
void appendRowFill(std::string& out, uint64_t columns);
// The row with its fill mark turned into spaces: `row` itself when it has none, otherwise the
// filled copy written into `buffer`.
std::string_view expandRowFill(std::string_view row, std::string& buffer);
// A text of many rows with every row's fill mark turned into spaces.
std::string expandRowFills(std::string_view text);

// A copy of outside text fit for the terminal: TAB becomes three spaces, LF stays, escape
// sequences are dropped, every other C0 control, DEL and the C1 controls (U+0080..U+009F) are
// dropped; other bytes are copied unchecked. Of a CSI or OSC that never ends only the ESC and its
// "[" or "]" are dropped: the rest of the text is its payload, kept under the same rules but that
// an ESC in it is dropped alone.
std::string sanitizeTerminalText(std::string_view text);

// A copy of a command line fit for showing what will run: a control must not hide the rest of the
// line from the user, so each is drawn as a visible character instead of being dropped with its
// payload: ESC as U+241B ("\xE2\x90\x9B", the rest of its sequence then shown as plain text),
// every other C0 control but TAB and LF as its control picture (U+2400 + the byte: BEL is
// U+2407, CR U+240D), DEL as U+2421, a C1 control as U+241B and its 7-bit letter. TAB becomes
// three spaces, LF stays; other bytes are copied unchecked.
std::string revealControls(std::string_view text);

} // namespace vesk
