#include "app/mcp_front_end.h"

#include "app/command_line.h"
#include "app/paths.h"
#include "app/trust_store.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_subcommand.h"
#include "platform/stdio.h"

namespace vesk {
namespace {

// The agent directory, and the working directory (empty when it cannot be had).
Result<McpCommandPaths> commandPaths(const Io& io) {
    auto agentDir = resolveAgentDir(io);
    if (!agentDir)
        return fail(agentDir.error());
    McpCommandPaths paths;
    paths.agentDir = std::move(*agentDir);
    if (auto cwd = getCwd())
        paths.cwd = std::move(*cwd);
    return paths;
}

// The project's servers are listed only for a folder trust.json marks trusted.
Result<void> listServers(const Io& io) {
    auto paths = commandPaths(io);
    if (!paths)
        return fail(paths.error());
    TrustStore store = initTrustStore(paths->agentDir);
    bool trusted = lookupTrustDecision(store, paths->cwd).value_or(false);
    cmdMcpList(globalMcpJsonPath(paths->agentDir),
               trusted ? projectMcpJsonPath(paths->cwd) : std::string(kNoProjectMcpJson));
    return {};
}

} // namespace

void printMcpUsage() {
    writeStderr("usage: vesk mcp <list|add|remove|login|logout>\n");
}

Result<void> runMcpSubcommand(Io& io, std::span<const std::string_view> args) {
    std::string_view verb = args.size() > 2 ? args[2] : std::string_view();
    if (verb == "list")
        return listServers(io);
    using Verb = Result<void> (*)(const McpCommandPaths&, std::span<const std::string_view>);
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
    if (!run) {
        printMcpUsage();
        return {};
    }
    auto paths = commandPaths(io);
    Result<void> r = paths ? run(*paths, args.subspan(3)) : fail(paths.error());
    if (r)
        return {};
    printErrorName(errorName(r.error()));
    return fail(Error::McpCli);
}

} // namespace vesk
