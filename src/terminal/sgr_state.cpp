/*
 * Tracks SGR styling across a styled row and splices an overlay into it. applySgr splits one ESC [
 * ... m sequence into parameters and folds each into an SgrState, using the attribute, colon and
 * extended-colour helpers. appendSgrState writes a folded state back out as a single sequence.
 * overlayStyledRow walks the row unit by unit with nextStyledUnit and folds every escape into a
 * running state, so the text right of the overlay can restart with the styling that was in force
 * there.
 */
#include "terminal/sgr_state.h"

#include <charconv>
#include <optional>
#include <vector>

namespace vesk {

namespace {

// Byte limit of a stored colour text. It equals the size of SgrState's fg and bg buffers, so a
// text that passes the checks against it is never cut by setColour.
constexpr size_t kColourLimit = 32;

// Accepts only a whole plain number. Empty text, a sign, trailing bytes (as in "4:3" or "38:5:1")
// or a value over 65535 give none, and the caller then passes the parameter to applyColonParam.
std::optional<uint32_t> parseParam(std::string_view p) {
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || value > 65535)
        return std::nullopt;
    return value;
}

// Copies at most buffer.size() bytes and records the copied count; bytes past length are left as
// they were, since foreground() and background() view only length bytes.
void setColour(std::array<char, 32>& buffer, uint8_t& length, std::string_view text) {
    length = static_cast<uint8_t>(std::min(text.size(), buffer.size()));
    std::copy_n(text.data(), length, buffer.data());
}

// Always yields at least one piece: "" gives one empty piece, and "1;;2" gives "1", "", "2".
// applySgr treats each empty piece as a reset.
std::vector<std::string_view> splitParams(std::string_view body) {
    std::vector<std::string_view> params;
    for (;;) {
        auto semi = body.find(';');
        params.push_back(body.substr(0, semi));
        if (semi == std::string_view::npos)
            return params;
        body.remove_prefix(semi + 1);
    }
}

} // namespace

// True only when no flag is on and neither colour is stored; appendSgrState then writes nothing at
// all.
bool SgrState::empty() const {
    return !bold && !dim && !italic && !underline && !blink && !inverse && !hidden && !strike &&
           fgLength == 0 && bgLength == 0;
}

