#include "platform/process.h"

#include "platform/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vesk {
namespace {

ProcessSpec sh(std::string script) {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", std::move(script)};
    return spec;
}

ProcessResult run(const ProcessSpec& spec) {
    auto r = runProcess(spec);
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : ProcessResult{};
}

double secondsOf(auto fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Process, SeparatesStreamsAndReportsExitCode) {
    auto r = run(sh("printf out; printf err >&2; exit 3"));
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.signal);
    EXPECT_FALSE(r.succeeded());
    EXPECT_FALSE(r.timedOut);

    EXPECT_EQ(run(sh("exit 256")).exitCode, 0); // only the low 8 bits survive
}

TEST(Process, MergedStreamsKeepBoth) {
    auto spec = sh("printf a; printf b >&2");
    spec.mergeStderr = true;
    auto r = run(spec);
    EXPECT_TRUE(r.out == "ab" || r.out == "ba") << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Process, WritesInputWhileReadingOutput) {
    // cat echoes while we write: both directions must flow at once or the pipes fill up.
    std::string big(2 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 97)
        big[i] = '\n';
    auto spec = sh("cat; cat >&2 </dev/null");
    spec.stdinData = big;
    auto r = run(spec);
    EXPECT_EQ(r.out.size(), big.size());
    EXPECT_TRUE(r.out == big);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Process, ChildThatIgnoresInputDoesNotBlock) {
    auto spec = sh("head -c 300000 /dev/zero; exit 0");
    spec.stdinData = std::string(1 << 20, 'y');
    spec.stdoutLimit = 4096;
    auto r = run(spec);
    EXPECT_EQ(r.out.size(), 4096u);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Process, EmptyInputIsEndOfInput) {
    auto spec = sh("wc -c");
    spec.stdinData = "";
    auto r = run(spec);
    EXPECT_EQ(r.out.substr(r.out.find_first_not_of(' ')), "0\n");
}

TEST(Process, TimeoutKillsTheWholeGroup) {
    test::TempDir dir;
    const std::string pidFile = dir / "grandchild.pid";
    auto spec = sh("sleep 30 & echo $! > '" + pidFile + "'; echo started; sleep 30");
    spec.timeoutNs = 300'000'000;
    ProcessResult r;
    double took = secondsOf([&] { r = run(spec); });
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.aborted);
    EXPECT_FALSE(r.exitCode);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "started\n"); // output from before the stop stays
    pid_t grandchild = 0;
    std::ifstream(pidFile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // The background sleep was in the child's group: it is gone (or a zombie awaiting init).
    EXPECT_TRUE(test::waitUntil([&] { return test::processEnded(grandchild); }));
}

TEST(Process, ZeroTimeoutStopsAtFirstPoll) {
    auto spec = sh("exit 0");
    spec.timeoutNs = 0;
    auto r = run(spec);
    EXPECT_TRUE(r.timedOut);
}

TEST(Process, AbortCallbackStopsTheChild) {
    std::atomic<int> asked{0};
    auto spec = sh("sleep 30");
    spec.isAborted = [&] {
        return ++asked > 3;
    };
    ProcessResult r;
    EXPECT_LT(secondsOf([&] { r = run(spec); }), 5.0);
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
}

TEST(Process, KilledBySignalIsAFailureNotExitZero) {
    auto r = run(sh("kill -SEGV $$"));
    EXPECT_FALSE(r.exitCode);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_FALSE(r.succeeded());
}

TEST(Process, WorkingDirectoryAndEnvironmentAreTheChildsOnly) {
    auto spec = sh("pwd; printf '%s' \"$ONLY\"; env | wc -l");
    spec.cwd = "/tmp";
    spec.env = std::vector<std::string>{"ONLY=here"};
    char before[4096];
    ASSERT_TRUE(::getcwd(before, sizeof before));
    auto r = run(spec);
    EXPECT_EQ(r.out.substr(0, 5), "/tmp\n");
    EXPECT_NE(r.out.find("here"), std::string::npos);
    char after[4096];
    ASSERT_TRUE(::getcwd(after, sizeof after));
    EXPECT_STREQ(before, after);
}

