// The full-screen selector overlays: the thinking level, the theme, the /login and /logout
// provider lists and the API key input, and the header lines of the four MCP overlays. Each
// renderer appends the overlay's lines; the keys change the overlay's state and reach the rest of
// the program through the selector's actions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/model.h"
#include "platform/io.h"
#include "terminal/key_bindings.h"
#include "widgets/editor/prompt_editor.h"
#include "widgets/overlays/autocomplete.h"
#include "widgets/overlays/overlay_list.h"
#include "widgets/overlays/theme_filter.h"

namespace vesk {

inline constexpr size_t kProviderRowLimit = 32;
inline constexpr size_t kProviderIdLimit = 48;
inline constexpr size_t kProviderNameLimit = 48;
inline constexpr size_t kProviderEnvLimit = 40;
inline constexpr uint64_t kSelectorListRows = 10; // thinking levels and themes
inline constexpr uint64_t kProviderListRows = 8;

struct ProviderListRow {
    std::string id;     // as in auth.json and model references
    std::string name;   // display name
    std::string envVar; // the variable that can hold its API key; may be empty
};
// A row with each text cut to its limit.
ProviderListRow makeProviderListRow(std::string_view id, std::string_view name,
                                    std::string_view envVar);

struct ProviderList {
    std::vector<ProviderListRow> rows; // at most kProviderRowLimit
    std::vector<uint64_t> filtered;
    uint64_t selected = 0;
    std::string pendingId; // the provider whose key the text input asks for
};

// The thinking levels listed, marking the agent's level and the configured default.
void renderThinkingSelector(const ThinkingLevelRows& list, ThinkingLevel agentLevel,
                            std::optional<ThinkingLevel> configuredDefault,
                            const SelectorStyle& style, std::vector<std::string>& lines);
// The theme names listed, marking the one in use (compared byte for byte).
void renderThemeSelector(const ThemePicker& picker, std::string_view themeInUse,
                         const SelectorStyle& style, std::vector<std::string>& lines);
// The provider list with each provider's state: configured (a configured model of it holds a
// key), its variable set in the environment, or not configured.
void renderProviderSelector(const ProviderList& list, OverlayKind kind,
                            std::span<const Model> models, const Io& io,
                            const SelectorStyle& style, std::vector<std::string>& lines);
// "Enter " and what the key is for: the pending provider's variable name, looked up in the rows
// or else through `envVarOfProvider`, or "API key".
void renderApiKeyInput(const ProviderList& list,
                       const std::function<std::string(std::string_view)>& envVarOfProvider,
                       const SelectorStyle& style, std::vector<std::string>& lines);

struct McpServerSummary {
    std::string state; // as the server list shows it: "disabled", "connected · 3 tools"...
    std::string agentDir;
};
// The header lines of the MCP overlays; `server` is none when the MCP client has no server of
// that name.
void renderMcpSelector(OverlayKind kind, std::string_view serverName,
                       const std::optional<McpServerSummary>& server, const SelectorStyle& style,
                       std::vector<std::string>& lines);

// One-line builders (every line ends with a reset).
std::string mcpToolsExposureLine(std::string_view style);
std::string mcpStateLine(std::string_view style, std::string_view state);
std::string mcpConfigLine(std::string_view style, std::string_view agentDir);
std::string providerListEmptyLine(std::string_view style, OverlayKind kind);
std::string providerSelectorHint(std::string_view style);
std::string themeFilterHint(std::string_view style);
std::string themeSelectorHint(std::string_view style);
std::string thinkingCycleHint(std::string_view style);
std::string selectDefaultHint(std::string_view style);
std::string modelNameLine(std::string_view style, std::string_view name);
std::string noMatchingModelsLine(std::string_view style);
std::string scopeTabHint(std::string_view style);

// What the keys of each selector set off elsewhere in the program.
class ThinkingSelectorActions {
public:
    virtual ~ThinkingSelectorActions() = default;
    // The chosen level becomes the agent's (with its session entry and note).
    virtual void applyThinkingLevel(ThinkingLevel level) = 0;
    // Ctrl+S: the configured default thinking level, saved; then its note.
    virtual Result<void> saveDefaultThinkingLevel(ThinkingLevel level) = 0;
    virtual const Model* currentModel() const = 0;
    virtual void addNote(std::string text) = 0;
};
class ThemeSelectorActions {
public:
    virtual ~ThemeSelectorActions() = default;
    virtual void reloadTheme(std::string_view name) = 0;
};
// The provider lists and the API key input.
class ProviderSelectorActions {
public:
    virtual ~ProviderSelectorActions() = default;
    // Enter on a provider: /login asks for its key, /logout removes the stored one.
    virtual void confirmProvider(OverlayKind kind, const ProviderListRow& row) = 0;
    // Refilters the provider list from the editor text.
    virtual void filterProviders(ProviderList& list) = 0;
    virtual void loginWithApiKey(std::string_view providerId, std::string_view key) = 0;
    virtual void reopenLoginSelector() = 0;
};

struct SelectorOverlays {
    ThinkingLevelRows thinking;
    ThemePicker themes;
    ProviderList providers;
};

// One key of the open selector, each handled by its own: overlay 15 (thinking levels), 16
// (themes), and 17, 18 and 19 (the provider lists and the API key input). True when the key was
// handled.
bool thinkingSelectorKey(ThinkingLevelRows& list, OverlayLists& lists, PromptEditor& editor,
                         const KeyBindings& bindings, const KeyEvent& key,
                         ThinkingSelectorActions& actions);
bool themeSelectorKey(ThemePicker& picker, OverlayLists& lists, PromptEditor& editor,
                      const KeyBindings& bindings, const KeyEvent& key,
                      ThemeSelectorActions& actions);
bool providerSelectorKey(ProviderList& list, OverlayLists& lists, PromptEditor& editor,
                         const KeyBindings& bindings, const KeyEvent& key,
                         ProviderSelectorActions& actions);

} // namespace vesk
