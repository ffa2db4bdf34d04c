// The console code against a real terminal: tmux runs the probe program (or vesk itself) at
// 100x30 in a pane of its own, records every byte the pane's programs write, and the shell
// around the program saves `stty -a` before and after it. These catch what a recording fake
// cannot: raw mode really given back, replies of a real terminal drained before the shell sees
// them, signal handlers that restore exactly once, and the dump written by the real writer.
#include "terminal/console.h"

#include "platform/signals.h"

#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace vesk {
namespace {

const std::string kProbe = std::string(VESK_BUILD_DIR) + "/terminal_probe_tool";

// The calibration probes, as set-up writes them before anything else.
std::string calibrationBytes() {
    std::string out = "\x1b"
                      "7";
    for (const char* glyph : {"\xe2\x86\x91", "\xc2\xb7", "\xe2\x80\xa2", "\xe2\x94\x80",
                              "\xe2\x96\x88", "\xe2\x96\xa0"})
        out += std::string("\x1b[1;1H") + glyph + "\x1b[6n\x1b[1;1H\x1b[2K";
    return out + "\x1b"
                 "8";
}

const std::string kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1004h\x1b[?1006h";
const std::string kMultiplexerMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1004h\x1b[?1006h";
const std::string kFullscreenOn = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[H";
const std::string kReportsOn = "\x1b[?2004h\x1b[c";

// The probe's two frames at 100x30: the title row and, four rows from the bottom (below the
// transcript area of 26 rows), "frame 1", then only that row changed.
std::string firstBlock() {
    std::string rows = "\x1b[1;1H\x1b[Kvesk terminal probe";
    for (int k = 1; k < 27; ++k)
        rows += "\r\n\x1b[K";
    return "\x1b[?2026h" + rows + "\r\n\x1b[Kframe 1\x1b[?25l\x1b[?2026l";
}
const std::string kSecondBlock = "\x1b[?2026h\x1b[28;1H\x1b[Kframe 2\x1b[?25l\x1b[?2026l";

// The regular layout leaves the probe's frame on the screen, with the cursor on the line below
// its last row.
std::string restoreBytes(bool fullscreen) {
    return std::string("\x1b[?25h\x1b[?2004l\x1b[?1006l\x1b[?1004l\x1b[?1003l\x1b[?1002l"
                       "\x1b[?1000l\x1b[<u") +
           (fullscreen ? "\x1b[?1049l" : "\x1b[28;1H") + "\r\n";
}

// What the pane receives for `bytes`: output processing stays on in raw mode, so the terminal
// driver sends every line feed as CR LF.
std::string throughTty(const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

const std::string kRestoredModes = "alt=0 cursor=1 mouse=0000";

// How the program is started in the pane.
enum class Shell {
    // By a script that sh runs without job control: the program's process group then has no
    // parent in another group of its session (it is orphaned), as for a terminal multiplexer's
    // own command or ssh -t, and the kernel discards stop signals.
    Script,
    // Typed at the prompt of an interactive sh with job control: a stop stops the program, the
    // shell takes the terminal back, and `fg` continues it.
    JobControl,
    // The same at the prompt of an interactive bash (no start-up files), whose line editor reads
    // the terminal in a mode of its own at the prompt.
    BashJobControl,
};

// One program run in a pane: the shell saves the terminal modes, runs the program, saves its
// status and the modes again (after the job ended: finishJob), then waits on the terminal so the
// pane stays for inspection.
class PaneRun {
public:
    // `tag` tells apart the runs of one test; `wrapper`, when given, is written to wrapper.sh
    // before the shell starts.
    explicit PaneRun(const std::string& command, std::string_view tag = "",
                     Shell shell = Shell::Script, const std::string& wrapper = "")
        : dir_(tag), shellName_(shell == Shell::BashJobControl ? "bash" : "sh") {
        test::TmuxOptions options;
        options.recordPath = dir_ / "output";
        if (!wrapper.empty())
            dir_.write("wrapper.sh", wrapper);
        if (shell == Shell::Script) {
            dir_.write("run.sh", "cd '" + dir_.path() +
                                     "' || exit 1\n"
                                     "ulimit -c 0\n"
                                     "stty -a > before.stty\n" +
                                     command + "\n" + kAfterJob + "\nread -r _\n");
            options.command = "sh '" + dir_ / "run.sh" + "'";
            terminal_ = std::make_unique<test::TmuxTerminal>(options);
            return;
        }
        options.command = "cd '" + dir_.path() + "' && PS1='$ ' exec " +
                          (shell == Shell::BashJobControl ? "bash --norc --noprofile -i" : "sh -i");
        terminal_ = std::make_unique<test::TmuxTerminal>(options);
        EXPECT_TRUE(terminal_->waitForScreen("$")) << terminal_->screen();
        type("ulimit -c 0; stty -a > before.stty; " + command);
    }

    test::TmuxTerminal& terminal() { return *terminal_; }
    const test::TempDir& dir() const { return dir_; }
    std::string file(std::string_view name) const { return dir_.read(name); }

    // A line typed at the shell's prompt (JobControl).
    void type(const std::string& line) { terminal_->typeLine(line); }
    // Once the job has ended and the shell has the terminal again (JobControl; keys typed
    // before would reach the program, or be drained by its restore): its status and the modes
    // are saved.
    void finishJob() {
        EXPECT_TRUE(shellHasTheTerminal()) << terminal_->paneFormat("#{pane_current_command}");
        type(kAfterJob);
    }
    // The job has ended or stopped: the shell is the pane's foreground program again.
    bool shellHasTheTerminal() const {
        return test::waitUntil(
            [&] { return terminal_->paneFormat("#{pane_current_command}") == shellName_; });
    }

    bool finished(int timeoutMs = 15000) const {
        return test::waitUntil([&] { return pathExists(dir_ / "done"); }, timeoutMs);
    }
    int status() const { return std::stoi(file("status")); }
    // The probe's pid, once it has started.
    int pid() const {
        int pid = 0;
        test::waitUntil([&] {
            std::ifstream in(dir_ / "pid");
            return static_cast<bool>(in >> pid);
        });
        return pid;
    }
    // Everything the pane's programs wrote so far.
    std::string output() const { return file("output"); }
    // The modes the terminal driver has now, as `stty -a` prints them.
    std::string stty() const { return test::sttyOf(terminal_->paneTty()); }

    // The program ended with `expected` and left the terminal as it found it.
    void expectEndedAndRestored(int expected) const {
        ASSERT_TRUE(finished()) << terminal_->screen();
        EXPECT_EQ(status(), expected);
        EXPECT_EQ(file("after.stty"), file("before.stty"));
        EXPECT_EQ(modes(), kRestoredModes);
    }

    // The modes that must never be left behind, as tmux sees the pane.
    std::string modes() const {
        return terminal_->paneFormat("alt=#{alternate_on} cursor=#{cursor_flag} "
                                     "mouse=#{mouse_standard_flag}#{mouse_button_flag}"
                                     "#{mouse_any_flag}#{mouse_sgr_flag}");
    }

private:
    static constexpr const char* kAfterJob = "echo $? > status; stty -a > after.stty; : > done";

    test::TempDir dir_;
    std::string shellName_;
    std::unique_ptr<test::TmuxTerminal> terminal_;
};

// A sanitizer build's own handlers report some crash signals and end the program with the
// sanitizer's exit code: the address sanitizer's SEGV, BUS, ILL (the build asks for it) and FPE,
// ThreadSanitizer's SEGV, BUS and FPE.
bool sanitizerReportsCrash(int sig) {
    if (test::kAddressSanitizerBuild)
        return sig != SIGABRT;
    if (test::kThreadSanitizerBuild)
        return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
    return false;
}
const int kSanitizerExitCode = test::kThreadSanitizerBuild ? 66 : 1;
const std::string kSanitizerName =
    test::kThreadSanitizerBuild ? "ThreadSanitizer: " : "AddressSanitizer: ";
// ThreadSanitizer's reports go where the test's runner collects them, and any report there fails
// the test: the crash this test causes is reported on the program's standard error instead.
const std::string kSanitizerReportToStderr =
    test::kThreadSanitizerBuild ? "TSAN_OPTIONS=\"$TSAN_OPTIONS log_path=stderr\" " : "";

TEST(RealTerminal, TwoFramesAndRestoreLeaveTheTerminalAsItWas) {
    struct Case {
        std::string name;   // also the run's folder
        std::string launch; // variables and arguments around the probe
        std::string setUp;  // what set-up writes after the calibration probes
        bool fullscreen;
    };
    const Case cases[] = {
        {"fullscreen", "env -u TMUX TERM=xterm-256color", kFullscreenOn + kMouseOn + kReportsOn,
         true},
        // Inside tmux any-motion tracking (1003) is left out.
        {"fullscreen-in-tmux", "env TERM=screen", kFullscreenOn + kMultiplexerMouseOn + kReportsOn,
         true},
        {"regular", "env -u TMUX TERM=xterm-256color", "\x1b[1;30r\x1b[?1004h" + kReportsOn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string args = c.fullscreen ? "" : " --regular";
        PaneRun run(c.launch + " VESK_DEBUG_DUMP=frames.dump '" + kProbe + "'" + args, c.name);
        ASSERT_TRUE(run.terminal().started());
        run.expectEndedAndRestored(0);

        // Exactly the set-up, the two frames and the restore reached the terminal; the
        // terminal's replies (cursor reports, device attributes) were read and drained, never
        // echoed to the shell.
        EXPECT_EQ(run.output(), throughTty(calibrationBytes() + c.setUp + firstBlock() +
                                           kSecondBlock + restoreBytes(c.fullscreen)));

        EXPECT_EQ(run.file("frames.dump"),
                  "\n== tui 100x30 transcript_h=26 vt=calibrated ambig a1 m1 b1 x1 k1 s1 ==\n"
                  "\n--------\n" +
                      firstBlock() + "\n--------\n" + kSecondBlock);
        struct stat st {};
        ASSERT_EQ(::stat((run.dir() / "frames.dump").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A termination signal from outside restores the terminal from the handler, once, and ends the
// program by that signal.
TEST(RealTerminal, TerminationSignalsRestoreOnceAndEndTheProgram) {
    // Not only the usual ones: any signal whose default action ends the program.
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR2, SIGVTALRM}) {
        SCOPED_TRACE(strsignal(sig));
        PaneRun run("'" + kProbe + "' --hold --pid-file pid", std::to_string(sig));
        ASSERT_TRUE(run.terminal().waitForScreen("frame 2")) << run.terminal().screen();
        int pid = run.pid();
        ASSERT_GT(pid, 0);
        // Set up and in raw mode now.
        EXPECT_NE(test::sttyOf(run.terminal().paneTty()), run.file("before.stty"));
        ASSERT_EQ(::kill(pid, sig), 0);
        run.expectEndedAndRestored(128 + sig);
        std::string output = run.output();
        EXPECT_EQ(count(output, "\x1b[?1049h"), 1u);
        EXPECT_EQ(count(output, "\x1b[?1049l"), 1u);
        EXPECT_NE(output.find(throughTty(signalRestoreBytes(ScreenLayout::Fullscreen))),
                  std::string::npos);
    }
}

// A crash gives the terminal back from the handler, once, and still ends the program as it would
// have: through the sanitizer's report where a sanitizer handles the signal (it exits then), else
// by the signal itself, so the shell reports it.
TEST(RealTerminal, CrashSignalsRestoreOnceAndStillEndTheProgram) {
    for (int sig : kCrashSignals) {
        const std::string name = sigabbrev_np(sig);
        SCOPED_TRACE(name);
        PaneRun run(kSanitizerReportToStderr + "'" + kProbe + "' --hold --pid-file pid 2> stderr",
                    name);
        ASSERT_TRUE(run.terminal().waitForScreen("frame 2")) << run.terminal().screen();
        int pid = run.pid();
        ASSERT_GT(pid, 0);
        EXPECT_NE(run.stty(), run.file("before.stty"));
        ASSERT_EQ(::kill(pid, sig), 0);
        const bool sanitizerReports = sanitizerReportsCrash(sig);
        run.expectEndedAndRestored(sanitizerReports ? kSanitizerExitCode : 128 + sig);
        std::string output = run.output();
        EXPECT_EQ(count(output, "\x1b[?1049l"), 1u);
        EXPECT_NE(output.find(throughTty(signalRestoreBytes(ScreenLayout::Fullscreen))),
                  std::string::npos);
        if (sanitizerReports) {
            EXPECT_NE(run.file("stderr").find(kSanitizerName + name), std::string::npos)
                << run.file("stderr");
        }
    }
}

// Under a job-control shell a stop from outside gives the terminal back before the program
// stops; `fg` sets it up again and redraws, and the final restore happens once more, for that
// second set-up.
TEST(RealTerminal, StopUnderAJobControlShellRestoresAndFgSetsUpAgain) {
    PaneRun run("'" + kProbe + "' --hold --pid-file pid", "", Shell::JobControl);
    ASSERT_TRUE(run.terminal().waitForScreen("frame 2")) << run.terminal().screen();
    int pid = run.pid();
    ASSERT_GT(pid, 0);
    const std::string before = run.file("before.stty");
    const std::string raw = run.stty();
    EXPECT_NE(raw, before);

    ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    EXPECT_TRUE(run.terminal().waitForScreen("Stopped")) << run.terminal().screen();
    EXPECT_EQ(run.modes(), kRestoredModes);
    EXPECT_EQ(run.stty(), before);
    EXPECT_EQ(count(run.output(), "\x1b[?1049l"), 1u);

    run.type("fg");
    EXPECT_TRUE(test::waitUntil([&] { return count(run.output(), "frame 2") == 2; }))
        << run.terminal().screen();
    EXPECT_TRUE(run.modes().starts_with("alt=1")) << run.modes();
    EXPECT_EQ(run.stty(), raw);

    run.terminal().sendKeys({"q"});
    run.finishJob();
    run.expectEndedAndRestored(0);
    std::string output = run.output();
    EXPECT_EQ(count(output, "\x1b[?1049h"), 2u);
    EXPECT_EQ(count(output, "\x1b[?1049l"), 2u);
    // The second set-up measured nothing again.
    EXPECT_EQ(count(output, "\x1b[6n"), 6u);
}

// Without a job-control shell above the program (its process group is orphaned) the kernel
// discards the stop after the handler gave the terminal back: the program sets it up again at
// once, as it was, rather than running on with no interface, and needs no continue for it.
TEST(RealTerminal, AStopTheKernelDiscardsSetsTheTerminalUpAgainAtOnce) {
    PaneRun run("'" + kProbe + "' --hold --pid-file pid");
    ASSERT_TRUE(run.terminal().waitForScreen("frame 2")) << run.terminal().screen();
    int pid = run.pid();
    ASSERT_GT(pid, 0);
    const std::string raw = run.stty();

    ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    EXPECT_TRUE(test::waitUntil([&] { return count(run.output(), "frame 2") == 2; }))
        << run.terminal().screen();
    EXPECT_EQ(run.stty(), raw);
    EXPECT_TRUE(run.modes().starts_with("alt=1")) << run.modes();

    run.terminal().sendKeys({"q"});
    run.expectEndedAndRestored(0);
    std::string output = run.output();
    EXPECT_EQ(count(output, "\x1b[?1049h"), 2u);
    EXPECT_EQ(count(output, "\x1b[?1049l"), 2u);
}

TEST(RealTerminal, InputLogIsPrivateAndHoldsWhatWasTyped) {
    PaneRun run("VESK_INPUT_LOG=input.log '" + kProbe + "' --hold");
    ASSERT_TRUE(run.terminal().waitForScreen("frame 2")) << run.terminal().screen();
    run.terminal().sendKeys({"x"});
    ASSERT_TRUE(test::waitUntil([&] {
        return run.file("input.log").find("-> 78") != std::string::npos;
    })) << run.file("input.log");
    run.terminal().sendKeys({"q"});
    ASSERT_TRUE(run.finished());
    struct stat st {};
    ASSERT_EQ(::stat((run.dir() / "input.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

const std::string kVeskCommand =
    "HOME=\"$PWD\" MIVO_CODING_AGENT_DIR=\"$PWD/agent\" '" + std::string(VESK_BINARY) + "'";
const std::string kVeskReady = "0.0%/128k";

TEST(RealTerminal, VeskWithoutAPromptRunsInteractivelyAndGivesTheTerminalBack) {
    PaneRun run(kVeskCommand);
    ASSERT_TRUE(run.terminal().waitForScreen(kVeskReady)) << run.terminal().screen();
    EXPECT_TRUE(run.modes().starts_with("alt=1")) << run.modes();
    run.terminal().sendKeys({"C-c", "C-c"});
    run.expectEndedAndRestored(0);
    const std::string output = run.output();
    EXPECT_EQ(count(output, "\x1b[?1049h"), 1u);
    EXPECT_EQ(count(output, "\x1b[?1049l"), 1u);
}

// vesk whose input is not the terminal sees its input end and quits; it asks the terminal
// nothing, whose reply would land in the shell's input once it is gone.
TEST(RealTerminal, VeskWithoutTerminalInputAsksTheTerminalNothing) {
    struct Case {
        const char* name;
        std::string before, after;
    };
    const Case cases[] = {{"null", "", " < /dev/null"}, {"blank", "printf '\\n' | ", ""}};
    // Without a terminal to ask, a model must be configured: the provider is never reached.
    const std::string models =
        "mkdir -p agent && printf '%s' '{\"providers\":{\"p\":{\"baseUrl\":\"http://127.0.0.1:9\","
        "\"apiKey\":\"k\",\"api\":\"openai-completions\",\"models\":[{\"id\":\"m\"}]}}}' "
        "> agent/models.json; ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneRun run(models + c.before + kVeskCommand + c.after, c.name);
        run.expectEndedAndRestored(0);
        const std::string output = run.output();
        EXPECT_NE(output.find("\x1b[?2004h"), std::string::npos) << "never set up";
        EXPECT_EQ(output.find("\x1b[c"), std::string::npos);
        EXPECT_EQ(output.find("\x1b[6n"), std::string::npos);
    }
}

// vesk as a script's command (like a terminal multiplexer's own command, or ssh -t host vesk):
// Ctrl+Z cannot stop it, so the interface comes back at once, as it was, with a note saying why;
// Ctrl+C stays a key (it is no interrupt signal) and ends vesk normally.
TEST(RealTerminal, VeskSuspendKeyWithoutJobControlKeepsTheInterface) {
    PaneRun run(kVeskCommand);
    ASSERT_TRUE(run.terminal().waitForScreen(kVeskReady)) << run.terminal().screen();
    const std::string raw = run.stty();

    run.terminal().sendKeys({"C-z"});
    EXPECT_TRUE(run.terminal().waitForScreen("Suspending is not available here"))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen(kVeskReady)) << run.terminal().screen();
    EXPECT_EQ(run.stty(), raw);
    EXPECT_TRUE(run.modes().starts_with("alt=1")) << run.modes();

    run.terminal().sendKeys({"C-c", "C-c"});
    run.expectEndedAndRestored(0);
}

// vesk typed at a job-control shell: Ctrl+Z stops it with the terminal given back to the shell,
// and `fg` brings the interface back as it was.
TEST(RealTerminal, VeskSuspendKeyStopsUnderAJobControlShellAndFgResumes) {
    PaneRun run(kVeskCommand, "", Shell::JobControl);
    ASSERT_TRUE(run.terminal().waitForScreen(kVeskReady)) << run.terminal().screen();
    const std::string before = run.file("before.stty");
    const std::string raw = run.stty();

    run.terminal().sendKeys({"C-z"});
    EXPECT_TRUE(run.terminal().waitForScreen("Stopped")) << run.terminal().screen();
    EXPECT_EQ(run.stty(), before);
    EXPECT_EQ(run.modes(), kRestoredModes);

    run.type("fg");
    EXPECT_TRUE(test::waitUntil([&] { return run.modes().starts_with("alt=1"); }));
    EXPECT_TRUE(run.terminal().waitForScreen(kVeskReady)) << run.terminal().screen();
    EXPECT_EQ(run.stty(), raw);
    EXPECT_EQ(run.terminal().screen().find("Suspending is not available"), std::string::npos);

    run.terminal().sendKeys({"C-c", "C-c"});
    run.finishJob();
    run.expectEndedAndRestored(0);
}

// vesk started by a wrapper (as `make run` and any script start it) from a job-control shell:
// Ctrl+Z stops the whole job, the wrapper too, so the shell takes the terminal back and runs
// commands; `fg` continues both and the interface comes back drawn.
TEST(RealTerminal, VeskSuspendKeyStopsItsWrapperTooAndFgResumesBoth) {
    PaneRun run("sh wrapper.sh", "", Shell::BashJobControl,
                kVeskCommand + "\nstatus=$?\necho wrapper saw $status\nexit $status\n");
    ASSERT_TRUE(run.terminal().waitForScreen(kVeskReady)) << run.terminal().screen();

    run.terminal().sendKeys({"C-z"});
    ASSERT_TRUE(run.shellHasTheTerminal()) << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("Stopped")) << run.terminal().screen();
    EXPECT_EQ(run.modes(), kRestoredModes);
    run.type("echo at the prompt > prompt.txt");
    EXPECT_TRUE(test::waitUntil([&] { return run.file("prompt.txt") == "at the prompt\n"; }))
        << run.terminal().screen();

    run.type("fg");
    EXPECT_TRUE(test::waitUntil([&] { return run.modes().starts_with("alt=1"); }))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen(kVeskReady)) << run.terminal().screen();
    EXPECT_EQ(run.terminal().screen().find("Suspending is not available"), std::string::npos);

    run.terminal().sendKeys({"C-c", "C-c"});
    EXPECT_TRUE(run.terminal().waitForScreen("wrapper saw 0")) << run.terminal().screen();
    run.finishJob();
    run.expectEndedAndRestored(0);
}

// A key typed just before Ctrl+Z draws a frame that asks the terminal for the cursor position;
// its reply is read before the terminal goes back to the shell, so the shell runs the next
// command as typed, stop after stop.
TEST(RealTerminal, VeskSuspendKeyLeavesNoTerminalReplyForTheShell) {
    PaneRun run(kVeskCommand, "", Shell::BashJobControl);
    ASSERT_TRUE(run.terminal().waitForScreen(kVeskReady)) << run.terminal().screen();
    std::string expected;
    for (int stop = 1; stop <= 5; ++stop) {
        SCOPED_TRACE(stop);
        run.terminal().sendKeys({"x", "C-z"});
        ASSERT_TRUE(run.shellHasTheTerminal()) << run.terminal().screen();
        const std::string line = "ok " + std::to_string(stop);
        run.type("echo " + line + " >> commands.txt");
        expected += line + "\n";
        ASSERT_TRUE(test::waitUntil([&] { return run.file("commands.txt") == expected; }))
            << run.file("commands.txt") << run.terminal().screen();
        run.type("fg");
        ASSERT_TRUE(test::waitUntil([&] { return run.modes().starts_with("alt=1"); }))
            << run.terminal().screen();
        ASSERT_TRUE(run.terminal().waitForScreen(kVeskReady)) << run.terminal().screen();
    }
    // Every key typed reached the editor.
    EXPECT_TRUE(run.terminal().waitForScreen("xxxxx")) << run.terminal().screen();
    run.terminal().sendKeys({"C-c"}); // clears the editor
    ASSERT_TRUE(test::waitUntil([&] {
        return run.terminal().screen().find("xxxxx") == std::string::npos;
    })) << run.terminal().screen();
    run.terminal().sendKeys({"C-c", "C-c"});
    run.finishJob();
    run.expectEndedAndRestored(0);
}

} // namespace
} // namespace vesk
