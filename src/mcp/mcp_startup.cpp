/*
 * Runs the configured MCP servers' start-up on a thread of its own and keeps a tool registry in
 * step with the connects. The constructor builds a manager, clones the declarations into it and
 * starts connectAll, which connects every server and, on a second thread, a watchdog that gives up
 * connects still running after 31 ticks. Progress (the generation, a flag per server that has
 * ended its connect, whether the whole generation is done) sits under progressMutex_; serverEnded
 * reports carry their generation, so reports from a replaced manager mark nothing. syncRegistry
 * registers the tools of servers whose connects have ended, and reload swaps in a fresh manager
 * under the next generation.
 */
#include "mcp/mcp_startup.h"

#include <algorithm>
#include <chrono>

#include "mcp/mcp_tool_call.h"
#include "mcp/resource_tools.h"
#include "platform/io.h"
#include "tools/tool_registry.h"

namespace vesk {
namespace {

// The stack size of both the start-up thread and its watchdog thread.
constexpr size_t kThreadStack = 16u << 20;
// With the default tick of 1000 ms the watchdog waits 31 × 1000 = 31000 ms, which durationText
// shows as "31 s".
constexpr int kWatchdogWaits = 31;

// "31 s" for whole seconds, else "620 ms".
std::string durationText(int64_t ms) {
    // For example 31000 gives "31 s", 620 gives "620 ms" and 0 gives "0 s".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

std::string mcpFailureLine(std::string_view name, std::string_view reason) {
    return "MCP server \"" + std::string(name) + "\" failed: " + std::string(reason);
}

// True for a name with the "mcp__" prefix or for one of the resource tool names.
bool isMcpEntry(std::string_view name) {
    if (name.size() > 4 && name.starts_with("mcp__"))
        return true;
    return std::ranges::find(kMcpResourceToolNames, name) != std::end(kMcpResourceToolNames);
}

// Nothing is added for a server that is not connected or whose exposure is "hidden"; no exposure
// counts as "codemode". Only "direct" tools start active. A full name already in the registry
// keeps its earlier entry, so two servers with the same sanitised name never produce duplicates.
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

// Only MCP entries can be removed. Exclude wins over include; with include given, an entry that
// matches none of its patterns goes too, so an empty include list removes every MCP entry.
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

// tool_search is active exactly when some inactive tool is "codemode" or "deferred", since those
// are reachable only through a search.
void refreshToolSearchActive(ToolRegistry& registry) {
    ToolDefinition* search = registry.find("tool_search");
    if (!search)
        return;
    search->active = std::ranges::any_of(registry.tools, [](const ToolDefinition& t) {
        return !t.active && (t.exposure == "codemode" || t.exposure == "deferred");
    });
}

// The MCP entries are re-sorted within the slots they already hold; every other tool stays where
// it was. Each entry ranks by the server whose prefix is the longest match, so with servers "a"
// and "a__b" the tool "mcp__a__b__x" matches both prefixes and goes to "a__b". Entries that match
// no server rank after all servers, and resource tools come last.
void orderMcpEntries(ToolRegistry& registry,
                     const std::vector<std::shared_ptr<McpServer>>& servers) {
    std::vector<std::string> prefixes;
    prefixes.reserve(servers.size());
    for (const auto& server : servers)
        prefixes.push_back("mcp__" + sanitizeMcpName(server->name()) + "__");
    const size_t unclaimed = servers.size();
    auto rank = [&](std::string_view name) {
        if (!name.starts_with("mcp__"))
            return unclaimed + 1; // a resource tool
        size_t best = unclaimed;
        size_t bestLength = 0;
        for (size_t i = 0; i < prefixes.size(); ++i)
            if (prefixes[i].size() > bestLength && name.starts_with(prefixes[i])) {
                best = i;
                bestLength = prefixes[i].size();
            }
        return best;
    };
    std::vector<size_t> slots;
    std::vector<std::pair<size_t, ToolDefinition>> entries;
    for (size_t k = 0; k < registry.tools.size(); ++k) {
        if (!isMcpEntry(registry.tools[k].name))
            continue;
        slots.push_back(k);
        entries.emplace_back(rank(registry.tools[k].name), std::move(registry.tools[k]));
    }
    // A stable sort keeps the order of registration among the tools of one server.
    std::ranges::stable_sort(entries, {}, [](const auto& e) { return e.first; });
    for (size_t j = 0; j < slots.size(); ++j)
        registry.tools[slots[j]] = std::move(entries[j].second);
}

namespace {

// The number of servers a generation actually starts, the value progress reports as started.
size_t enabledCount(const std::vector<McpServerConfig>& configs) {
    return static_cast<size_t>(
        std::ranges::count_if(configs, [](const McpServerConfig& c) { return c.enabled; }));
}

} // namespace

McpStartup::McpStartup(Io& io, McpLaunch launch)
    : io_(io), manager_(std::make_shared<McpManager>(io, std::move(launch.authPath), launch.limits,
                                                     std::move(launch.results))),
      configs_(std::move(launch.configs)), started_(enabledCount(configs_)),
      exclude_(std::move(launch.excludePatterns)), include_(std::move(launch.includePatterns)) {
    manager_->cloneMcpConfigList(configs_);
    {
        MutexLock lock(progressMutex_);
        ended_.assign(configs_.size(), false);
        generationStarted_ = started_;
    }
    // When no thread can be started, connectAll runs here, so the constructor returns only after
    // the whole start-up has ended.
    if (!io_.startThread(
            thread_, [this] { connectAll(); }, kThreadStack))
        connectAll();
}

// The listener is cleared first so that no callback reaches an owner being destroyed. stopping_
// makes the start-up's stop predicate true, which lets pending connects end before the join.
McpStartup::~McpStartup() {
    setProgressListener(nullptr);
    stopping_.store(true);
    thread_.join();
}

void McpStartup::connectAll() {
    StackThread watchdogThread;
    // If the watchdog thread cannot be started, nothing in this file gives up a connect that runs
    // long.
    bool watched = static_cast<bool>(io_.startThread(
        watchdogThread, [this] { watchdog(); }, kThreadStack));
    try {
        // Start-up connects report as generation 0; stopping_ is their stop predicate.
        manager()->addMcpServer(
            configs_, [this] { return stopping_.load(); }, 0,
            [this](size_t index) { serverEnded(0, index); });
    } catch (...) {
        // Memory ran out between connects: the servers connected so far stay, the others count
        // as not connected, and the watchdog and whoever waits for the start-up are released
        // below instead of waiting for a thread that has ended.
    }
    {
        MutexLock lock(progressMutex_);
        // done_ is set under the progress lock and notified afterwards, so the watchdog cannot
        // miss the change between its check and its wait.
        done_.store(true, std::memory_order_release);
        if (generation_ == 0)
            generationDone_ = true;
        tellListener();
    }
    doneChanged_.notifyAll();
    if (watched)
        watchdogThread.join();
    configs_.clear();
}

// Every caller holds progressMutex_, so the listener runs under that lock.
void McpStartup::tellListener() {
    if (!listener_)
        return;
    try {
        listener_();
    } catch (...) {
        // The waiter misses this wake-up only; it finds the news when it looks.
    }
}

// Indexes beyond the flags and reports from a stale generation mark nothing, but the listener is
// still told.
void McpStartup::serverEnded(uint64_t generation, size_t index) {
    MutexLock lock(progressMutex_);
    if (generation == generation_ && index < ended_.size())
        ended_[index] = true;
    tellListener();
}

// The watchdog ends without killing anything as soon as the start-up is done. Only after all 31
// tick-long waits have passed does it give up every connect still under way.
void McpStartup::watchdog() {
    const auto tick = std::chrono::milliseconds(manager()->limits().watchdogTickMs);
    MutexLock lock(progressMutex_);
    for (int i = 0; i < kWatchdogWaits; ++i) {
        const auto tickEnd = std::chrono::steady_clock::now() + tick;
        while (!done() && doneChanged_.waitUntil(lock, tickEnd)) {
        }
        if (done())
            return;
    }
    // The progress lock is released before the kill, so the kill does not run while holding it.
    lock.unlock();
    manager()->killConnectingServers("timed out after " + durationText(connectLimitMs()));
}

// A reload can replace manager_, and the returned copy keeps the manager it names alive for the
// caller.
std::shared_ptr<McpManager> McpStartup::manager() const {
    MutexLock lock(managerMutex_);
    return manager_;
}

// started and done are read from the same generation; the connected count comes from the current
// manager's servers after the lock is released.
McpStartupProgress McpStartup::progress() const {
    McpStartupProgress p;
    std::shared_ptr<McpManager> current;
    {
        MutexLock lock(progressMutex_);
        p.started = generationStarted_;
        p.done = generationDone_;
        // The lock order is progressMutex_ then managerMutex_, the same order beginReload uses.
        current = manager();
    }
    for (const auto& server : current->servers())
        p.connected += server->connected() ? 1 : 0;
    return p;
}

int64_t McpStartup::connectLimitMs() const {
    return kWatchdogWaits * manager()->limits().watchdogTickMs;
}

// Connecting lasts while the start-up runs, while a reload is awaited but not yet begun, or while
// a reload's connects run.
bool McpStartup::connecting() const {
    return !done() || reloadAwaited_.load(std::memory_order_acquire) ||
           reloadConnecting_.load(std::memory_order_acquire);
}

// Makes connecting() true before beginReload so that waitForConnects does not return early;
// beginReload clears it.
void McpStartup::awaitReload() {
    reloadAwaited_.store(true, std::memory_order_release);
}

// Polls in slices of at most kMcpWaitSliceMs. It returns false on stop or once connectLimitMs
// (31000 ms by default) has passed since the call; it returns true when nothing is connecting.
bool McpStartup::waitForConnects(const std::function<bool()>& stop) const {
    const int64_t until = io_.monotonicNs() / 1'000'000 + connectLimitMs();
    while (connecting()) {
        if (stop && stop())
            return false;
        const int64_t left = until - io_.monotonicNs() / 1'000'000;
        if (left <= 0)
            return false;
        io_.sleepMs(std::min(left, kMcpWaitSliceMs));
    }
    return true;
}

// Resource tools are added only on request and only when some server is connected, and names
// already present are kept. Ordering comes before the patterns, and tool_search is refreshed last
// because both steps change which tools exist.
void McpStartup::finishRegistration(ToolRegistry& registry,
                                    const std::shared_ptr<McpManager>& manager,
                                    bool resourceTools) {
    const auto servers = manager->servers();
    if (resourceTools &&
        std::ranges::any_of(servers, [](const auto& server) { return server->connected(); }))
        for (auto& def : mcpResourceToolDefinitions(manager))
            if (!registry.find(def.name))
                registry.tools.push_back(std::move(def));
    orderMcpEntries(registry, servers);
    if (!exclude_.empty() || include_)
        applyMcpToolPatterns(registry, exclude_, include_);
    refreshToolSearchActive(registry);
}

void McpStartup::syncRegistry(ToolRegistry& registry) {
    uint64_t generation = 0;
    std::vector<bool> ended;
    bool allEnded = false;
    std::shared_ptr<McpManager> current;
    {
        // One picture: the manager and the connects of the same generation.
        MutexLock lock(progressMutex_);
        generation = generation_;
        ended = ended_;
        allEnded = generationDone_;
        current = manager();
    }
    bool changed = false;
    // After a reload, the registration flags of the old servers no longer match the new list.
    if (generation != registeredGeneration_) {
        // A reload replaced the servers: the entries of the old ones go, whatever they were.
        std::erase_if(registry.tools, [](const ToolDefinition& t) { return isMcpEntry(t.name); });
        registered_.clear();
        registeredGeneration_ = generation;
        changed = true;
    }
    const auto servers = current->servers();
    registered_.resize(servers.size(), false);
    // The sanitised names of servers declared earlier and not registered yet: the first of a
    // name keeps the tool names they would share, whichever connects first.
    std::vector<std::string> waiting;
    // With servers "a-b" and "a_b", both sanitised to "a_b", the second waits while the first has
    // not ended, even if it ended first itself. Once the first is registered it no longer blocks
    // the second.
    for (size_t i = 0; i < servers.size(); ++i) {
        if (registered_[i])
            continue;
        std::string key = sanitizeMcpName(servers[i]->name());
        // Once the generation is done, every server counts as ended, including those whose report
        // never came.
        const bool hasEnded = allEnded || (i < ended.size() && ended[i]);
        if (!hasEnded || std::ranges::find(waiting, key) != waiting.end()) {
            waiting.push_back(std::move(key));
            continue;
        }
        registered_[i] = true;
        registerServerTools(current, *servers[i], registry);
        changed = true;
    }
    if (changed)
        finishRegistration(registry, current, true);
}

// Removes every entry with that server's prefix, including any of a server that shares its
// sanitised name; resource tools stay.
void McpStartup::unregisterServer(ToolRegistry& registry, std::string_view name) {
    const std::string prefix = "mcp__" + sanitizeMcpName(name) + "__";
    std::erase_if(registry.tools,
                  [&](const ToolDefinition& t) { return t.name.starts_with(prefix); });
    refreshToolSearchActive(registry);
}

void McpStartup::registerServer(ToolRegistry& registry, std::string_view name) {
    std::shared_ptr<McpManager> current = manager();
    if (auto server = current->findServer(name))
        registerServerTools(current, *server, registry);
    finishRegistration(registry, current, false);
}

// Returns false while the start-up is still running. Otherwise the new servers connect on the
// calling thread, with no stop, before the registry is synced.
bool McpStartup::reload(ToolRegistry& registry, const std::vector<McpServerConfig>& configs) {
    std::shared_ptr<McpManager> fresh = beginReload(configs);
    if (!fresh)
        return false;
    connectReloaded(fresh, configs, {});
    syncRegistry(registry);
    return true;
}

// The start-up thread has already ended here, so the join does not block. Setting notesGiven_
// means no closing notes are given after a reload.
std::shared_ptr<McpManager> McpStartup::beginReload(const std::vector<McpServerConfig>& configs) {
    if (!done())
        return nullptr;
    thread_.join();
    notesGiven_.store(true);
    std::shared_ptr<McpManager> old = manager();
    auto fresh = std::make_shared<McpManager>(io_, old->authPath(), old->limits(),
                                              old->resultOptions());
    fresh->cloneMcpConfigList(configs);
    // The old servers end before the new ones start: a server declared in both files is never
    // run twice at once.
    for (const auto& server : old->servers())
        server->close();
    {
        MutexLock lock(progressMutex_);
        // The generation and its progress change together with the manager in one critical
        // section, so syncRegistry sees a matching picture.
        ++generation_;
        ended_.assign(configs.size(), false);
        generationStarted_ = enabledCount(configs);
        generationDone_ = false;
        reloadConnecting_.store(true, std::memory_order_release);
        reloadAwaited_.store(false, std::memory_order_release);
        MutexLock managerLock(managerMutex_);
        manager_ = fresh;
    }
    return fresh;
}

// If a newer reload began while these connects ran, its done flag and its reloadConnecting_ are
// left to it.
void McpStartup::connectReloaded(const std::shared_ptr<McpManager>& fresh,
                                 const std::vector<McpServerConfig>& configs,
                                 const std::function<bool()>& stop) {
    uint64_t generation = 0;
    {
        MutexLock lock(progressMutex_);
        generation = generation_;
    }
    try {
        fresh->addMcpServer(configs, stop, connectLimitMs(),
                            [this, generation](size_t index) { serverEnded(generation, index); });
    } catch (...) {
        // As for the start-up: a prompt waiting for these connects must not wait for ever.
    }
    MutexLock lock(progressMutex_);
    if (generation == generation_) {
        generationDone_ = true;
        reloadConnecting_.store(false, std::memory_order_release);
    }
    tellListener();
}

// The new listener is called at once so that it sees the current state; an empty function only
// clears the listener.
void McpStartup::setProgressListener(std::function<void()> listener) {
    MutexLock lock(progressMutex_);
    listener_ = std::move(listener);
    tellListener();
}

void McpStartup::join() {
    thread_.join();
}

std::vector<std::pair<std::string, std::string>> McpStartup::failedServers() const {
    std::vector<std::pair<std::string, std::string>> failed;
    for (const auto& server : manager()->servers()) {
        // A connected server may be busy with a call for minutes; it has not failed.
        if (server->connected())
            continue;
        // tryStatus gives none while a connect holds the server, so a server still connecting is
        // not listed as failed; disabled servers are skipped too.
        std::optional<McpServerStatus> status = server->tryStatus();
        if (status && status->enabled && !status->connected && !status->statusText.empty())
            failed.emplace_back(std::move(status->name), std::move(status->statusText));
    }
    return failed;
}

// Notes are given once only, and only after the start-up is done. The list is empty when the
// start-up enabled no server; otherwise it holds a count of connected servers followed by one line
// per failed server.
std::optional<std::vector<std::string>> McpStartup::takeClosingNotes() {
    if (!done() || notesGiven_.exchange(true))
        return std::nullopt;
    std::vector<std::string> notes;
    if (started_ == 0)
        return notes;
    notes.push_back("MCP: " + std::to_string(progress().connected) + " server(s) connected");
    for (const auto& [name, reason] : failedServers())
        notes.push_back(mcpFailureLine(name, reason));
    return notes;
}

} // namespace vesk
