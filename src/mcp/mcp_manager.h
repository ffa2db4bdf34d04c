// The live MCP client: one McpServer per configured server, in configuration order, and the
// declarations they were made from, for reconnects. Servers are never removed while the manager
// lives; releasing the manager closes every server (stdio children are killed).
//
// The list is guarded by the manager's lock, so the start-up thread may append while the
// watchdog, tool calls and the /mcp actions walk it; walkers take a snapshot.
//
// The servers of one list connect at the same time, each on a thread of its own: a slow server
// delays none of the others.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/mcp_config.h"
#include "mcp/mcp_server.h"

namespace vesk {

class Io;
class ScratchFolder;

// How what a tool returns reaches the model: pictures fitted as the read tool fits them, and a
// text past the tools' output limit cut, the whole of it saved in a folder.
struct McpResultOptions {
    // The settings' images.autoResize, shared with the read tool; absent: on.
    std::shared_ptr<const std::atomic<bool>> imageAutoResize;
    // Where whole texts are saved (the bash tool's folder); absent: a folder of the manager's own.
    std::shared_ptr<ScratchFolder> outputFolder;
};

class McpManager {
public:
    McpManager(Io& io, std::string authPath, McpLimits limits = {},
               McpResultOptions results = {});
    ~McpManager();
    McpManager(const McpManager&) = delete;
    McpManager& operator=(const McpManager&) = delete;

    // Keeps a copy of the declarations for reconnects.
    void cloneMcpConfigList(const std::vector<McpServerConfig>& configs);

    // Creates a server for each declaration and appends them all to the list in declaration
    // order (before any connect begins, so the watchdog sees them), then connects every enabled
    // one at once, each on a thread of its own (here when no thread can be had), and returns when
    // all have been tried. Once `stop` answers true, the connects under way end (Aborted); when
    // it does before, nothing is added. A positive `limitMs` bounds each connect (Timeout).
    // `onEnded`, when given, is called with the declaration's index as each connect ends (a
    // disabled server's at once), on the thread that ran it, so a waiter can use one server
    // without waiting for the slowest.
    void addMcpServer(const std::vector<McpServerConfig>& configs,
                      const std::function<bool()>& stop = {}, int64_t limitMs = 0,
                      const std::function<void(size_t)>& onEnded = {});

    // The servers in list order.
    std::vector<std::shared_ptr<McpServer>> servers() const;
    // The first server of exactly that name.
    std::shared_ptr<McpServer> findServer(std::string_view name) const;
    // The declaration a server of that name is (re)connected from.
    std::optional<McpServerConfig> declaration(std::string_view name) const {
        return configFor(name);
    }

    // Closes the server and connects it again from its declaration, within `limitMs` when it
    // is positive. False when no server or declaration has that name, the server is disabled,
    // or the connect failed (the status text then names the error).
    bool reconnectMcpServer(std::string_view name, int64_t limitMs = 0);
    // Marks the server enabled and connects it (as reconnectMcpServer).
    bool enableMcpServer(std::string_view name, int64_t limitMs = 0);
    // Marks the server disabled and closes it; false when there is no such server.
    bool disableMcpServer(std::string_view name);

    // The start-up watchdog's act: gives up every connect still under way, over either
    // transport; the status text of each is then `reason`.
    void killConnectingServers(std::string_view reason) noexcept;

    const McpLimits& limits() const { return limits_; }
    const McpResultOptions& resultOptions() const { return results_; }
    const std::string& authPath() const { return authPath_; }

private:
    std::optional<McpServerConfig> configFor(std::string_view name) const;

    Io& io_;
    const std::string authPath_;
    const McpLimits limits_;
    const McpResultOptions results_;
    // Guards servers_ and configs_. Taken before any server's request lock and never held
    // across a request or a connect.
    mutable Mutex mutex_;
    std::vector<std::shared_ptr<McpServer>> servers_ GUARDED_BY(mutex_);
    std::vector<McpServerConfig> configs_ GUARDED_BY(mutex_);
};

} // namespace vesk
