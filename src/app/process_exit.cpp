#include "app/process_exit.h"

#include <unistd.h>

#include "platform/process.h"

namespace vesk {

void exitProcessNow(int code) {
    // Children (MCP servers among them) live in their own process groups and would outlive us.
    endLiveChildren();
    ::_exit(code);
}

} // namespace vesk
