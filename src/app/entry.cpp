#include "app/entry.h"

#include <string_view>
#include <vector>

#include "app/startup.h"
#include "platform/io.h"
#include "platform/stdio.h"

namespace vesk::app {

int run(int argc, char** argv) {
    ignoreSigpipe();
    std::vector<std::string_view> args(argv, argv + argc);
    auto result = runStartup(systemIo(), args);
    if (result)
        return 0;
    std::string_view name = errorName(result.error());
    // "error" in red on a terminal that shows colour.
    auto term = systemIo().getEnv("TERM");
    bool colour = stderrIsTerminal() && !(term && *term == "dumb");
    std::string line = colour ? "\x1b[31merror\x1b[0m: " : "error: ";
    line += name;
    line += '\n';
    writeStderr(line);
    return 1;
}

} // namespace vesk::app
