/*
 * Tests the prompt editor's buffer, paste, selection, key, history, logging and display-cleaning
 * functions. The helpers load and shown turn a marked string such as "ab|cd" into editor text plus
 * cursor and back. Most cases can therefore be written as a before string, an action and an after
 * string. Tests call the free functions on a PromptEditor and read its fields directly.
 */
#include "widgets/editor/editor_keys.h"
#include "widgets/editor/prompt_editor.h"

#include "support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The text with "|" at the cursor, lines joined by "\n".
std::string shown(const PromptEditor& e) {
    std::string out;
    for (size_t i = 0; i < e.lines.size(); ++i) {
        if (i)
            out += '\n';
        if (i == e.cursorLine) {
            // The cursor column is a byte offset, so the bar goes between bytes of the line.
            out += e.lines[i].substr(0, e.cursorCol);
            out += '|';
            out += e.lines[i].substr(e.cursorCol);
        } else {
            out += e.lines[i];
        }
    }
    return out;
}

// Sets the text and places the cursor where "|" stands.
void load(PromptEditor& e, std::string_view marked) {
    // Every marked string must contain one "|"; the text is the string with the bar removed.
    const size_t bar = marked.find('|');
    std::string text(marked.substr(0, bar));
    text += marked.substr(bar + 1);
    editorSetText(e, text);
    std::string_view before = marked.substr(0, bar);
    // The cursor line is the count of line feeds before the bar, and the column is the bytes after
    // the last one; for "a\nb|c", bar is 3, lf is 1 and the column is 1.
    e.cursorLine = static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t lf = before.rfind('\n');
    // The cursor is set after editorSetText, so it overrides wherever setting the text left it.
    e.cursorCol = lf == std::string_view::npos ? bar : bar - lf - 1;
}

void select(PromptEditor& e, EditorPosition a, EditorPosition h) {
    // The head may come before the anchor; several tests rely on a backwards selection.
    e.selAnchor = a;
    e.selHead = h;
}

TEST(PromptEditorBuffer, ClearGetSetAndEmptiness) {
    PromptEditor e;
    EXPECT_TRUE(editorIsEmpty(e));
    EXPECT_EQ(editorGetText(e), "");
    editorSetText(e, "abc\n");
    EXPECT_EQ(shown(e), "abc|\n");
    EXPECT_FALSE(editorIsEmpty(e));
    editorSetText(e, "a\r\nb");
    // Only "\n" splits lines; the "\r" stays in the first line and comes back unchanged from
    // editorGetText.
    EXPECT_EQ(e.lines, (std::vector<std::string>{"a\r", "b"}));
    EXPECT_EQ(editorGetText(e), "a\r\nb");
    select(e, {0, 0}, {1, 1});
    e.historyIndex = 3;
    // Clearing also resets the history index to -1 and removes the selection.
    editorClear(e);
    EXPECT_EQ(shown(e), "|");
    EXPECT_EQ(e.historyIndex, -1);
    EXPECT_FALSE(getEditorSelectionRange(e));
    editorSetText(e, "");
    EXPECT_EQ(shown(e), "|");
}

TEST(PromptEditorBuffer, PasteCases) {
    struct Case {
        std::string before;
        std::string paste;
        std::string after;
        PromptEditor::PasteOutcome outcome = PromptEditor::PasteOutcome::Pasted;
    };
    using O = PromptEditor::PasteOutcome;
    // From the table: a lone line feed or a trailing CRLF adds nothing, and CRLF pairs inside
    // become line breaks. A single-line paste holding a tab, a bare "\r" or an escape is refused
    // whole, but a tab inside a multi-line paste is kept.
    const Case cases[] = {
        {"x|y", "\n", "x|y"},
        {"x|y", "abc\r\n", "xabc|y"},
        {"x|y", "a\r\nb\r\n", "xa\nb|y"},
        {"x|y", "a\tb", "x|y", O::Refused},
        {"x|y", "a\rb", "x|y", O::Refused},
        {"x|y", "\x1b[31m", "x|y", O::Refused},
        {"x|y", "a\tb\nc", "xa\tb\nc|y"},
        {"one\nt|wo\nthree", "A\nB\nC\nD", "one\ntA\nB\nC\nD|wo\nthree"},
        {"|", "", "|"},
    };
    for (const auto& c : cases) {
        PromptEditor e;
        load(e, c.before);
        EXPECT_EQ(editorPasteText(e, c.paste), c.outcome) << c.paste;
        EXPECT_EQ(shown(e), c.after) << c.paste;
    }
}

