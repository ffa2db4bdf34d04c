// The terminal as console set-up and restore see it: raw input mode held as a session (see
// platform/tty.h for what the signal handlers do with it), the size, writing sequences and
// reading replies. TtyConsoleDevice is the process's own terminal on the standard streams;
// tests stand a recording fake in its place.
#pragma once

#include "base/error.h"
#include "platform/tty.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;

    virtual bool outputIsTerminal() = 0;
    // Raw input on, `restoreBytes` kept for a restore from a signal handler; false when the
    // input is not a terminal. `typedBefore` receives what had been typed before raw mode and
    // not read yet, its Enter keys as carriage returns (platform/tty.h).
    virtual bool beginSession(std::string_view restoreBytes, std::string& typedBefore) = 0;
    // True once per session for its owner's restore; false when a handler restored it already.
    virtual bool claimRestore() = 0;
    // Input modes back; the session ends.
    virtual void finishRestore() = 0;
    virtual bool restoredBySignal() = 0;
    virtual bool takeContinued() = 0;
    // A stop whose handler restored the terminal was discarded by the kernel (orphaned group).
    virtual bool takeStopDiscarded() = 0;
    virtual void reapplyRawMode() = 0;
    // The suspend key's stop of the whole job (platform/tty.h): whether the stop signal is
    // ignored; the stop itself, true once continued, false when the kernel discarded it.
    virtual bool stopSignalIgnored() = 0;
    virtual bool stopForShell() = 0;
    virtual bool takeResized() = 0;

    // The screen's size: the output's, or the input terminal's when the output is piped.
    virtual std::optional<TerminalSize> size() = 0;
    // One sequence, whole; false when the write failed.
    virtual bool write(std::string_view bytes) = 0;
    virtual InputWait waitForInput(int timeoutMs) = 0;
    // Input or a post on `wake` (Woken, the post taken). A device without descriptors to wait on
    // waits for its input alone.
    virtual InputWait waitForInputOrWake(int timeoutMs, const WakeChannel& wake) {
        (void)wake;
        return waitForInput(timeoutMs);
    }
    // The channel a resize or a continue posts to (null: none).
    virtual void setSignalWake(const WakeChannel* wake) { (void)wake; }
    virtual Result<size_t> read(char* into, size_t room) = 0;
    virtual void discardInput() = 0;
};

// Standard input and standard output.
class TtyConsoleDevice final : public ConsoleDevice {
public:
    bool outputIsTerminal() override;
    bool beginSession(std::string_view restoreBytes, std::string& typedBefore) override;
    bool claimRestore() override;
    void finishRestore() override;
    bool restoredBySignal() override;
    bool takeContinued() override;
    bool takeStopDiscarded() override;
    void reapplyRawMode() override;
    bool stopSignalIgnored() override;
    bool stopForShell() override;
    bool takeResized() override;
    std::optional<TerminalSize> size() override;
    bool write(std::string_view bytes) override;
    InputWait waitForInput(int timeoutMs) override;
    InputWait waitForInputOrWake(int timeoutMs, const WakeChannel& wake) override;
    void setSignalWake(const WakeChannel* wake) override;
    Result<size_t> read(char* into, size_t room) override;
    void discardInput() override;
};

} // namespace vesk
