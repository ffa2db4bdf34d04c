#include "interactive/commands/full_overlays.h"

#include <mutex>

#include "interactive/commands/login_commands.h"
#include "interactive/commands/mcp_panel.h"
#include "interactive/commands/model_commands.h"
#include "interactive/commands/settings_commands.h"
#include "interactive/commands/theme_commands.h"
#include "interactive/commands/tree_commands.h"
#include "interactive/commands/trust_dialog.h"
#include "interactive/interactive_app.h"
#include "views/overlay_rows.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

bool fullOverlayKeys(InteractiveApp& ia, const LoopEvent& event) REQUIRES(ia.app.loopThread) {
    switch (ia.app.overlay.overlayKind) {
    case OverlayKind::ScopedModels:
    case OverlayKind::Models:
    case OverlayKind::ThinkingLevel:
        return modelOverlayKeys(ia, event);
    case OverlayKind::Tree:
    case OverlayKind::Fork:
        return treeOverlayKeys(ia, event.key);
    case OverlayKind::LoginProviders:
    case OverlayKind::ApiKeyInput:
    case OverlayKind::LogoutProviders:
        return loginOverlayKeys(ia, event);
    case OverlayKind::Settings:
        return settingsOverlayKeys(ia, event);
    case OverlayKind::Themes:
        return themeOverlayKeys(ia, event);
    case OverlayKind::McpServers:
    case OverlayKind::McpServer:
    case OverlayKind::McpTools:
    case OverlayKind::McpExposure:
        return mcpOverlayKeys(ia, event);
    case OverlayKind::ProjectTrust:
        return trustDialogKeys(ia, event);
    case OverlayKind::None:
    case OverlayKind::SlashCommands:
    case OverlayKind::Unassigned:
    case OverlayKind::Paths:
    case OverlayKind::Sessions:
        break;
    }
    // The overlays without keys of their own: Escape closes them.
    if (matchKeyAction(ia.keyBindings, event.key, KeyAction::MenuClose)) {
        ia.app.overlay.overlayKind = OverlayKind::None;
        editorClear(ia.app.editor);
    }
    return true;
}

void renderFullOverlay(InteractiveApp& ia, std::vector<std::string>& rows)
    REQUIRES(ia.app.loopThread) {
    const size_t before = rows.size();
    bool drawn = false;
    switch (ia.app.overlay.overlayKind) {
    case OverlayKind::ScopedModels:
    case OverlayKind::Models:
    case OverlayKind::ThinkingLevel:
        drawn = renderModelOverlay(ia, rows);
        break;
    case OverlayKind::LoginProviders:
    case OverlayKind::ApiKeyInput:
    case OverlayKind::LogoutProviders:
        drawn = renderLoginOverlay(ia, rows);
        break;
    case OverlayKind::Settings:
        drawn = renderSettingsOverlay(ia, rows);
        break;
    case OverlayKind::Themes:
        drawn = renderThemeOverlay(ia, rows);
        break;
    case OverlayKind::McpServers:
    case OverlayKind::McpServer:
    case OverlayKind::McpTools:
    case OverlayKind::McpExposure:
        renderMcpOverlayHeader(ia, rows);
        drawn = true;
        break;
    case OverlayKind::None:
    case OverlayKind::SlashCommands:
    case OverlayKind::Unassigned:
    case OverlayKind::Paths:
    case OverlayKind::Sessions:
    case OverlayKind::Tree:
    case OverlayKind::Fork:
    case OverlayKind::ProjectTrust:
        break;
    }
    if (!drawn) {
        appendStandInOverlayRows(ia.app, rows);
        return;
    }
    // The frame composer reserved exactly this many rows for the overlay.
    rows.resize(before + fullOverlayRows(ia.app));
}

} // namespace vesk
