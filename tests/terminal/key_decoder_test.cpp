/*
 * Tests how raw terminal input becomes events and how terminal replies are read. decode runs
 * parseKeySequence on one sequence and names the result. decodeStream first frames a burst with
 * inputSequenceLength and then decodes each piece, the way input arrives from a terminal. The
 * remaining tests cover the kitty Esc-CR switch, SGR mouse reports with their modifier bits,
 * waiting on incomplete sequences, and the cursor-position, kitty-flags and device-attributes
 * replies.
 */
#include "terminal/key_decoder.h"
#include "terminal/terminal_replies.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace std::string_literals;

// switches is passed through to the decoder as flags such as kEscCrIsShiftEnter; "none" stands for
// bytes that decode to no event.
std::string decode(std::string_view bytes, uint8_t switches = 0) {
    auto event = parseKeySequence(bytes, switches);
    return event ? describeKeyEvent(*event) : "none";
}

// A burst of input cut into sequences and decoded one by one; a sequence left unfinished at the
// end is its own last entry.
std::vector<std::string> decodeStream(std::string_view stream) {
    std::vector<std::string> events;
    std::string_view rest = stream;
    // inputSequenceLength returns zero both for an empty rest and for a sequence still waiting for
    // bytes, which ends the loop either way.
    while (size_t len = inputSequenceLength(rest)) {
        events.push_back(decode(rest.substr(0, len)));
        rest.remove_prefix(len);
    }
    if (!rest.empty())
        events.push_back("unfinished:" + std::string(rest));
    return events;
}

