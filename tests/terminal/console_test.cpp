#include "terminal/console.h"
#include "terminal/key_decoder.h"

#include "support/temp_dir.h"

#include <deque>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vesk {
namespace {

// A terminal that records every write and answers cursor-position requests the way a terminal
// drawing the probe glyphs `glyphWidth` columns wide would.
struct FakeTerminal : ConsoleDevice {
    bool outputTty = true;
    bool inputTty = true;
    bool answersReports = true;
    std::array<int, 6> glyphWidth{1, 1, 1, 1, 1, 1};
    std::string typedDuringCalibration;
    std::vector<std::string> writes;
    std::deque<std::string> input;
    // Input that arrives only after `silentWaits` waits found none (a reply that comes late).
    std::deque<std::string> later;
    int silentWaits = 0;
    int sessionsBegun = 0;
    int restoresFinished = 0;
    bool active = false;
    bool handlerRestored = false;
    bool continued = false;
    bool stopDiscarded = false;
    bool stopIgnored = false;
    int stops = 0;
    bool stoppedWhileActive = false;
    std::string signalBytes;
    std::string typedBefore; // what the terminal hands over when the next session begins
    TerminalSize terminalSize{100, 30};

    bool outputIsTerminal() override { return outputTty; }
    bool beginSession(std::string_view restoreBytes, std::string& typed) override {
        ++sessionsBegun;
        active = true;
        handlerRestored = false;
        signalBytes = restoreBytes;
        typed = std::exchange(typedBefore, {});
        return inputTty;
    }
    bool claimRestore() override { return active; }
    void finishRestore() override {
        active = false;
        ++restoresFinished;
    }
    bool restoredBySignal() override { return handlerRestored; }
    bool takeContinued() override { return std::exchange(continued, false); }
    bool takeStopDiscarded() override { return std::exchange(stopDiscarded, false); }
    void reapplyRawMode() override {}
    bool stopSignalIgnored() override { return stopIgnored; }
    bool stopForShell() override {
        stoppedWhileActive = active;
        ++stops;
        return !stopDiscarded;
    }
    bool takeResized() override { return false; }
    std::optional<TerminalSize> size() override { return terminalSize; }
    bool write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        if (!answersReports || bytes.find("\x1b[6n") == std::string_view::npos)
            return true;
        std::string replies = typedDuringCalibration;
        for (int w : glyphWidth)
            replies += "\x1b[1;" + std::to_string(1 + w) + "R";
        input.push_back(replies.substr(0, 7));
        input.push_back(replies.substr(7));
        return true;
    }
    InputWait waitForInput(int) override {
        if (input.empty() && !later.empty() && silentWaits-- <= 0)
            input = std::exchange(later, {});
        return input.empty() ? InputWait::TimedOut : InputWait::Ready;
    }
    Result<size_t> read(char* into, size_t room) override {
        std::string& chunk = input.front();
        size_t n = std::min(room, chunk.size());
        chunk.copy(into, n);
        chunk.erase(0, n);
        if (chunk.empty())
            input.pop_front();
        return n;
    }
    void discardInput() override {}

    // Everything written after the calibration probe.
    std::vector<std::string> sequences() const {
        std::vector<std::string> out;
        for (const auto& w : writes)
            if (w.find("\x1b[6n") == std::string::npos)
                out.push_back(w);
        return out;
    }
};

using Writes = std::vector<std::string>;

const Writes kFullscreenStart = {"\x1b[?1049h", "\x1b[?25l", "\x1b[2J\x1b[H"};
const std::string kAllMouseModes = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1004h\x1b[?1006h";
const std::string kMultiplexerMouseModes = "\x1b[?1000h\x1b[?1002h\x1b[?1004h\x1b[?1006h";

Writes concat(Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Console, FullscreenSetUpBytesWithAndWithoutTmux) {
    for (bool tmux : {false, true}) {
        FakeIo io;
        io.env["TERM"] = tmux ? "screen-256color" : "xterm-256color";
        if (tmux)
            io.env["TMUX"] = "/tmp/tmux-1000/default,123,0";
        FakeTerminal terminal;
        Console console(terminal, io);
        console.setUp();
        EXPECT_EQ(terminal.sequences(),
                  concat(kFullscreenStart,
                         {tmux ? kMultiplexerMouseModes : kAllMouseModes, "\x1b[?2004h", "\x1b[c"}))
            << tmux;
        EXPECT_EQ(console.status(), ConsoleStatus::Calibrated);
        EXPECT_EQ(console.size().columns, 100);
        EXPECT_EQ(console.size().rows, 30);
    }
}

TEST(Console, MultiplexerDetection) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        bool multiplexer;
    };
    const Case cases[] = {
        {{{"TERM", "xterm-256color"}}, false},
        {{{"TERM", "screen-256color"}}, true},
        {{{"TERM", "tmux-256color"}}, true},
        {{{"TERM", "Screen"}}, false},
        {{{"TERM_PROGRAM", "tmux"}}, true},
        {{{"TERM", "xterm"}, {"TERM_PROGRAM", "tmux"}}, false},
        {{{"ZELLIJ", ""}}, true},
        {{{"STY", "1234.pts-0"}}, true},
        {{{"TMUX", std::string(3000, 'x')}, {"TERM", "xterm"}}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        FakeIo io;
        for (const auto& [k, v] : c.env)
            io.env[k] = v;
        EXPECT_EQ(mouseMultiplexer(io), c.multiplexer) << (c.env.empty() ? "" : c.env[0].first);
    }
}

