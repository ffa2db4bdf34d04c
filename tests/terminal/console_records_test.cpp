/*
 * Tests how console input records become terminal byte sequences. keyEventToVt covers special keys
 * with modifiers. A ConsoleRecordConverter, which keeps state between records, covers characters,
 * UTF-16 surrogate pairs, mouse buttons, motion and wheel, and a size limit on the output. Other
 * cases check the text of log lines. keyDown and mouse build records with only the fields each
 * kind uses, and convert feeds a list through one converter into one string.
 */
#include "terminal/console_records.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

ConsoleInputRecord keyDown(uint16_t vk, uint16_t ch, uint32_t state = 0) {
    ConsoleInputRecord r;
    r.eventType = static_cast<uint16_t>(ConsoleEventType::Key);
    r.keyDown = true;
    r.repeatCount = 1;
    r.virtualKey = vk;
    r.character = ch;
    r.controlState = state;
    return r;
}

ConsoleInputRecord mouse(int16_t column, int16_t row, uint32_t buttons, uint32_t flags = 0) {
    ConsoleInputRecord r;
    r.eventType = static_cast<uint16_t>(ConsoleEventType::Mouse);
    r.column = column;
    r.row = row;
    r.buttonState = buttons;
    r.eventFlags = flags;
    return r;
}

std::string convert(ConsoleRecordConverter& converter,
                    std::initializer_list<ConsoleInputRecord> records) {
    std::string out;
    for (const auto& r : records)
        converter.convert(r, out);
    return out;
}

// Only the left Ctrl and Alt stand for those modifiers here; the right Alt is used once, further
// down.
constexpr uint32_t kCtrl = kLeftCtrl, kAlt = kLeftAlt, kShift = kShiftPressed;

