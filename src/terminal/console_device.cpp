/*
 * TtyConsoleDevice is the ConsoleDevice for the real terminal: each method forwards to one
 * platform function. Input waits and reads use kTerminalInputFd, writes use kTerminalOutputFd, and
 * the size query is given both. Console calls claimRestore before its restore writes and
 * finishRestore after them; a false claim means a signal handler has already restored the
 * terminal.
 */
#include "terminal/console_device.h"

#include "platform/stdio.h"

namespace vesk {

bool TtyConsoleDevice::outputIsTerminal() {
    return isTerminal(kTerminalOutputFd);
}

bool TtyConsoleDevice::beginSession(std::string_view restoreBytes, std::string& typedBefore) {
    installResizeSignal();
    // typedBefore receives the bytes typed before raw input began; restoreBytes are what a signal
    // handler writes to restore the terminal.
    return beginTerminalSession(kTerminalInputFd, kTerminalOutputFd, restoreBytes, RawInput::Full, &typedBefore);
}

bool TtyConsoleDevice::claimRestore() {
    return claimTerminalRestore();
}

void TtyConsoleDevice::finishRestore() {
    finishTerminalRestore();
}

bool TtyConsoleDevice::restoredBySignal() {
    return terminalRestoredBySignal();
}

bool TtyConsoleDevice::takeContinued() {
    return takeTerminalContinued();
}

bool TtyConsoleDevice::takeStopDiscarded() {
    // Qualified so that it calls the free function: an unqualified name here would find this
    // member first.
    return vesk::takeStopDiscarded();
}

void TtyConsoleDevice::reapplyRawMode() {
    vesk::reapplyRawMode();
}

bool TtyConsoleDevice::stopSignalIgnored() {
    return vesk::stopSignalIgnored();
}

bool TtyConsoleDevice::stopForShell() {
    return vesk::stopForShell();
}

bool TtyConsoleDevice::takeResized() {
    return takeResizeFlag();
}

std::optional<TerminalSize> TtyConsoleDevice::size() {
    return screenSize(kTerminalOutputFd, kTerminalInputFd);
}

bool TtyConsoleDevice::write(std::string_view bytes) {
    // Any write failure becomes false; Console ignores the result.
    return static_cast<bool>(writeAllFd(kTerminalOutputFd, bytes));
}

InputWait TtyConsoleDevice::waitForInput(int timeoutMs) {
    return vesk::waitForInput(kTerminalInputFd, timeoutMs);
}

InputWait TtyConsoleDevice::waitForInputOrWake(int timeoutMs, const WakeChannel& wake) {
    return vesk::waitForInputOrWake(kTerminalInputFd, wake, timeoutMs);
}

void TtyConsoleDevice::setSignalWake(const WakeChannel* wake) {
    setTerminalSignalWake(wake);
}

// An error result leads Console to mark the input closed.
Result<size_t> TtyConsoleDevice::read(char* into, size_t room) {
    return readInput(kTerminalInputFd, into, room);
}

void TtyConsoleDevice::discardInput() {
    discardPendingInput(kTerminalInputFd);
}

} // namespace vesk
