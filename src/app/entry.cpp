#include "app/entry.h"

#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/settings.h"
#include "models/model_registry.h"
#include "models/startup_model.h"
#include "platform/io.h"
#include "platform/stdio.h"
#include "app/paths.h"
#include "session/session_start.h"

namespace vesk::app {

int run(int argc, char** argv) {
    ignoreSigpipe();
    std::vector<std::string_view> args(argv, argv + argc);
    CommandLineOptions options;
    Result<CommandLineOutcome> outcome = parseCommandLine(args, options);
    if (!outcome) {
        printErrorName(errorName(outcome.error()));
        return 1;
    }
    if (*outcome == CommandLineOutcome::Done)
        return 0;

    Io& io = systemIo();
    Result<Settings> settings = loadModelRegistry(io);
    if (!settings) {
        printErrorName(errorName(settings.error()));
        return 1;
    }
    if (options.listModels) {
        printModelList(*settings);
        return 0;
    }
    Result<StartupModel> startup = selectStartupModel(*settings, options, io);
    if (!startup) {
        printErrorName(errorName(startup.error()));
        return 1;
    }
    if (startup->exitWithoutModel)
        return 1;

    std::string sessionsRoot =
        options.sessionDir ? *options.sessionDir : settings->agentDir + "/sessions";
    if (options.listSessions) {
        Result<std::string> cwd = getCwd();
        Result<void> listed = cwd ? printSessionList(io, sessionsRoot, *cwd) : fail(cwd.error());
        if (!listed) {
            printErrorName(errorName(listed.error()));
            return 1;
        }
        return 0;
    }

    writeStderr("vesk: not yet able to run a conversation\n");
    return 1;
}

} // namespace vesk::app