TEST(Process, StartFailures) {
    ProcessSpec missing;
    missing.argv = {"/no/such/program"};
    EXPECT_EQ(runProcess(missing).error(), Error::SpawnFailed);
    ProcessSpec noPath;
    noPath.argv = {"no-such-program-anywhere-xyz"};
    EXPECT_EQ(runProcess(noPath).error(), Error::SpawnFailed);
    auto badDir = sh("true");
    badDir.cwd = "/no/such/dir";
    EXPECT_EQ(runProcess(badDir).error(), Error::SpawnFailed);
    EXPECT_EQ(runProcess(ProcessSpec{}).error(), Error::SpawnFailed);

    // A child would get what holds a NUL byte cut short there: another command, another
    // variable, another folder. Nothing starts.
    using namespace std::string_literals;
    test::TempDir dir;
    const std::string marker = dir / "started";
    auto cutCommand = sh("touch '" + marker + "'\0; false"s);
    EXPECT_EQ(runProcess(cutCommand).error(), Error::SpawnFailed);
    auto cutEnv = sh("touch '" + marker + "'");
    cutEnv.env = std::vector<std::string>{"A=b\0c"s};
    EXPECT_EQ(runProcess(cutEnv).error(), Error::SpawnFailed);
    auto cutDir = sh("touch '" + marker + "'");
    cutDir.cwd = "/tmp\0/elsewhere"s;
    EXPECT_EQ(runProcess(cutDir).error(), Error::SpawnFailed);
    PipedChildSpec piped;
    piped.argv = {"/bin/sh", "-c", "touch '" + marker + "'\0"s};
    EXPECT_EQ(PipedChild::start(piped).error(), Error::SpawnFailed);
    EXPECT_EQ(runForegroundProgram({"/bin/sh", "-c", "touch '" + marker + "'\0"s}).error(),
              Error::SpawnFailed);
    EXPECT_FALSE(pathExists(marker));
}

TEST(Process, ChildGetsDefaultSigpipeEvenWhenWeIgnoreIt) {
    auto old = ::signal(SIGPIPE, SIG_IGN);
    auto r = run(sh("yes | head -n 1"));
    ::signal(SIGPIPE, old);
    EXPECT_EQ(r.out, "y\n");
    EXPECT_EQ(r.err, ""); // an inherited ignore would make yes report a write error
}

