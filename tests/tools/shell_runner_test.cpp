/*
 * Runs a command through a shell program with leading arguments, such as "/bin/sh -c". Standard
 * output and standard error are gathered into one caller-owned string, which is emptied first. The
 * result reports an exit code, a signal, or the timed-out or aborted flags, or else a spawn error.
 * The options add a per-chunk callback, an abort check and a deadline, both of which are polled
 * while the command runs, and a spill that keeps the buffer bounded by passing older output to a
 * callback.
 */
#include "tools/shell_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace vesk {
namespace {

// A fixed /bin/sh spec keeps the other tests independent of which shell defaultShellSpec picks.
const ShellSpec kSh{"/bin/sh", {"-c"}};

TEST(ShellRunner, DefaultShellIsBashOrSh) {
    const auto& spec = defaultShellSpec();
    EXPECT_TRUE(spec.program == "/bin/bash" || spec.program == "/bin/sh");
    EXPECT_EQ(spec.leadingArgs, std::vector<std::string>{"-c"});
    std::string out;
    // Arithmetic expansion works in both bash and sh, so "3\n" proves the chosen shell really ran
    // the text.
    auto r = spawnShellProcess(spec, "echo $((1+2))", {}, out);
    ASSERT_TRUE(r);
    EXPECT_EQ(out, "3\n");
    EXPECT_EQ(r->exitCode, 0);
}

TEST(ShellRunner, BothStreamsInOneBuffer) {
    // The stale text must not survive: the runner replaces the buffer instead of appending to it.
    std::string out = "stale";
    std::mutex m;
    std::string chunks;
    ShellRunOptions opts;
    opts.onChunk = [&](std::string_view c) {
        std::lock_guard lock(m);
        chunks += c;
    };
    auto r = spawnShellProcess(kSh, "printf a; printf b >&2; exit 7", opts, out);
    ASSERT_TRUE(r);
    EXPECT_TRUE(out == "ab" || out == "ba") << out;
    // Two bytes in total reached onChunk, so every byte of both streams was reported through the
    // callback as well as stored.
    EXPECT_EQ(chunks.size(), 2u);
    EXPECT_EQ(r->exitCode, 7);
    EXPECT_FALSE(r->timedOut);
    EXPECT_FALSE(r->aborted);
}

// The command is over when the shell exits: "sleep 45 & echo started" used to hold the call for
// 45 seconds, and a server started with "&" held it for ever. What it left running goes on.
TEST(ShellRunner, BackgroundProcessesAreNotWaitedFor) {
    std::string out;
    ShellRunOptions opts;
    opts.timeoutSeconds = 20;
    // $! is the background sleep's pid, written to stderr so that it lands in the same buffer as
    // "started".
    auto r = spawnShellProcess(kSh, "sleep 45 & echo $! >&2; echo started", opts, out);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->timedOut);
    EXPECT_EQ(r->exitCode, 0);
    // Both lines, in whichever order the two pipes were read.
    const bool startedFirst = out.starts_with("started\n");
    // When "started\n" comes first, the pid starts 8 bytes in, otherwise at 0; atoi stops at the
    // following line feed.
    pid_t sleeper = std::atoi(out.c_str() + (startedFirst ? 8 : 0));
    ASSERT_GT(sleeper, 1) << out;
    EXPECT_TRUE(startedFirst || out.ends_with("\nstarted\n")) << out;
    // Signal 0 only tests that the process exists: the sleeper outlived the finished call.
    EXPECT_EQ(::kill(sleeper, 0), 0);
    ::kill(sleeper, SIGKILL);
}

TEST(ShellRunner, ExitStatusKeepsLowEightBits) {
    std::string out;
    // Only the low eight bits survive: 256 becomes 0, and 261 (256 + 5) becomes 5.
    EXPECT_EQ(spawnShellProcess(kSh, "exit 256", {}, out)->exitCode, 0);
    EXPECT_EQ(spawnShellProcess(kSh, "exit 261", {}, out)->exitCode, 5);
}

