/*
 * Edits the single-line find field in place, one key at a time. Backspace, Delete-like Ctrl+D,
 * Left and Right step by one encoded character, found from UTF-8 lead and continuation bytes.
 * Printable ASCII keys and Space insert one byte, and text events insert their bytes after a check
 * of the first character. The cursor is clamped to the text on every call, so a caller may replace
 * the text without fixing the cursor.
 */
#include "widgets/editor/line_input.h"

#include <algorithm>

#include "base/display_width.h"
#include "base/utf8.h"

namespace vesk {

namespace {

size_t charLength(const std::string& text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length; the min keeps a cut-short sequence at the end from stepping
    // past the text.
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(len, text.size() - i);
}

size_t stepBack(const std::string& text, size_t cursor) {
    // Callers ensure cursor > 0; continuation bytes (10xxxxxx) are skipped back to the character's
    // first byte, stopping at 0.
    size_t p = cursor - 1;
    while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80)
        --p;
    return p;
}

// A text event fit to insert: one well-formed character that is not a C1 control. ASCII first
// bytes pass unchecked.
bool acceptableText(std::string_view bytes) {
    if (bytes.empty())
        return false;
    // Only the first character is checked, so an event starting with an ASCII byte is taken whole.
    if (static_cast<unsigned char>(bytes[0]) < 0x80)
        return true;
    if (utf8SequenceLength(bytes, 0) == 0)
        return false;
    const uint32_t cp = decodeLenient(bytes, 0).codepoint;
    return cp < 0x80 || cp > 0x9F;
}

} // namespace

bool lineInputHandleKey(LineInput& field, const KeyEvent& key) {
    std::string& text = field.text;
    // A cursor left past the end after the text was replaced is pulled back before any erase or
    // insert uses it.
    field.cursor = std::min<uint64_t>(field.cursor, text.size());
    switch (key.code) {
    case KeyCode::Backspace: {
        if (field.cursor == 0)
            return false;
        const size_t p = stepBack(text, field.cursor);
        text.erase(p, field.cursor - p);
        field.cursor = p;
        return true;
    }
    case KeyCode::Home:
        field.cursor = 0;
        return false;
    case KeyCode::End:
        field.cursor = text.size();
        return false;
    case KeyCode::Left:
        if (field.cursor > 0)
            field.cursor = stepBack(text, field.cursor);
        return false;
    case KeyCode::Right:
        if (field.cursor < text.size())
            field.cursor += charLength(text, field.cursor);
        return false;
    case KeyCode::Key: {
        if (key.ctrl && !key.alt && key.ch == 'd') {
            if (field.cursor >= text.size())
                return false;
            text.erase(field.cursor, charLength(text, field.cursor));
            return true;
        }
        const auto c = static_cast<unsigned char>(key.ch);
        // Other Ctrl or Alt chords, bytes below space and DEL do nothing and report no change.
        if (key.ctrl || key.alt || c < 0x20 || c == 0x7F)
            return false;
        text.insert(field.cursor, 1, key.ch);
        ++field.cursor;
        return true;
    }
    case KeyCode::Space:
        // The terminal's space arrives as a key code of its own; a query of several words needs
        // it.
        text.insert(field.cursor, 1, ' ');
        ++field.cursor;
        return true;
    case KeyCode::Text: {
        const std::string_view bytes = key.textView();
        if (!acceptableText(bytes))
            return false;
        text.insert(field.cursor, bytes);
        field.cursor += bytes.size();
        return true;
    }
    default:
        return false;
    }
}

} // namespace vesk
