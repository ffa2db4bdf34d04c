#include "interactive/input_decoder.h"

#include <deque>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace vesk {
namespace {

// Terminal input as a list of reads. A read of "" is a wait that ends after 10 ms without bytes
// (a post, a signal); once the script is used up a wait lasts its whole time-out, and one
// without a time-out counts as a wait that would never end.
struct ScriptedInput {
    std::deque<std::string> reads;
    int passes = 0;
    int unboundedWaits = 0;
    std::vector<int> timeouts;
    bool resizeNext = false;
    int64_t nowMs = 0;

    PollOutcome operator()(InputState& s, int timeoutMs) {
        ++passes;
        timeouts.push_back(timeoutMs);
        if (resizeNext) {
            resizeNext = false;
            return PollOutcome::Resize;
        }
        if (reads.empty()) {
            if (timeoutMs < 0)
                ++unboundedWaits;
            nowMs += timeoutMs < 0 ? 1000 : timeoutMs;
            return PollOutcome::Nothing;
        }
        std::string chunk = std::move(reads.front());
        reads.pop_front();
        nowMs += chunk.empty() ? std::min(timeoutMs < 0 ? 10 : timeoutMs, 10) : 1;
        s.append(chunk);
        return chunk.empty() ? PollOutcome::Nothing : PollOutcome::Bytes;
    }
};

struct Decoder {
    InputState state;
    ScriptedInput input;
    // Housekeeping is due 100 ms from now unless told otherwise.
    LoopEvent next(std::optional<int64_t> housekeepingAtMs = std::nullopt) {
        return produceEvent(
            state, [this](InputState& s, int timeoutMs) { return input(s, timeoutMs); },
            housekeepingAtMs.value_or(input.nowMs + 100), 0, [this] { return input.nowMs; });
    }
    // The events until the script is used up; the idle ticks of a paste in progress left out.
    std::vector<std::string> all() {
        std::vector<std::string> out;
        for (int i = 0; i < 200; ++i) {
            LoopEvent e = next();
            if (e.idle() && state.pasteActive)
                continue;
            if (e.idle() && input.reads.empty() && state.length == 0)
                break;
            out.push_back(e.key.code == KeyCode::Paste ? "paste:" + e.paste
                                                       : describeKeyEvent(e.key));
        }
        return out;
    }
};

TEST(LoopInputDecoder, EventsFromReads) {
    struct Case {
        const char* name;
        std::deque<std::string> reads;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"plain text and a UTF-8 character", {"a\xc3\xa9"}, {"a", "text:\xc3\xa9"}},
        {"up arrow split over two reads", {"\x1b[", "A"}, {"up"}},
        {"a UTF-8 character split over reads", {"\xe2\x82", "\xac"}, {"text:\xe2\x82\xac"}},
        {"kitty key release dropped", {"\x1b[1;5:3A", "b"}, {"b"}},
        {"kitty release of a CSI u key dropped", {"\x1b[97;1:3u"}, {}},
        {"paste with an arrow and line breaks inside",
         {"\x1b[200~x\x1b[Ay\rz\r\nw\x1b[201~"},
         {"paste:x\x1b[Ay\nz\nw"}},
        {"paste start marker split", {"\x1b[20", "0~hi\x1b[201~"}, {"paste:hi"}},
        {"paste end marker split", {"\x1b[200~hi\x1b[2", "01~"}, {"paste:hi"}},
        {"paste without its end, delivered after a long silence",
         {"\x1b[200~pasted"},
         {"paste:pasted"}},
        {"a pause inside a paste does not end it",
         {"\x1b[200~first line\r", "", "", "", "", "second line\rthird\x1b[201~"},
         {"paste:first line\nsecond line\nthird"}},
        {"terminal replies and key releases inside a paste are its text",
         {"\x1b[200~a\x1b[?62;22c\x1b[5;7Rb\x1b[1;5:3A\x1b[201~"},
         {"paste:a\x1b[?62;22c\x1b[5;7Rb\x1b[1;5:3A"}},
        {"end marker cut after its first byte", {"\x1b[200~hi\x1b", "[201~x"}, {"paste:hi", "x"}},
        {"a second start marker inside a paste is text",
         {"\x1b[200~a\x1b[200~b\x1b[201~"},
         {"paste:a\x1b[200~b"}},
        {"empty paste is nothing", {"\x1b[200~\x1b[201~"}, {}},
        {"alt+x is one sequence", {"\x1bx"}, {"alt+x"}},
        {"Escape with a reply behind it", {"\x1b\x1b[?62c"}, {"escape"}},
    };
    for (const Case& c : cases) {
        Decoder d;
        d.input.reads = c.reads;
        EXPECT_EQ(d.all(), c.events) << c.name;
    }
}