TEST(Process, WaitsForDescendantsHoldingThePipes) {
    auto r = run(sh("(sleep 0.3; echo late) & echo early"));
    EXPECT_EQ(r.out, "early\nlate\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Process, DiscardedOutputEndsWithTheChildNotItsDescendants) {
    // A helper that forks a server keeping the output open (xclip serving the clipboard): the
    // run ends when the child exits, the helper's input is still written whole, and the server
    // lives on.
    test::TempDir dir;
    const std::string pidFile = dir / "server.pid";
    const std::string countFile = dir / "input.count";
    auto spec = sh("wc -c > '" + countFile +
                   "'; echo noise; echo noise >&2; sleep 30 & echo $! > '" + pidFile + "'; exit 5");
    spec.discardOutput = true;
    spec.stdinData = std::string(200'000, 'x');
    spec.timeoutNs = 20'000'000'000;
    auto r = run(spec);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    size_t count = 0;
    std::ifstream(countFile) >> count;
    EXPECT_EQ(count, 200'000u);
    pid_t server = 0;
    std::ifstream(pidFile) >> server;
    ASSERT_GT(server, 0);
    EXPECT_EQ(::kill(server, 0), 0);
    ::kill(server, SIGKILL);
}

// The fields of /proc/<pid>/stat after the command name: state, parent, group, session, tty.
struct ProcStat {
    pid_t pid = 0, group = 0, session = 0;
    int tty = -1;
};
ProcStat procStat(std::string_view text) {
    ProcStat st;
    st.pid = std::atoi(std::string(text).c_str());
    size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return st;
    std::istringstream rest{std::string(text.substr(close + 2))};
    char state;
    pid_t parent;
    rest >> state >> parent >> st.group >> st.session >> st.tty;
    return st;
}

// A child leads a session of its own without a controlling terminal, so a program that asks for a
// password on /dev/tty fails at once instead of reading the user's keys.
TEST(Process, ChildRunsInASessionOfItsOwnWithoutATerminal) {
    ProcessSpec spec;
    spec.argv = {"cat", "/proc/self/stat"};
    ProcStat st = procStat(run(spec).out);
    ASSERT_GT(st.pid, 0);
    EXPECT_EQ(st.session, st.pid);
    EXPECT_EQ(st.group, st.pid);
    EXPECT_EQ(st.tty, 0);
    auto tty = run(sh("(: </dev/tty) 2>/dev/null && echo opened || echo none"));
    EXPECT_EQ(tty.out, "none\n") << tty.err;
}

// With a grace period the exchange ends soon after the child, although a background process it
// started holds the pipes; that process keeps running and may go on writing without dying of a
// closed pipe or stalling on a full one.
TEST(Process, ExitGraceLeavesTheBackgroundRunning) {
    test::TempDir dir;
    const std::string pidFile = dir / "writer.pid";
    // The shell writes 16 KiB itself (printf is built in), so a broken pipe ends the writer.
    const std::string ticks = dir / "ticks"; // a line after each write
    auto spec = sh("(while :; do printf '%16384s' ''; echo >> '" + ticks +
                   "'; sleep 0.01; done) & echo $! > '" + pidFile + "'; echo started");
    spec.exitGraceMs = 100;
    spec.timeoutNs = 20'000'000'000;
    ProcessResult r = run(spec);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("started\n"), std::string::npos) << r.out;
    pid_t writer = 0;
    std::ifstream(pidFile) >> writer;
    ASSERT_GT(writer, 0);
    // Writing on, twice a pipe's capacity: a write to a pipe nobody reads any more would have
    // killed it, and one to a full pipe would have stopped it.
    const auto writes = [&] {
        const std::string text = test::readOr(ticks, "");
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto before = writes();
    EXPECT_TRUE(test::waitUntil([&] { return writes() >= before + 8; })) << before;
    EXPECT_FALSE(test::processEnded(writer));
    std::ifstream stat("/proc/" + std::to_string(writer) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (pid_t group = procStat(line).group; group > 1 && group != ::getpgrp())
        ::kill(-group, SIGKILL);
    ::kill(writer, SIGKILL);
}

TEST(Process, ClosedOutputStillWaitsForExit) {
    auto r = run(sh("exec >&- 2>&-; sleep 0.2; exit 4"));
    EXPECT_EQ(r.exitCode, 4);
}

TEST(Process, EscapedDescendantCannotHoldTheStopForever) {
    // setsid leaves our process group; its copy of the pipe must not hold the stop.
    auto spec = sh("setsid sleep 3 & sleep 30");
    spec.timeoutNs = 100'000'000;
    ProcessResult r;
    EXPECT_LT(secondsOf([&] { r = run(spec); }), 2.0);
    EXPECT_TRUE(r.timedOut);
}

TEST(Process, ChunksArriveAsRead) {
    std::string seen;
    auto spec = sh("printf abc; printf def >&2");
    spec.stdoutLimit = 1;
    spec.onChunk = [&](ProcessStream, std::string_view c) {
        seen += c;
    };
    auto r = run(spec);
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(seen.size(), 6u);
}

// A piped child's standard error is read beside its output and only its newest bytes kept: a
// child that writes more there than a pipe holds before it answers does not stall, and how it
// ended is told.
TEST(PipedChild, KeepsTheTailOfStandardErrorAndTellsHowItEnded) {
    PipedChildSpec spec;
    spec.argv = {"/bin/sh", "-c",
                 "head -c 100000 /dev/zero | tr '\\0' x >&2; printf '\\nlast words\\n' >&2; "
                 "echo ready; read line; exit 7"};
    spec.keepStderr = true;
    auto child = PipedChild::start(spec);
    ASSERT_TRUE(child);
    std::string out;
    for (int i = 0; i < 100 && out.find("ready\n") == std::string::npos; ++i)
        ASSERT_NE((*child)->readSome(out, 100), PipedChild::ReadStatus::End) << out;
    EXPECT_EQ(out, "ready\n");
    EXPECT_FALSE((*child)->waitExit(0));
    ASSERT_TRUE((*child)->writeAll("go\n", {}));
    auto exit = (*child)->waitExit(10'000);
    ASSERT_TRUE(exit);
    EXPECT_EQ(describeChildExit(*exit), "exited with status 7");
    const std::string& tail = (*child)->stderrTail();
    EXPECT_EQ(tail.size(), PipedChild::kStderrTailBytes);
    EXPECT_TRUE(tail.ends_with("xxx\nlast words\n")) << tail.substr(tail.size() - 20);

    EXPECT_EQ(describeChildExit(ChildExit{std::nullopt, SIGKILL}), "killed by SIGKILL");
}

TEST(PipedChild, AStartThatFailsSaysWhy) {
    test::TempDir dir;
    const std::string notRunnable = dir / "plain.txt";
    std::ofstream(notRunnable) << "text";
    auto spec = [](std::vector<std::string> argv) {
        PipedChildSpec s;
        s.argv = std::move(argv);
        return s;
    };
    PipedChildSpec noFolder = spec({"/bin/true"});
    noFolder.cwd = "/no/such/dir";
    PipedChildSpec badEnv = spec({"/bin/true"});
    badEnv.extraEnv = {{"A=B", "c"}};
    const std::pair<PipedChildSpec, std::string> cases[] = {
        {spec({"/no/such/program"}), "No such file or directory"},
        {spec({"no-such-program-anywhere-xyz"}), "No such file or directory"},
        {spec({notRunnable}), "Permission denied"},
        {noFolder, R"(working folder "/no/such/dir": No such file or directory)"},
        {badEnv, R"(the environment variable "A=B" cannot be set)"},
    };
    for (const auto& [s, why] : cases) {
        std::string whyNot;
        auto child = PipedChild::start(s, &whyNot);
        ASSERT_FALSE(child) << why;
        EXPECT_EQ(child.error(), Error::SpawnFailed);
        EXPECT_EQ(whyNot, why);
    }
}

} // namespace
} // namespace vesk
