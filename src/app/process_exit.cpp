#include "app/process_exit.h"

#include <unistd.h>

#include "platform/process.h"
#include "platform/tty.h"

namespace vesk {

void exitProcessNow(int code) {
    // Children (MCP servers among them) live in their own process groups and would outlive us.
    endLiveChildren();
    // _exit runs no atexit handler: a terminal start-up took raw is given back here.
    restoreTerminalNow();
    ::_exit(code);
}

} // namespace vesk
