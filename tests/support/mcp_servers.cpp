#include "support/mcp_servers.h"

#include <arpa/inet.h>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vesk::test {
namespace {

std::string supportDir() {
    return std::string(VESK_SOURCE_DIR) + "/tests/support/mcp_servers";
}

bool installed = false;
std::once_flag installOnce;

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The node command line before a server's script. Node.js 18 (Debian 12's own) defines the
// global `crypto` only when asked to, and the MCP SDK's streamable HTTP transport calls
// crypto.randomUUID() on it; from Node.js 19 on the global is always there (and the switch may
// be gone), so the switch is passed only to a node older than that. The version is asked rather
// than the global itself: code given with -e sees every built-in module as a global, `crypto`
// included, where a server's script file does not.
const std::vector<std::string>& nodeCommand() {
    static const std::vector<std::string> command = [] {
        ProcessSpec spec;
        spec.argv = {"node", "-e",
                     "process.exit(parseInt(process.versions.node, 10) < 19 ? 3 : 0)"};
        spec.timeoutNs = 30'000'000'000;
        auto r = runProcess(spec);
        if (r && r->exitCode == 3)
            return std::vector<std::string>{"node", "--experimental-global-webcrypto"};
        return std::vector<std::string>{"node"};
    }();
    return command;
}

std::vector<std::string> nodeServer(const std::string& package, const std::string& argument) {
    std::vector<std::string> argv = nodeCommand();
    argv.push_back(mcpServersDir() + "/node_modules/@modelcontextprotocol/" + package +
                   "/dist/index.js");
    argv.push_back(argument);
    return argv;
}

} // namespace

std::string mcpServersDir() {
    std::string dir = VESK_MCP_SERVERS_DIR;
    std::call_once(installOnce, [&] {
        ProcessSpec spec;
        spec.argv = {"bash", supportDir() + "/install.sh", dir};
        spec.timeoutNs = 280'000'000'000;
        auto r = runProcess(spec);
        installed = r && r->succeeded();
        if (!installed)
            ADD_FAILURE() << "installing the MCP test servers failed: " << (r ? r->err : "spawn");
    });
    EXPECT_TRUE(installed) << "the MCP test servers are not installed";
    return dir;
}

std::vector<std::string> everythingStdioCommand() {
    return nodeServer("server-everything", "stdio");
}

std::vector<std::string> filesystemStdioCommand(const std::string& folder) {
    return nodeServer("server-filesystem", folder);
}

const std::string& pythonInterpreter() {
    static const std::string path = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3"
                                                                            : "python3";
    return path;
}

std::vector<std::string> fixtureServerCommand(const std::vector<std::string>& modes) {
    std::vector<std::string> argv{pythonInterpreter(), supportDir() + "/fixture_server.py"};
    argv.insert(argv.end(), modes.begin(), modes.end());
    return argv;
}

EverythingHttpServer::EverythingHttpServer() {
    int port = freePort();
    PipedChildSpec spec;
    spec.argv = nodeServer("server-everything", "streamableHttp");
    spec.extraEnv = {{"PORT", std::to_string(port)}};
    auto child = PipedChild::start(spec);
    if (!child) {
        ADD_FAILURE() << "cannot start server-everything over HTTP";
        return;
    }
    child_ = std::move(*child);
    reaping_.emplace(killGroupCommand(child_->pid()));
    for (int i = 0; i < 400; ++i) {
        if (accepts(port)) {
            url_ = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "server-everything did not listen on port " << port;
}

EverythingHttpServer::~EverythingHttpServer() = default;

} // namespace vesk::test
