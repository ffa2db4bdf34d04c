// The background start-up of the configured MCP servers and the bridge of their tools into the
// tool registry.
//
// Start-up launches one thread that connects the servers, all at the same time; beside it a
// watchdog gives up every connect still under way after 31 waits of one time unit, over stdio
// (the child is killed) and HTTP alike (their status then says "timed out after 31 s"). Each
// server's tools are registered as soon as its connect has ended, not when the slowest has: on
// the thread that owns the registry, between runs (the interactive loop at idle, the RPC loop
// before each command, join() before a print or JSON run), since a run reads the registry
// without a lock. Whatever order the servers connect in, the MCP entries of the registry keep
// the configuration's. Each server's exposure decides how its tools reach the model:
//   "codemode" (the default) and "deferred": registered inactive; tool_search loads them;
//   "direct": registered active; "hidden": not registered; any other word: inactive, unreachable.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tool.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_manager.h"
#include "platform/thread.h"

namespace vesk {

class Io;

// Whether a registry entry belongs to MCP: "mcp__" and more, or one of the resource tools.
bool isMcpEntry(std::string_view name);

// The definitions of a connected server's tools under its exposure, appended to the registry. A
// tool whose model-visible name is already registered (two servers whose names sanitise alike)
// is left out: the server declared first keeps the name.
void registerServerTools(const std::shared_ptr<McpManager>& manager, const McpServer& server,
                         ToolRegistry& registry);

// Removes MCP entries matching an exclude pattern, then, when include patterns exist (an empty
// list included), the MCP entries matching none. Non-MCP entries and the order stay.
void applyMcpToolPatterns(ToolRegistry& registry, const std::vector<std::string>& exclude,
                          const std::optional<std::vector<std::string>>& include);

// tool_search, when registered, is active exactly when an inactive "codemode" or "deferred"
// entry waits to be found.
void refreshToolSearchActive(ToolRegistry& registry);

// The line that tells a server failed to start and why: MCP server "<name>" failed: <reason>.
std::string mcpFailureLine(std::string_view name, std::string_view reason);

// Sorts the MCP entries of the registry into the order of `servers` (each entry goes with the
// server whose tool-name prefix it carries, the longest such prefix), the resource tools last,
// entries no server claims before them; the other entries keep their places.
void orderMcpEntries(ToolRegistry& registry,
                     const std::vector<std::shared_ptr<McpServer>>& servers);

// How far the start-up's connects have come.
struct McpStartupProgress {
    size_t started = 0;   // the enabled servers it connects
    size_t connected = 0; // of those, the ones connected now
    bool done = false;    // every connect has ended
};

struct McpLaunch {
    std::vector<McpServerConfig> configs;
    std::string authPath;
    ToolRegistry* registry = nullptr;
    std::vector<std::string> excludePatterns;
    std::optional<std::vector<std::string>> includePatterns;
    McpLimits limits;
    McpResultOptions results;
};

class McpStartup {
public:
    // Builds the manager and starts connecting in the background; when no thread can be had,
    // connects here, before returning.
    McpStartup(Io& io, McpLaunch launch);
    // Ends the connects still under way and waits for the start-up thread (the listener hears
    // nothing more); the manager lives on in the registered tools.
    ~McpStartup();
    McpStartup(const McpStartup&) = delete;
    McpStartup& operator=(const McpStartup&) = delete;

    // The current manager: the start-up's, or the one the last reload built.
    std::shared_ptr<McpManager> manager() const;
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Any thread.
    McpStartupProgress progress() const;

    // How long a connect chosen by the user may take (a reconnect, an enable, a reload): as long
    // as the start-up watchdog lets the start-up connects run.
    int64_t connectLimitMs() const;

    // The /mcp panel's changes to one server of the current manager: its registry entries
    // removed, or registered again under its state and exposure (with the start-up's patterns),
    // in the configuration's place. The owner's thread, between runs.
    void unregisterServer(std::string_view name);
    void registerServer(std::string_view name);

    // Replaces the manager by one built from these declarations (the servers of the old one are
    // closed), connects them all at once within connectLimitMs() each, waiting here, and
    // registers their tools, and the resource tools when one connected, in place of every MCP
    // entry of the registry, with the start-up's patterns. Refused (false, nothing changes)
    // while the start-up thread still connects. The start-up's own note is not given after it.
    // Main thread, between runs.
    bool reload(const std::vector<McpServerConfig>& configs);

    // Calls `listener` each time one of the start-up's connects ends and once more when all have
    // (done() is then true), on the thread that saw it, so a waiter sleeps instead of asking on a
    // timer; and once at once, for what came before. One at a time; a null one (set before the
    // waiter goes away) calls nothing.
    void setProgressListener(std::function<void()> listener);

    // Waits for the start-up thread and registers every server's tools.
    void join();
    // Each enabled server of the current manager that is not connected and says why (its
    // connect failed, or a call found its process ended): its name and why, as the /mcp panel
    // shows it, in list order. A server busy with a request (a restart under way) is left out
    // rather than waited for.
    std::vector<std::pair<std::string, std::string>> failedServers() const;
    // The owner's thread, between runs: registers the tools of every server whose connect has
    // ended since the last call (a server waits for one declared before it whose tools' names
    // sanitise alike, which keeps them), and the resource tools once one server is connected.
    // The first time it finds every connect ended it returns the closing notes, none when no
    // server was started: "MCP: <n> server(s) connected" (n counts the connected servers), then
    // the mcpFailureLine of each failed server in configuration order. Nothing before that and
    // ever after.
    std::optional<std::vector<std::string>> reportStatus();

private:
    void connectAll();
    void watchdog();
    void serverEnded(size_t index);
    // The start-up's registrations so far (see reportStatus).
    void registerEnded();
    // The resource tools, the order, the patterns and tool_search after the registry changed.
    void finishRegistration(const std::shared_ptr<McpManager>& manager, bool resourceTools);
    void registerAll(const std::shared_ptr<McpManager>& manager);

    Io& io_;
    mutable Mutex managerMutex_; // guards the pointer manager_ only
    std::shared_ptr<McpManager> manager_ GUARDED_BY(managerMutex_);
    std::vector<McpServerConfig> configs_; // the start-up thread's; released after the connects
    const size_t started_;                 // the enabled declarations of the start-up
    ToolRegistry* registry_;
    std::vector<std::string> exclude_;
    std::optional<std::vector<std::string>> include_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stopping_{false}; // the program ends: connects under way give up
    // Guards ended_ and listener_, and the wake-up of the watchdog on done_. Taken before the
    // manager's locks (the listener may read the servers).
    Mutex progressMutex_;
    CondVar doneChanged_;
    std::vector<bool> ended_ GUARDED_BY(progressMutex_); // by declaration: its connect has ended
    std::function<void()> listener_ GUARDED_BY(progressMutex_);
    // The owner's thread's alone: which start-up servers are registered, and whether the
    // start-up is over for it (its note given, or a reload took its place).
    std::vector<bool> registered_;
    bool settled_ = false;
    StackThread thread_;
};

} // namespace vesk
