#include "support/mcp_servers.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mcp/mcp_config.h"

namespace vesk::test {

std::string stdioServerEntry(const std::vector<std::string>& argv, std::string_view extra) {
    std::string args;
    for (size_t i = 1; i < argv.size(); ++i)
        args += (i > 1 ? "," : "") + jsonQuote(argv[i]);
    return R"({"command":)" + jsonQuote(argv.at(0)) + R"(,"args":[)" + args + "]" +
           std::string(extra) + "}";
}

namespace {

std::string supportDir() {
    return std::string(VESK_SOURCE_DIR) + "/tests/support/mcp_servers";
}

bool installed = false;
std::once_flag installOnce;

// The port in the line report_port.cjs writes once the server listens; 0 until it came.
int reportedPort(const std::string& output) {
    constexpr std::string_view kLine = "listening on port ";
    size_t at = output.find(kLine);
    if (at == std::string::npos)
        return 0;
    size_t end = output.find('\n', at);
    if (end == std::string::npos)
        return 0;
    return std::atoi(output.substr(at + kLine.size(), end - at - kLine.size()).c_str());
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

// `preload`: a script of this folder that node runs first (--require), or empty.
std::vector<std::string> nodeServer(const std::string& package, const std::string& argument,
                                    const std::string& preload = "") {
    std::vector<std::string> argv = nodeCommand();
    if (!preload.empty()) {
        argv.push_back("--require");
        argv.push_back(supportDir() + "/" + preload);
    }
    argv.push_back(mcpServersDir() + "/node_modules/@modelcontextprotocol/" + package +
                   "/dist/index.js");
    argv.push_back(argument);
    return argv;
}

std::string commandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& word : argv)
        text += (text.empty() ? "" : " ") + word;
    return text;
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
    static const std::string path =
        ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return path;
}

std::vector<std::string> fixtureServerCommand(const std::vector<std::string>& modes) {
    std::vector<std::string> argv{pythonInterpreter(), supportDir() + "/fixture_server.py"};
    argv.insert(argv.end(), modes.begin(), modes.end());
    return argv;
}

HttpMcpServer::HttpMcpServer(std::vector<std::string> argv) : argv_(std::move(argv)) {
    // The server binds a port the system picks and reports it: a port chosen here and released
    // for it could be taken by another test's server in between.
    start("0");
}

HttpMcpServer::~HttpMcpServer() = default;

void HttpMcpServer::start(const std::string& port) {
    url_.clear();
    PipedChildSpec spec;
    spec.argv = argv_;
    spec.extraEnv = {{"PORT", port}};
    auto child = PipedChild::start(spec);
    if (!child) {
        ADD_FAILURE() << "cannot start " << commandText(argv_);
        return;
    }
    child_ = std::move(*child);
    reaping_.emplace(killGroupCommand(child_->pid()));
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (int reported = reportedPort(output)) {
            port_ = reported;
            url_ = "http://127.0.0.1:" + std::to_string(port_) + "/mcp";
            return;
        }
        if (child_->readSome(output, 50) == PipedChild::ReadStatus::End)
            break;
    }
    ADD_FAILURE() << commandText(argv_) << " reported no port: " << output;
}

void HttpMcpServer::restart() {
    const std::string before = url_;
    child_.reset(); // kills the group and reaps it, which frees the port
    reaping_.reset();
    start(std::to_string(port_));
    EXPECT_EQ(url_, before) << "the server came back on another port";
}

EverythingHttpServer::EverythingHttpServer()
    : HttpMcpServer(nodeServer("server-everything", "streamableHttp", "report_port.cjs")) {}

} // namespace vesk::test
