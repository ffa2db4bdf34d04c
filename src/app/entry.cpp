#include "app/entry.h"

#include <string_view>

#include "platform/stdio.h"

namespace vesk::app {

int run(int argc, char** argv) {
    ignoreSigpipe();
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version") {
            writeStderr("vesk " VESK_VERSION "\n");
            return 0;
        }
    }
    writeStderr("vesk: not yet able to run a conversation\n");
    return 1;
}

} // namespace vesk::app