namespace {

// A parameter that is not a plain number: "4:<style>" (underline style), "38:..." and "48:..."
// (colours in the colon form, kept whole); anything else changes nothing.
void applyColonParam(SgrState& s, std::string_view p) {
    // A single byte that is not a number, such as "x", matches none of the forms below.
    if (p.size() == 1)
        return;
    // Any "4:" form except "4:0" turns underline on. The style number is not kept, so
    // appendSgrState later writes plain 4.
    if (p.starts_with("4:"))
        s.underline = !p.starts_with("4:0");
    else if (p.starts_with("38:") && p.size() <= kColourLimit)
        setColour(s.fg, s.fgLength, p);
    else if (p.starts_with("48:") && p.size() <= kColourLimit)
        setColour(s.bg, s.bgLength, p);
}

// The attributes one code switches on or off, and the default colours. False for any other code.
bool applyAttributeCode(SgrState& s, uint32_t v) {
    // Codes 6 and 21 set the same flags as 5 and 4 and are written back as 5 and 4. Code 22 clears
    // both bold and dim. Codes 39 and 49 drop a colour by zeroing its length, so appendSgrState
    // leaves it out.
    switch (v) {
    case 0:
        s = {};
        return true;
    case 1:
        s.bold = true;
        return true;
    case 2:
        s.dim = true;
        return true;
    case 3:
        s.italic = true;
        return true;
    case 4:
    case 21:
        s.underline = true;
        return true;
    case 5:
    case 6:
        s.blink = true;
        return true;
    case 7:
        s.inverse = true;
        return true;
    case 8:
        s.hidden = true;
        return true;
    case 9:
        s.strike = true;
        return true;
    case 22:
        s.bold = s.dim = false;
        return true;
    case 23:
        s.italic = false;
        return true;
    case 24:
        s.underline = false;
        return true;
    case 25:
        s.blink = false;
        return true;
    case 27:
        s.inverse = false;
        return true;
    case 28:
        s.hidden = false;
        return true;
    case 29:
        s.strike = false;
        return true;
    case 39:
        s.fgLength = 0;
        return true;
    case 49:
        s.bgLength = 0;
        return true;
    default:
        return false;
    }
}

// What reading an extended colour did to the parameter list.
enum class ExtendedColour { Read, Skipped, Broken };

// The extended colour of code 38, 48 or 58 at params[i]: a selector, then one (5) or three (2)
// more parameters, consumed by advancing i. An unknown selector is skipped alone; a list that
// ends early or a colour that does not build ends the sequence.
ExtendedColour applyExtendedColour(SgrState& s, uint32_t code,
                                   const std::vector<std::string_view>& params, size_t& i) {
    // p is the code's own text ("38", "48" or "58"), reused as the head of the built colour; i
    // still points at it here and moves onto the selector next.
    std::string_view p = params[i];
    // A code as the last parameter, as in "38" alone, has no selector and so ends the sequence.
    if (i + 1 >= params.size())
        return ExtendedColour::Broken;
    std::string_view selector = params[++i];
    Result<std::string> built;
    if (selector == "5") {
        if (i + 1 >= params.size())
            return ExtendedColour::Broken;
        // Example: "38;5;208" splits into "38", "5", "208". The colour becomes "38;5;208" and i
        // ends on "208", so the caller's ++i moves past it.
        built = formatSgrPalette(p, params[i + 1]);
        i += 1;
    } else if (selector == "2") {
        if (i + 3 >= params.size())
            return ExtendedColour::Broken;
        // The three channel texts are not checked as numbers; only the built length is checked,
        // inside formatSgrTruecolor.
        built = formatSgrTruecolor(p, params[i + 1], params[i + 2], params[i + 3]);
        i += 3;
    } else {
        // i stays on the selector, so only the selector is skipped and the parameters after it are
        // read as codes again.
        return ExtendedColour::Skipped;
    }
    // A built text over 32 bytes, for example from long channel texts, fails the format and ends
    // the whole sequence.
    if (!built)
        return ExtendedColour::Broken;
    // Code 58 has consumed its parameters, but its colour is stored nowhere.
    if (code == 38)
        setColour(s.fg, s.fgLength, *built);
    else if (code == 48)
        setColour(s.bg, s.bgLength, *built);
    return ExtendedColour::Read;
}

} // namespace

void applySgr(SgrState& s, std::string_view sequence) {
    // The shortest accepted sequence is "\x1b[m" (three bytes). Its empty body splits into one
    // empty parameter and so resets the state.
    if (sequence.size() <= 2 || !sequence.starts_with("\x1b[") || sequence.back() != 'm')
        return;
    auto params = splitParams(sequence.substr(2, sequence.size() - 3));
    for (size_t i = 0; i < params.size(); ++i) {
        std::string_view p = params[i];
        if (p.empty()) {
            s = {};
            continue;
        }
        // Numbers over 65535 also reach applyColonParam, where they match no prefix and change
        // nothing.
        auto value = parseParam(p);
        if (!value) {
            applyColonParam(s, p);
            continue;
        }
        uint32_t v = *value;
        if (applyAttributeCode(s, v))
            continue;
        // Basic and bright colours are kept as their own text, so "91" is written back as "91".
        if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
            setColour(s.fg, s.fgLength, p);
            continue;
        }
        if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
            setColour(s.bg, s.bgLength, p);
            continue;
        }
        // Other numeric codes, such as 53, are ignored. A Broken extended colour returns at once,
        // keeping earlier parameters' changes and dropping the rest.
        if ((v == 38 || v == 48 || v == 58) &&
            applyExtendedColour(s, v, params, i) == ExtendedColour::Broken)
            return;
    }
}

