// The background start-up of the configured MCP servers and the bridge of their tools into the
// tool registry.
//
// Start-up launches one thread that connects the servers, all at the same time; beside it a
// watchdog kills the children of stdio servers still connecting after 31 waits of one time unit
// (their status then says "timed out after 31 s"). The tools
// are registered on the main thread only, once: by join() before a non-interactive run, or by
// reportStatus() from the interactive loop once the thread has finished. Each server's exposure
// decides how its tools reach the model:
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
    // Ends the connects still under way and waits for the start-up thread; the manager lives on
    // in the registered tools.
    ~McpStartup();
    McpStartup(const McpStartup&) = delete;
    McpStartup& operator=(const McpStartup&) = delete;

    // The current manager: the start-up's, or the one the last reload built.
    std::shared_ptr<McpManager> manager() const;
    bool done() const { return done_.load(std::memory_order_acquire); }

    // How long a connect chosen by the user may take (a reconnect, an enable, a reload): as long
    // as the start-up watchdog lets the start-up connects run.
    int64_t connectLimitMs() const;

    // The /mcp panel's changes to one server of the current manager: its registry entries
    // removed, or registered again under its state and exposure (with the start-up's patterns).
    void unregisterServer(std::string_view name);
    void registerServer(std::string_view name);

    // Replaces the manager by one built from these declarations (the servers of the old one are
    // closed), connects them all at once within connectLimitMs() each, waiting here, and
    // registers their tools, and the resource tools when one connected, in place of every MCP
    // entry of the registry, with the start-up's patterns. Refused (false, nothing changes)
    // while the start-up thread still connects. Main thread, between runs.
    bool reload(const std::vector<McpServerConfig>& configs);
    // The same in three steps, so that the connects can go on while the owner's thread serves
    // other work. beginReload (the owner's thread, between runs): the MCP entries leave the
    // registry, the old servers are closed and a manager for the declarations takes their
    // place, without servers yet; none while the start-up thread still connects (nothing
    // changes). connectReloaded (any thread): adds the declarations' servers to it and connects
    // them at once, within connectLimitMs() each, until `stop` answers true. finishReload (the
    // owner's thread, between runs): registers their tools as reload does.
    std::shared_ptr<McpManager> beginReload(const std::vector<McpServerConfig>& configs);
    void connectReloaded(const std::shared_ptr<McpManager>& fresh,
                         const std::vector<McpServerConfig>& configs,
                         const std::function<bool()>& stop);
    void finishReload(const std::shared_ptr<McpManager>& fresh);

    // Calls `notify` (on the start-up thread, or here when they are done already) once the
    // start-up connects are done, so a waiter sleeps instead of asking done() on a timer. One
    // at a time; a null one (set before the waiter goes away) calls nothing.
    void notifyWhenDone(std::function<void()> notify);

    // Waits for the start-up thread and registers the tools (once).
    void join();
    // Each enabled server of the current manager that is not connected and whose connect failed
    // or whose process ended: its name and why, as the /mcp panel shows it, in list order.
    std::vector<std::pair<std::string, std::string>> failedServers() const;
    // The interactive loop's per-pass hook: once the thread has finished, registers the tools
    // and returns the notes: "MCP: <n> server(s) connected" (n counts every server the manager
    // holds), then the mcpFailureLine of each failed server in configuration order; none before
    // that and ever after.
    std::optional<std::vector<std::string>> reportStatus();

private:
    void connectAll();
    void watchdog();
    void registerTools();
    void registerAll(const std::shared_ptr<McpManager>& manager);

    Io& io_;
    mutable Mutex managerMutex_; // guards the pointer manager_ only
    std::shared_ptr<McpManager> manager_ GUARDED_BY(managerMutex_);
    std::vector<McpServerConfig> configs_; // the start-up thread's; released after the connects
    ToolRegistry* registry_;
    std::vector<std::string> exclude_;
    std::optional<std::vector<std::string>> include_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stopping_{false}; // the program ends: connects under way give up
    std::atomic<bool> registered_{false};
    Mutex doneMutex_; // guards doneNotify_ and the wake-up of the watchdog on done_
    CondVar doneChanged_;
    std::function<void()> doneNotify_ GUARDED_BY(doneMutex_);
    StackThread thread_;
};

} // namespace vesk
