// The MCP servers the tests talk to: the real npm servers (installed pinned into the build tree by
// mcp_servers/install.sh, once for all test programs) and the fixture server of mcp_servers/ for
// what real servers never do.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "support/process_reaper.h"

namespace vesk::test {

// Installs the npm servers when they are missing (a failure fails the calling test) and returns
// the folder that holds node_modules.
std::string mcpServersDir();

// The system's python3 where it has one: the first python3 on PATH can be a version manager's
// shim, a chain of shell scripts that takes a second or more to start the real interpreter, and
// the fixture server is started hundreds of times. The fixture needs only the standard library.
const std::string& pythonInterpreter();

// Command lines (program first) of the servers over stdio.
std::vector<std::string> everythingStdioCommand();
std::vector<std::string> filesystemStdioCommand(const std::string& folder);
std::vector<std::string> fixtureServerCommand(const std::vector<std::string>& modes = {});
// The mcp.json entry of a stdio server with that command line; `extra` is added to the object as
// it is (",\"exposure\":\"direct\"").
std::string stdioServerEntry(const std::vector<std::string>& argv, std::string_view extra = "");

// An MCP server over streamable HTTP on a free local port, for as long as the object lives. The
// command must listen on the port of its PORT variable (0: one the system picks) and report it
// with a line "listening on port N" on standard output.
class HttpMcpServer {
public:
    explicit HttpMcpServer(std::vector<std::string> argv);
    ~HttpMcpServer();
    // "http://127.0.0.1:<port>/mcp"; empty when the server did not come up.
    const std::string& url() const { return url_; }
    // Ends the server and starts it again on the same port, as a restarted server: every session
    // it held is gone.
    void restart();

private:
    void start(const std::string& port);

    std::vector<std::string> argv_;
    int port_ = 0;
    std::optional<EndWithThisProcess> reaping_; // before child_: dropped after the kill
    std::unique_ptr<PipedChild> child_;
    std::string url_;
};

// server-everything over streamable HTTP.
class EverythingHttpServer : public HttpMcpServer {
public:
    EverythingHttpServer();
};

} // namespace vesk::test