TEST(Console, RegularLayoutSetsAScrollRegionOnlyWhenChosen) {
    FakeIo io;
    FakeTerminal terminal;
    Console console(terminal, io);
    console.chooseLayout(ScreenLayout::Regular);
    console.setUp();
    EXPECT_EQ(terminal.sequences(), (Writes{"\x1b[1;30r", "\x1b[?1004h", "\x1b[?2004h", "\x1b[c"}));
    console.restore();
    terminal.writes.clear();
    // Set up again: nothing is measured again and no scroll region is asked for.
    console.setUp();
    EXPECT_EQ(terminal.writes, (Writes{"\x1b[?1004h", "\x1b[?2004h", "\x1b[c"}));
    EXPECT_EQ(terminal.sessionsBegun, 2);
    EXPECT_EQ(console.status(), ConsoleStatus::Calibrated);
}

TEST(Console, RestoreWritesItsSequencesOnce) {
    FakeIo io;
    FakeTerminal terminal;
    Console console(terminal, io);
    console.setUp();
    console.onDeviceAttributesReply();
    terminal.writes.clear();
    console.restore();
    console.restore();
    const Writes expected = {
        "\x1b[?25h",   "\x1b[>4;0m",
        "\x1b[?2004l", "\x1b[?1006l\x1b[?1004l\x1b[?1003l\x1b[?1002l\x1b[?1000l",
        "\x1b[<u",     "\x1b[?1049l",
        "\r\n"};
    EXPECT_EQ(terminal.writes, expected);
    EXPECT_EQ(terminal.restoresFinished, 1);
    EXPECT_FALSE(console.modifyOtherKeys());
    // The bytes a signal handler would write are the same sequences, without waits.
    std::string joined;
    for (const auto& w : expected)
        joined += w;
    EXPECT_EQ(terminal.signalBytes, joined);
    EXPECT_EQ(signalRestoreBytes(ScreenLayout::Regular).find("\x1b[?1049l"), std::string::npos);
}

// The inline screen is left as drawn, with the shell's prompt on a fresh line below its last
// drawn row (its empty rows below do not count); nothing drawn yet, just a new line.
TEST(Console, RegularRestoreLeavesTheCursorBelowTheLastRowDrawn) {
    for (const size_t rows : {size_t{0}, size_t{27}}) {
        SCOPED_TRACE(rows);
        FakeIo io;
        FakeTerminal terminal;
        Console console(terminal, io);
        console.chooseLayout(ScreenLayout::Regular);
        console.setUp();
        FrameState frame;
        frame.previousRows.assign(rows, "row");
        frame.previousRows.resize(rows + 2);
        terminal.writes.clear();
        console.restore(&frame);
        const Writes tail(terminal.writes.end() - 2, terminal.writes.end());
        const Writes expected =
            rows == 0 ? Writes{"\x1b[<u", "\r\n"} : Writes{"\x1b[27;1H", "\r\n"};
        EXPECT_EQ(tail, expected);
    }
}

TEST(Console, RestoreAfterASignalHandlerWritesNothing) {
    FakeIo io;
    FakeTerminal terminal;
    Console console(terminal, io);
    console.setUp();
    terminal.active = false; // the handler claimed and finished the restore
    terminal.handlerRestored = true;
    terminal.writes.clear();
    console.restore();
    EXPECT_TRUE(terminal.writes.empty());
    EXPECT_TRUE(console.restored());
}

