#include "mcp/mcp_startup.h"

#include <algorithm>
#include <chrono>

#include "mcp/mcp_tool_call.h"
#include "mcp/resource_tools.h"
#include "platform/io.h"
#include "tools/tool_registry.h"

namespace vesk {
namespace {

constexpr size_t kThreadStack = 16u << 20;
constexpr int kWatchdogWaits = 31;

// "31 s" for whole seconds, else "620 ms".
std::string durationText(int64_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

std::string mcpFailureLine(std::string_view name, std::string_view reason) {
    return "MCP server \"" + std::string(name) + "\" failed: " + std::string(reason);
}

bool isMcpEntry(std::string_view name) {
    if (name.size() > 4 && name.starts_with("mcp__"))
        return true;
    return std::ranges::find(kMcpResourceToolNames, name) != std::end(kMcpResourceToolNames);
}

void registerServerTools(const std::shared_ptr<McpManager>& manager, const McpServer& server,
                         ToolRegistry& registry) {
    McpServerStatus status = server.status();
    if (!status.connected)
        return;
    std::string exposure = status.exposure ? *status.exposure : "codemode";
    if (exposure == "hidden")
        return;
    bool active = exposure == "direct";
    for (const auto& tool : status.tools) {
        if (registry.find(tool.fullName))
            continue;
        registry.tools.push_back(mcpToolDefinition(manager, status.name, tool, exposure, active));
    }
}

void applyMcpToolPatterns(ToolRegistry& registry, const std::vector<std::string>& exclude,
                          const std::optional<std::vector<std::string>>& include) {
    auto matchesAny = [](const std::vector<std::string>& patterns, std::string_view name) {
        return std::ranges::any_of(patterns,
                                   [&](const std::string& p) { return toolNameMatches(p, name); });
    };
    std::erase_if(registry.tools, [&](const ToolDefinition& t) {
        if (!isMcpEntry(t.name))
            return false;
        if (matchesAny(exclude, t.name))
            return true;
        return include && !matchesAny(*include, t.name);
    });
}

void refreshToolSearchActive(ToolRegistry& registry) {
    ToolDefinition* search = registry.find("tool_search");
    if (!search)
        return;
    search->active = std::ranges::any_of(registry.tools, [](const ToolDefinition& t) {
        return !t.active && (t.exposure == "codemode" || t.exposure == "deferred");
    });
}

McpStartup::McpStartup(Io& io, McpLaunch launch)
    : io_(io), manager_(std::make_shared<McpManager>(io, std::move(launch.authPath), launch.limits,
                                           std::move(launch.results))),
      configs_(std::move(launch.configs)), registry_(launch.registry),
      exclude_(std::move(launch.excludePatterns)), include_(std::move(launch.includePatterns)) {
    manager_->cloneMcpConfigList(configs_);
    if (!io_.startThread(
            thread_, [this] { connectAll(); }, kThreadStack))
        connectAll();
}

McpStartup::~McpStartup() {
    stopping_.store(true);
    thread_.join();
}

void McpStartup::connectAll() {
    StackThread watchdogThread;
    bool watched = static_cast<bool>(io_.startThread(
        watchdogThread, [this] { watchdog(); }, kThreadStack));
    try {
        manager()->addMcpServer(configs_, [this] { return stopping_.load(); });
    } catch (...) {
        // Memory ran out between connects: the servers connected so far stay, the others count
        // as not connected, and the watchdog and whoever waits for the start-up are released
        // below instead of waiting for a thread that has ended.
    }
    {
        MutexLock lock(doneMutex_);
        done_.store(true, std::memory_order_release);
        if (doneNotify_)
            doneNotify_();
    }
    doneChanged_.notifyAll();
    if (watched)
        watchdogThread.join();
    configs_.clear();
}

void McpStartup::watchdog() {
    const auto tick = std::chrono::milliseconds(manager()->limits().watchdogTickMs);
    MutexLock lock(doneMutex_);
    for (int i = 0; i < kWatchdogWaits; ++i) {
        const auto tickEnd = std::chrono::steady_clock::now() + tick;
        while (!done() && doneChanged_.waitUntil(lock, tickEnd)) {
        }
        if (done())
            return;
    }
    lock.unlock();
    manager()->killConnectingServers("timed out after " + durationText(connectLimitMs()));
}

std::shared_ptr<McpManager> McpStartup::manager() const {
    MutexLock lock(managerMutex_);
    return manager_;
}

int64_t McpStartup::connectLimitMs() const {
    return kWatchdogWaits * manager()->limits().watchdogTickMs;
}

void McpStartup::registerAll(const std::shared_ptr<McpManager>& manager) {
    if (!registry_)
        return;
    ToolRegistry& registry = *registry_;
    bool anyConnected = false;
    for (const auto& server : manager->servers()) {
        registerServerTools(manager, *server, registry);
        anyConnected = anyConnected || server->connected();
    }
    if (anyConnected)
        for (auto& def : mcpResourceToolDefinitions(manager))
            registry.tools.push_back(std::move(def));
    if (!exclude_.empty() || include_)
        applyMcpToolPatterns(registry, exclude_, include_);
    refreshToolSearchActive(registry);
}

void McpStartup::registerTools() {
    if (registered_.exchange(true))
        return;
    registerAll(manager());
}

void McpStartup::unregisterServer(std::string_view name) {
    if (!registry_)
        return;
    const std::string prefix = "mcp__" + sanitizeMcpName(name) + "__";
    std::erase_if(registry_->tools,
                  [&](const ToolDefinition& t) { return t.name.starts_with(prefix); });
    refreshToolSearchActive(*registry_);
}

void McpStartup::registerServer(std::string_view name) {
    if (!registry_)
        return;
    std::shared_ptr<McpManager> current = manager();
    if (auto server = current->findServer(name))
        registerServerTools(current, *server, *registry_);
    if (!exclude_.empty() || include_)
        applyMcpToolPatterns(*registry_, exclude_, include_);
    refreshToolSearchActive(*registry_);
}

bool McpStartup::reload(const std::vector<McpServerConfig>& configs) {
    std::shared_ptr<McpManager> fresh = beginReload(configs);
    if (!fresh)
        return false;
    connectReloaded(fresh, configs, {});
    finishReload(fresh);
    return true;
}

std::shared_ptr<McpManager> McpStartup::beginReload(const std::vector<McpServerConfig>& configs) {
    if (!done())
        return nullptr;
    thread_.join();
    registerTools();
    if (registry_)
        std::erase_if(registry_->tools,
                      [](const ToolDefinition& t) { return isMcpEntry(t.name); });
    std::shared_ptr<McpManager> old = manager();
    auto fresh = std::make_shared<McpManager>(io_, old->authPath(), old->limits(),
                                              old->resultOptions());
    fresh->cloneMcpConfigList(configs);
    // The old servers end before the new ones start: a server declared in both files is never
    // run twice at once.
    for (const auto& server : old->servers())
        server->close();
    {
        MutexLock lock(managerMutex_);
        manager_ = fresh;
    }
    return fresh;
}

void McpStartup::connectReloaded(const std::shared_ptr<McpManager>& fresh,
                                 const std::vector<McpServerConfig>& configs,
                                 const std::function<bool()>& stop) {
    fresh->addMcpServer(configs, stop, connectLimitMs());
}

void McpStartup::finishReload(const std::shared_ptr<McpManager>& fresh) {
    registerAll(fresh);
}

void McpStartup::notifyWhenDone(std::function<void()> notify) {
    MutexLock lock(doneMutex_);
    doneNotify_ = std::move(notify);
    if (doneNotify_ && done())
        doneNotify_();
}

void McpStartup::join() {
    thread_.join();
    registerTools();
}

std::vector<std::pair<std::string, std::string>> McpStartup::failedServers() const {
    std::vector<std::pair<std::string, std::string>> failed;
    for (const auto& server : manager()->servers()) {
        McpServerStatus status = server->status();
        if (status.enabled && !status.connected && !status.statusText.empty())
            failed.emplace_back(std::move(status.name), std::move(status.statusText));
    }
    return failed;
}

std::optional<std::vector<std::string>> McpStartup::reportStatus() {
    if (!done() || registered_.load())
        return std::nullopt;
    thread_.join();
    registerTools();
    std::vector<std::string> notes = {"MCP: " + std::to_string(manager()->servers().size()) +
                                      " server(s) connected"};
    for (const auto& [name, reason] : failedServers())
        notes.push_back(mcpFailureLine(name, reason));
    return notes;
}

} // namespace vesk
