// The verbs of `vesk mcp`: list, add, remove, login and logout. Each works on the configuration
// files only (no server is started); the listing goes to standard output, every message to
// standard error. The caller resolves the agent and working directories; `words` are the
// arguments after the verb. A wrong use of the words (MissingName, MissingValue, UnknownOption,
// NeedUrlOrCommand, BadEnv, ExtraArgs) is told in words on standard error before the error is
// returned, so that the caller need only add the usage.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesk {

// Where the verbs find their files.
struct McpCommandPaths {
    std::string agentDir;
    std::string cwd; // empty when it cannot be had: the project file is then "/.mivo/mcp.json"
};

// "MCP servers:" and one line per declaration of the user file and, for a trusted project, of
// the project file; the servers of a project not trusted follow under a line that says they load
// once it is. "no MCP servers configured" when neither file declares one. The listing is a result,
// for standard output; the warnings of the files go to standard error as messages.
std::string cmdMcpList(const std::string& userPath, const std::string& projectPath,
                       bool projectTrusted);

// add NAME [-l|--local] [--url U] [--env K=V]... [--cwd D] [--description T] [--exposure E]
//     [-- COMMAND ARGS...]
Result<void> cmdMcpAdd(const McpCommandPaths& paths, std::span<const std::string_view> words);
// remove NAME [-l|--local]
Result<void> cmdMcpRemove(const McpCommandPaths& paths, std::span<const std::string_view> words);

// Reads the pasted token: one line of standard input, not echoed on a terminal. `hidden` tells
// the caller whether the echo was off (a line feed is then written after it).
struct TokenInput {
    std::string line;
    bool hidden = false;
};
using TokenReader = std::function<TokenInput()>;
TokenInput readTokenFromStdin();

// login NAME [-l|--local]: asks for the token and stores it in mcp-auth.json (mode 0600). The
// token is never written anywhere else.
Result<void> cmdMcpLogin(const McpCommandPaths& paths, std::span<const std::string_view> words,
                         const TokenReader& readToken = readTokenFromStdin);
// logout NAME [-l|--local]
Result<void> cmdMcpLogout(const McpCommandPaths& paths, std::span<const std::string_view> words);

} // namespace vesk
