// Child processes. A child runs in a session of its own, without a controlling terminal, and so
// in its own process group: stopping it (timeout, abort) kills everything it started with one
// kill(-pgid, SIGKILL), and a group still running when this program dies, even by kill -9, is
// killed with it (a child starts its program only once its group is registered for that). Its
// standard input is written while its standard output and standard error are read, all on the
// calling thread with poll(), so a child that does not read its input, or writes much before
// reading, never deadlocks the exchange.
#pragma once

#include "base/error.h"
#include "base/mutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

enum class ProcessStream { Stdout, Stderr };

struct ProcessSpec {
    // argv[0] is the program; a name without "/" is looked up in PATH.
    std::vector<std::string> argv;
    // "NAME=value" entries; absent: the child inherits this process's environment.
    std::optional<std::vector<std::string>> env;
    // The child's working directory; absent: this process's current directory. Only the child
    // changes directory.
    std::optional<std::string> cwd;
    // Written to the child's standard input, which is then closed; absent: the null device.
    // A child that exits without reading it is no error.
    std::optional<std::string> stdinData;
    // Bytes of each stream kept in the result; the rest is read and thrown away, so the child
    // never stalls on a full pipe.
    size_t stdoutLimit = SIZE_MAX;
    size_t stderrLimit = SIZE_MAX;
    // Standard error is appended to `out` (chunks interleaved in arrival order, never split)
    // instead of `err`; `stdoutLimit` then bounds both together.
    bool mergeStderr = false;
    // Covers the whole exchange from the start; negative or zero stops the child at the first
    // poll. Absent: no deadline.
    std::optional<int64_t> timeoutNs;
    // Asked every poll (about 10 ms); true stops the child.
    std::function<bool()> isAborted;
    // Each chunk as it is read (at most 8192 bytes), on the calling thread, before any limit.
    std::function<void(ProcessStream, std::string_view)> onChunk;
    // After the child was stopped, or after it exited while a descendant still holds a pipe
    // open past the deadline, pipes are drained for at most this long.
    int64_t drainAfterStopMs = 200;
    // When set, the exchange ends this long after the child exited even though what it started
    // in the background still holds its output pipes open; that output is read until then and
    // the rest is not waited for (the background processes are left running). Absent: the
    // exchange waits until every holder of the pipes has closed them (or the deadline).
    std::optional<int64_t> exitGraceMs;
    // Standard output and standard error go to the null device and the exchange ends when the
    // child exits: for a program that forks a helper which outlives it and would hold the pipes
    // open (xclip and xsel serve the clipboard that way). `out` and `err` stay empty.
    bool discardOutput = false;
};

struct ProcessResult {
    std::string out;
    std::string err;
    // WEXITSTATUS when the child exited on its own.
    std::optional<uint8_t> exitCode;
    // The signal that ended the child, when it did not exit normally (also after our kill).
    std::optional<int> signal;
    // The child was stopped because the deadline passed / because isAborted answered true (asked
    // once more after the stop). Both may be true.
    bool timedOut = false;
    bool aborted = false;
    // The child was stopped by the deadline or the abort query.
    bool stopped = false;
    // Exited on its own (exitCode present) with code 0.
    bool succeeded() const { return exitCode && *exitCode == 0; }
};

// Starts the child and runs the exchange to its end. Fails only when the child cannot be
// started (SpawnFailed: missing program, bad working directory, no pipes, or an argument,
// environment entry or working directory holding a NUL byte, which the child would get cut
// short); every outcome after the start is in the result.
Result<ProcessResult> runProcess(const ProcessSpec& spec);

