// The terminal behind the standard streams: its size, raw input mode, waiting for and reading
// input. The interactive interface reaches the terminal only through here.
//
// A terminal session (beginTerminalSession .. finishTerminalRestore) keeps what must be put back
// (the saved input modes and the bytes that leave the screen modes) where signal handlers can
// reach it, so the terminal is restored exactly once per session whatever ends it: the owner's
// normal restore, exit(), a termination signal, a crash, or a stop signal (after which the
// owner sets the terminal up again when the process is continued, or at once when the kernel
// discarded the stop).
#pragma once

#include "base/error.h"
#include "platform/wake.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The process's own terminal is reached through its standard input and output.
inline constexpr int kTerminalInputFd = 0;
inline constexpr int kTerminalOutputFd = 1;

bool isTerminal(int fd);

struct TerminalSize {
    uint16_t columns = 0;
    uint16_t rows = 0;
};
// TIOCGWINSZ; none when fd is not a terminal or reports no size.
std::optional<TerminalSize> terminalSize(int fd);
// The size of the screen drawn through `output`: its own, or, when it reports none (piped, as in
// `vesk | tee log`), that of the terminal on `input`, which is the one shown; none when neither
// reports a size.
std::optional<TerminalSize> screenSize(int output, int input);

enum class InputWait {
    Ready,
    TimedOut,
    // A signal arrived (EINTR): check the flags it sets (resize, continue), then wait again.
    Interrupted,
    // The descriptor is closed or broken; waiting again will not help.
    Closed,
    // The wake channel was posted to (and drained) before input came.
    Woken,
};
// poll(2) for input with the timeout as an upper bound (negative: no bound).
InputWait waitForInput(int fd, int timeoutMs);
// One poll(2) on the input and the wake channel: Ready when input is there (a post beside it
// stays for the next wait), else Woken when the channel was posted to.
InputWait waitForInputOrWake(int fd, const WakeChannel& wake, int timeoutMs);

// One read of at most `room` bytes. 0 when a signal interrupted it or nothing was there; Eof
// when the input has ended; ReadFailed on an error.
Result<size_t> readInput(int fd, char* into, size_t room);

// Discards input the terminal has received but nobody has read (tcflush TCIFLUSH).
void discardPendingInput(int fd);

// How raw a session's input is. Full: no line editing, no echo, no signal keys, no flow control,
// CR not turned into LF, so Enter, Ctrl+C, Ctrl+Z, Ctrl+S and Ctrl+V arrive as bytes; output
// processing is kept. KeepSignalKeys, for the start-up before the interface takes the terminal:
// the same, but Ctrl+C, Ctrl+Z and Ctrl+\ still signal, so a start that hangs stops as any
// program does, while what is typed arrives as typed.
enum class RawInput : uint8_t { Full, KeepSignalKeys };

// Starts a session: saves the input modes of inputFd and switches it to raw input as `input`
// says. `restoreBytes` (at most 255) are what a signal handler writes to outputFd before it puts
// the modes back. On a session still active the saved modes stay (those are the ones the user
// had): its input becomes `input` and its restore bytes `restoreBytes`, as one step no signal
// handler sees half made. Returns whether raw mode is on (false when inputFd is not a terminal:
// nothing is saved then).
// `typedBefore`, when given, receives what the terminal had received but nobody had read when the
// session started, its line feeds turned back into the carriage returns they were: before raw
// mode the terminal made Enter a line feed, which raw input reads as Ctrl+J.
bool beginTerminalSession(int inputFd, int outputFd, std::string_view restoreBytes,
                          RawInput input = RawInput::Full, std::string* typedBefore = nullptr);
// Ends the active session, as a handler's restore would (its bytes, then the saved modes), when
// its input is `input`; nothing otherwise. For an owner that must not leave its session behind:
// the start-up's, when the interface never took it over.
void endTerminalSessionOf(RawInput input);
// Restores the active session at once, as a signal handler would: for a process that ends with
// _exit, which runs no atexit handler.
void restoreTerminalNow();

// Claims the session's one restore for the calling thread: true when the session was active
// and nobody restored it yet. Until finishTerminalRestore the termination and stop signals are
// blocked on this thread, and handlers on other threads wait for the restore to end.
bool claimTerminalRestore();
// Puts the saved input modes back and ends the session (after the claimant wrote its bytes).
void finishTerminalRestore();

// True when the last session was ended by a signal handler (a stop from outside) rather than
// by its owner.
bool terminalRestoredBySignal();

// True once after the process was continued (SIGCONT): the owner sets the terminal up again
// (after a restore by the stop handler) or re-enters raw mode (after SIGSTOP, which no handler
// sees), and redraws.
bool takeTerminalContinued();
// True once after the stop handler restored the terminal and the kernel discarded the stop:
// the process group is orphaned (no job-control shell above us), so nobody would continue us.
// The owner sets the terminal up again at once.
bool takeStopDiscarded();

// Whether the stop signal is ignored (a parent without job control may leave it so): the
// suspend key then stops nothing.
bool stopSignalIgnored();
// Stops the whole foreground job (our process group) as the shell's suspend key does, so a
// wrapper that started us (make, a script) stops too and the shell's `fg` continues all of us.
// The owner gives the terminal back first and sets it up again after; a stop signal from
// outside does the same through the stop handler, which restores the terminal itself. Returns
// once continued: true; false when the kernel discarded the stop (no job-control shell above
// us, so nobody would continue us).
bool stopForShell();
// Raw mode again on the active session's input, after a stop that left the modes to the shell.
void reapplyRawMode();

// The console-resize flag, set by SIGWINCH. The first call of installResizeSignal installs the
// handler.
void installResizeSignal();
bool takeResizeFlag();
void clearResizeFlag();

// The channel the resize, continue and stop handlers post to besides setting their flags, so a
// thread asleep in waitForInputOrWake looks at them at once; null: none. The channel must stay
// alive until it is replaced.
void setTerminalSignalWake(const WakeChannel* wake);

} // namespace vesk
