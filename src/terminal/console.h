// Console set-up and restore for the interactive interface. Set-up puts the terminal's input
// into raw mode, measures once per process how wide the terminal draws six groups of ambiguous
// glyphs, reads the size, enters the alternate screen (fullscreen layout) or sets a scroll
// region (regular layout), and switches on mouse, focus and bracketed-paste reporting and, when
// its input is the terminal, asks for the device attributes. Restore undoes the modes in a fixed
// order, waits briefly for the replies the terminal still owes, drains pending input and gives
// the input its saved modes back, exactly once per set-up whatever ends the program. The class
// also reads input for the interactive loop, sets the window title, and keeps the keyboard facts
// learnt from the terminal's replies (modifyOtherKeys, the ESC CR switch).
//
// Set-up, restore and the title run on the main thread.
#pragma once

#include "platform/io.h"
#include "terminal/console_device.h"
#include "terminal/frame_writer.h"
#include "terminal/input_log.h"
#include "terminal/terminal_info.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

enum class ScreenLayout : uint8_t { Fullscreen, Regular };

class Console {
public:
    // `env` gives the multiplexer variables at each set-up; `inputLog` may be null.
    Console(ConsoleDevice& device, const Io& env, InputLog* inputLog = nullptr);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The layout of the next set-up. Choosing the regular layout asks that set-up for a scroll
    // region over the whole screen.
    void chooseLayout(ScreenLayout layout);
    bool regularLayout() const { return regular_; }

    void setUp();
    // Bytes typed before the set-up that start-up read when it took the terminal's input: the
    // input reads them first.
    void addTypedAhead(std::string_view bytes);
    // Does nothing when already restored since the last set-up. `frame`: the frame writer's
    // state (a pending cursor report is waited for, then forgotten; in the regular layout the
    // shell's prompt goes on a fresh line below the last row drawn).
    void restore(FrameState* frame = nullptr);
    bool restored() const { return restored_; }
    // After a stop: once the process was continued, sets the terminal up again (or re-enters raw
    // mode after a stop no handler saw); when the kernel discarded the stop (no job-control
    // shell), sets it up again at once. Anything but Nothing: the caller redraws everything.
    enum class Resume : uint8_t { Nothing, Continued, StopDiscarded };
    Resume resumeAfterStop(FrameState* frame = nullptr);
    // The suspend key: gives the terminal back as restore does, so the replies it still owes are
    // read here rather than by the shell, stops the whole job, and sets the terminal up again
    // once continued, or at once when the kernel discarded the stop. Nothing when the stop signal
    // is ignored.
    Resume suspend(FrameState* frame = nullptr);

    // "\e]0;vesk - <session name> - <folder>\a".
    void setTitle(std::optional<std::string_view> sessionName, std::string_view cwd);

    // Terminal input as it arrives: waits at most idleMs (a signal may end the wait early), then
    // returns what was read (at most `room` bytes), logging it under `tag`. 0 when nothing came.
    size_t readInput(char* into, size_t room, int idleMs, char tag);
    // Waits for terminal input or a post on `wake`, at most timeoutMs (negative: no bound); the
    // bytes calibration kept count as input. Closed marks the input closed.
    InputWait waitForInputOrWake(int timeoutMs, const WakeChannel& wake);
    // Reads, without waiting, what waitForInputOrWake found ready (at most `room` bytes),
    // logging it under `tag`; 0 when nothing was there.
    size_t readReady(char* into, size_t room, char tag);
    // The channel a resize or a continue of the process posts to; null: none.
    void setSignalWake(const WakeChannel* wake) { device_.setSignalWake(wake); }
    // The input has ended or broken (the terminal went away).
    bool inputClosed() const { return inputClosed_; }
    // Set while the user types a secret: the input log records nothing of it.
    void setSecretInput(bool typingSecret) {
        if (inputLog_)
            inputLog_->setSecretInput(typingSecret);
    }

    // The terminal's replies to set-up's requests (recognised by the input loop).
    void onKittyFlagsReport(uint32_t flags);
    void onDeviceAttributesReply();
    // The device-attributes reply came, but is not acted on (the terminal is restored next).
    void deviceAttributesArrived() { deviceAttributesOwed_ = false; }
    // Whether the terminal's replies reach our input (it is the terminal): only then does
    // set-up ask anything, and only then may the frame writer ask for cursor reports.
    bool readsReplies() const { return readsReplies_; }
    bool modifyOtherKeys() const { return modifyOtherKeys_; }
    // The key decoder's switches (kEscCrIsShiftEnter).
    uint8_t decoderSwitches() const;

    // A size change reported since the last call (SIGWINCH); reads the new size, whatever it is.
    bool takeResize();
    // The size as set-up or the last takeResize read it (maybe too small to draw); any thread
    // may ask.

    ConsoleStatus status() const { return status_; }
    const AmbiguousWidths& widths() const { return widths_; }
    TerminalSize size() const { return size_.load(); }

private:
    void write(std::string_view bytes) { (void)device_.write(bytes); }
    void calibrate(bool inputRaw);
    void readOwedReplies(bool cursorReportOwed);
    size_t readDiscarding(size_t room, int idleMs);

    ConsoleDevice& device_;
    const Io& env_;
    InputLog* inputLog_;
    bool regular_ = false;
    bool scrollRegionWanted_ = false;
    bool restored_ = true;
    bool calibrationDone_ = false;
    bool modifyOtherKeys_ = false;
    bool escCrIsShiftEnter_ = false;
    bool inputClosed_ = false;
    bool readsReplies_ = false;
    // The terminal has answered a query (calibration, the device attributes): a reply it owes
    // is then worth waiting for at restore.
    bool answersQueries_ = false;
    bool deviceAttributesOwed_ = false;
    ConsoleStatus status_ = ConsoleStatus::Unknown;
    AmbiguousWidths widths_;
    std::atomic<TerminalSize> size_{TerminalSize{80, 24}};
    // Typed bytes read before the loop reads input: typed before raw mode, and while calibration
    // waited for its replies.
    std::string pending_;
};

// Whether a terminal multiplexer sits between us and the terminal, for the mouse modes: TMUX,
// ZELLIJ or STY set (at most 2048 bytes), else TERM (or TERM_PROGRAM when TERM is unset)
// beginning with "tmux" or "screen".
bool mouseMultiplexer(const Io& env);

// What a signal handler writes when it restores the terminal: the restore sequences without
// any wait or drain.
std::string signalRestoreBytes(ScreenLayout layout);

// "vesk - " [session name " - "] folder, the folder being the last component of the working
// directory. Control characters of the session name are dropped: they could reach the
// terminal as sequences.
std::string terminalTitle(std::optional<std::string_view> sessionName, std::string_view cwd);

} // namespace vesk
