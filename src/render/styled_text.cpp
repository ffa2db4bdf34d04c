#include "render/styled_text.h"

#include <charconv>
#include <optional>

#include "render/control_bytes.h"
#include "render/sgr_params.h"
#include "terminal/styled_text.h"

namespace vesk {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kCloseLink = "\x1b]8;;\x1b\\";

uint8_t byteAt(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

// Columns of the code point at i as the string measurers count it, and its length in bytes.
struct Measured {
    uint32_t width;
    uint32_t length;
};

Measured measureAt(std::string_view text, size_t i, AmbiguousWidths widths) {
    const uint8_t b = byteAt(text, i);
    if (b < 0x80)
        return {b >= 0x20 ? 1u : 0u, 1};
    const LenientChar ch = decodeLenient(text, i);
    return {ch.cutShort ? 1u : measureCodepointWidth(ch.codepoint, widths), ch.length};
}

// The target of an OSC 8 sequence "\e]8;;" target terminator, or nothing when the sequence is
// another OSC or too short to change the link.
bool oscLinkTarget(std::string_view seq, std::string_view& target) {
    if (seq.size() < 7 || seq.substr(2, 3) != "8;;")
        return false;
    std::string_view body = seq.substr(5);
    if (body.ends_with("\x1b\\"))
        body.remove_suffix(2);
    else if (body.ends_with('\x07'))
        body.remove_suffix(1);
    target = body;
    return true;
}

void applySgr(AnsiState& state, std::string_view seq) {
    SgrParams params(seq);
    if (params.empty())
        return;
    for (std::string_view p; params.next(p);) {
        uint32_t code = 0;
        if (p.empty())
            continue;
        const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), code);
        if (ec != std::errc() || end != p.data() + p.size())
            continue;
        switch (code) {
        case 0:
            state = AnsiState{};
            break;
        case 1:
            state.bold = true;
            break;
        case 2:
            state.dim = true;
            break;
        case 3:
            state.italic = true;
            break;
        case 4:
            state.underline = true;
            break;
        case 5:
            state.blink = true;
            break;
        case 7:
            state.reverse = true;
            break;
        case 8:
            state.hidden = true;
            break;
        case 9:
            state.strikethrough = true;
            break;
        case 22:
            state.bold = state.dim = false;
            break;
        case 23:
            state.italic = false;
            break;
        case 24:
            state.underline = false;
            break;
        case 25:
            state.blink = false;
            break;
        case 27:
            state.reverse = false;
            break;
        case 28:
            state.hidden = false;
            break;
        case 29:
            state.strikethrough = false;
            break;
        case 39:
            state.foreground = {};
            break;
        case 49:
            state.background = {};
            break;
        case 38:
        case 48: {
            (code == 38 ? state.foreground : state.background) = seq;
            if (!params.skipColourArguments())
                return; // a colour argument is missing: the rest of the sequence is ignored
            break;
        }
        default:
            if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97))
                state.foreground = seq;
            else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107))
                state.background = seq;
            break;
        }
    }
}

void applySequence(AnsiState& state, std::string_view seq) {
    if (seq.size() < 3)
        return;
    if (seq[1] == ']') {
        std::string_view target;
        if (oscLinkTarget(seq, target))
            state.linkTarget = target;
        return;
    }
    if (seq[1] == '[' && seq.back() == 'm')
        applySgr(state, seq);
}

// The styling a continuation row starts with: the set attributes as one SGR, then the recorded
// colour sequences.
std::string reemitPrefix(const AnsiState& s) {
    std::string out;
    const std::pair<bool, char> flags[] = {
        {s.bold, '1'},  {s.dim, '2'},     {s.italic, '3'}, {s.underline, '4'},
        {s.blink, '5'}, {s.reverse, '7'}, {s.hidden, '8'}, {s.strikethrough, '9'}};
    for (const auto& [set, code] : flags) {
        if (!set)
            continue;
        out += out.empty() ? "\x1b[" : ";";
        out += code;
    }
    if (!out.empty())
        out += 'm';
    out.append(s.foreground).append(s.background);
    return out;
}

