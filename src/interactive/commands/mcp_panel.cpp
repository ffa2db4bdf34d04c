#include "interactive/commands/mcp_panel.h"

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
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

// The server's state, the same in the list and on its page; a server whose process ended is
// disconnected, with how it ended.
std::string serverState(const McpServerStatus& s) {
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
std::string serverDetail(const McpServerStatus& s) {
    const std::string tail = std::string(kDot) + exposureOf(s) + std::string(kDot) +
                             (s.scope == "project" ? "project" : "global");
    std::string state = serverState(s);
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
void openServerList(const McpManager* manager, OverlayState& overlay, RenderCache& render) {
    std::vector<OverlayRow> rows;
    if (manager) {
        std::vector<McpServerStatus> listed;
        for (const auto& server : manager->servers()) {
            if (listed.size() >= kListedServers)
                break;
            listed.push_back(statusOf(*manager, *server));
        }
        std::stable_sort(listed.begin(), listed.end(),
                         [](const McpServerStatus& a, const McpServerStatus& b) {
                             if (rankOf(a) != rankOf(b))
                                 return rankOf(a) < rankOf(b);
                             return a.name > b.name;
                         });
        for (const McpServerStatus& s : listed)
            rows.push_back(makeOverlayRow(s.name, serverDetail(s), s.name));
    }
    showRows(overlay, render, OverlayKind::McpServers, std::move(rows));
}

// Opens one server's page: its actions, which depend on its state.
void openServerView(const McpManager* manager, OverlayState& overlay, RenderCache& render,
                    std::string_view name) {
    auto server = manager ? manager->findServer(name) : nullptr;
    if (!server) {
        render.forceFullRedraw = true;
        return;
    }
    const McpServerStatus s = statusOf(*manager, *server);
    std::vector<OverlayRow> rows;
    if (!s.enabled) {
        rows.push_back(makeOverlayRow("Enable", "saved to mcp.json", "enable"));
    } else {
        if (s.connected)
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

// The actions that connect or change a server would race the start-up thread, which holds each
// server while it connects it.
bool refusedWhileStarting(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
    if (ia.services.mcp->done())
        return false;
    addNote(ia, "MCP servers are still starting: try again once they are connected");
    return true;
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
        !refusedWhileStarting(ia)) {
        const McpServerStatus before = server->status();
        const int64_t limitMs = ia.services.mcp->connectLimitMs();
        if (action == "enable") {
            ia.services.mcp->unregisterServer(name);
            const bool connected = manager->enableMcpServer(name, limitMs);
            ia.services.mcp->registerServer(name);
            addNote(ia, name + (connected ? " connected" : " reconnect failed"));
            saveMember(ia, before, "enabled", "true");
        } else if (action == "disable") {
            manager->disableMcpServer(name);
            ia.services.mcp->unregisterServer(name);
            addNote(ia, name + " disabled");
            saveMember(ia, before, "enabled", "false");
        } else {
            ia.services.mcp->unregisterServer(name);
            const bool connected = manager->reconnectMcpServer(name, limitMs);
            ia.services.mcp->registerServer(name);
            const McpServerStatus after = server->status();
            if (connected)
                addNote(ia, name + " connected (" + std::to_string(after.tools.size()) + " tools)");
            else
                addNote(ia, name + " reconnect failed: " +
                                (after.statusText.empty() ? "?" : after.statusText));
        }
    }
    openServerView(manager.get(), ia.app.overlay, ia.app.render, name);
}

void exposureChoice(InteractiveApp& ia, const std::string& mode) REQUIRES(ia.app.loopThread) {
    const std::string name = ia.app.overlay.mcpServerName;
    auto manager = managerOf(ia);
    auto server = manager ? manager->findServer(name) : nullptr;
    if (!mode.empty() && server && !refusedWhileStarting(ia)) {
        const McpServerStatus before = server->status();
        server->setExposure(mode);
        ia.services.mcp->unregisterServer(name);
        ia.services.mcp->registerServer(name);
        addNote(ia, name + " exposure set to " + mode);
        saveMember(ia, before, "exposure", jsonQuote(mode));
    }
    openServerView(manager.get(), ia.app.overlay, ia.app.render, name);
}

// Escape: from the server list the panel closes, from a server's pages the list comes back.
void goBack(const McpManager* manager, OverlayState& overlay, RenderCache& render) {
    if (overlay.overlayKind == OverlayKind::McpServers) {
        overlay.overlayKind = OverlayKind::None;
        render.forceFullRedraw = true;
        return;
    }
    openServerList(manager, overlay, render);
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
            openServerView(managerOf(ia).get(), ia.app.overlay, ia.app.render, key);
        break;
    case OverlayKind::McpServer:
        serverAction(ia, key);
        break;
    case OverlayKind::McpTools:
        openServerView(managerOf(ia).get(), ia.app.overlay, ia.app.render,
                       ia.app.overlay.mcpServerName);
        break;
    default:
        exposureChoice(ia, key);
        break;
    }
}

} // namespace

bool mcpOverlayKeys(InteractiveApp& ia, const LoopEvent& event) {
    ia.app.assertLoopThread();
    const KeyBindings& b = ia.keyBindings;
    const KeyEvent& key = event.key;
    if (matchKeyAction(b, key, KeyAction::MenuUp) || matchKeyAction(b, key, KeyAction::MenuDown)) {
        moveSelectionWrapping(ia.app.overlay, matchKeyAction(b, key, KeyAction::MenuUp) ? -1 : 1);
    } else if (key.code == KeyCode::PageUp || key.code == KeyCode::PageDown) {
        moveSelectionByPage(ia.app.overlay, key.code == KeyCode::PageUp ? -1 : 1);
    } else if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        goBack(managerOf(ia).get(), ia.app.overlay, ia.app.render);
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
            summary = McpServerSummary{serverState(s), ia.agentDir};
        }
    renderMcpSelector(ia.app.overlay.overlayKind, ia.app.overlay.mcpServerName, summary,
                      SelectorStyle{ia.app.palette().fg(ThemeColor::Muted),
                                    ia.app.palette().fg(ThemeColor::Accent)},
                      rows);
}

void followMcpStartup(InteractiveApp& ia) {
    McpStartup* mcp = ia.services.mcp;
    if (!mcp)
        return;
    const McpStartupProgress progress = mcp->progress();
    std::string label;
    if (!progress.done && progress.started > 0)
        label = "MCP: " + std::to_string(progress.connected) + "/" +
                std::to_string(progress.started) + " connected\xe2\x80\xa6";
    if (label != ia.app.status.mcpStartup) {
        ia.app.status.mcpStartup = std::move(label);
        wantFrame(ia.app);
    }
    if (ia.run.active)
        return;
    if (auto notes = mcp->reportStatus()) {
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
    openServerList(manager.get(), ia.app.overlay, ia.app.render);
    return CommandEnd::Done;
}

} // namespace vesk
