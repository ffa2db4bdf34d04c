/*
 * Drives lineInputHandleKey through a table of single key presses on a LineInput, checking the
 * returned flag, the text and the cursor after each press. In these cases the flag is true only
 * when the text changed, so cursor moves such as Left, Home and End return false.
 */
#include "widgets/editor/line_input.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(LineInput, KeysChangeTextAndCursor) {
    // cursor and afterCursor count bytes: stepping over eAcute moves the cursor between 1 and 3.
    struct Case {
        std::string text;
        uint64_t cursor;
        KeyEvent key;
        bool changed;
        std::string after;
        uint64_t afterCursor;
    };
    const std::string eAcute = "\xc3\xa9";
    // Ctrl+D removes the character at the cursor. At the end of the text it changes nothing, and
    // on eAcute it removes both of its bytes.
    const KeyEvent ctrlD = KeyEvent::key('d', true);
    // Tab, Enter and letters sent with the Ctrl or second modifier flag leave the text alone,
    // while Space inserts a blank. The three textOf cases after the valid one must also leave "ab"
    // untouched.
    const Case cases[] = {
        {"a" + eAcute, 3, KeyEvent::of(KeyCode::Backspace), true, "a", 1},
        {"a" + eAcute, 3, KeyEvent::of(KeyCode::Left), false, "a" + eAcute, 1},
        {"a" + eAcute, 1, KeyEvent::of(KeyCode::Right), false, "a" + eAcute, 3},
        {"ab", 1, KeyEvent::of(KeyCode::Home), false, "ab", 0},
        {"ab", 1, KeyEvent::of(KeyCode::End), false, "ab", 2},
        {"ab", 0, KeyEvent::of(KeyCode::Backspace), false, "ab", 0},
        {"ab", 2, ctrlD, false, "ab", 2},
        {eAcute + "b", 0, ctrlD, true, "b", 0},
        {"ab", 1, KeyEvent::key('X', false, false, true), true, "aXb", 2},
        {"ab", 1, KeyEvent::key('x', false, true), false, "ab", 1},
        {"ab", 1, KeyEvent::key('\t'), false, "ab", 1},
        {"ab", 1, KeyEvent::key('x', true), false, "ab", 1},
        {"ab", 1, KeyEvent::textOf(eAcute), true, "a" + eAcute + "b", 3},
        {"ab", 1, KeyEvent::textOf("\xe4\xb8"), false, "ab", 1},
        {"ab", 1, KeyEvent::textOf("\xc2\x85"), false, "ab", 1},
        {"ab", 1, KeyEvent::textOf("\xc3\x41"), false, "ab", 1},
        {"ab", 1, KeyEvent::of(KeyCode::Enter), false, "ab", 1},
        {"ab", 1, KeyEvent::of(KeyCode::Space), true, "a b", 2},
    };
    for (const auto& c : cases) {
        // A fresh LineInput per case keeps the rows independent of each other.
        LineInput f{c.text, c.cursor};
        // describeKeyEvent labels a failure with the key that caused it.
        EXPECT_EQ(lineInputHandleKey(f, c.key), c.changed) << describeKeyEvent(c.key);
        EXPECT_EQ(f.text, c.after) << describeKeyEvent(c.key);
        EXPECT_EQ(f.cursor, c.afterCursor) << describeKeyEvent(c.key);
    }
}

} // namespace
} // namespace vesk