// Clears what a styled segment's own style re-establishes; the open link stays, since the row
// break reopens it.
void clearStyling(AnsiState& state) {
    const std::string_view link = state.linkTarget;
    state = AnsiState{};
    state.linkTarget = link;
}

bool hasVisibleText(const StyledRow& row, AmbiguousWidths widths) {
    for (const StyledSegment& s : row.segments)
        if (measureVisibleWidth(s.text, widths) > 0)
            return true;
    return false;
}

// The bytes the wrappers step over at i: the lead byte's sequence length, cut at the end of the
// text, whatever the bytes after it (measureAt's length stops at a bad one); and its columns.
Measured wrapStepAt(std::string_view text, size_t i, AmbiguousWidths widths) {
    const uint8_t lead = byteAt(text, i);
    size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    len = std::min(len, text.size() - i);
    return {measureAt(text.substr(0, i + len), i, widths).width, static_cast<uint32_t>(len)};
}

} // namespace

StyledLine joinStyledRow(const StyledRow& row) {
    StyledLine line;
    for (const StyledSegment& s : row.segments)
        line.append(s.style).append(s.text);
    return line;
}

EscapeReader::Step EscapeReader::read(uint8_t byte) {
    switch (state_) {
    case State::none:
        if (byte != kEsc)
            return Step::text;
        state_ = State::started;
        return Step::starts;
    case State::started:
        if (byte == '[' || byte == ']') {
            state_ = byte == '[' ? State::csi : State::osc;
            return Step::inside;
        }
        // A second ESC starts a sequence of its own, as a terminal reads it. A character after
        // the ESC stays whole: taking its first byte into the escape would leave the rest as stray
        // bytes, and a row break could fall inside the character.
        if (byte == kEsc)
            return Step::starts;
        state_ = State::none;
        return byte >= 0x80 ? Step::text : Step::ends;
    case State::csi:
        if (byte < 0x40 || byte > 0x7E)
            return Step::inside;
        state_ = State::none;
        return Step::ends;
    case State::osc:
    case State::oscEscape:
        if (byte == '\x07' || (byte == '\\' && state_ == State::oscEscape)) {
            state_ = State::none;
            return Step::ends;
        }
        state_ = byte == kEsc ? State::oscEscape : State::osc;
        return Step::inside;
    }
    return Step::text;
}

size_t styledEscapeLength(std::string_view text, size_t i) {
    EscapeReader reader;
    reader.read(kEsc);
    for (size_t j = i + 1; j < text.size(); ++j) {
        switch (reader.read(byteAt(text, j))) {
        case EscapeReader::Step::text:
        case EscapeReader::Step::starts:
            return j - i;
        case EscapeReader::Step::ends:
            return j + 1 - i;
        case EscapeReader::Step::inside:
            break;
        }
    }
    return text.size() - i;
}

size_t measureVisibleWidth(std::string_view text, AmbiguousWidths widths) {
    size_t total = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const uint8_t b = byteAt(text, i);
        if (b >= 0x20 && b < 0x80) {
            ++total;
            ++i;
            continue;
        }
        if (b == 0x1B) {
            i += styledEscapeLength(text, i);
            continue;
        }
        const Measured m = measureAt(text, i, widths);
        total += m.width;
        i += m.length;
    }
    return total;
}

void trackAnsiState(AnsiState& state, std::string_view text) {
    for (size_t i = text.find(kEsc); i < text.size(); i = text.find(kEsc, i)) {
        const size_t len = styledEscapeLength(text, i);
        applySequence(state, text.substr(i, len));
        i += len;
    }
}