// Per these cases, invalid UTF-8 becomes one U+FFFD text event, and an escape prefix adds alt.
// With xterm modifier parameters 5 and 6 keep ctrl and ctrl+shift on arrows, while shift alone is
// dropped and an event-type subparameter rejects the key. Mouse coordinates are made zero-based
// (10;5 gives 9,4), and extra parameters on a click give its count.
TEST(KeyDecoder, DecodesEverySequenceKind) {
    struct Case {
        std::string bytes;
        std::string event;
    };
    const Case cases[] = {
        // Plain bytes.
        {"a", "a"},
        {"A", "A"},
        {"\x01", "ctrl+a"},
        {"\x1c", "none"},
        {"\x00"s, "none"},
        {"\r", "enter"},
        {"\n", "shift+enter"},
        {"\t", "tab"},
        {" ", "space"},
        {"\x7f", "backspace"},
        {"\x08", "backspace"},
        {"\x1a", "ctrl+z"},
        // A sequence is cut where its character ends; bytes that form none are one replacement
        // character.
        {"\xc3", "text:\xef\xbf\xbd"},
        {"\x80", "text:\xef\xbf\xbd"},
        {"\xff", "text:\xef\xbf\xbd"},
        {"\xc3\xa9", "text:\xc3\xa9"},
        {"\xf0\x9f\x98\x80", "text:\xf0\x9f\x98\x80"},
        // The escape prefix of Alt.
        {"\x1b", "escape"},
        {"\x1b"
         "b",
         "alt+b"},
        {"\x1b\x01", "ctrl+alt+a"},
        {"\x1b\x1b", "ctrl+alt+["},
        {"\x1b\x80", "escape"},
        {"\x1b\r", "alt+CR"},
        {"\x1b\x7f", "alt+0x32"},
        {"\x1bOM", "enter"},
        // CSI and SS3 keys with xterm modifiers.
        {"\x1b[A", "up"},
        {"\x1bOD", "left"},
        {"\x1bOP", "none"},
        {"\x1b[Z", "shift+tab"},
        {"\x1b[I", "focus_in"},
        {"\x1b[O", "focus_out"},
        {"\x1b[1;5A", "ctrl+up"},
        {"\x1b[1;6A", "ctrl+shift+up"},
        {"\x1b[1;3A", "alt_up"},
        {"\x1b[1;7A", "ctrl+up"},
        {"\x1b[1;2A", "up"},
        {"\x1b[1;3B", "alt_down"},
        {"\x1b[1;5C", "right"},
        {"\x1b[1;5H", "ctrl+home"},
        {"\x1b[1;5F", "ctrl+end"},
        {"\x1b[1;5:3A", "none"},
        {"\x1b[2;5A", "none"},
        {"\x1b[3~", "delete"},
        {"\x1b[5~", "pageUp"},
        {"\x1b[24~", "f12"},
        {"\x1b[3;5~", "none"},
        {"\x1b[16~", "none"},
        {"\x1b[200~", "none"},
        // xterm modifyOtherKeys.
        {"\x1b[27;5;97~", "ctrl+a"},
        {"\x1b[27;6;65~", "ctrl+shift+a"},
        {"\x1b[27;2;13~", "shift+enter"},
        {"\x1b[27;1;13~", "enter"},
        {"\x1b[27;3;97~", "none"},
        {"\x1b[27;5;97;1~", "none"},
        // The kitty keyboard protocol.
        {"\x1b[97u", "text:a"},
        {"\x1b[97;5u", "ctrl+a"},
        {"\x1b[97:65;2u", "text:A"},
        {"\x1b[97;3u", "alt+a"},
        {"\x1b[13;3u", "alt+CR"},
        {"\x1b[13;2u", "shift+enter"},
        {"\x1b[57414u", "enter"},
        {"\x1b[97;5:3u", "none"},
        {"\x1b[228;5u", "text:\xc3\xa4"},
        // Text is every character but the surrogates and the private-use area, where the
        // function and keypad keys are encoded.
        {"\x1b[128512u", "text:\xf0\x9f\x98\x80"},
        {"\x1b[55296u", "none"},
        {"\x1b[57343u", "none"},
        {"\x1b[97:56320;2u", "none"},
        {"\x1b[57344u", "none"},
        {"\x1b[63743u", "none"},
        {"\x1b[63744u", "text:\xef\xa4\x80"},
        {"\x1b[1114111u", "text:\xf4\x8f\xbf\xbf"},
        {"\x1b[1114112u", "none"},
        {"\x1b[9;2u", "tab"},
        {"\x1b[27u", "escape"},
        {"\x1b[57419;5u", "ctrl+up"},
        {"\x1b[57423;5u", "ctrl+home"},
        {"\x1b[4;5u", "ctrl+d"},
        {"\x1b[49;5u", "text:1"},
        {"\x1b[49;7u", "alt+1"},
        {"\x1b[97:65u", "none"},
        // SGR mouse reports.
        {"\x1b[<0;10;5M", "mouse_click@9,4x1"},
        {"\x1b[<0;10;5;32;32M", "mouse_click@9,4x2"},
        {"\x1b[<0;10;5;3;3M", "mouse_click@9,4x3"},
        {"\x1b[<0;10;5;2;2M", "none"},
        {"\x1b[<2;10;5M", "none"},
        {"\x1b[<0;10;5m", "mouse_release@9,4"},
        {"\x1b[<2;10;5m", "none"},
        {"\x1b[<32;4;2M", "mouse_drag@3,1"},
        {"\x1b[<35;3;3M", "mouse_move@2,2"},
        {"\x1b[<33;3;3M", "none"},
        {"\x1b[<64;1;1M", "wheel:up@0,0"},
        {"\x1b[<65;1;1M", "wheel:down@0,0"},
        {"\x1b[<73;7;8M", "wheel:down+alt@6,7"},
        {"\x1b[<66;1;1M", "none"},
        {"\x1b[<0;0;0M", "mouse_click@0,0x1"},
        {"\x1b[<0;70000;1M", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.bytes), c.event) << testing::PrintToString(c.bytes);
}

// Without the switch ESC CR is alt+CR; with kEscCrIsShiftEnter it is shift+enter. A bare LF is
// shift+enter either way.
TEST(KeyDecoder, EscCrFollowsTheKittySwitch) {
    EXPECT_EQ(decode("\x1b\r"), "alt+CR");
    EXPECT_EQ(decode("\x1b\r", kEscCrIsShiftEnter), "shift+enter");
    EXPECT_EQ(decode("\n", kEscCrIsShiftEnter), "shift+enter");
}

TEST(KeyDecoder, SgrMouseReportKeepsModifierBits) {
    // The raw button code keeps its modifier bits (20 here), the 1-based 3;4 becomes column 2, row
    // 3, and a final lowercase m marks a release.
    MouseReport r = parseSgrMouse("\x1b[<20;3;4m");
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.buttonCode, 20u);
    EXPECT_EQ(r.column, 2);
    EXPECT_EQ(r.row, 3);
    EXPECT_TRUE(r.release);
    // Exactly three parameters are required; two or four make the report invalid.
    EXPECT_FALSE(parseSgrMouse("\x1b[<0;1M").valid);
    EXPECT_FALSE(parseSgrMouse("\x1b[<0;1;2;3M").valid);
}

