/*
 * Keeps the MCP servers and their declarations under one mutex and routes actions to a server by
 * name. addMcpServer creates servers from declarations, adds them to the list before connecting so
 * they are visible while they connect, and connects them in parallel. Lookups copy under the lock
 * and act on the copy after releasing it. The destructor closes each listed server.
 */
#include "mcp/mcp_manager.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/io.h"
#include "platform/thread.h"

namespace vesk {

namespace {

// A connect thread's stack: the handshake parses JSON and runs the HTTP client.
constexpr size_t kConnectStack = 16u << 20;

// When no output folder is given, a new ScratchFolder is made, so results_ always has one.
McpResultOptions withOutputFolder(McpResultOptions options) {
    if (!options.outputFolder)
        options.outputFolder = std::make_shared<ScratchFolder>();
    return options;
}

} // namespace

McpManager::McpManager(Io& io, std::string authPath, McpLimits limits, McpResultOptions results)
    : io_(io), authPath_(std::move(authPath)), limits_(limits),
      results_(withOutputFolder(std::move(results))) {}

McpManager::~McpManager() {
    for (const auto& server : servers())
        server->close();
}

// This replaces the stored declarations wholesale; reconnectMcpServer reads these, not the ones
// passed to addMcpServer.
void McpManager::cloneMcpConfigList(const std::vector<McpServerConfig>& configs) {
    MutexLock lock(mutex_);
    configs_ = configs;
}

void McpManager::addMcpServer(const std::vector<McpServerConfig>& configs,
                              const std::function<bool()>& stop, int64_t limitMs,
                              const std::function<void(size_t)>& onEnded) {
    // A stop already requested adds no server at all.
    if (stop && stop())
        return;
    std::vector<std::shared_ptr<McpServer>> added;
    added.reserve(configs.size());
    for (const auto& config : configs)
        added.push_back(std::make_shared<McpServer>(io_, config, authPath_, limits_));
    {
        MutexLock lock(mutex_);
        servers_.insert(servers_.end(), added.begin(), added.end());
    }
    // The lambda captures by reference; this is valid because every thread is joined below before
    // these locals go.
    auto connect = [&](size_t i) {
        added[i]->connect(configs[i], stop, limitMs);
        if (onEnded)
            onEnded(i);
    };
    // Declared after what the threads read, so every thread is joined before it goes.
    std::vector<StackThread> threads(added.size());
    std::vector<size_t> here;
    for (size_t i = 0; i < added.size(); ++i) {
        // A disabled server starts nothing: no thread for it.
        if (!configs[i].enabled || !io_.startThread(
                                       threads[i], [&connect, i] { connect(i); }, kConnectStack))
            here.push_back(i);
    }
    for (size_t i : here)
        connect(i);
    for (auto& thread : threads)
        (void)thread.join(); // a connect that ran out of memory leaves its server not connected
}

std::vector<std::shared_ptr<McpServer>> McpManager::servers() const {
    MutexLock lock(mutex_);
    return servers_;
}

std::shared_ptr<McpServer> McpManager::findServer(std::string_view name) const {
    MutexLock lock(mutex_);
    for (const auto& server : servers_)
        if (server->name() == name)
            return server;
    return nullptr;
}

std::optional<McpServerConfig> McpManager::configFor(std::string_view name) const {
    MutexLock lock(mutex_);
    for (const auto& config : configs_)
        if (config.name == name)
            return config;
    return std::nullopt;
}

bool McpManager::reconnectMcpServer(std::string_view name, int64_t limitMs) {
    auto server = findServer(name);
    // A disabled server or an undeclared name is refused; the declaration's enabled is forced on
    // because the server's own status is what decides.
    if (!server || !server->status().enabled)
        return false;
    auto config = configFor(name);
    if (!config)
        return false;
    config->enabled = true;
    return server->connect(*config, {}, limitMs);
}

bool McpManager::enableMcpServer(std::string_view name, int64_t limitMs) {
    auto server = findServer(name);
    if (!server)
        return false;
    // The server is marked enabled first so that reconnectMcpServer's status check passes.
    server->setEnabled(true);
    return reconnectMcpServer(name, limitMs);
}

bool McpManager::disableMcpServer(std::string_view name) {
    auto server = findServer(name);
    if (!server)
        return false;
    // Only the flag changes; the connection itself is not touched here.
    server->setEnabled(false);
    return true;
}

void McpManager::killConnectingServers(std::string_view reason) noexcept {
    std::vector<std::shared_ptr<McpServer>> list;
    // Copying the list can throw; this function is noexcept, so it then kills nothing.
    try {
        list = servers();
    } catch (...) {
        return;
    }
    for (const auto& server : list)
        server->killIfConnecting(reason);
}

} // namespace vesk