void wrapAnsiText(uint64_t width, std::vector<StyledRow>& rows,
                  const std::vector<StyledSegment>& segments, AmbiguousWidths widths) {
    AnsiState state;
    StyledRow row;
    uint64_t rowWidth = 0;
    for (const StyledSegment& seg : segments) {
        trackAnsiState(state, seg.style);
        const std::string_view text = seg.text;
        size_t pieceStart = 0;
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] == kEsc) {
                const size_t len = styledEscapeLength(text, i);
                applySequence(state, text.substr(i, len));
                i += len;
                continue;
            }
            const auto [w, len] = wrapStepAt(text, i, widths);
            if (rowWidth != 0 && rowWidth + w > width) {
                if (i > pieceStart)
                    row.segments.push_back({seg.style, text.substr(pieceStart, i - pieceStart)});
                const std::string_view openLink = state.linkTarget;
                if (!openLink.empty())
                    row.segments.push_back({{}, kCloseLink});
                if (!seg.style.empty())
                    clearStyling(state);
                rows.push_back(std::move(row));
                row = StyledRow{};
                std::string prefix = reemitPrefix(state);
                if (!prefix.empty()) {
                    row.made.push_back(std::move(prefix));
                    row.segments.push_back({{}, row.made.back()});
                }
                if (!openLink.empty()) {
                    row.made.push_back("\x1b]8;;" + std::string(openLink) + "\x1b\\");
                    row.segments.push_back({{}, row.made.back()});
                }
                rowWidth = 0;
                pieceStart = i;
            }
            rowWidth += w;
            i += len;
        }
        if (pieceStart < text.size()) {
            row.segments.push_back({seg.style, text.substr(pieceStart)});
            if (!seg.style.empty())
                clearStyling(state);
        }
    }
    if (hasVisibleText(row, widths))
        rows.push_back(std::move(row));
}

size_t countWrappedRows(std::string_view text, uint64_t width, AmbiguousWidths widths) {
    size_t rows = 0;
    uint64_t rowWidth = 0;
    bool visible = false; // the current row holds a character of some width
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == kEsc) {
            i += styledEscapeLength(text, i);
            continue;
        }
        const auto [w, len] = wrapStepAt(text, i, widths);
        if (rowWidth != 0 && rowWidth + w > width) {
            ++rows;
            rowWidth = 0;
            visible = false;
        }
        rowWidth += w;
        visible = visible || w > 0;
        i += len;
    }
    return rows + (visible ? 1 : 0);
}

std::string truncateAnsiToWidth(std::string_view text, uint64_t maxWidth, AmbiguousWidths widths) {
    std::string out;
    out.reserve(text.size());
    uint64_t running = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == kEsc) {
            // The terminal layer's grammar, which also reads DCS, PM and APC strings whole.
            const size_t len = escapeSequenceLength(text, i);
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        const Measured m = measureAt(text, i, widths);
        if (running + m.width > maxWidth) {
            out += "\x1b[0m";
            return out;
        }
        running += m.width;
        out.append(text.substr(i, m.length));
        i += m.length;
    }
    return out;
}

namespace {

constexpr std::string_view kFillEnd = "X\x1b[0m";

// Where the fill mark of a row starts and the columns it fills; none without one.
std::optional<std::pair<size_t, uint64_t>> findRowFill(std::string_view row) {
    if (!row.ends_with(kFillEnd))
        return std::nullopt;
    const size_t digitsEnd = row.size() - kFillEnd.size();
    size_t start = digitsEnd;
    while (start > 0 && row[start - 1] >= '0' && row[start - 1] <= '9')
        --start;
    if (start == digitsEnd || digitsEnd - start > 6 || start < 2 || row[start - 2] != kEsc ||
        row[start - 1] != '[')
        return std::nullopt;
    uint64_t columns = 0;
    for (size_t i = start; i < digitsEnd; ++i)
        columns = columns * 10 + static_cast<uint64_t>(row[i] - '0');
    return std::pair{start - 2, columns};
}

void appendFilled(std::string& out, std::string_view row, size_t markAt, uint64_t columns) {
    out.append(row.substr(0, markAt)).append(columns, ' ').append("\x1b[0m");
}

} // namespace

