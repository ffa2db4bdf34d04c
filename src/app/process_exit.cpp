#include "app/process_exit.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>

#include "platform/process.h"
#include "platform/signals.h"
#include "platform/stdio.h"
#include "platform/tty.h"

namespace vesk {

void exitProcessNow(int code) {
    // Children (MCP servers among them) live in their own process groups and would outlive us.
    endLiveChildren();
    // _exit runs no atexit handler: a terminal start-up took raw is given back here.
    restoreTerminalNow();
    ::_exit(code);
}

void endForUnwritableOutput(int error) {
    if (error == EPIPE)
        endByTerminationSignal(SIGPIPE);
    writeStderr("error: standard output could not be written: " + errnoText(error) + "\n");
    exitProcessNow(1);
}

void writeResultOrEnd(std::string_view text) {
    if (WriteOutcome written = writeStdout(text); !written)
        endForUnwritableOutput(written.error);
}

} // namespace vesk