TEST(PromptEditorBuffer, PasteAndTypingReplaceTheSelection) {
    PromptEditor e;
    editorSetText(e, "abcdef");
    select(e, {0, 4}, {0, 1});
    // Pasting a lone line feed over a backwards selection still deletes the selected "bcd".
    editorPasteText(e, "\n");
    EXPECT_EQ(shown(e), "a|ef");

    editorSetText(e, "abcdef");
    select(e, {0, 1}, {0, 4});
    editorPasteText(e, "X\nY");
    EXPECT_EQ(shown(e), "aX\nY|ef");

    editorSetText(e, "one\ntwo\nthree\nfour");
    select(e, {2, 2}, {0, 1});
    KeyEvent z = KeyEvent::key('z');
    // A typed key replaces a selection that spans three lines and then clears the selection.
    editorHandleKey(e, z);
    EXPECT_EQ(shown(e), "oz|ree\nfour");
    EXPECT_FALSE(getEditorSelectionRange(e));

    editorSetText(e, "hello");
    select(e, {0, 0}, {0, 5});
    editorHandleKey(e, KeyEvent::of(KeyCode::Space));
    EXPECT_EQ(shown(e), " |");
}

// A selection left pointing past the text by deletions, joins, history recall or set text must
// not make a later replacement read outside the buffer.
TEST(PromptEditorBuffer, SelectionEndsStayInsideTheText) {
    PromptEditor e;
    editorSetText(e, "first line\nsecond line\nthird");
    select(e, {0, 1}, {2, 5});
    // The new text is shorter than the old selection, and the selection end is expected at the end
    // of that text, {0, 2}.
    editorSetText(e, "ab");
    ASSERT_TRUE(getEditorSelectionRange(e));
    EXPECT_EQ(getEditorSelectionRange(e)->second, (EditorPosition{0, 2}));
    editorInsertChar(e, 'X');
    EXPECT_EQ(shown(e), "aX|");

    load(e, "aaaa\n|bbbb");
    select(e, {1, 4}, {0, 1});
    // The joined and then cut text would leave the old selection past the end, and the later paste
    // must still land in range.
    editorHandleKey(e, KeyEvent::of(KeyCode::Backspace)); // joins the lines
    editorHandleKey(e, KeyEvent::key('k', true));         // kills to the end
    editorPasteText(e, "Z");
    EXPECT_EQ(shown(e), "aZ|");

    addToPromptHistory(e, "x");
    load(e, "long text here|");
    select(e, {0, 0}, {0, 14});
    // The first Up moves the cursor to the line start and the second recalls the entry; the
    // selection from the long text must not reach into "x".
    editorHandleKey(e, KeyEvent::of(KeyCode::Up));
    editorHandleKey(e, KeyEvent::of(KeyCode::Up)); // recalls "x"
    editorInsertBytes(e, "Q");
    EXPECT_EQ(shown(e), "Q|");
}

