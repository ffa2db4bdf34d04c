// The prompt editor under arbitrary sequences of edits: each input is read as operations (a
// byte choosing the operation, then its arguments or text). After every operation the text is
// never empty, the cursor lies inside it, and the incrementally cached layout equals a layout
// made from scratch and covers every byte of every line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/editor/editor_keys.h"
#include "widgets/editor/editor_layout.h"

using namespace vesk;

namespace {

// Walks the fuzz input. Once it is used up, byte() returns 0, so an operation read at the end
// still gets its arguments.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool done() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::string_view text() {
        // The length is 0 to 23 bytes, cut to what is left: with 5 bytes left and n = 20, take is
        // 5. The view points into the input itself.
        const size_t n = byte() % 24;
        // std::min(pos, size) keeps the subtraction from wrapping below zero.
        const size_t take = n < size - std::min(pos, size) ? n : size - std::min(pos, size);
        std::string_view out(reinterpret_cast<const char*>(data) + pos, take);
        pos += take;
        return out;
    }
};

// The low four bits pick one of the twelve named keys. Values 12 to 15 make a character key from
// ch instead, with bits 0x10 and 0x20 passed as its two flags.
KeyEvent keyFrom(uint8_t b, uint8_t ch) {
    static constexpr KeyCode kCodes[] = {
        KeyCode::Enter, KeyCode::ShiftEnter, KeyCode::Backspace, KeyCode::Delete,
        KeyCode::Left,  KeyCode::Right,      KeyCode::Up,        KeyCode::Down,
        KeyCode::Home,  KeyCode::End,        KeyCode::Escape,    KeyCode::Space,
    };
    if (b % 16 < std::size(kCodes))
        return KeyEvent::of(kCodes[b % 16]);
    return KeyEvent::key(static_cast<char>(ch), b & 0x10, b & 0x20);
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    PromptEditor e;
    // The wrap width is 1 to 40 columns, and case 8 below changes it between edits.
    uint64_t width = 1 + in.byte() % 40;
    while (!in.done()) {
        const uint8_t op = in.byte();
        switch (op % 9) {
        case 0:
            editorPasteText(e, in.text());
            break;
        case 1:
            editorInsertBytes(e, in.text());
            break;
        case 2: {
            const uint8_t b = in.byte();
            editorHandleKey(e, keyFrom(b, in.byte()));
            break;
        }
        case 3: {
            const uint64_t rows = layoutEditorRows(e, width).size();
            // Rows run up to two past the last laid-out row, so cells below the text are mapped as
            // well; the column is any byte.
            e.selAnchor = mapCellToEditorPosition(e, in.byte() % (rows + 2), in.byte(), width);
            e.selHead = mapCellToEditorPosition(e, in.byte() % (rows + 2), in.byte(), width);
            break;
        }
        case 4:
            addToPromptHistory(e, editorGetText(e));
            // An op with its high bit set also clears the editor once the text is in the history.
            if (op & 0x80)
                editorClear(e);
            break;
        case 5:
            placeEditorCursor(e, in.byte(), in.byte(), width);
            break;
        case 6: {
            const uint64_t start = in.byte();
            (void)editorReplaceBeforeCursor(e, start, start + in.byte() % 4, in.text());
            break;
        }
        case 7:
            editorSetText(e, in.text());
            break;
        default:
            width = 1 + in.byte() % 40;
            break;
        }
        // These invariants must hold after every operation: at least one line, one cached row
        // entry per line, and the cursor inside its line.
        check(!e.lines.empty() && e.lineRows.size() == e.lines.size());
        check(e.cursorLine < e.lines.size() && e.cursorCol <= e.lines[e.cursorLine].size());
        const std::vector<std::string_view> cached = layoutEditorRows(e, width);
        PromptEditor fresh;
        // A fresh editor holding the same lines gives a layout made from scratch, to set against
        // the cached one.
        editorReplaceAllLines(fresh, e.lines);
        const std::vector<std::string_view>& rebuilt = layoutEditorRows(fresh, width);
        check(cached.size() == rebuilt.size());
        size_t r = 0;
        for (size_t i = 0; i < e.lines.size(); ++i) {
            std::string joined;
            // Line i owns the next layoutRowCounts[i] rows. Joining them must give the line back,
            // so wrapping neither drops nor repeats a byte.
            for (uint32_t k = 0; k < e.layoutRowCounts[i]; ++k, ++r) {
                check(cached[r] == rebuilt[r]);
                joined += cached[r];
            }
            check(joined == e.lines[i]);
        }
        // The cursor's cell must fall on a laid-out row.
        check(editorCursorCell(e, width).row < cached.size());
    }
    return 0;
}
