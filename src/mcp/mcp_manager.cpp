#include "mcp/mcp_manager.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/io.h"

namespace vesk {

namespace {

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

void McpManager::cloneMcpConfigList(const std::vector<McpServerConfig>& configs) {
    MutexLock lock(mutex_);
    configs_ = configs;
}

void McpManager::addMcpServer(const std::vector<McpServerConfig>& configs,
                              const std::function<bool()>& stop) {
    for (const auto& config : configs) {
        if (stop && stop())
            return;
        auto server = std::make_shared<McpServer>(io_, config, authPath_, limits_);
        {
            MutexLock lock(mutex_);
            servers_.push_back(server);
        }
        server->connect(config, stop);
    }
}

void McpManager::addMcpServersWithin(const std::vector<McpServerConfig>& configs,
                                     int64_t limitMs) {
    const int64_t deadlineNs = io_.monotonicNs() + limitMs * 1'000'000;
    for (const auto& config : configs) {
        auto server = std::make_shared<McpServer>(io_, config, authPath_, limits_);
        {
            MutexLock lock(mutex_);
            servers_.push_back(server);
        }
        // At least a millisecond, so a server past the limit reports Timeout, not "no limit".
        const int64_t leftMs = std::max<int64_t>((deadlineNs - io_.monotonicNs()) / 1'000'000, 1);
        server->connect(config, {}, leftMs);
    }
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
    server->setEnabled(true);
    return reconnectMcpServer(name, limitMs);
}

bool McpManager::disableMcpServer(std::string_view name) {
    auto server = findServer(name);
    if (!server)
        return false;
    server->setEnabled(false);
    return true;
}

void McpManager::killConnectingServers() noexcept {
    std::vector<std::shared_ptr<McpServer>> list;
    try {
        list = servers();
    } catch (...) {
        return;
    }
    for (const auto& server : list)
        if (!server->isHttp())
            server->killIfConnecting();
}

} // namespace vesk
