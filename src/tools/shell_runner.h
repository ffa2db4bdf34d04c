// Runs one command line through a shell and gathers what it writes to standard output and
// standard error into one buffer, in arrival order. Serves the bash tool, the user's "!" commands,
// the RPC shell command and the clipboard paste. A deadline or the caller's abort query stops the
// child and everything it started.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The shell to run: program (a bare name is looked up in PATH), then leadingArgs, then the
// command as one final argument.
struct ShellSpec {
    std::string program;
    std::vector<std::string> leadingArgs;
};

// "/bin/bash" "-c", or "/bin/sh" "-c" where bash is absent. Shared, constant after first use.
const ShellSpec& defaultShellSpec();

struct ShellRunOptions {
    // Run time after which the child is stopped; absent: no deadline. Zero or negative stops it
    // at the first poll.
    std::optional<double> timeoutSeconds;
    // Every chunk as it arrives, from either stream (at most 8192 bytes each).
    std::function<void(std::string_view chunk)> onChunk;
    // Polled about every 10 ms; true stops the child.
    std::function<bool()> isAborted;
    // Bounds the memory a chatty command takes: once `output` holds more than `highWaterBytes`,
    // all but its last `keepBytes` go to `spill` (on the running thread, oldest first) and leave
    // memory. The spilled pieces followed by the final `output` are the whole output.
    struct Spill {
        size_t highWaterBytes = 0;
        size_t keepBytes = 0;
        std::function<void(std::string_view older)> spill;
    };
    std::optional<Spill> spill;
};

struct ShellRunResult {
    // The low 8 bits of the exit status; absent when the runner stopped the child or when the
    // child did not exit normally.
    std::optional<uint8_t> exitCode;
    // The child ended by a signal the runner did not send (a crash, a kill from elsewhere). A
    // failure: callers never read its absent exit code as success.
    std::optional<int> signal;
    // Stopped, and the deadline had passed at that moment.
    bool timedOut = false;
    // Stopped, and the abort query answered true when asked again at the end.
    bool aborted = false;
};

// How long output is still read after the shell exits, from what it left running in the
// background ("server &"); then the command is over and the background process is left to run
// on, as after a shell in a terminal.
inline constexpr int64_t kShellExitGraceMs = 100;

// Blocks until the shell has exited and its background processes have closed the output pipes or
// had kShellExitGraceMs to write, or until it is stopped. `output` is emptied first, then only
// appended to (and, with a spill, cut from the front). SpawnFailed when the shell cannot be started
// (output stays empty).
Result<ShellRunResult> spawnShellProcess(const ShellSpec& shell, std::string_view command,
                                         const ShellRunOptions& options, std::string& output);

} // namespace vesk
