#include "interactive/commands/mcp_panel.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "interactive/interactive_loop.h"
#include "interactive/prompt_run.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_startup.h"
#include "views/overlay_rows.h"
#include "views/screen.h"
#include "widgets/overlays/selector_overlays.h"

namespace vesk {

namespace {

constexpr size_t kListedServers = 32;
constexpr size_t kServerNameLimit = 64;
constexpr size_t kToolRows = 256;
constexpr std::string_view kDot = " \xc2\xb7 ";

struct ExposureMode {
    std::string_view word;
    std::string_view description;
};
constexpr ExposureMode kExposureModes[] = {
    {"codemode", "not declared; tool_search loads them"},
    {"direct", "declared to the model"},
    {"deferred", "not declared; tool_search loads them"},
    {"hidden", "unreachable"},
};

std::shared_ptr<McpManager> managerOf(const InteractiveApp& ia) {
    return ia.services.mcp ? ia.services.mcp->manager() : nullptr;
}

// The server's state without waiting for it: a server the start-up thread is still connecting
// holds its lock, and shows as its declaration says, not yet connected.
McpServerStatus statusOf(const McpManager& manager, const McpServer& server) {
    if (auto status = server.tryStatus())
        return std::move(*status);
    McpServerStatus s;
    s.name = server.name();
    if (auto decl = manager.declaration(server.name())) {
        s.exposure = decl->exposure;
        s.scope = decl->scope;
        s.enabled = decl->enabled;
        if (!s.enabled)
            s.statusText = "disabled";
    }
    return s;
}

std::string exposureOf(const McpServerStatus& s) {
    return s.exposure.value_or("codemode");
}

// A connect the user asked for is under way for the server.
bool connectRunning(const InteractiveApp& ia, std::string_view name) {
    const auto& jobs = ia.mcpConnects.servers;
    const auto it = jobs.find(name);
    return it != jobs.end() && it->second.running();
}

// The server's state, the same in the list and on its page; a server whose process ended is
// disconnected, with how it ended.
std::string serverState(const McpServerStatus& s, bool connecting) {
    if (connecting)
        return "connecting\xe2\x80\xa6";
    if (!s.enabled)
        return "disabled";
    if (s.connected)
        return "connected" + std::string(kDot) + std::to_string(s.tools.size()) + " tool" +
               (s.tools.size() == 1 ? "" : "s");
    if (s.ended)
        return "disconnected: " + s.statusText;
    if (!s.statusText.empty())
        return "failed: " + s.statusText;
    return "starting";
}

// The state's start when a long reason would push the exposure and scope out of the row; the
// server's page shows all of it.
std::string serverDetail(const McpServerStatus& s, bool connecting) {
    const std::string tail = std::string(kDot) + exposureOf(s) + std::string(kDot) +
                             (s.scope == "project" ? "project" : "global");
    std::string state = serverState(s, connecting);
    constexpr std::string_view kCut = "\xe2\x80\xa6"; // an ellipsis
    if (state.size() + tail.size() > kOverlayDetailLimit &&
        tail.size() + kCut.size() < kOverlayDetailLimit)
        state = std::string(utf8Prefix(state, kOverlayDetailLimit - tail.size() - kCut.size())) +
                std::string(kCut);
    return state + tail;
}

// Failing, ended and starting servers first, disabled ones next, connected ones last.
int rankOf(const McpServerStatus& s) {
    if (!s.enabled)
        return 1;
    return s.connected ? 2 : 0;
}

// Sets the rows of an MCP overlay and opens it.
void showRows(OverlayState& lists, RenderCache& render, OverlayKind kind,
              std::vector<OverlayRow> rows, uint64_t selected = 0) {
    lists.overlayKind = kind;
    lists.overlayRows = std::move(rows);
    lists.selectedIndex = selected;
    lists.firstVisibleRow = 0;
    lists.selectorRows.clear();
    for (const OverlayRow& row : lists.overlayRows) {
        if (lists.selectorRows.size() >= kSelectorRowLimit)
            break;
        lists.selectorRows.push_back({row.label, row.detail, {}, {}});
    }
    render.forceFullRedraw = true;
}

// Opens the server list.
void openServerList(InteractiveApp& ia, const McpManager* manager) REQUIRES(ia.app.loopThread) {
    std::vector<OverlayRow> rows;
    if (manager) {
        std::vector<McpServerStatus> listed;
        for (const auto& server : manager->servers()) {
            if (listed.size() >= kListedServers)
                break;
            listed.push_back(statusOf(*manager, *server));
        }
        // A server being connected ranks as one starting.
        const auto rank = [&ia](const McpServerStatus& s) {
            return connectRunning(ia, s.name) ? 0 : rankOf(s);
        };
        std::stable_sort(listed.begin(), listed.end(),
                         [&rank](const McpServerStatus& a, const McpServerStatus& b) {
                             if (rank(a) != rank(b))
                                 return rank(a) < rank(b);
                             return a.name > b.name;
                         });
        for (const McpServerStatus& s : listed)
            rows.push_back(
                makeOverlayRow(s.name, serverDetail(s, connectRunning(ia, s.name)), s.name));
    }
    showRows(ia.app.overlay, ia.app.render, OverlayKind::McpServers, std::move(rows));
}

// Opens one server's page: its actions, which depend on its state.
void openServerView(InteractiveApp& ia, const McpManager* manager, std::string_view name)
    REQUIRES(ia.app.loopThread) {
    OverlayState& overlay = ia.app.overlay;
    RenderCache& render = ia.app.render;
    auto server = manager ? manager->findServer(name) : nullptr;
    if (!server) {
        render.forceFullRedraw = true;
        return;
    }
    const McpServerStatus s = statusOf(*manager, *server);
    std::vector<OverlayRow> rows;
    // While it connects the server is being enabled or reconnected: its actions are those of an
    // enabled server not connected yet (whether the connect has taken the server yet or not),
    // each refused until the connect ends.
    const bool connecting = connectRunning(ia, name);
    if (!s.enabled && !connecting) {
        rows.push_back(makeOverlayRow("Enable", "saved to mcp.json", "enable"));
    } else {
        if (s.connected && !connecting)
            rows.push_back(
                makeOverlayRow("Tools", std::to_string(s.tools.size()) + " offered", "tools"));
        rows.push_back(makeOverlayRow("Reconnect", "", "reconnect"));
        rows.push_back(makeOverlayRow("Exposure", exposureOf(s), "exposure"));
        rows.push_back(makeOverlayRow("Disable", "saved to mcp.json", "disable"));
    }
    if (overlay.mcpServerName != name)
        overlay.mcpServerName = std::string(utf8Prefix(name, kServerNameLimit));
    showRows(overlay, render, OverlayKind::McpServer, std::move(rows));
}

// The mcp.json the server came from; without settings, only its name.
std::string configPathFor(const InteractiveApp& ia, std::string_view cwd,
                          const McpServerStatus& s) {
    if (!ia.settings.present)
        return "mcp.json";
    return s.scope == "project" ? projectMcpJsonPath(cwd) : globalMcpJsonPath(ia.agentDir);
}

// Writes one member of the server's entry; a change that will not survive a restart is said.
void saveMember(InteractiveApp& ia, const McpServerStatus& s, std::string_view member,
                std::string_view valueJson) REQUIRES(ia.app.loopThread) {
    const std::string path = configPathFor(ia, ia.app.project.cwd, s);
    Result<bool> saved = updateMcpServerConfig(path, s.name, member, valueJson);
    if (!saved)
        addNote(ia, "Could not save to " + path + ": " + std::string(errorName(saved.error())));
    else if (!*saved)
        addNote(ia, "Could not save to " + path + ": it has no entry for " + s.name);
}

// The actions that connect or change a server would race the start-up thread or a reload,
// which hold each server while they connect it, or the server's own connect under way.
bool refusedWhileConnecting(InteractiveApp& ia, std::string_view name)
    REQUIRES(ia.app.loopThread) {
    if (!ia.services.mcp->done() || ia.mcpConnects.reload.running()) {
        addNote(ia, "MCP servers are still starting: try again once they are connected");
        return true;
    }
    if (connectRunning(ia, name)) {
        addNote(ia, std::string(name) + " is still connecting: try again once it is done");
        return true;
    }
    return false;
}

// A change of the server's registry entries, made at the agent's tool gate: at once at idle, by
// a run before its next request, after a compaction once it has ended.
void changeServerTools(InteractiveApp& ia, std::string name, bool registerAgain)
    REQUIRES(ia.app.loopThread) {
    if (!ia.app.agent)
        return;
    McpStartup* mcp = ia.services.mcp;
    changeTools(*ia.app.agent, [mcp, name = std::move(name), registerAgain](ToolRegistry& tools) {
        mcp->unregisterServer(tools, name);
        if (registerAgain)
            mcp->registerServer(tools, name);
    });
}

// The server's tools registered again under its state.
void registerAgain(InteractiveApp& ia, std::string name) REQUIRES(ia.app.loopThread) {
    changeServerTools(ia, std::move(name), true);
}

// Opens the panel's page again with the same row chosen: the row of the same key where it still
// stands (the list sorts a server anew as its state changes, a page's rows follow the state),
// else the same place.
void reopenKeepingChoice(OverlayState& overlay, const std::function<void()>& reopen) {
    const uint64_t selected = overlay.selectedIndex;
    const std::string key =
        selected < overlay.overlayRows.size() ? overlay.overlayRows[selected].key : "";
    reopen();
    const std::vector<OverlayRow>& rows = overlay.overlayRows;
    const auto same =
        std::find_if(rows.begin(), rows.end(), [&key](const OverlayRow& r) { return r.key == key; });
    overlay.selectedIndex = same != rows.end()
                                ? static_cast<uint64_t>(same - rows.begin())
                                : std::min<uint64_t>(selected, rows.empty() ? 0 : rows.size() - 1);
}

// The panel shows the server's new state where it shows the server.
void refreshPanelFor(InteractiveApp& ia, std::string_view name) REQUIRES(ia.app.loopThread) {
    auto manager = managerOf(ia);
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (kind == OverlayKind::McpServers)
        reopenKeepingChoice(ia.app.overlay, [&ia, &manager] {
            ia.app.assertLoopThread();
            openServerList(ia, manager.get());
        });
    else if (kind == OverlayKind::McpServer && ia.app.overlay.mcpServerName == name)
        reopenKeepingChoice(ia.app.overlay, [&ia, &manager, name] {
            ia.app.assertLoopThread();
            openServerView(ia, manager.get(), name);
        });
}

// Enable (`enable`) or Reconnect: the connect is a job of the loop, so the panel's keys and
// Escape work while it goes on; its note comes when it ends, wherever the user is then.
void startServerConnect(InteractiveApp& ia, const std::shared_ptr<McpManager>& manager,
                        const std::shared_ptr<McpServer>& server, const std::string& name,
                        bool enable) REQUIRES(ia.app.loopThread) {
    const int64_t limitMs = ia.services.mcp->connectLimitMs();
    // The connect closes the server first: its tools leave the registry now (a run's, before its
    // next request), and come back under its new state when the connect ends.
    changeServerTools(ia, name, false);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto connected = std::make_shared<std::optional<bool>>();
    auto work = [manager, name, enable, limitMs, stop, connected] {
        const auto halted = [stop] {
            return stop->load();
        };
        *connected = enable ? manager->enableMcpServer(name, limitMs, halted)
                            : manager->reconnectMcpServer(name, limitMs, halted);
    };
    auto done = [&ia, server, name, enable, connected] {
        ia.app.assertLoopThread();
        if (*connected) {
            if (enable) {
                addNote(ia, name + (**connected ? " connected" : " reconnect failed"));
            } else if (**connected) {
                const McpServerStatus after = server->status();
                addNote(ia, name + " connected (" + std::to_string(after.tools.size()) + " tools)");
            } else {
                const McpServerStatus after = server->status();
                addNote(ia, name + " reconnect failed: " +
                                (after.statusText.empty() ? "?" : after.statusText));
            }
        }
        registerAgain(ia, name);
        refreshPanelFor(ia, name);
        requestRender(ia.app);
    };
    // Quitting ends the connect at once: its child is killed rather than waited for.
    auto cancel = [stop, server] {
        server->killIfConnecting("stopped");
        stop->store(true); // a child not started yet never starts
    };
    if (!startJob(ia, ia.mcpConnects.servers[name], work, done, cancel)) {
        work(); // without a thread, here, as before connects were jobs
        done();
    }
}

void serverAction(InteractiveApp& ia, const std::string& action) REQUIRES(ia.app.loopThread) {
    auto manager = managerOf(ia);
    const std::string name = ia.app.overlay.mcpServerName;
    auto server = manager ? manager->findServer(name) : nullptr;
    if (!server)
        return;
    if (action == "tools") {
        const McpServerStatus s = statusOf(*manager, *server);
        std::vector<OverlayRow> rows;
        for (const McpTool& tool : s.tools) {
            if (rows.size() >= kToolRows)
                break;
            rows.push_back(makeOverlayRow(
                tool.name,
                std::string_view(tool.description).substr(0, tool.description.find('\n')),
                tool.name));
        }
        showRows(ia.app.overlay, ia.app.render, OverlayKind::McpTools, std::move(rows));
        return;
    }
    if (action == "exposure") {
        const std::string current = exposureOf(statusOf(*manager, *server));
        std::vector<OverlayRow> rows;
        uint64_t selected = 0;
        for (const ExposureMode& mode : kExposureModes) {
            if (mode.word == current)
                selected = rows.size();
            rows.push_back(makeOverlayRow(mode.word == current
                                              ? "\xe2\x9c\x93 " + std::string(mode.word)
                                              : std::string(mode.word),
                                          mode.description, mode.word));
        }
        showRows(ia.app.overlay, ia.app.render, OverlayKind::McpExposure, std::move(rows),
                 selected);
        return;
    }
    if ((action == "enable" || action == "disable" || action == "reconnect") &&
        !refusedWhileConnecting(ia, name)) {
        const McpServerStatus before = server->status();
        if (action == "disable") {
            manager->disableMcpServer(name);
            addNote(ia, name + " disabled");
            saveMember(ia, before, "enabled", "false");
            registerAgain(ia, name);
        } else {
            // The choice is saved at once: quitting before the connect ends keeps it.
            if (action == "enable")
                saveMember(ia, before, "enabled", "true");
            startServerConnect(ia, manager, server, name, action == "enable");
        }
    }
    openServerView(ia, manager.get(), name);
}

void exposureChoice(InteractiveApp& ia, const std::string& mode) REQUIRES(ia.app.loopThread) {
    const std::string name = ia.app.overlay.mcpServerName;
    auto manager = managerOf(ia);
    auto server = manager ? manager->findServer(name) : nullptr;
    if (!mode.empty() && server && !refusedWhileConnecting(ia, name)) {
        const McpServerStatus before = server->status();
        server->setExposure(mode);
        registerAgain(ia, name);
        addNote(ia, name + " exposure set to " + mode);
        saveMember(ia, before, "exposure", jsonQuote(mode));
    }
    openServerView(ia, manager.get(), name);
}

// Escape: from the server list the panel closes, from a server's pages the list comes back.
void goBack(InteractiveApp& ia, const McpManager* manager) REQUIRES(ia.app.loopThread) {
    if (ia.app.overlay.overlayKind == OverlayKind::McpServers) {
        ia.app.overlay.overlayKind = OverlayKind::None;
        ia.app.render.forceFullRedraw = true;
        return;
    }
    openServerList(ia, manager);
}

void confirm(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
    std::string key;
    const OverlayKind kind = ia.app.overlay.overlayKind;
    const auto& rows = ia.app.overlay.overlayRows;
    if (ia.app.overlay.selectedIndex < rows.size())
        key = rows[ia.app.overlay.selectedIndex].key;
    switch (kind) {
    case OverlayKind::McpServers:
        if (!key.empty())
            openServerView(ia, managerOf(ia).get(), key);
        break;
    case OverlayKind::McpServer:
        serverAction(ia, key);
        break;
    case OverlayKind::McpTools:
        openServerView(ia, managerOf(ia).get(), ia.app.overlay.mcpServerName);
        break;
    default:
        exposureChoice(ia, key);
        break;
    }
}

} // namespace

bool startMcpReload(InteractiveApp& ia, std::vector<McpServerConfig> configs,
                    std::function<void(size_t servers)> onConnected) {
    McpStartup* mcp = ia.services.mcp;
    const auto& servers = ia.mcpConnects.servers;
    // The old servers close, which a run's tool calls, a compaction's hooks or a connect under
    // way may be using; a prompt still waiting for the servers uses none of them yet.
    if (!mcp || (ia.run.active && !runWaitsForTools(ia)) || ia.app.compactionRunning ||
        ia.mcpConnects.reload.running() ||
        std::any_of(servers.begin(), servers.end(),
                    [](const auto& job) { return job.second.running(); }))
        return false;
    std::shared_ptr<McpManager> fresh = mcp->beginReload(configs);
    if (!fresh)
        return false;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto work = [mcp, fresh, configs = std::move(configs), stop] {
        mcp->connectReloaded(fresh, configs, [stop] { return stop->load(); });
    };
    auto done = [&ia, fresh, onConnected = std::move(onConnected)] {
        ia.app.assertLoopThread();
        if (onConnected)
            onConnected(fresh->servers().size());
        if (ia.app.overlay.overlayKind == OverlayKind::McpServers)
            reopenKeepingChoice(ia.app.overlay, [&ia, &fresh] {
                ia.app.assertLoopThread();
                openServerList(ia, fresh.get());
            });
        requestRender(ia.app);
    };
    // Quitting ends the connects at once: their children are killed rather than waited for.
    auto cancel = [stop, fresh] {
        stop->store(true);
        fresh->killConnectingServers("stopped");
    };
    if (!startJob(ia, ia.mcpConnects.reload, work, done, cancel)) {
        work(); // without a thread, here, as before reloads were jobs
        done();
    }
    return true;
}

bool mcpOverlayKeys(InteractiveApp& ia, const LoopEvent& event) {
    ia.app.assertLoopThread();
    const KeyBindings& b = ia.keyBindings;
    const KeyEvent& key = event.key;
    if (matchKeyAction(b, key, KeyAction::MenuUp) || matchKeyAction(b, key, KeyAction::MenuDown)) {
        moveSelectionWrapping(ia.app.overlay, matchKeyAction(b, key, KeyAction::MenuUp) ? -1 : 1);
    } else if (key.code == KeyCode::PageUp || key.code == KeyCode::PageDown) {
        moveSelectionByPage(ia.app.overlay, key.code == KeyCode::PageUp ? -1 : 1);
    } else if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        goBack(ia, managerOf(ia).get());
    } else if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        confirm(ia);
    } else {
        // The editor is hidden under the panel: typing and Tab change nothing.
        return true;
    }
    requestRender(ia.app);
    return true;
}

