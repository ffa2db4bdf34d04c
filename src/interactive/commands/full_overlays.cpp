#include "interactive/commands/full_overlays.h"

#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "interactive/commands/login_commands.h"
#include "interactive/commands/mcp_panel.h"
#include "interactive/commands/model_commands.h"
#include "interactive/commands/session_list.h"
#include "interactive/commands/settings_commands.h"
#include "interactive/commands/theme_commands.h"
#include "interactive/commands/tree_commands.h"
#include "interactive/commands/trust_dialog.h"
#include "interactive/interactive_app.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

// The analysis does not follow a call through these pointers: every function of the table checks
// the loop's thread at its entry.
// Serves a key of the open overlay; false when a confirmation asks to quit.
using OverlayKeys = bool (*)(InteractiveApp& ia, const LoopEvent& event);
// Appends the open overlay's rows; false when it draws none (the views' stand-in then does).
using OverlayRows = bool (*)(InteractiveApp& ia, std::vector<std::string>& rows);
// Adds a pasted line to the overlay's filter and filters again, as typing would.
using FilterPaste = void (*)(InteractiveApp& ia, std::string_view line);

struct FullOverlay {
    OverlayKind kind;
    OverlayKeys keys;  // none: Escape closes the overlay and other keys do nothing
    OverlayRows rows;  // none: the rows come from the views (or there are none)
    FilterPaste paste; // none: the overlay has no filter, and a paste is dropped
};

using K = OverlayKind;
using Rows = std::vector<std::string>;

bool treeKeys(InteractiveApp& ia, const LoopEvent& event) {
    ia.app.assertLoopThread();
    return treeOverlayKeys(ia, event.key);
}

// The views draw the panel's list and hint below these lines.
bool mcpHeaderRows(InteractiveApp& ia, Rows& rows) {
    ia.app.assertLoopThread();
    renderMcpOverlayHeader(ia, rows);
    return true;
}

// One row per overlay kind, in the order of the kinds, so that the open overlay's row is found by
// its kind and a kind added without one does not build (checked below). The drop-downs and the
// session list are served by the key dispatch itself. The masked key prompt has no filter: a
// paste there is the key, and goes to the editor.
constexpr FullOverlay kFullOverlays[] = {
    {K::None, nullptr, nullptr, nullptr},
    {K::SlashCommands, nullptr, nullptr, nullptr},
    {K::Unassigned, nullptr, nullptr, nullptr},
    {K::Settings, settingsOverlayKeys, renderSettingsOverlay, settingsFilterPaste},
    {K::Paths, nullptr, nullptr, nullptr},
    {K::Sessions, nullptr, nullptr, sessionFilterPaste},
    {K::Tree, treeKeys, nullptr, nullptr},
    {K::Fork, treeKeys, nullptr, nullptr},
    {K::McpServers, mcpOverlayKeys, mcpHeaderRows, nullptr},
    {K::McpServer, mcpOverlayKeys, mcpHeaderRows, nullptr},
    {K::McpTools, mcpOverlayKeys, mcpHeaderRows, nullptr},
    {K::McpExposure, mcpOverlayKeys, mcpHeaderRows, nullptr},
    {K::ProjectTrust, trustDialogKeys, nullptr, nullptr},
    {K::ScopedModels, modelOverlayKeys, renderModelOverlay, nullptr},
    {K::Models, modelOverlayKeys, renderModelOverlay, modelFilterPaste},
    {K::ThinkingLevel, modelOverlayKeys, renderModelOverlay, modelFilterPaste},
    {K::Themes, themeOverlayKeys, renderThemeOverlay, themeFilterPaste},
    {K::LoginProviders, loginOverlayKeys, renderLoginOverlay, loginFilterPaste},
    {K::ApiKeyInput, loginOverlayKeys, renderLoginOverlay, nullptr},
    {K::LogoutProviders, loginOverlayKeys, renderLoginOverlay, loginFilterPaste},
};

constexpr bool oneRowPerKindInOrder() {
    for (size_t i = 0; i < std::size(kFullOverlays); ++i)
        if (static_cast<size_t>(kFullOverlays[i].kind) != i)
            return false;
    return true;
}
static_assert(static_cast<size_t>(K::LogoutProviders) + 1 == std::size(kFullOverlays),
              "every overlay kind has a row");
static_assert(oneRowPerKindInOrder(), "the rows are in the order of the overlay kinds");

const FullOverlay& openOverlay(const OverlayState& overlay) {
    return kFullOverlays[static_cast<size_t>(overlay.overlayKind)];
}

} // namespace

bool fullOverlayKeys(InteractiveApp& ia, const LoopEvent& event) {
    if (const OverlayKeys keys = openOverlay(ia.app.overlay).keys)
        return keys(ia, event);
    // The overlays without keys of their own: Escape closes them.
    if (matchKeyAction(ia.keyBindings, event.key, KeyAction::MenuClose)) {
        ia.app.overlay.overlayKind = OverlayKind::None;
        editorClear(ia.app.editor);
    }
    return true;
}

bool pasteIntoOverlay(InteractiveApp& ia, std::string_view text) {
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (!isFullScreenOverlay(kind) || kind == OverlayKind::ApiKeyInput)
        return false;
    // A paste into the trust question is a prompt typed ahead of it, kept whole for the editor.
    if (kind == OverlayKind::ProjectTrust) {
        keepTypedForPrompt(ia, LoopEvent{KeyEvent::of(KeyCode::Paste), std::string(text)});
        return true;
    }
    if (const FilterPaste paste = openOverlay(ia.app.overlay).paste) {
        const std::string line = pastedFilterLine(text);
        paste(ia, line);
    }
    return true;
}

std::string pastedFilterLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // CR LF is one line break
        if (c == '\r' || c == '\n' || c == '\t')
            line.push_back(' ');
        else if (c >= 0x20 && c != 0x7F) // no control byte can be typed into a filter either
            line.push_back(static_cast<char>(c));
    }
    return std::string(trimBytes(line, " "));
}

bool InteractiveApp::drawFullOverlay(App&, std::vector<std::string>& rows) {
    app.assertLoopThread(); // called through the painter's interface
    const OverlayRows draw = openOverlay(app.overlay).rows;
    return draw && draw(*this, rows);
}

bool cancelSelectorOnCtrlC(const KeyBindings& bindings, const KeyEvent& key, OverlayState& overlay,
                           PromptEditor& editor) {
    if (!matchKeyAction(bindings, key, KeyAction::ClearEditorExit))
        return false;
    overlay.overlayKind = OverlayKind::None;
    editorClear(editor);
    return true;
}

} // namespace vesk
