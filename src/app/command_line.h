// The command line: every option by exact comparison, the prompt, the @file attachments, and the
// help and version texts. Runs before anything is loaded, so --help and --version need no
// configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/startup_model.h"
#include "models/thinking_level.h"

namespace vesk {

// The option values of one run.
struct CommandLineOptions {
    bool print = false; // -p, --print, --mode json, --mode rpc
    bool jsonMode = false;
    bool rpcMode = false;
    std::optional<std::string> modelRef;
    std::optional<ThinkingLevel> thinkingLevel;
    std::optional<std::string> modelId;
    std::optional<std::string> provider;
    std::optional<std::string> apiKey;
    std::optional<std::string> modelPatterns;
    bool listModels = false;
    std::optional<std::string> cwd;
    std::optional<bool> approve; // -a (true) / -na (false): project trust for this run
    bool noSession = false;
    bool continueSession = false;
    bool resume = false;
    std::optional<std::string> sessionRef;
    std::optional<std::string> sessionId;
    std::optional<std::string> forkRef;
    std::optional<std::string> sessionName;
    std::optional<std::string> sessionDir;
    bool listSessions = false;
    std::optional<std::string> tools;
    std::optional<std::string> excludeTools;
    bool noTools = false;
    bool noBuiltinTools = false;
    bool noMcp = false;
    bool noContextFiles = false;
    bool quiet = false;
    bool verbose = false;
    std::optional<std::string> appendSystemPrompt;
    std::optional<std::string> systemPrompt;
    std::optional<std::string> prompt;
    uint64_t promptIndex = 0;
    std::vector<std::string> attachmentPaths; // in order, without the "@"
};

enum class CommandLineOutcome {
    Run,  // go on with start-up
    Done, // --help or --version was printed: exit 0
};

// Fills the options from the whole argument list (args[0] is the program path). --help and
// --version print to standard output and return Done. A mistake (a bad --mode value, an unknown
// option, a value option without its value, a second prompt word) prints its line and fails with
// BadUsage. "--" ends the options; --long=value is --long value.
Result<CommandLineOutcome> parseCommandLine(std::span<const std::string_view> args,
                                            CommandLineOptions& options);

// What the start-up model choice reads of the command line.
StartupModelOptions startupModelOptions(const CommandLineOptions& options);

// The help text and the version line as printed.
std::string_view helpText();
std::string versionLine();

void printHelp();
void printVersion();
// "error: unknown --mode '<value>' (text|json|rpc)"
void printUnknownMode(std::string_view value);
// "error: <name>"
void printErrorName(std::string_view name);

} // namespace vesk