void renderMcpOverlayHeader(InteractiveApp& ia, std::vector<std::string>& rows) {
    std::optional<McpServerSummary> summary;
    if (auto manager = managerOf(ia))
        if (auto server = manager->findServer(ia.app.overlay.mcpServerName)) {
            const McpServerStatus s = statusOf(*manager, *server);
            summary = McpServerSummary{serverState(s, connectRunning(ia, s.name)), ia.agentDir};
        }
    renderMcpSelector(ia.app.overlay.overlayKind, ia.app.overlay.mcpServerName, summary,
                      SelectorStyle{ia.app.palette().fg(ThemeColor::Muted),
                                    ia.app.palette().fg(ThemeColor::Accent)},
                      rows);
}

void postMcpProgress(InteractiveApp& ia) {
    InboxItem report;
    report.kind = InboxItem::Kind::McpProgress;
    ia.inbox.post(std::move(report));
}

void followMcpStartup(InteractiveApp& ia) {
    McpStartup* mcp = ia.services.mcp;
    if (!mcp)
        return;
    // Once the connects are over, every pass skips counting the servers.
    std::string label;
    std::string waiting;
    const bool runWaits = runWaitsForTools(ia);
    if (runWaits || mcp->connecting()) {
        const McpStartupProgress progress = mcp->progress();
        const std::string counts = std::to_string(progress.connected) + "/" +
                                   std::to_string(progress.started) + " connected\xe2\x80\xa6";
        if (runWaits)
            waiting = "waiting for MCP servers: " + counts + " (Esc runs without them)";
        else if (!progress.done && progress.started > 0)
            label = "MCP: " + counts;
    }
    StatusState& status = ia.app.status;
    if (label != status.mcpStartup || waiting != status.runWaiting) {
        status.mcpStartup = std::move(label);
        status.runWaiting = std::move(waiting);
        wantFrame(ia.app);
    }
    if (auto notes = mcp->takeClosingNotes()) {
        for (const std::string& note : *notes)
            addGreyNote(ia, note);
        requestRender(ia.app);
    }
}

CommandEnd runMcpCommand(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    auto manager = managerOf(ia);
    if (!manager || manager->servers().empty()) {
        addNote(ia,
                "No MCP servers configured.\nAdd entries to mcp.json under your agent dir or in "
                ".mivo/mcp.json.");
        return CommandEnd::Done;
    }
    openServerList(ia, manager.get());
    return CommandEnd::Done;
}

} // namespace vesk