// Which bytes each special key sends, with and without modifiers.
TEST(ConsoleRecords, SpecialKeyTable) {
    struct Case {
        uint16_t vk;
        uint32_t mods;
        std::string bytes;
    };
    // The modifier number after ';' is one plus 1 for Shift, 2 for Alt and 4 for Ctrl: Ctrl gives
    // 5, Ctrl with Shift gives 6, and all three give 8; a key with no sequence gives an empty
    // string.
    const Case cases[] = {
        {0x26, 0, "\x1b[A"},
        {0x28, 0, "\x1b[B"},
        {0x27, 0, "\x1b[C"},
        {0x25, 0, "\x1b[D"},
        {0x26, kCtrl, "\x1b[1;5A"},
        {0x27, kCtrl | kShift, "\x1b[1;6C"},
        {0x24, 0, "\x1b[H"},
        {0x23, kAlt, "\x1b[1;3F"},
        {0x2D, 0, "\x1b[2~"},
        {0x2E, 0, "\x1b[3~"},
        {0x2E, kShift, "\x1b[3;2~"},
        {0x21, 0, "\x1b[5~"},
        {0x22, kCtrl, "\x1b[6;5~"},
        {0x70, 0, "\x1b[11~"},
        {0x74, kAlt, "\x1b[15;3~"},
        {0x75, 0, "\x1b[17~"},
        {0x79, 0, "\x1b[21~"},
        {0x7A, 0, "\x1b[23~"},
        {0x7B, kShift | kAlt | kCtrl, "\x1b[24;8~"},
        {0x7C, 0, ""},
        {0x08, 0, "\x7f"},
        {0x08, kAlt, "\x1b\x7f"},
        {0x08, kCtrl | kAlt, "\x7f"},
        {0x09, 0, "\t"},
        {0x09, kShift, "\x1b[Z"},
        {0x09, kShift | kCtrl, "\t"},
        {0x0D, 0, "\r"},
        {0x0D, kShift, "\n"},
        {0x0D, kAlt, "\x1b\r"},
        {0x0D, kCtrl, "\r"},
        {0x0D, kCtrl | kAlt, "\r"},
        {0x1B, kCtrl, "\x1b"},
        {0x20, kShift, " "},
        {0x41, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyEventToVt(c.vk, c.mods & kCtrl, c.mods & kAlt, c.mods & kShift), c.bytes)
            << std::hex << c.vk << " mods " << c.mods;
}

TEST(ConsoleRecords, CharactersWithModifiersAndSurrogates) {
    ConsoleRecordConverter conv;
    // The character field already holds the control code, which passes through unchanged.
    EXPECT_EQ(convert(conv, {keyDown(0x43, 0x03, kCtrl)}), "\x03");
    EXPECT_EQ(convert(conv, {keyDown(0x58, 'x', kAlt)}), "\x1bx");
    // Ctrl with Alt on a letter sends the control code without the escape prefix; Ctrl with the
    // right Alt sends the character as typed.
    EXPECT_EQ(convert(conv, {keyDown(0x58, 'x', kCtrl | kAlt)}), "\x18");
    EXPECT_EQ(convert(conv, {keyDown(0xDB, '{', kCtrl | kRightAlt)}), "{");
    EXPECT_EQ(convert(conv, {keyDown(0, 0x00E9)}), "\xc3\xa9");
    // The converter keeps a high surrogate until the next record; with its low half it makes one
    // code point, written as four UTF-8 bytes.
    EXPECT_EQ(convert(conv, {keyDown(0, 0xD83D), keyDown(0, 0xDE00)}), "\xf0\x9f\x98\x80");
    EXPECT_EQ(convert(conv, {keyDown(0, 0xD83D)}), "");
    EXPECT_EQ(convert(conv, {keyDown(0, 'a')}), "a"); // the lone high half is forgotten
    EXPECT_EQ(convert(conv, {keyDown(0, 0xDE00)}), "");
    ConsoleInputRecord up = keyDown(0x41, 'a');
    up.keyDown = false;
    EXPECT_EQ(convert(conv, {up}), "");
}

TEST(ConsoleRecords, MouseButtonsWheelAndResize) {
    ConsoleRecordConverter conv;
    // SGR mouse reports count columns and rows from 1, so cell (0,0) reads 1;1; a press ends in M
    // and a release in m.
    EXPECT_EQ(convert(conv, {mouse(0, 0, kButtonLeft)}), "\x1b[<0;1;1M");
    // Motion adds 32 to the button number: moving with left held gives 32, and moving with no
    // button gives 35.
    EXPECT_EQ(convert(conv, {mouse(4, 2, kButtonLeft, kMouseMoved)}), "\x1b[<32;5;3M");
    // Right pressed while left is held: left outranks right, nothing changes.
    EXPECT_EQ(convert(conv, {mouse(4, 2, kButtonLeft | kButtonRight)}), "");
    // Left released while right is still down: a press of the right button.
    EXPECT_EQ(convert(conv, {mouse(4, 2, kButtonRight)}), "\x1b[<2;5;3M");
    EXPECT_EQ(convert(conv, {mouse(4, 2, 0)}), "\x1b[<2;5;3m");
    EXPECT_EQ(convert(conv, {mouse(6, 1, 0, kMouseMoved)}), "\x1b[<35;7;2M");
    // The sign of the button state's high half picks 65 when negative and 64 when positive; the
    // horizontal wheel sends nothing.
    EXPECT_EQ(convert(conv, {mouse(6, 1, 0xFF880000u, kMouseWheeled)}), "\x1b[<65;7;2M");
    EXPECT_EQ(convert(conv, {mouse(6, 1, 0x00780000u, kMouseWheeled)}), "\x1b[<64;7;2M");
    EXPECT_EQ(convert(conv, {mouse(6, 1, 0x00780000u, kMouseHWheeled)}), "");
    EXPECT_EQ(convert(conv, {mouse(3, 3, kButtonLeft), mouse(3, 3, kButtonLeft, kDoubleClick)}),
              "\x1b[<0;4;4M\x1b[<0;4;4M");

    ConsoleInputRecord resize;
    resize.eventType = static_cast<uint16_t>(ConsoleEventType::WindowBufferSize);
    EXPECT_EQ(convert(conv, {resize}), "");
    // A resize sends no bytes; it only sets resizeSeen.
    EXPECT_TRUE(conv.resizeSeen);
}

TEST(ConsoleRecords, RecordsThatDoNotFitAreDropped) {
    ConsoleRecordConverter conv;
    std::string out;
    // The limit counts the whole output: the 3-byte sequence fits, the 6-byte one would pass 4 and
    // is dropped, and the one-byte z still fits.
    conv.convert(keyDown(0x26, 0), out, 4);
    conv.convert(keyDown(0x27, 0, kCtrl), out, 4);
    conv.convert(keyDown(0, 'z'), out, 4);
    EXPECT_EQ(out, "\x1b[Az");
}

TEST(ConsoleRecords, LogLines) {
    EXPECT_EQ(formatRecordLogLine('f', keyDown(0x41, 'a'), "a"),
              "[f] key vk=0041 uc=0061 down=1 rep=1 state=00000000 -> 61\n");
    EXPECT_EQ(formatRecordLogLine('w', mouse(3, 9, kButtonLeft, kMouseMoved), "\x1b[<32;4;10M"),
              "[w] mouse x=3 y=9 btn=00000001 flags=00000001 -> 1B5B3C33323B343B31304D\n");
    ConsoleInputRecord focus;
    // A type the converter does not know is logged by its number alone.
    focus.eventType = 16;
    EXPECT_EQ(formatRecordLogLine('p', focus, ""), "[p] type=16 -> \n");
    std::string line = formatRecordLogLine('f', keyDown(0, 'a'), std::string(300, 'a'));
    // A long translation is cut so the line stays within 256 bytes and still ends in a newline.
    EXPECT_LE(line.size(), 256u);
    EXPECT_EQ(line.back(), '\n');
}

} // namespace
} // namespace vesk