TEST(PromptEditorBuffer, ReplaceBeforeCursorAndNewLine) {
    PromptEditor e;
    load(e, "/mo|del");
    // Both calls fail with BadRange and leave the text as it was; the accepted call (1, 3) swaps
    // the "mo" before the cursor at column 3 for "settings".
    EXPECT_EQ(editorReplaceBeforeCursor(e, 2, 8, "x").error(), Error::BadRange);
    EXPECT_EQ(editorReplaceBeforeCursor(e, 3, 2, "x").error(), Error::BadRange);
    EXPECT_EQ(shown(e), "/mo|del");
    ASSERT_TRUE(editorReplaceBeforeCursor(e, 1, 3, "settings"));
    EXPECT_EQ(shown(e), "/settings|del");
    EXPECT_EQ(editorLineBeforeCursor(e), "/settings");

    load(e, "|abc");
    editorNewLine(e);
    EXPECT_EQ(shown(e), "\n|abc");
    load(e, "abc|");
    editorNewLine(e);
    EXPECT_EQ(shown(e), "abc\n|");
    // Replacing a selection when none exists is an error, not an insert.
    EXPECT_EQ(editorReplaceSelection(e, "x").error(), Error::NoSelection);
}

TEST(PromptEditorBuffer, InsertRefusesControlBytes) {
    PromptEditor e;
    // A call that holds any control byte inserts nothing at all, so even the "a" and "b" are
    // dropped.
    editorInsertBytes(e, "a\x7f");
    editorInsertBytes(e, "b\x1b");
    editorInsertChar(e, '\t');
    editorInsertChar(e, '\x7f');
    EXPECT_EQ(shown(e), "|");
    editorInsertBytes(e, "\xc3\xa9");
    editorInsertChar(e, 'x');
    EXPECT_EQ(shown(e), "\xc3\xa9x|");
}