TEST(ShellRunner, DeadlineStopsWithoutExitCode) {
    std::string out;
    ShellRunOptions opts;
    opts.timeoutSeconds = 0.2;
    auto r = spawnShellProcess(kSh, "echo before; sleep 20; echo after", opts, out);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_FALSE(r->aborted);
    EXPECT_FALSE(r->exitCode);
    EXPECT_FALSE(r->signal);
    EXPECT_EQ(out, "before\n");

    opts.timeoutSeconds = 0;
    r = spawnShellProcess(kSh, "true", opts, out);
    EXPECT_TRUE(r->timedOut); // reached at the first poll, even for a command that ends at once
    // A negative deadline counts as already passed, just like zero.
    opts.timeoutSeconds = -3;
    EXPECT_TRUE(spawnShellProcess(kSh, "true", opts, out)->timedOut);
}

TEST(ShellRunner, AbortAndDeadlineTogether) {
    std::string out;
    std::atomic<bool> abort{false};
    ShellRunOptions opts;
    // The first chunk, "go\n", raises the flag, so a later poll stops the command during its
    // 20-second sleep.
    opts.isAborted = [&] {
        return abort.load();
    };
    opts.onChunk = [&](std::string_view) {
        abort = true;
    };
    auto r = spawnShellProcess(kSh, "echo go; sleep 20", opts, out);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->aborted);
    EXPECT_FALSE(r->timedOut);
    EXPECT_FALSE(r->exitCode);

    // With a zero deadline as well as the abort, the result reports the timeout.
    opts.timeoutSeconds = 0;
    r = spawnShellProcess(kSh, "echo go; sleep 20", opts, out);
    EXPECT_TRUE(r->timedOut);
}

TEST(ShellRunner, CrashIsReportedWithItsSignal) {
    std::string out;
    // $$ is the shell's own pid, so the shell dies of SIGABRT; that shows up as a signal with no
    // exit code.
    auto r = spawnShellProcess(kSh, "kill -ABRT $$", {}, out);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->exitCode);
    EXPECT_EQ(r->signal, SIGABRT);
    EXPECT_FALSE(r->timedOut || r->aborted);
}

TEST(ShellRunner, MissingShellFailsToSpawn) {
    std::string out = "x";
    auto r = spawnShellProcess(ShellSpec{"/no/such/shell", {"-c"}}, "true", {}, out);
    EXPECT_EQ(r.error(), Error::SpawnFailed);
    // The buffer is emptied even when the spawn fails.
    EXPECT_EQ(out, "");
}

TEST(ShellRunner, StandardInputIsTheNullDevice) {
    std::string out;
    // cat reads end-of-file at once from the null device, so it neither blocks nor prints.
    auto r = spawnShellProcess(kSh, "cat; echo done", {}, out);
    ASSERT_TRUE(r);
    EXPECT_EQ(out, "done\n");
}

TEST(ShellRunner, SpillBoundsTheBufferAndLosesNothing) {
    std::string out;
    std::string spilled;
    size_t largest = 0;
    ShellRunOptions opts;
    // The test checks that the buffer stays at or below 100,000 bytes and ends with at least
    // 30,000 bytes. The bytes that are cut off go to the callback.
    opts.spill = ShellRunOptions::Spill{100'000, 30'000, [&](std::string_view older) {
                                            spilled += older;
                                        }};
    opts.onChunk = [&](std::string_view) {
        // Sampled at each chunk, this records the largest size the buffer reached.
        largest = std::max(largest, out.size());
    };
    auto r = spawnShellProcess(kSh, "seq 200000; echo tail >&2", opts, out);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitCode, 0);
    EXPECT_LE(largest, 100'000u);
    EXPECT_LE(out.size(), 100'000u);
    EXPECT_GE(out.size(), 30'000u);
    std::string expected;
    for (int i = 1; i <= 200'000; ++i)
        expected += std::to_string(i) + "\n";
    // The spilled bytes followed by what remains give the whole output in order: nothing was
    // dropped or reordered.
    EXPECT_TRUE(spilled + out == expected + "tail\n");
}

} // namespace
} // namespace vesk
