/*
 * Carries out the "mcp" subcommand by checking that a verb was given and answering help on
 * standard output. It then dispatches list to a local listing, and add, remove, login and logout
 * to the mcp command functions, each given the agent and working directories. Errors counted as
 * wrong use get the usage on standard error and exit code 1; any other failure prints its error
 * name and fails with McpCli. The help check comes before any directory is resolved, so asking for
 * the usage needs no HOME.
 */
#include "app/mcp_front_end.h"

#include "app/command_line.h"
#include "app/paths.h"
#include "app/process_exit.h"
#include "app/trust_store.h"
#include "base/utf8.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_subcommand.h"
#include "platform/stdio.h"

namespace vesk {
namespace {

// Printed on standard output when asked for, and on standard error after a wrong use.
constexpr std::string_view kUsage =
    "usage: vesk mcp <list|add|remove|login|logout>\n"
    "\n"
    "  vesk mcp list                      list your servers and this project's\n"
    "  vesk mcp add NAME -- CMD ARGS...   add a server that vesk starts as CMD ARGS...\n"
    "  vesk mcp add NAME --url URL        add a server reached over HTTP at URL\n"
    "  vesk mcp remove NAME               remove a server\n"
    "  vesk mcp login NAME                store a bearer token for a server (asked for)\n"
    "  vesk mcp logout NAME               remove a server's stored token\n"
    "\n"
    "add and remove work on your mcp.json, or with -l/--local on this project's .mivo/mcp.json.\n"
    "add also takes --env NAME=VALUE (repeatable), --cwd DIR, --description TEXT and\n"
    "--exposure direct|deferred; its options go before the -- that starts the command.\n"
    "\n"
    "Examples:\n"
    "  vesk mcp add fs -- npx -y @scope/server .\n"
    "  vesk mcp add docs --url https://example.com/mcp\n"
    "  vesk mcp login docs\n";

// The agent directory, and the working directory (empty when it cannot be had).
Result<McpCommandPaths> commandPaths(const Io& io) {
    auto agentDir = resolveAgentDir(io);
    if (!agentDir)
        return fail(agentDir.error());
    McpCommandPaths paths;
    paths.agentDir = std::move(*agentDir);
    // A working directory that cannot be had leaves cwd empty instead of failing the command; only
    // a missing agent directory fails.
    if (auto cwd = getCwd())
        paths.cwd = std::move(*cwd);
    return paths;
}

// The project's servers are used only for a folder trust.json marks trusted; the list says so.
Result<void> listServers(const Io& io) {
    auto paths = commandPaths(io);
    if (!paths)
        return fail(paths.error());
    TrustStore store = initTrustStore(paths->agentDir);
    // A folder with no saved decision is listed as untrusted, the same as one marked untrusted.
    bool trusted = lookupTrustDecision(store, paths->cwd).value_or(false);
    writeResultOrEnd(
        cmdMcpList(globalMcpJsonPath(paths->agentDir), projectMcpJsonPath(paths->cwd), trusted));
    return {};
}

bool isHelpWord(std::string_view w) {
    return w == "--help" || w == "-h";
}

// Help asked for among a verb's words; after "--" the words are a server's command, whose own
// --help is not ours.
bool asksForHelp(std::span<const std::string_view> words) {
    // Example: {"fs", "--", "npx", "--help"} returns false at "--" before reaching "--help", while
    // {"fs", "-h"} returns true.
    for (std::string_view w : words) {
        if (w == "--")
            return false;
        if (isHelpWord(w))
            return true;
    }
    return false;
}

int usageAfterWrongUse() {
    writeStderr(kUsage);
    return 1;
}

int wrongUse(const std::string& words) {
    writeStderr("error: " + words + "\n");
    return usageAfterWrongUse();
}

// Only these six errors are followed by the usage; every other error is printed by name and ends
// with McpCli.
bool isWrongUse(Error e) {
    switch (e) {
    case Error::MissingName:
    case Error::MissingValue:
    case Error::UnknownOption:
    case Error::NeedUrlOrCommand:
    case Error::BadEnv:
    case Error::ExtraArgs:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string_view mcpUsageText() {
    return kUsage;
}

Result<int> runMcpSubcommand(Io& io, std::span<const std::string_view> args) {
    // args must hold the program path, "mcp" and a verb; "vesk mcp" alone is a wrong use.
    if (args.size() < 3)
        return wrongUse("vesk mcp needs a command: list, add, remove, login or logout");
    std::string_view verb = args[2];
    std::span<const std::string_view> words = args.subspan(3);
    // Help wins over everything else: "vesk mcp add x --help" prints the usage and adds nothing,
    // and an unknown verb with -h among its words also gets the usage instead of an error.
    if (verb == "help" || isHelpWord(verb) || asksForHelp(words)) {
        writeResultOrEnd(kUsage);
        return 0;
    }
    if (verb == "list") {
        if (!words.empty())
            return wrongUse("vesk mcp list takes no other words; '" + sanitizeUtf8(words[0]) +
                            "' is one too many");
        if (auto listed = listServers(io); !listed)
            return fail(listed.error());
        return 0;
    }
    using Verb = Result<void> (*)(const McpCommandPaths&, std::span<const std::string_view>);
    // run stays null for any verb not matched below, which selects the unknown-command message.
    Verb run = nullptr;
    if (verb == "add")
        run = cmdMcpAdd;
    else if (verb == "remove")
        run = cmdMcpRemove;
    else if (verb == "logout")
        run = cmdMcpLogout;
    else if (verb == "login")
        run = [](const McpCommandPaths& p, std::span<const std::string_view> w) {
            return cmdMcpLogin(p, w);
        };
    if (!run)
        return wrongUse("unknown command '" + sanitizeUtf8(verb) +
                        "' for vesk mcp: use list, add, remove, login or logout");
    auto paths = commandPaths(io);
    // A failed directory lookup goes through the same handling as a verb's own failure, so NoHome
    // prints its name and ends with McpCli.
    Result<void> r = paths ? run(*paths, words) : fail(paths.error());
    if (r)
        return 0;
    if (isWrongUse(r.error()))
        return usageAfterWrongUse();
    printErrorName(errorName(r.error()));
    return fail(Error::McpCli);
}

} // namespace vesk