// Continued after a stop, or never stopped because the kernel discarded the stop: either way
// the handler's restore ended the set-up, and the terminal is set up again.
TEST(Console, AfterAStopSetsUpAgain) {
    for (bool discarded : {false, true}) {
        SCOPED_TRACE(discarded ? "discarded" : "continued");
        FakeIo io;
        FakeTerminal terminal;
        Console console(terminal, io);
        console.setUp();
        EXPECT_EQ(console.resumeAfterStop(), Console::Resume::Nothing);
        terminal.active = false;
        terminal.handlerRestored = true;
        (discarded ? terminal.stopDiscarded : terminal.continued) = true;
        terminal.writes.clear();
        EXPECT_EQ(console.resumeAfterStop(),
                  discarded ? Console::Resume::StopDiscarded : Console::Resume::Continued);
        EXPECT_EQ(terminal.sessionsBegun, 2);
        EXPECT_EQ(terminal.writes,
                  concat(kFullscreenStart, {kAllMouseModes, "\x1b[?2004h", "\x1b[c"}));
        EXPECT_FALSE(console.restored());
        EXPECT_EQ(console.resumeAfterStop(), Console::Resume::Nothing);
    }
}

// The suspend key restores the terminal as at the end (an owed cursor report is read, not left
// for the shell) before the job stops, and sets it up again after; an ignored stop signal
// leaves the terminal as it is.
TEST(Console, SuspendRestoresReadsOwedRepliesStopsAndSetsUpAgain) {
    for (bool discarded : {false, true}) {
        SCOPED_TRACE(discarded ? "discarded" : "continued");
        FakeIo io;
        FakeTerminal terminal;
        terminal.stopDiscarded = discarded;
        Console console(terminal, io);
        console.setUp();
        FrameState frame;
        frame.cursorReport = {true, true, 2};
        terminal.input = {"\x1b[5;1R"};
        terminal.writes.clear();
        EXPECT_EQ(console.suspend(&frame),
                  discarded ? Console::Resume::StopDiscarded : Console::Resume::Continued);
        EXPECT_EQ(terminal.stops, 1);
        EXPECT_FALSE(terminal.stoppedWhileActive);
        EXPECT_TRUE(terminal.input.empty());
        EXPECT_FALSE(frame.cursorReport.pending);
        EXPECT_EQ(terminal.restoresFinished, 1);
        EXPECT_EQ(terminal.sessionsBegun, 2);
        EXPECT_EQ(terminal.writes.front(), "\x1b[?25h");
        EXPECT_EQ(terminal.writes.back(), "\x1b[c");
        EXPECT_FALSE(console.restored());
        EXPECT_EQ(console.resumeAfterStop(), Console::Resume::Nothing);
    }
    FakeIo io;
    FakeTerminal terminal;
    terminal.stopIgnored = true;
    Console console(terminal, io);
    console.setUp();
    terminal.writes.clear();
    EXPECT_EQ(console.suspend(), Console::Resume::Nothing);
    EXPECT_EQ(terminal.stops, 0);
    EXPECT_TRUE(terminal.writes.empty());
}

// What was typed reaches the input in the order typed: what start-up kept, what the terminal
// held when raw mode began, what came during the calibration.
TEST(Console, CalibrationMeasuresEachClassAndKeepsTypedBytes) {
    FakeIo io;
    FakeTerminal terminal;
    terminal.glyphWidth = {1, 1, 1, 2, 1, 1};
    terminal.typedDuringCalibration = "hi";
    terminal.typedBefore = "b\r";
    Console console(terminal, io);
    console.addTypedAhead("a\r");
    console.setUp();
    EXPECT_EQ(console.widths().columns, (std::array<uint8_t, 6>{1, 1, 1, 2, 1, 1}));
    std::string probe = terminal.writes.at(0);
    EXPECT_TRUE(probe.starts_with("\x1b"
                                  "7\x1b[1;1H\xe2\x86\x91\x1b[6n\x1b[1;1H\x1b[2K"));
    EXPECT_TRUE(probe.ends_with("\x1b[1;1H\xe2\x96\xa0\x1b[6n\x1b[1;1H\x1b[2K\x1b"
                                "8"));
    char buffer[16];
    size_t n = console.readInput(buffer, sizeof buffer, 0, 'f');
    EXPECT_EQ(std::string(buffer, n), "a\rb\rhi");

    // A terminal that never answers leaves every class at width 1.
    FakeTerminal silent;
    silent.answersReports = false;
    Console quiet(silent, io);
    quiet.setUp();
    EXPECT_EQ(quiet.widths(), AmbiguousWidths{});
    EXPECT_EQ(quiet.status(), ConsoleStatus::Calibrated);
}

TEST(Console, OutputThatIsNoTerminalIsNotMeasured) {
    FakeIo io;
    FakeTerminal terminal;
    terminal.outputTty = false;
    Console console(terminal, io);
    console.setUp();
    EXPECT_EQ(console.status(), ConsoleStatus::NoConsole);
    EXPECT_EQ(terminal.writes, concat(kFullscreenStart, {kAllMouseModes, "\x1b[?2004h", "\x1b[c"}));
}

