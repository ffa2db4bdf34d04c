// The background start-up of the configured MCP servers and the bridge of their tools into the
// tool registry.
//
// Start-up launches one thread that connects the servers, all at the same time; beside it a
// watchdog gives up every connect still under way after 31 waits of one time unit, over stdio
// (the child is killed) and HTTP alike (their status then says "timed out after 31 s"). Each
// server's tools are registered as soon as its connect has ended, not when the slowest has, by
// the owner of the registry at its tool gate (syncRegistry, agent/agent.h): before each model
// request of a run and between runs, since a run reads the registry without a lock. A prompt
// that starts while connects go on waits for them (waitForConnects), so that it is offered what
// the user configured. Whatever order the servers connect in, the MCP entries of the registry
// keep the configuration's. Each server's exposure decides how its tools reach the model:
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
#include "base/mutex.h"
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

// How far the connects under way (or last made) have come: the start-up's, or the latest
// reload's.
struct McpStartupProgress {
    size_t started = 0;   // the enabled servers it connects
    size_t connected = 0; // of those, the ones connected now
    bool done = false;    // every connect has ended
};

struct McpLaunch {
    std::vector<McpServerConfig> configs;
    std::string authPath;
    std::vector<std::string> excludePatterns;
    std::optional<std::vector<std::string>> includePatterns;
    McpLimits limits;
    McpResultOptions results;
};

// The slices a waiter looks again in: an interruption only sets a flag.
inline constexpr int64_t kMcpWaitSliceMs = 50;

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
    // The start-up's connects have all ended.
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Any thread.
    McpStartupProgress progress() const;

    // How long a connect chosen by the user may take (a reconnect, an enable, a reload): as long
    // as the start-up watchdog lets the start-up connects run.
    int64_t connectLimitMs() const;

    // Connects a prompt waits for are under way: the start-up's, or those of a reload that has
    // begun or is awaited (awaitReload). Any thread.
    bool connecting() const;
    // A reload is decided and begins once the start-up's connects are over: connecting() says
    // so meanwhile, so that a prompt waits for the servers it brings. Any thread.
    void awaitReload();
    // A prompt's wait: returns once connecting() is over (true), or when `stop` answers true or
    // connectLimitMs() has passed (false), looking again every kMcpWaitSliceMs. Any thread.
    bool waitForConnects(const std::function<bool()>& stop) const;

    // The owner of the registry, at its tool gate: registers the tools of every server whose
    // connect has ended since the last call (a server waits for one declared before it whose
    // tools' names sanitise alike, which keeps them), and the resource tools once one server is
    // connected; after a reload, first takes every MCP entry of the servers it replaced out.
    // The start-up's patterns apply, and the MCP entries keep the configuration's order.
    void syncRegistry(ToolRegistry& registry);
    // The /mcp panel's changes to one server of the current manager, made at the tool gate: its
    // registry entries removed, or registered again under its state and exposure (with the
    // start-up's patterns), in the configuration's place.
    void unregisterServer(ToolRegistry& registry, std::string_view name);
    void registerServer(ToolRegistry& registry, std::string_view name);

    // A reload in three steps, so that the connects can go on while the owner's thread serves
    // other work. beginReload (the owner's thread, while nothing uses the servers): the old
    // servers are closed and a manager for the declarations takes their place, without
    // servers yet; their registry entries leave at the next syncRegistry. None while the
    // start-up thread still connects (nothing changes). connectReloaded (any thread): adds the
    // declarations' servers to it and connects them at once, within connectLimitMs() each,
    // until `stop` answers true; syncRegistry registers each as its connect ends. The start-up's
    // own notes are not given after a reload.
    std::shared_ptr<McpManager> beginReload(const std::vector<McpServerConfig>& configs);
    void connectReloaded(const std::shared_ptr<McpManager>& fresh,
                         const std::vector<McpServerConfig>& configs,
                         const std::function<bool()>& stop);
    // Both, waiting here, then syncRegistry. False, and nothing changes, while the start-up
    // thread still connects.
    bool reload(ToolRegistry& registry, const std::vector<McpServerConfig>& configs);

    // Calls `listener` each time one of the connects (the start-up's or a reload's) ends, once
    // more when all of the start-up's have (done() is then true) and when a reload's have, on
    // the thread that saw it, so a waiter sleeps instead of asking on a timer; and once at once,
    // for what came before. One at a time; a null one (set before the waiter goes away) calls
    // nothing.
    void setProgressListener(std::function<void()> listener);

    // Waits for the start-up thread.
    void join();
    // Each enabled server of the current manager that is not connected and says why (its
    // connect failed, or a call found its process ended): its name and why, as the /mcp panel
    // shows it, in list order. A server busy with a request (a restart under way) is left out
    // rather than waited for.
    std::vector<std::pair<std::string, std::string>> failedServers() const;
    // The first call that finds the start-up's connects ended returns the closing notes, none
    // when no server was started: "MCP: <n> server(s) connected" (n counts the connected
    // servers), then the mcpFailureLine of each failed server in configuration order. Nothing
    // before that, ever after, or once a reload has begun. The interactive loop's thread.
    std::optional<std::vector<std::string>> takeClosingNotes();

private:
    void connectAll();
    void watchdog();
    // A connect of that generation (0: the start-up's, then one per reload) has ended.
    void serverEnded(uint64_t generation, size_t index);
    void tellListener() REQUIRES(progressMutex_);
    // The resource tools, the order, the patterns and tool_search after the registry changed.
    void finishRegistration(ToolRegistry& registry, const std::shared_ptr<McpManager>& manager,
                            bool resourceTools);

    Io& io_;
    mutable Mutex managerMutex_; // guards the pointer manager_ only
    std::shared_ptr<McpManager> manager_ GUARDED_BY(managerMutex_);
    std::vector<McpServerConfig> configs_; // the start-up thread's; released after the connects
    const size_t started_;                 // the enabled declarations of the start-up
    std::vector<std::string> exclude_;
    std::optional<std::vector<std::string>> include_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stopping_{false}; // the program ends: connects under way give up
    std::atomic<bool> reloadAwaited_{false};    // decided, not begun yet
    std::atomic<bool> reloadConnecting_{false}; // begun, its connects not all ended yet
    std::atomic<bool> notesGiven_{false};
    // Guards the generation's records and listener_, and the wake-up of the watchdog on done_.
    // Taken before managerMutex_ and the manager's locks (the listener may read the servers).
    mutable Mutex progressMutex_;
    CondVar doneChanged_;
    // The connects of the current manager: the start-up's (0), or the latest reload's.
    uint64_t generation_ GUARDED_BY(progressMutex_) = 0;
    std::vector<bool> ended_ GUARDED_BY(progressMutex_); // by declaration: its connect has ended
    size_t generationStarted_ GUARDED_BY(progressMutex_) = 0; // its enabled declarations
    bool generationDone_ GUARDED_BY(progressMutex_) = false;  // all of its connects have ended
    std::function<void()> listener_ GUARDED_BY(progressMutex_);
    // The registry owner's alone (syncRegistry): which servers of which generation it holds.
    std::vector<bool> registered_;
    uint64_t registeredGeneration_ = 0;
    StackThread thread_;
};

} // namespace vesk