TEST(PromptEditorLog, WritesHexLinesPrivatelyAndNothingWhileSecret) {
    test::TempDir dir;
    const std::string path = dir / "editor.log";
    {
        // The log file is opened by the editor constructor and written as the calls happen; the
        // scope ends before the file is read back.
        PromptEditor e(path);
        editorHandleKey(e, KeyEvent::key('a'));
        editorHandleKey(e, KeyEvent::textOf("\xc3\xa9"));
        // This 100-byte paste yields two lines, pasteText then insertBytes, each with its hex cut
        // to whole bytes.
        editorPasteText(e, std::string(100, 'x'));
        // While secretInput is set, neither the key nor the paste reaches the log.
        e.secretInput = true;
        editorHandleKey(e, KeyEvent::key('s'));
        editorPasteText(e, "sk-secret");
        e.secretInput = false;
        editorHandleKey(e, KeyEvent::key('b'));
    }
    std::string hex;
    for (int i = 0; i < 59; ++i)
        hex += "78";
    // "pasteText" leaves room for 59 bytes, "insertBytes" for 58.
    EXPECT_EQ(dir.read("editor.log"), "insertChar61\ninsertBytesC3A9\npasteText" + hex +
                                          "\ninsertBytes" + hex.substr(2) + "\ninsertChar62\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The log is created readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // "pasteText" takes 9 bytes, 59 hex pairs take 118, and a line feed makes 128.
    EXPECT_EQ(formatEditorLogLine("pasteText", std::string(100, 'x')).size(), 128u);
}

TEST(PromptEditorLog, UnusablePathsLeaveLoggingOff) {
    test::TempDir dir;
    // Neither path can be opened, yet editing still works with logging off.
    PromptEditor tooLong(std::string(512, 'a'));
    editorInsertChar(tooLong, 'a');
    PromptEditor missingFolder(dir / "no/such/folder/log");
    editorInsertChar(missingFolder, 'a');
    EXPECT_EQ(shown(missingFolder), "a|");
}

TEST(PromptEditorKeys, EditsAndMotions) {
    struct Case {
        std::string before;
        KeyEvent key;
        std::string after;
        bool submit = false;
    };
    const KeyEvent enter = KeyEvent::of(KeyCode::Enter);
    const KeyEvent bs = KeyEvent::of(KeyCode::Backspace);
    const KeyEvent del = KeyEvent::of(KeyCode::Delete);
    const KeyEvent ctrlW = KeyEvent::key('w', true);
    const std::string eAcute = "e\xcc\x81";
    const std::string flag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";
    // From the table: Enter after a trailing backslash swaps it for a line break, and in every
    // other case shown it submits. Ctrl-W removes a word with the spaces before it, but stops at
    // punctuation and at a line start, where it joins the lines. Combining marks and flag pairs
    // move and delete as one unit.
    const Case cases[] = {
        {"fix this\\|", enter, "fix this\n|"},
        {"a\\b|", enter, "a\\b|", true},
        {"a\\\n|b", enter, "a\\\n|b", true},
        {"ab|", KeyEvent::of(KeyCode::ShiftEnter), "ab\n|"},
        {"x" + eAcute + "|", bs, "x|"},
        {"x" + flag + "|", KeyEvent::of(KeyCode::Left), "x|" + flag},
        {"|" + flag + "y", KeyEvent::of(KeyCode::Right), flag + "|y"},
        {"a\nb\n|c\nd", bs, "a\nb|c\nd"},
        {"|", bs, "|"},
        {"one|\ntwo\nthree", del, "one|two\nthree"},
        {"ab|", del, "ab|"},
        {"x|" + eAcute + "y", del, "x|y"},
        {"foo bar|", ctrlW, "foo |"},
        {"foo  |", ctrlW, "|"},
        {"foo.|", ctrlW, "foo.|"},
        {"a/  |", ctrlW, "a/|"},
        {"a\tb|", ctrlW, "a\t|"},
        {"x \xc3\xa9t\xc3\xa9|", ctrlW, "x |"},
        {"ab\n|cd", ctrlW, "ab|cd"},
        {"ab|cd", KeyEvent::key('k', true), "ab|"},
        {"ab|cd", KeyEvent::key('u', true), "|cd"},
        {"ab|cd", KeyEvent::key('a', true), "|abcd"},
        {"ab|cd", KeyEvent::key('e', true), "abcd|"},
        {"ab|cd", KeyEvent::key('j', true), "ab\n|cd"},
        {"ab|cd", KeyEvent::key('z', true), "ab|cd"},
        {"a|" + eAcute, KeyEvent::key('f', false, true), "a" + eAcute + "|"},
        {"a" + eAcute + "|", KeyEvent::key('b', false, true), "a|" + eAcute},
        {"ab|", KeyEvent::key('b', true, true), "ab|"},
        {"ab|", KeyEvent::key('C', false, false, true), "abC|"},
        {"|ab", KeyEvent::of(KeyCode::Left), "|ab"},
        {"ab|\ncd", KeyEvent::of(KeyCode::Right), "ab|\ncd"},
        {"ab|cd", KeyEvent::of(KeyCode::Home), "|abcd"},
        {"ab|cd", KeyEvent::of(KeyCode::End), "abcd|"},
        {"ab|", KeyEvent::of(KeyCode::Tab), "ab|"},
        {"ab|", KeyEvent::of(KeyCode::PageUp), "ab|"},
        {"abcd\nx|y", KeyEvent::of(KeyCode::Down), "abcd\nxy|"},
        {"abcd|\nxy", KeyEvent::of(KeyCode::Down), "abcd\nxy|"},
        {"abc\nxyz\nq|", KeyEvent::of(KeyCode::Up), "abc\nx|yz\nq"},
        {"abc\nx|yz", KeyEvent::of(KeyCode::Up), "a|bc\nxyz"},
        {"a|bc\nxyz", KeyEvent::of(KeyCode::Up), "|abc\nxyz"},
    };
    for (const auto& c : cases) {
        PromptEditor e;
        load(e, c.before);
        // The return value is the submit flag, which is true only for the Enter cases marked
        // submit.
        EXPECT_EQ(editorHandleKey(e, c.key), c.submit) << c.before << " " << describeKeyEvent(c.key);
        EXPECT_EQ(shown(e), c.after) << c.before << " " << describeKeyEvent(c.key);
    }
}

TEST(PromptEditorKeys, HistoryBrowsingSavesAndRestoresTheUnsentText) {
    PromptEditor e;
    addToPromptHistory(e, "older");
    addToPromptHistory(e, "newest\nsecond line");
    load(e, "draf|t");
    const KeyEvent up = KeyEvent::of(KeyCode::Up);
    const KeyEvent down = KeyEvent::of(KeyCode::Down);
    // Up from the end of a single line first moves to its start; only the next Up recalls history.
    editorHandleKey(e, KeyEvent::of(KeyCode::End));
    editorHandleKey(e, up);
    EXPECT_EQ(shown(e), "|draft");
    editorHandleKey(e, up);
    EXPECT_EQ(shown(e), "|newest\nsecond line");
    EXPECT_EQ(e.historyIndex, 0);
    // On a multi-line entry Up on line 0 stays: no further history step.
    editorHandleKey(e, up);
    EXPECT_EQ(e.historyIndex, 0);
    editorHandleKey(e, down);
    EXPECT_EQ(shown(e), "newest\n|second line");
    editorHandleKey(e, down); // last line of the entry: back to the unsent text
    EXPECT_EQ(shown(e), "|draft");
    EXPECT_EQ(e.historyIndex, -1);

    // Up on the oldest entry changes nothing; Down from it comes back newer with the cursor at
    // the end of the entry's first line.
    PromptEditor single;
    addToPromptHistory(single, "a1");
    addToPromptHistory(single, "b2");
    editorHandleKey(single, up);
    EXPECT_EQ(shown(single), "|b2");
    editorHandleKey(single, up);
    editorHandleKey(single, up);
    EXPECT_EQ(shown(single), "|a1");
    editorHandleKey(single, down);
    // Moving newer places the cursor at the end of the entry's first line.
    EXPECT_EQ(shown(single), "b2|");
    // Edits to a recalled entry are dropped; the empty unsent text comes back.
    editorInsertChar(single, 'x');
    editorHandleKey(single, down);
    EXPECT_EQ(shown(single), "|");
    // The edit made to the recalled "b2" is dropped and the stored entry is unchanged.
    EXPECT_EQ(single.history.front(), "b2");
}

TEST(PromptEditorKeys, HistoryKeepsTrimmedDistinctNewestHundred) {
    PromptEditor e;
    addToPromptHistory(e, "  hello \n");
    addToPromptHistory(e, "hello");
    addToPromptHistory(e, " \t\n");
    addToPromptHistory(e, "a\r");
    addToPromptHistory(e, "hello");
    // Entries are trimmed of spaces and line feeds but keep "\r", whitespace-only text is skipped,
    // and a repeat of the newest entry is not added; "hello" returns after "a\r" because it is no
    // longer the newest.
    EXPECT_EQ(e.history, (std::deque<std::string>{"hello", "a\r", "hello"}));
    PromptEditor full;
    for (int i = 0; i < 101; ++i)
        addToPromptHistory(full, "p" + std::to_string(i));
    ASSERT_EQ(full.history.size(), kPromptHistoryLimit);
    // The newest entry is at the front; the 101st add pushes out "p0", the oldest.
    EXPECT_EQ(full.history.front(), "p100");
    EXPECT_EQ(full.history.back(), "p1");
}

TEST(PromptEditorBuffer, DisplayRowsCarryNoControlBytes) {
    const AmbiguousWidths w;
    // Tab, escape and DEL each become one space, the escape's printable tail stays, and the final
    // two-byte character becomes as many spaces as its measured width.
    EXPECT_EQ(sanitizeEditorRowForDisplay("a\tb\x1b[2Jc\x7f\xc2\x9b", w),
              std::string("a b [2Jc ") + std::string(measureGraphemeWidth("\xc2\x9b", 0, w), ' '));
    EXPECT_EQ(sanitizeEditorRowForDisplay("plain \xc3\xa9", w), "plain \xc3\xa9");
}

} // namespace
} // namespace vesk