void appendRowFill(std::string& out, uint64_t columns) {
    out.append("\x1b[").append(std::to_string(columns)).push_back('X');
}

std::string_view expandRowFill(std::string_view row, std::string& buffer) {
    const auto fill = findRowFill(row);
    if (!fill)
        return row;
    buffer.clear();
    appendFilled(buffer, row, fill->first, fill->second);
    return buffer;
}

std::string expandRowFills(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t begin = 0;;) {
        const size_t lf = text.find('\n', begin);
        const std::string_view row =
            text.substr(begin, lf == std::string_view::npos ? std::string_view::npos : lf - begin);
        if (const auto fill = findRowFill(row))
            appendFilled(out, row, fill->first, fill->second);
        else
            out.append(row);
        if (lf == std::string_view::npos)
            return out;
        out += '\n';
        begin = lf + 1;
    }
}

namespace {

// The control picture of a C0 control byte (U+2400 + the byte) or of DEL (U+2421).
void appendControlPicture(std::string& out, uint8_t byte) {
    const uint32_t cp = byte == 0x7F ? 0x2421 : 0x2400 + byte;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

} // namespace

std::string revealControls(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\t' && controlLength(text, j) == 0)
            ++j;
        out.append(text.substr(i, j - i));
        if (j >= text.size())
            break;
        const auto byte = static_cast<uint8_t>(text[j]);
        if (byte == '\t') {
            out += "   ";
            i = j + 1;
        } else if (byte == 0xC2) {
            // C2 80..C2 9F: the 8-bit form of ESC and a letter 0x40..0x5F.
            appendControlPicture(out, kEsc);
            out += static_cast<char>(static_cast<uint8_t>(text[j + 1]) - 0x40);
            i = j + 2;
        } else {
            appendControlPicture(out, byte);
            i = j + 1;
        }
    }
    return out;
}

namespace {

// What sanitizing drops of the escape sequence at text[i] (an ESC): the whole sequence, but of a
// CSI or OSC that never ends only the ESC and its introducer. Text from outside can open one and
// never close it (a cut stream, a file written to hide what follows); dropped whole, it would take
// everything after it along. What follows is then its payload to the end of the text, kept as
// text.
struct DroppedEscape {
    size_t length = 0;
    bool neverEnds = false;
};

DroppedEscape droppedEscape(std::string_view text, size_t i) {
    EscapeReader reader;
    reader.read(kEsc);
    for (size_t j = i + 1; j < text.size(); ++j) {
        switch (reader.read(byteAt(text, j))) {
        case EscapeReader::Step::text:
        case EscapeReader::Step::starts:
            return {j - i, false};
        case EscapeReader::Step::ends:
            return {j + 1 - i, false};
        case EscapeReader::Step::inside:
            break;
        }
    }
    // Only a CSI or an OSC reads on past the byte after the ESC.
    return {std::min<size_t>(2, text.size() - i), text.size() - i >= 2};
}

} // namespace

std::string sanitizeTerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Within the payload of a sequence that never ends, an ESC is a control like the others: a
    // reading that goes by the bytes as they come (the line count of streamed arguments) cannot
    // know a sequence is never to end, and reads the payload as the sequence's, ESC included.
    bool inOpenPayload = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\t' && text[j] != kEsc && controlLength(text, j) == 0)
            ++j;
        appendAfterDrop(out, text.substr(i, j - i));
        if (j >= text.size())
            break;
        if (text[j] == '\t') {
            out += "   ";
            i = j + 1;
        } else if (text[j] == kEsc && !inOpenPayload) {
            const DroppedEscape dropped = droppedEscape(text, j);
            i = j + dropped.length;
            inOpenPayload = dropped.neverEnds;
        } else {
            i = j + controlLength(text, j);
        }
    }
    return out;
}

} // namespace vesk
