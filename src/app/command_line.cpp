/*
 * Turns the process arguments into CommandLineOptions. parseCommandLine walks the words after the
 * program name. A word that does not start with '-', or any word after "--", goes to
 * takePositional. Any other word is looked up by exact spelling in kOptions, with "--name=value"
 * split first for long options. Flags go through setFlag, and value options through applyValue,
 * which writes the field valueField picks. --help and --version print to standard output and stop
 * parsing with Done; usage errors print to standard error and return Error::BadUsage.
 * startupModelOptions then copies the model-related results for start-up.
 */
#include "app/command_line.h"

#include <array>

#include "app/process_exit.h"
#include "platform/stdio.h"
#include "vesk_build_id.h"

namespace vesk {

namespace {

// Returned by helpText and printed by printHelp; kept in step with kOptions by hand, since nothing
// here derives one from the other.
constexpr std::string_view kHelp =
    "vesk \xe2\x80\x94 mivo coding agent\n"
    "\n"
    "Usage: vesk [options] [prompt] [@file...]\n"
    "  The prompt is one argument: quote it. \"--\" ends the options. Long options take\n"
    "  their value as --model x or --model=x.\n"
    "\n"
    "Modes\n"
    "  (default)              interactive TUI (starts even with no model configured)\n"
    "  -p, --print             one prompt, print the answer, exit\n"
    "  --mode text|json|rpc    text (default with -p) / JSONL events / JSONL rpc on stdin\n"
    "  --no-tui                (accepted for mivo compatibility)\n"
    "\n"
    "Model\n"
    "  -m, --model <ref>       provider/id, id, or fuzzy name; \":level\" suffix sets thinking\n"
    "  --model-id <id>         exact model id\n"
    "  --provider <name>       restrict --model to one provider\n"
    "  --api-key <key>         override the provider API key\n"
    "  --thinking <level>      off | low | medium | high | xhigh | max\n"
    "  --models <a,b>          restrict the model list (supports provider/* globs)\n"
    "  --list-models           print the available models and exit\n"
    "\n"
    "Session\n"
    "  -c, --continue          continue the most recent session in this directory\n"
    "  -r, --resume            pick a session to resume; with -p, continue the most recent\n"
    "  --session <path|id>     resume one session by its file or id (mivo: --session)\n"
    "  --session-id <uuid>     use this id for a new session\n"
    "  --session-dir <dir>     session storage directory\n"
    "  --fork <path|id>        fork one session by its file or id and continue the copy\n"
    "  --name <name>           name the new session\n"
    "  --no-session            do not persist this session\n"
    "  --list-sessions         list sessions and exit\n"
    "\n"
    "Tools / context\n"
    "  -t, --tools <list>      only these tools\n"
    "  -xt, --exclude-tools <list>\n"
    "  -nt, --no-tools         disable all tools\n"
    "  -nbt, --no-builtin-tools\n"
    "  -a, --approve           trust this project's own resources for this run\n"
    "                          (.mivo settings, hooks, MCP servers, skills, prompts)\n"
    "  -na, --no-approve       do not trust them for this run\n"
    "  --append-system-prompt <text>\n"
    "  --system-prompt <text>  replace the system prompt\n"
    "  --no-context-files      skip AGENTS.md / CLAUDE.md injection\n"
    "  --no-mcp                skip MCP servers\n"
    "  --cwd <dir>             working directory\n"
    "\n"
    "Other\n"
    "  mcp list|add|remove|login|logout   manage MCP servers (see vesk mcp --help)\n"
    "  --quiet                 suppress match notes\n"
    "  --verbose               transport / retry diagnostics on stderr\n"
    "  --version               print version and exit\n"
    "  -h, --help              this text\n"
    "\n"
    "Config lives in $MIVO_CODING_AGENT_DIR (default ~/.mivo/agent), shared with mivo:\n"
    "  models.json   custom providers     auth.json     keys saved by /login\n"
    "  settings.json defaults and switches  sessions/     transcripts\n";

// One value per option, whatever its spelling. Thinking and Mode take a value but have no field in
// valueField, because applyValue checks and converts their text itself.
enum class Opt {
    Print,
    Model,
    Thinking,
    ModelId,
    Provider,
    ApiKey,
    Models,
    Mode,
    Cwd,
    NoTui,
    ListModels,
    Approve,
    NoApprove,
    NoSession,
    Continue,
    Resume,
    Session,
    SessionId,
    Fork,
    Name,
    SessionDir,
    ListSessions,
    Tools,
    ExcludeTools,
    NoTools,
    NoBuiltinTools,
    NoMcp,
    NoContextFiles,
    Quiet,
    Verbose,
    Version,
    Help,
    AppendSystemPrompt,
    SystemPrompt,
};

// One accepted spelling; several entries may share an Opt, as "-p" and "--print" do.
struct OptionName {
    std::string_view name;
    Opt opt;
};

// In the order of comparison.
constexpr std::array kOptions = {
    OptionName{"-p", Opt::Print},
    OptionName{"--print", Opt::Print},
    OptionName{"-m", Opt::Model},
    OptionName{"--model", Opt::Model},
    OptionName{"--thinking", Opt::Thinking},
    OptionName{"--model-id", Opt::ModelId},
    OptionName{"--provider", Opt::Provider},
    OptionName{"--api-key", Opt::ApiKey},
    OptionName{"--models", Opt::Models},
    OptionName{"--mode", Opt::Mode},
    OptionName{"--cwd", Opt::Cwd},
    OptionName{"--no-tui", Opt::NoTui},
    OptionName{"--list-models", Opt::ListModels},
    OptionName{"--approve", Opt::Approve},
    OptionName{"-a", Opt::Approve},
    OptionName{"--no-approve", Opt::NoApprove},
    OptionName{"-na", Opt::NoApprove},
    OptionName{"--no-session", Opt::NoSession},
    OptionName{"--continue", Opt::Continue},
    OptionName{"-c", Opt::Continue},
    OptionName{"--resume", Opt::Resume},
    OptionName{"-r", Opt::Resume},
    OptionName{"--session", Opt::Session},
    OptionName{"--session-id", Opt::SessionId},
    OptionName{"--fork", Opt::Fork},
    OptionName{"--name", Opt::Name},
    OptionName{"--session-dir", Opt::SessionDir},
    OptionName{"--list-sessions", Opt::ListSessions},
    OptionName{"--tools", Opt::Tools},
    OptionName{"-t", Opt::Tools},
    OptionName{"--exclude-tools", Opt::ExcludeTools},
    OptionName{"-xt", Opt::ExcludeTools},
    OptionName{"--no-tools", Opt::NoTools},
    OptionName{"-nt", Opt::NoTools},
    OptionName{"--no-builtin-tools", Opt::NoBuiltinTools},
    OptionName{"-nbt", Opt::NoBuiltinTools},
    OptionName{"--no-mcp", Opt::NoMcp},
    OptionName{"--no-context-files", Opt::NoContextFiles},
    OptionName{"--quiet", Opt::Quiet},
    OptionName{"--verbose", Opt::Verbose},
    OptionName{"--version", Opt::Version},
    OptionName{"--help", Opt::Help},
    OptionName{"-h", Opt::Help},
    OptionName{"--append-system-prompt", Opt::AppendSystemPrompt},
    OptionName{"--system-prompt", Opt::SystemPrompt},
};

// Exact, whole-word match with no abbreviations, so "--mod" is unknown. The first entry that
// matches wins. A short option written as "-m=x" is looked up whole and is not found.
std::optional<Opt> findOption(std::string_view arg) {
    for (const auto& o : kOptions)
        if (o.name == arg)
            return o.opt;
    return std::nullopt;
}

// The field a value option writes; none for flags.
std::optional<std::string>* valueField(Opt opt, CommandLineOptions& o) {
    // A null result marks a flag, or Thinking or Mode. takesValue depends on this, so a new value
    // option must get a case here or in takesValue, or it would be parsed as a flag.
    switch (opt) {
    case Opt::Model:
        return &o.modelRef;
    case Opt::ModelId:
        return &o.modelId;
    case Opt::Provider:
        return &o.provider;
    case Opt::ApiKey:
        return &o.apiKey;
    case Opt::Models:
        return &o.modelPatterns;
    case Opt::Cwd:
        return &o.cwd;
    case Opt::Session:
        return &o.sessionRef;
    case Opt::SessionId:
        return &o.sessionId;
    case Opt::Fork:
        return &o.forkRef;
    case Opt::Name:
        return &o.sessionName;
    case Opt::SessionDir:
        return &o.sessionDir;
    case Opt::Tools:
        return &o.tools;
    case Opt::ExcludeTools:
        return &o.excludeTools;
    case Opt::AppendSystemPrompt:
        return &o.appendSystemPrompt;
    case Opt::SystemPrompt:
        return &o.systemPrompt;
    default:
        return nullptr;
    }
}

// The scratch options exist only so valueField can be asked whether a field exists; the pointer it
// returns is never used.
bool takesValue(Opt opt) {
    CommandLineOptions scratch;
    return opt == Opt::Thinking || opt == Opt::Mode || valueField(opt, scratch) != nullptr;
}

// Only flags reach here. -a and -na write the same field, so whichever comes last on the line
// wins.
void setFlag(Opt opt, CommandLineOptions& o) {
    switch (opt) {
    case Opt::Print:
        o.print = true;
        break;
    case Opt::ListModels:
        o.listModels = true;
        break;
    case Opt::Approve:
        o.approve = true;
        break;
    case Opt::NoApprove:
        o.approve = false;
        break;
    case Opt::NoSession:
        o.noSession = true;
        break;
    case Opt::Continue:
        o.continueSession = true;
        break;
    case Opt::Resume:
        o.resume = true;
        break;
    case Opt::ListSessions:
        o.listSessions = true;
        break;
    case Opt::NoTools:
        o.noTools = true;
        break;
    case Opt::NoBuiltinTools:
        o.noBuiltinTools = true;
        break;
    case Opt::NoMcp:
        o.noMcp = true;
        break;
    case Opt::NoContextFiles:
        o.noContextFiles = true;
        break;
    case Opt::Quiet:
        o.quiet = true;
        break;
    case Opt::Verbose:
        o.verbose = true;
        break;
    default:
        // Also catches any value option passed in by mistake; nothing is written then.
        break; // --no-tui: accepted for compatibility, no effect
    }
}

// A mistake on the command line ends the run before anything is loaded or sent: a word dropped
// or sent in the wrong place would answer a question nobody asked.
std::unexpected<Error> badUsage(const std::string& line) {
    // The message goes out before the error value, so the caller only passes the error on.
    writeStderr("error: " + line + "\n");
    return fail(Error::BadUsage);
}

// Sets the field of a value option; a bad --mode value ends the run.
Result<void> applyValue(Opt opt, std::string_view value, CommandLineOptions& o) {
    // An invalid thinking level only warns and leaves the earlier level in place, so the run goes
    // on. An unknown --mode fails the parse.
    if (opt == Opt::Thinking) {
        if (auto level = parseThinkingLevel(value))
            o.thinkingLevel = level;
        else
            writeStderr("warning: invalid thinking level \"" + std::string(value) +
                        "\" (valid: off, low, medium, high, xhigh, max)\n");
    } else if (opt == Opt::Mode) {
        // json and rpc both imply print, so either one alone gives a non-interactive run. "text"
        // sets nothing, because print is what selects text output.
        if (value == "json") {
            o.jsonMode = true;
            o.print = true;
        } else if (value == "rpc") {
            o.rpcMode = true;
            o.print = true;
        } else if (value != "text") {
            printUnknownMode(value);
            return fail(Error::BadUsage);
        }
    } else {
        *valueField(opt, o) = std::string(value);
    }
    return {};
}

// A word that is not an option: an @file attachment, or the one prompt.
Result<void> takePositional(std::string_view arg, size_t index, CommandLineOptions& o) {
    // "@src/a.c" adds "src/a.c" to the attachments, in any position and any number of times. A
    // lone "@" is one byte long, so it counts as the prompt.
    if (arg.size() > 1 && arg.front() == '@') {
        o.attachmentPaths.emplace_back(arg.substr(1));
        return {};
    }
    // A second plain word is refused rather than joined, as in vesk -p explain the build.
    if (o.prompt)
        return badUsage(
            "the prompt is one argument: quote it, as in vesk -p \"explain the build\"");
    o.prompt = std::string(arg);
    // Records which argument was the prompt, counting the program name as 0.
    o.promptIndex = index;
    return {};
}

} // namespace

std::string_view helpText() {
    return kHelp;
}

// Gives "vesk v" plus the version, then " (commit, date)" when the build recorded a commit, and
// always ends in a newline.
std::string versionLine() {
    // The commit and its date are taken from the source tree at each build; a tree without
    // history leaves them empty, and the line names the release alone.
    std::string line = "vesk v" VESK_VERSION;
    std::string_view commit = VESK_BUILD_COMMIT;
    if (!commit.empty())
        line += " (" + std::string(commit) + ", " VESK_BUILD_DATE ")";
    line += '\n';
    return line;
}

// Asked-for texts are results: they go to standard output, so they can be piped and captured.
// A reader that leaves early (vesk --help | head -1) ends vesk as it ends any command of a pipe.
void printHelp() {
    // Unlike the errors, which go to standard error, the help text goes to standard output.
    writeResultOrEnd(kHelp);
}
void printVersion() {
    writeResultOrEnd(versionLine());
}

void printUnknownMode(std::string_view value) {
    writeStderr("error: unknown --mode '" + std::string(value) + "' (text|json|rpc)\n");
}

void printErrorName(std::string_view name) {
    writeStderr("error: " + std::string(name) + "\n");
}

// args[0] is taken to be the program name and skipped. An empty word does not start with '-', so
// it is taken as the prompt.
Result<CommandLineOutcome> parseCommandLine(std::span<const std::string_view> args,
                                            CommandLineOptions& o) {
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // After "--", even words like "-p" become the prompt or attachments.
        if (optionsEnded || arg.empty() || arg.front() != '-') {
            if (auto taken = takePositional(arg, i, o); !taken)
                return fail(taken.error());
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value is --name value, for the long options only.
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        // The split is at the first '=', so "--system-prompt=a=b" gives the value "a=b", and
        // "--model=" gives an empty value instead of taking the next word.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        auto opt = findOption(name);
        if (!opt)
            return badUsage("unknown option '" + std::string(arg) + "' (see vesk --help)");
        // Rejects a flag given a value, such as "--quiet=1", before the help and version checks,
        // so "--help=x" is an error.
        if (inlineValue && !takesValue(*opt))
            return badUsage(std::string(name) + " takes no value (see vesk --help)");
        // Help and version act as soon as they are seen. Words after them are never checked, but
        // an error earlier on the line has already ended the parse.
        if (*opt == Opt::Version) {
            printVersion();
            return CommandLineOutcome::Done;
        }
        if (*opt == Opt::Help) {
            printHelp();
            return CommandLineOutcome::Done;
        }
        if (!takesValue(*opt)) {
            setFlag(*opt, o);
            continue;
        }
        // The next word is taken whatever it looks like: "--model --quiet" sets the model
        // reference to "--quiet".
        if (!inlineValue && i + 1 >= args.size())
            return badUsage(std::string(name) + " needs a value (see vesk --help)");
        std::string_view value = inlineValue ? *inlineValue : args[++i];
        // A failed value, such as an unknown --mode, ends the parse; applyValue has already
        // printed the message.
        if (auto applied = applyValue(*opt, value, o); !applied)
            return fail(applied.error());
    }
    // Run means every word was used and the options are ready for start-up.
    return CommandLineOutcome::Run;
}

// Non-interactive covers -p and both JSON modes. Since those modes also set print, checking them
// separately only matters if print is set some other way.
StartupModelOptions startupModelOptions(const CommandLineOptions& options) {
    StartupModelOptions out;
    out.model = options.modelRef;
    out.modelId = options.modelId;
    out.provider = options.provider;
    out.apiKey = options.apiKey;
    out.thinking = options.thinkingLevel;
    out.models = options.modelPatterns;
    out.quiet = options.quiet;
    out.nonInteractive = options.print || options.jsonMode || options.rpcMode;
    return out;
}

} // namespace vesk