void appendSgrParam(std::string& out, bool& first, std::string_view text) {
    if (!first)
        out += ';';
    first = false;
    out += text;
}

// Flags come first in a fixed order, then the colour texts as stored. For example, bold with fg
// "31" and bg "48;5;17" gives "\x1b[1;31;48;5;17m".
void appendSgrState(std::string& out, const SgrState& s) {
    if (s.empty())
        return;
    out += "\x1b[";
    bool first = true;
    const std::pair<bool, std::string_view> flags[] = {
        {s.bold, "1"},  {s.dim, "2"},     {s.italic, "3"}, {s.underline, "4"},
        {s.blink, "5"}, {s.inverse, "7"}, {s.hidden, "8"}, {s.strike, "9"},
    };
    for (auto [on, code] : flags)
        if (on)
            appendSgrParam(out, first, code);
    if (s.fgLength)
        appendSgrParam(out, first, s.foreground());
    if (s.bgLength)
        appendSgrParam(out, first, s.background());
    out += 'm';
}

Result<std::string> formatSgrTruecolor(std::string_view code, std::string_view r,
                                       std::string_view g, std::string_view b) {
    std::string out;
    (((((out += code) += ";2;") += r) += ';') += g) += ';';
    out += b;
    if (out.size() > kColourLimit)
        return fail(Error::NoSpaceLeft);
    return out;
}

Result<std::string> formatSgrPalette(std::string_view code, std::string_view n) {
    std::string out;
    ((out += code) += ";5;") += n;
    if (out.size() > kColourLimit)
        return fail(Error::NoSpaceLeft);
    return out;
}

std::string overlayStyledRow(std::string_view base, std::string_view overlay, size_t overlayWidth,
                             size_t column, const CellWidthFn& width) {
    // pending holds escapes met left of column and moves into prefix only when a later character
    // also fits there. Escapes just before the overlay are therefore left out of the output,
    // though still folded into state.
    std::string prefix, pending, suffix;
    size_t prefixWidth = 0;
    size_t col = 0;
    bool suffixStarted = false;
    SgrState state;
    for (size_t i = 0; i < base.size();) {
        StyledUnit unit = nextStyledUnit(base, i, width);
        std::string_view bytes = base.substr(i, unit.length);
        i += unit.length;
        // Every escape updates state, even one inside the overlay columns that is itself dropped;
        // applySgr ignores non-SGR escapes.
        if (unit.escape) {
            applySgr(state, bytes);
            if (col < column)
                pending += bytes;
            else if (suffixStarted)
                suffix += bytes;
            continue;
        }
        size_t start = col;
        size_t end = col + static_cast<size_t>(unit.width);
        col = end;
        // A character straddling either edge passes neither test and is dropped. Example: column
        // 4, overlayWidth 3, and a two-column character at start 3, end 5; it is dropped,
        // prefixWidth stays 3, and one space pads below.
        if (start < column && end <= column) {
            prefix += pending;
            pending.clear();
            prefix += bytes;
            prefixWidth = end;
        } else if (start >= column + overlayWidth) {
            // The first character right of the overlay restates the state in force there, because
            // the reset after the overlay has cleared it.
            if (!suffixStarted) {
                suffixStarted = true;
                appendSgrState(suffix, state);
            }
            suffix += bytes;
        }
    }
    std::string out = std::move(prefix);
    // Spaces fill up to column after a short row or a dropped straddling character. They precede
    // the first reset, so they keep the styling the prefix left in force.
    if (prefixWidth < column)
        out.append(column - prefixWidth, ' ');
    // The resets keep the prefix's styling off the overlay and the overlay's styling off the
    // suffix; the closing reset is written even when suffix is empty.
    out += "\x1b[0m";
    out += overlay;
    out += "\x1b[0m";
    out += suffix;
    return out;
}

} // namespace vesk