// A whole burst of input as a terminal sends it, cut into sequences and decoded one by one.
TEST(KeyDecoder, FramesAConcatenatedStream) {
    std::string stream = "a\xc3\xa9\x1b[1;5A\x1b"
                         "b\x1bOH\x1b[<0;10;5M\x1b[200~\r\x1b[97;5u"
                         "\x1b\x1b\x1b[3~\x03";
    // The paste-start sequence frames on its own and decodes to "none", and the two escapes form
    // one ctrl+alt+[ event instead of two escapes.
    EXPECT_EQ(decodeStream(stream),
              (std::vector<std::string>{"a", "text:\xc3\xa9", "ctrl+up", "alt+b", "home",
                                        "mouse_click@9,4x1", "none", "enter", "ctrl+a",
                                        "ctrl+alt+[", "delete", "ctrl+c"}));
}

// A byte that cannot begin or continue a character stands alone and the next byte is read on its
// own: a stray lead byte used to swallow the Enter or the escape sequence behind it.
TEST(KeyDecoder, StrayUtf8BytesDoNotSwallowWhatFollows) {
    const std::string stream = "a\xce\rb\xce\x1b[A\xe2\x82x\xed\xa0\x80\xc3\xa9";
    const std::string bad = "text:\xef\xbf\xbd";
    // Traced: each \xce lead stands alone before Enter and before the escape sequence. The
    // two-byte start of a three-byte character followed by x gives one replacement per byte, and
    // the three-byte run after x gives three.
    EXPECT_EQ(decodeStream(stream),
              (std::vector<std::string>{"a", bad, "enter", "b", bad, "up", bad, bad, "x", bad, bad,
                                        bad, "text:\xc3\xa9"}));
}

TEST(KeyDecoder, IncompleteSequencesWait) {
    for (std::string_view partial : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\xe2\x94", "\xf0",
                                     "\xf0\x9f\x98", "\xe0\xa0", "\xed\x9f", "\x1b[<0;1"})
        EXPECT_EQ(inputSequenceLength(partial), 0u) << testing::PrintToString(std::string(partial));
    // A complete sequence frames at its own end: the paste start is 6 bytes with the pasted text
    // left over, and ESC x is 2 bytes with y left for the next call.
    EXPECT_EQ(inputSequenceLength("\x1b[200~pasted"), 6u);
    EXPECT_EQ(inputSequenceLength("\x1bxy"), 2u);
}

// The cases accept only two nonzero numbers that fit 16 bits, no '?' prefix and a final R; a
// rejected reply leaves row and column at zero.
TEST(TerminalReplies, CursorPositionReports) {
    struct Case {
        std::string bytes;
        bool valid;
        uint16_t row, column;
    };
    const Case cases[] = {
        {"\x1b[12;40R", true, 12, 40},  {"\x1b[1;5R", true, 1, 5},    {"\x1b[?12;40R", false, 0, 0},
        {"\x1b[12;R", false, 0, 0},     {"\x1b[;40R", false, 0, 0},   {"\x1b[0;5R", false, 0, 0},
        {"\x1b[65536;1R", false, 0, 0}, {"\x1b[1;2;3R", false, 0, 0}, {"\x1b[1;5H", false, 0, 0},
    };
    for (const auto& c : cases) {
        CursorReport r = parseCursorPositionReport(c.bytes);
        EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(r.row, c.row);
        EXPECT_EQ(r.column, c.column);
    }
}

// A kitty flags reply needs the '?' prefix and a number, and only a '?'-prefixed reply ending in c
// counts as device attributes, so the '>' form is refused.
TEST(TerminalReplies, KittyFlagsAndDeviceAttributes) {
    EXPECT_EQ(parseKittyFlagsReport("\x1b[?0u"), 0u);
    EXPECT_EQ(parseKittyFlagsReport("\x1b[?15u"), 15u);
    EXPECT_EQ(parseKittyFlagsReport("\x1b[97u"), std::nullopt);
    EXPECT_EQ(parseKittyFlagsReport("\x1b[?u"), std::nullopt);
    EXPECT_TRUE(isDeviceAttributesReply("\x1b[?62;22c"));
    EXPECT_TRUE(isDeviceAttributesReply("\x1b[?1;2c"));
    EXPECT_FALSE(isDeviceAttributesReply("\x1b[>0;95;0c"));
    EXPECT_FALSE(isDeviceAttributesReply("\x1b[?1;2u"));
}

} // namespace
} // namespace vesk