// A byte that begins no character is one replacement character and the next byte is decoded on
// its own, in a paste too: a stray lead byte used to swallow the Enter, the arrow key or the
// paste's end marker behind it (and with the marker, the keys typed after the paste).
TEST(LoopInputDecoder, StrayUtf8BytesAreReplacedAndSwallowNothing) {
    const std::string bad = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        std::deque<std::string> reads;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"lead byte before Enter", {"a\xce\rb"}, {"a", "text:" + bad, "enter", "b"}},
        {"lead byte before an arrow", {"\xce\x1b[A"}, {"text:" + bad, "up"}},
        {"cut three-byte character", {"\xe2\x82x"}, {"text:" + bad, "text:" + bad, "x"}},
        {"lead byte before the paste's end marker",
         {"\x1b[200~x\xce\x1b[201~k"},
         {"paste:x" + bad, "k"}},
    };
    for (const Case& c : cases) {
        Decoder d;
        d.input.reads = c.reads;
        EXPECT_EQ(d.all(), c.events) << c.name;
    }
    EXPECT_EQ(loopSequenceLength("\xce\r"), 1u);
    EXPECT_EQ(loopSequenceLength("\xce"), 0u);
}

TEST(LoopInputDecoder, LoneEscapeIsTheEscapeKeyOnlyOnceItsRestIsOverdue) {
    Decoder d;
    d.input.reads = {"\x1b"};
    LoopEvent e = d.next(kNoDeadline);
    EXPECT_EQ(e.key.code, KeyCode::Escape);
    // One read, then one wait for the rest that lasts exactly the sequence's time.
    EXPECT_EQ(d.input.timeouts, (std::vector<int>{-1, static_cast<int>(kIncompleteSequenceMs)}));

    // Waits ended early (posts, signals) do not make it the Escape key; the rest arriving after
    // them makes it a key.
    Decoder late;
    late.input.reads = {"\x1b", "", "", "[B"};
    EXPECT_EQ(late.next().key.code, KeyCode::Down);
}

TEST(LoopInputDecoder, IncompleteSequenceIsDroppedAndAnEscapeInsideAPasteIsText) {
    Decoder d;
    d.input.reads = {"\x1b[12"};
    EXPECT_TRUE(d.next().idle());
    EXPECT_EQ(d.state.length, 0u);

    Decoder p;
    p.input.reads = {"\x1b[200~a", "\x1b"};
    // The ESC that may begin the end marker waits; when nothing follows it joins the paste.
    EXPECT_EQ(p.all(), (std::vector<std::string>{"paste:a\x1b"}));
    EXPECT_FALSE(p.state.deviceAttributesPending);
}

TEST(LoopInputDecoder, APasteEndsAfterFiveSilentSecondsAndNotBefore) {
    Decoder d;
    d.input.reads = {"\x1b[200~one\r"};
    while (d.input.nowMs < 4900) {
        ASSERT_TRUE(d.next().idle());
        ASSERT_TRUE(d.state.pasteActive) << d.input.nowMs;
    }
    // Bytes arriving just before the limit start the silence again.
    d.input.reads = {"two\r"};
    const int64_t resumedAt = d.input.nowMs + 1; // a read takes 1 ms
    LoopEvent e;
    do {
        e = d.next();
    } while (e.idle());
    EXPECT_GE(d.input.nowMs - resumedAt, kPasteSilenceMs);
    EXPECT_EQ(e.key.code, KeyCode::Paste);
    EXPECT_EQ(e.paste, "one\ntwo\n");
    // What comes after it is typed again.
    d.input.reads = {"\r"};
    EXPECT_EQ(d.next().key.code, KeyCode::Enter);
}

TEST(LoopInputDecoder, PasteScanStopsAtTheEndMarkerOrBeforeAPossibleStartOfIt) {
    struct Case {
        std::string_view bytes;
        PasteScan scan;
    };
    const std::vector<Case> cases = {
        {"abc", {3, 3, false}},        {"abc\x1b[201~rest", {3, 9, true}},
        {"abc\x1b[20", {3, 3, false}}, {"abc\x1b[2x", {7, 7, false}},
        {"\x1b[A", {3, 3, false}},     {"", {0, 0, false}},
    };
    for (const Case& c : cases) {
        const PasteScan got = scanPaste(c.bytes);
        EXPECT_EQ(got.textBytes, c.scan.textBytes) << c.bytes;
        EXPECT_EQ(got.consumed, c.scan.consumed) << c.bytes;
        EXPECT_EQ(got.ended, c.scan.ended) << c.bytes;
    }
}

