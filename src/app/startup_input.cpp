#include "app/startup_input.h"

#include "platform/stdio.h"
#include "platform/tty.h"

namespace vesk {

void StartupInput::begin() {
    if (begun_ || !stdinIsTerminal())
        return;
    // Nothing of the screen is set up yet: a restore has only the modes to put back.
    begun_ = beginTerminalSession(kTerminalInputFd, kTerminalOutputFd, {}, RawInput::KeepSignalKeys, &typedAhead_);
}

StartupInput::~StartupInput() {
    if (begun_)
        endTerminalSessionOf(RawInput::KeepSignalKeys);
}

} // namespace vesk
