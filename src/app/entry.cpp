#include "app/entry.h"

#include <string_view>
#include <vector>

#include "app/mcp_front_end.h"
#include "app/startup.h"
#include "platform/io.h"
#include "platform/stdio.h"

namespace vesk::app {

int run(int argc, char** argv) {
    // Before anything is opened: a file must never take the number of a closed standard stream.
    coverClosedStandardDescriptors();
    ignoreSigpipe();
    std::vector<std::string_view> args(argv, argv + argc);
    // The subcommand's words are its own (a server's command and its flags among them): it is
    // recognised before vesk's options are read.
    Result<int> result = 0;
    if (args.size() >= 2 && args[1] == "mcp")
        result = runMcpSubcommand(systemIo(), args);
    else if (auto started = runStartup(systemIo(), args); !started)
        result = fail(started.error());
    if (result)
        return *result;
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