TEST(LoopInputDecoder, TerminalRepliesAreTakenOutAndYieldAnIdleTick) {
    Decoder d;
    d.input.reads = {"\x1b[?1u\x1b[?62;22c\x1b[12;40Rk"};
    EXPECT_TRUE(d.next().idle());
    ASSERT_TRUE(d.state.kittyFlags);
    EXPECT_EQ(*d.state.kittyFlags, 1u);
    EXPECT_TRUE(d.state.kittyFlagsNonZero);
    EXPECT_TRUE(d.next().idle());
    EXPECT_TRUE(d.state.deviceAttributesPending);
    EXPECT_TRUE(d.next().idle());
    ASSERT_TRUE(d.state.cursorReport);
    EXPECT_EQ(d.state.cursorReport->row, 12);
    EXPECT_EQ(d.state.cursorReport->column, 40);
    EXPECT_EQ(describeKeyEvent(d.next().key), "k");
}

// A cursor report asked for before a paste began may arrive inside it: that one (split over two
// reads here) is taken out, a second one stays text, and so does any when none was asked for.
TEST(LoopInputDecoder, AnOwedCursorReportIsTakenOutOfAPasteAndNoOtherReply) {
    for (const bool owed : {true, false}) {
        SCOPED_TRACE(owed);
        Decoder d;
        d.state.cursorReportOwed = owed;
        d.input.reads = {"\x1b[200~first\r\x1b[27;", "1Rsecond\x1b[5;5R\x1b[201~"};
        const std::string report = owed ? "" : "\x1b[27;1R";
        EXPECT_EQ(d.all(),
                  (std::vector<std::string>{"paste:first\n" + report + "second\x1b[5;5R"}));
        EXPECT_EQ(d.state.cursorReport.has_value(), owed);
        if (owed) {
            EXPECT_EQ(d.state.cursorReport->row, 27);
            EXPECT_EQ(d.state.cursorReport->column, 1);
        }
        EXPECT_FALSE(d.state.cursorReportOwed);
    }
}

TEST(LoopInputDecoder, ResizeComesFirstAndTheKeysOfThatPassStay) {
    Decoder d;
    d.input.resizeNext = true;
    d.input.reads = {"q"};
    EXPECT_EQ(d.next().key.code, KeyCode::Resize);
    EXPECT_EQ(describeKeyEvent(d.next().key), "q");
}

TEST(LoopInputDecoder, WaitsOnlyUntilTheHousekeepingDeadlineAndWithoutOneSleeps) {
    Decoder d;
    EXPECT_TRUE(d.next(250).idle());
    EXPECT_TRUE(d.next(kNoDeadline).idle());
    // A deadline already past is a look without waiting.
    EXPECT_TRUE(d.next(0).idle());
    EXPECT_EQ(d.input.timeouts, (std::vector<int>{250, -1, 0}));

    // A wait that ends without bytes (a post from another thread) is an idle tick at once.
    Decoder woken;
    woken.input.reads = {"", "z"};
    EXPECT_TRUE(woken.next(kNoDeadline).idle());
    EXPECT_EQ(describeKeyEvent(woken.next(kNoDeadline).key), "z");
    EXPECT_EQ(woken.input.passes, 2);
}

TEST(LoopInputDecoder, APasteInProgressWaitsForItsSilenceOrTheHousekeeping) {
    Decoder d;
    d.input.reads = {"\x1b[200~one"};
    EXPECT_TRUE(d.next(40).idle());
    ASSERT_TRUE(d.state.pasteActive);
    EXPECT_EQ(d.input.timeouts.back(), 39); // the bytes came at 1 ms
    EXPECT_EQ(d.next(kNoDeadline).key.code, KeyCode::Paste);
    EXPECT_EQ(d.input.timeouts.back(), kPasteSilenceMs - 39);
    EXPECT_EQ(d.input.unboundedWaits, 0);
}

TEST(LoopInputDecoder, SequenceLengths) {
    EXPECT_EQ(loopSequenceLength("\x1b[200~rest"), 6u);
    EXPECT_EQ(loopSequenceLength("\x1b[200"), 0u);
    EXPECT_EQ(loopSequenceLength("\x1b[<0;10;5M"), 10u);
    EXPECT_EQ(loopSequenceLength("\x1bOP"), 3u);
    EXPECT_EQ(loopSequenceLength("\x1b"), 0u);
    EXPECT_EQ(loopSequenceLength("\xf0\x9f\x98"), 0u);
    EXPECT_TRUE(isKeyReleaseReport("\x1b[1;5:3A"));
    EXPECT_FALSE(isKeyReleaseReport("\x1b[1;5:2A"));
}

} // namespace
} // namespace vesk