// With input that is not the terminal (/dev/null, a pipe) nothing is asked: the reply would
// reach the shell's input once vesk is gone.
TEST(Console, InputThatIsNoTerminalIsAskedNothing) {
    FakeIo io;
    FakeTerminal terminal;
    terminal.inputTty = false;
    Console console(terminal, io);
    console.setUp();
    EXPECT_EQ(terminal.writes, concat(kFullscreenStart, {kAllMouseModes, "\x1b[?2004h"}));
    EXPECT_FALSE(console.readsReplies());
}

// The replies the terminal still owes (the device attributes of set-up, the cursor report of the
// last frame) are read before the terminal is handed back, even late, with what follows them;
// a terminal that never answered anything is not waited for.
TEST(Console, RestoreReadsTheRepliesStillOwed) {
    struct Case {
        const char* name;
        bool answers;
        bool cursorReportOwed;
        std::string reply;
        bool read;
    };
    const Case cases[] = {
        {"device attributes", true, false, "\x1b[?62;22c", true},
        {"cursor report", true, true, "\x1b[5;1R", true},
        {"never answered", false, false, "\x1b[?62;22c", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeIo io;
        FakeTerminal terminal;
        terminal.answersReports = c.answers;
        Console console(terminal, io);
        console.setUp();
        FrameState frame;
        if (c.cursorReportOwed) {
            console.onDeviceAttributesReply();
            frame.cursorReport = {true, true, 3};
        }
        terminal.later = {c.reply, "typed"};
        terminal.silentWaits = 3;
        console.restore(&frame);
        EXPECT_EQ(terminal.later.empty() && terminal.input.empty(), c.read);
        EXPECT_FALSE(frame.cursorReport.pending);
        EXPECT_EQ(frame.cursorReport.framesSinceRequest, 0u);
    }
}

TEST(Console, KeyboardRepliesSwitchModifyOtherKeys) {
    FakeIo io;
    FakeTerminal terminal;
    Console console(terminal, io);
    console.setUp();
    terminal.writes.clear();
    console.onDeviceAttributesReply();
    EXPECT_TRUE(console.modifyOtherKeys());
    console.onKittyFlagsReport(1);
    EXPECT_FALSE(console.modifyOtherKeys());
    EXPECT_EQ(console.decoderSwitches(), kEscCrIsShiftEnter);
    console.onDeviceAttributesReply(); // kitty flags active: left alone
    console.onKittyFlagsReport(0);
    EXPECT_EQ(console.decoderSwitches(), 0);
    EXPECT_EQ(terminal.writes, (Writes{"\x1b[>4;2m", "\x1b[>4;0m", "\x1b[>4;2m"}));
}

TEST(Console, WindowTitle) {
    EXPECT_EQ(terminalTitle("fix-login", "C:\\work\\api\\"), "vesk - fix-login - api");
    EXPECT_EQ(terminalTitle(std::nullopt, "/home/u/work/api"), "vesk - api");
    EXPECT_EQ(terminalTitle("", "/home/u/api/"), "vesk - api");
    EXPECT_EQ(terminalTitle(std::nullopt, "/"), "vesk - ");
    // A session name cannot end the title early or smuggle sequences to the terminal.
    EXPECT_EQ(terminalTitle("a\x07\x1b]52;c;eA==\x1b\\b\xc2\x9c"
                            "c",
                            "/x"),
              "vesk - a]52;c;eA==\\bc - x");
    // Nor can the folder's name (U+009C is the string terminator).
    EXPECT_EQ(terminalTitle(std::nullopt, "/home/u/a\xc2\x9c\x1b]0;x\x07"
                                          "b"),
              "vesk - a]0;xb");
    FakeIo io;
    FakeTerminal terminal;
    Console console(terminal, io);
    console.setTitle("s", "/tmp/w");
    EXPECT_EQ(terminal.writes, (Writes{"\x1b]0;vesk - s - w\a"}));
}

TEST(InputLog, LogsChunksPrivatelyButNeverWhileASecretIsTyped) {
    test::TempDir dir;
    std::string path = dir / "input.log";
    dir.write("input.log", "stale");
    ::chmod(path.c_str(), 0644);
    InputLog log(path);
    log.logInput('f', "a\x1b[A");
    log.setSecretInput(true);
    log.logInput('w', "sk-secret");
    log.setSecretInput(false);
    log.logInput('w', "\r");
    EXPECT_EQ(dir.read("input.log"), "[f] tty n=4 -> 611B5B41\n[w] tty n=1 -> 0D\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // After a restore the next read starts the file afresh.
    log.close();
    log.logInput('f', "b");
    EXPECT_EQ(dir.read("input.log"), "[f] tty n=1 -> 62\n");
    std::string lines = formatInputLogLines('f', std::string(250, 'x'));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
}

} // namespace
} // namespace vesk
