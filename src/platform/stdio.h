// Standard output carries only results; every message goes to standard error. Each stream has one
// process-wide lock so lines from different threads never interleave.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace vesk {

// Guards every write to standard error. Recursive: a thread holding it may print again.
std::recursive_mutex& stderrMutex();
// Guards every write to standard output (JSON event lines, RPC lines, the print-mode answer).
std::recursive_mutex& stdoutMutex();

// What became of a write: every byte went out, or the errno of the write that failed, so that the
// reason (a reader gone, a full disk) reaches whoever tells the user.
struct [[nodiscard]] WriteOutcome {
    int error = 0; // 0: every byte was written
    explicit operator bool() const { return error == 0; }
};

// Writes the text to standard error under its lock; failures are ignored.
void writeStderr(std::string_view text);
// Writes the text to standard output under its lock, unbuffered, handling partial writes and
// EINTR. A closed pipe is EPIPE: SIGPIPE is ignored at start-up.
WriteOutcome writeStdout(std::string_view text);
// Writes every byte to a file descriptor, retrying partial writes and EINTR.
WriteOutcome writeAllFd(int fd, std::string_view text);

// The system's own words for an errno ("No space left on device"), the same on every thread.
std::string errnoText(int error);

// Reads standard input to its end (or to the first read error) and returns what was read.
std::string readStdinToEnd();

// Reads what is available of a file descriptor, at most `size` bytes, waiting for at least one;
// EINTR is retried. The count read, 0 at the end of input, -1 on a read error.
long readSomeFd(int fd, char* buffer, size_t size);

// Reads standard input one byte at a time up to a line feed (not kept), its end or a read error.
// With `hidden` and a terminal on standard input, what is typed is not echoed (the echo comes back
// afterwards, also when a termination signal ends the program meanwhile).
std::string readStdinLine(bool hidden);

// isatty for the standard streams.
bool stdinIsTerminal();
bool stdoutIsTerminal();
bool stderrIsTerminal();

// Ignore SIGPIPE process-wide so a closed reader is a write error, not the end of vesk.
void ignoreSigpipe();

// Puts /dev/null, opened read-only, on each of descriptors 0, 1 and 2 that the program was
// started without. A file the program opens later would otherwise take the number: the answer,
// event lines or messages meant for a closed stream would land in a session file. Read-only, a
// write to a closed output still fails (EBADF) and is reported as such; reading a closed input
// gives its end.
void coverClosedStandardDescriptors();

} // namespace vesk
