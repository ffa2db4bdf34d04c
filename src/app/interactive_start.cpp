// Stand-in until the interactive application lands.
#include "app/interactive_start.h"

#include "app/startup_context.h"
#include "platform/stdio.h"

namespace vesk {

Result<void> runInteractiveMode(StartupContext&) {
    writeStderr("vesk: the interactive mode is not available in this build; use -p or --mode\n");
    return fail(Error::Unexpected);
}

} // namespace vesk