// A child that lives beside the program and talks over its standard streams (an MCP server): lines
// are written to its standard input and read from its standard output as they come. Its standard
// error goes to the null device, or with `keepStderr` to a pipe of which the newest
// kStderrTailBytes are kept: that pipe is read whenever the child is read from or written to, so
// a chatty child stalls on it at most between two exchanges. It runs in a session of its own,
// whose group the termination clean-up and endLiveChildren kill with the program.
struct PipedChildSpec {
    std::vector<std::string> argv;               // argv[0] without "/" is looked up in PATH
    std::optional<std::vector<std::string>> env; // "NAME=value"; absent: inherited
    // Laid over `env` (or the inherited environment), each replacing a variable of its name. A
    // name that is empty or holds "=" or a NUL byte fails the start with SpawnFailed.
    std::vector<std::pair<std::string, std::string>> extraEnv;
    std::optional<std::string> cwd; // applied in the child only
    bool keepStderr = false;
};

// How a child ended: its exit status, or the signal that killed it.
struct ChildExit {
    std::optional<int> code;
    std::optional<int> signal;
};
// "exited with status 3", "killed by SIGKILL".
std::string describeChildExit(const ChildExit& exit);

class PipedChild {
public:
    static constexpr size_t kStderrTailBytes = 4096;

    // SpawnFailed when the program, its working directory or the pipes cannot be had, or when an
    // argument, environment entry or the working directory holds a NUL byte; `whyNot` then gets
    // the reason in words: No such file or directory, or for the working folder: working folder
    // "/x": No such file or directory.
    static Result<std::unique_ptr<PipedChild>> start(const PipedChildSpec& spec,
                                                     std::string* whyNot = nullptr);
    // Kills the group and reaps the child.
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // Writing, reading and the standard error's tail belong to one thread at a time (the caller
    // orders them); kill, exited and waitExit may be called from any thread meanwhile.

    // Writes every byte, waiting for room in slices; `stop` is asked between them and ends the
    // write with Aborted. WriteFailed when the child closed its input or was killed.
    Result<void> writeAll(std::string_view data, const std::function<bool()>& stop);

    enum class ReadStatus { Data, End, Idle };
    // Appends what the child wrote (at most 8192 bytes), waiting at most waitMs for it. End: its
    // output has ended (exit, kill) or the read failed; Idle: nothing came in time.
    ReadStatus readSome(std::string& out, int waitMs);

    // The newest bytes the child wrote on standard error (with keepStderr), after reading what
    // waits in the pipe now.
    const std::string& stderrTail();

    // Closes the child's standard input: it reads the end of it. Later writes fail.
    void closeInput() noexcept;

    // Kills the child's process group. Safe from any thread while another reads or writes: the
    // read then sees End.
    void kill() noexcept;

    // Whether the child has ended (exited or was killed). It stays unreaped until the object goes,
    // so its process group can still be killed.
    bool exited() noexcept;
    // How the child ended, waiting up to waitMs for it to end; none while it runs.
    std::optional<ChildExit> waitExit(int waitMs) noexcept;

    int pid() const { return pid_; }

private:
    PipedChild() = default;
    void reap() noexcept;
    // Reads what waits on standard error into the tail, without waiting.
    void readStderr();

    int pid_ = 0;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::string stderrTail_;
    Mutex killMutex_; // guards reaped_ against a kill racing the reap; innermost lock
    bool reaped_ GUARDED_BY(killMutex_) = false;
    struct LiveSlot;
    std::unique_ptr<LiveSlot> live_;
};

// Runs a program that uses the terminal itself (an editor): it inherits the standard streams and
// stays in this process's (foreground) group, so it may read the terminal; while it runs, this
// process ignores the keyboard's interrupt and quit signals, which the program handles. Returns
// its exit code (128 + the signal when a signal ended it); SpawnFailed when it could not start
// (an argument holding a NUL byte included).
Result<int> runForegroundProgram(const std::vector<std::string>& argv);

// Kills every child process group still alive (the piped children and running exchanges); for
// paths that end the program at once without releasing what they hold.
void endLiveChildren() noexcept;

// "SIGKILL" for SIGKILL; the number in decimal for a signal without a name.
std::string signalName(int signal);

} // namespace vesk
