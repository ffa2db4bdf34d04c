/*
 * Draws the thinking-level, theme and provider selectors, the API key prompt and the MCP overlay
 * headers, and turns key presses into changes to their state. Every renderer appends its lines to
 * the caller's vector and shows a window of rows around the selection, placed by
 * selectorWindowStart. The key handlers share two pieces of state with the rest of the program.
 * OverlayLists.overlayKind says which overlay is open, and the PromptEditor's text serves as the
 * list filter or as the key being typed. Anything beyond the overlay itself is reached through the
 * selector's actions interface. Each handler returns false only for keys it does not take, so the
 * caller can pass those on.
 */
#include "widgets/overlays/selector_overlays.h"

#include <algorithm>

#include "base/fixed_colours.h"
#include "base/text.h"

namespace vesk {

namespace {

// Kept as a std::string so it can end the `+` chains below, which join std::string values rather
// than string_views.
const std::string kR(kReset);
constexpr std::string_view kTitle = kOverlayPurple;
constexpr std::string_view kGreen = fixed::kChosenFg;
// kArrow starts the selected row and kCheck marks the row in use; rows without a mark get two
// spaces in each of those positions instead.
constexpr std::string_view kArrow = "\xe2\x86\x92 ";
constexpr std::string_view kCheck = "\xe2\x88\x9a ";

// Gives the muted second line shown under each level; the return after the switch yields an empty
// description for a value outside the listed enumerators.
std::string_view levelDescription(ThinkingLevel level) {
    switch (level) {
    case ThinkingLevel::Off:
        return "No reasoning";
    case ThinkingLevel::Low:
        return "Light reasoning (~2k tokens)";
    case ThinkingLevel::Medium:
        return "Moderate reasoning (~8k tokens)";
    case ThinkingLevel::High:
        return "Deep reasoning (~16k tokens)";
    case ThinkingLevel::XHigh:
        return "Extra-high reasoning (~32k tokens)";
    case ThinkingLevel::Max:
        return "Maximum reasoning";
    }
    return {};
}

// Each styled piece ends with the reset, so its colour never runs into the text that follows;
// indented adds a two-space margin in front.
std::string styled(std::string_view style, std::string_view text) {
    return std::string(style) + std::string(text) + kR;
}

std::string indented(std::string_view style, std::string_view text) {
    return "  " + styled(style, text);
}

// Accepts only plain printable ASCII from 0x20 to 0x7E with neither Ctrl nor Alt held, so the list
// filters only ever receive ASCII; a space counts only when it arrives as a KeyCode::Key event.
bool isPrintableKey(const KeyEvent& key) {
    return key.code == KeyCode::Key && !key.ctrl && !key.alt && key.ch >= 0x20 && key.ch <= 0x7E;
}

// Moves a selection within `count` rows, stopping at both ends.
void step(uint64_t& selected, uint64_t count, int direction) {
    // The guards keep the selection in [0, count - 1]: with count 3 and selected 2, Down tests 3 <
    // 3 and stays put; with count 0 neither branch moves it.
    if (direction < 0 && selected > 0)
        --selected;
    else if (direction > 0 && selected + 1 < count)
        ++selected;
}

// Used by every close path, so the filter or key text typed into the shared editor does not stay
// behind once the overlay is gone.
void closeOverlay(OverlayLists& lists, PromptEditor& editor) {
    lists.overlayKind = OverlayKind::None;
    editorClear(editor);
}

} // namespace

// Bound menu actions are tested first, then Ctrl+S, then editing keys; a key taken by an earlier
// test never reaches a later one, so a binding that claims Ctrl+S or Backspace wins over the
// built-in meaning.
bool thinkingSelectorKey(ThinkingLevelRows& t, OverlayLists& lists, PromptEditor& editor,
                         const KeyBindings& b, const KeyEvent& key,
                         ThinkingSelectorActions& actions) {
    const uint64_t n = t.rows.size();
    if (matchKeyAction(b, key, KeyAction::MenuUp))
        step(t.selected, n, -1);
    else if (matchKeyAction(b, key, KeyAction::MenuDown))
        step(t.selected, n, 1);
    else if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        // With no rows, Enter is consumed but nothing is applied and the overlay stays open.
        if (n == 0)
            return true;
        // std::min clamps a selection past the end, e.g. n 3 and selected 5 give row 2; the level
        // is applied before the overlay closes.
        actions.applyThinkingLevel(t.rows[std::min(t.selected, n - 1)]);
        closeOverlay(lists, editor);
    } else if (matchKeyAction(b, key, KeyAction::MenuClose))
        closeOverlay(lists, editor);
    else if (key.code == KeyCode::Key && key.ctrl && (key.ch == 's' || key.ch == 'S')) {
        if (n == 0)
            return true;
        // Unlike Enter, saving leaves the overlay open; only a failed save adds a note here.
        if (auto saved = actions.saveDefaultThinkingLevel(t.rows[std::min(t.selected, n - 1)]);
            !saved)
            actions.addNote(settingsSaveFailedText(saved.error()));
    } else if (key.code == KeyCode::Backspace || isPrintableKey(key)) {
        if (key.code == KeyCode::Backspace)
            editorRemoveLastByte(editor);
        else
            editorInsertChar(editor, key.ch);
        // The selection returns to the first row before the rows are rebuilt, and the rebuild is
        // given the current model.
        t.selected = 0;
        listThinkingLevelCompletions(editor, actions.currentModel(), t);
    } else
        return false;
    return true;
}

// Same key order as the thinking selector, but Enter always closes, and closing also empties the
// picker, names included, so whoever reopens it has to fill the names again.
bool themeSelectorKey(ThemePicker& p, OverlayLists& lists, PromptEditor& editor,
                      const KeyBindings& b, const KeyEvent& key, ThemeSelectorActions& actions) {
    const uint64_t n = p.filtered.size();
    auto close = [&] {
        closeOverlay(lists, editor);
        p = ThemePicker{};
    };
    if (matchKeyAction(b, key, KeyAction::MenuUp))
        step(p.selected, n, -1);
    else if (matchKeyAction(b, key, KeyAction::MenuDown))
        step(p.selected, n, 1);
    else if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        // When no theme matches the filter, Enter just closes without reloading anything.
        if (p.selected < n)
            actions.reloadTheme(p.names[p.filtered[p.selected]]);
        close();
    } else if (matchKeyAction(b, key, KeyAction::MenuClose))
        close();
    else if (key.code == KeyCode::Backspace || isPrintableKey(key)) {
        if (key.code == KeyCode::Backspace)
            editorRemoveLastByte(editor);
        else
            editorInsertChar(editor, key.ch);
        // filterPickerItems resets the selection itself, so no explicit reset is needed here,
        // unlike in the other selectors.
        filterPickerItems(editor, p);
    } else
        return false;
    return true;
}

namespace {

// Handles the provider lists; Enter never closes the overlay here and leaves what follows to
// confirmProvider, which gets the overlay kind so one handler serves both lists.
bool providerKey(ProviderList& p, OverlayLists& lists, PromptEditor& editor, const KeyBindings& b,
                 const KeyEvent& key, ProviderSelectorActions& actions) {
    const uint64_t n = p.filtered.size();
    if (matchKeyAction(b, key, KeyAction::MenuUp))
        step(p.selected, n, -1);
    else if (matchKeyAction(b, key, KeyAction::MenuDown))
        step(p.selected, n, 1);
    else if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        // Both the selection and the filtered entry are checked against their vectors, so a
        // filtered index pointing past rows makes Enter do nothing instead of reading outside
        // rows.
        if (p.selected < n && p.filtered[p.selected] < p.rows.size())
            actions.confirmProvider(lists.overlayKind, p.rows[p.filtered[p.selected]]);
    } else if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        // The list is emptied before closing, so the next opening starts with no rows, no filter
        // and no pending provider.
        p = ProviderList{};
        closeOverlay(lists, editor);
    } else if (key.code == KeyCode::Backspace || isPrintableKey(key)) {
        if (key.code == KeyCode::Backspace)
            editorRemoveLastByte(editor);
        else
            editorInsertChar(editor, key.ch);
        // The selection goes back to the top before the actions refilter the list from the new
        // editor text.
        p.selected = 0;
        actions.filterProviders(p);
    } else
        return false;
    return true;
}

// Edits the API key text in the shared editor, and Up and Down are swallowed so they do nothing
// here. Backspace uses editorRemoveLastChar, while the list filters use editorRemoveLastByte; this
// field also takes Text events, whose bytes are inserted as they come.
bool apiKeyKey(ProviderList& p, OverlayLists& lists, PromptEditor& editor, const KeyBindings& b,
               const KeyEvent& key, ProviderSelectorActions& actions) {
    if (matchKeyAction(b, key, KeyAction::MenuUp) || matchKeyAction(b, key, KeyAction::MenuDown))
        return true;
    if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        // Enter hands the whole editor text to the action and neither closes the overlay nor
        // clears the editor; that is left to loginWithApiKey.
        const std::string keyText = editorGetText(editor);
        actions.loginWithApiKey(p.pendingId, keyText);
    } else if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        // Escape goes back to the provider list: the input closes first and reopenLoginSelector
        // runs after, so the overlay kind it sets is not undone by closeOverlay.
        closeOverlay(lists, editor);
        actions.reopenLoginSelector();
    } else if (key.code == KeyCode::Backspace)
        editorRemoveLastChar(editor);
    else if (key.code == KeyCode::Space)
        editorInsertChar(editor, ' '); // a space inside a key is kept (the ends are trimmed)
    else if (key.code == KeyCode::Text)
        editorInsertBytes(editor, key.textView());
    else if (isPrintableKey(key))
        editorInsertChar(editor, key.ch);
    else
        return false;
    return true;
}

} // namespace

// Each field passes through utf8Prefix with its own limit: ids and names use 48, variable names
// 40.
ProviderListRow makeProviderListRow(std::string_view id, std::string_view name,
                                    std::string_view envVar) {
    return {std::string(utf8Prefix(id, kProviderIdLimit)),
            std::string(utf8Prefix(name, kProviderNameLimit)),
            std::string(utf8Prefix(envVar, kProviderEnvLimit))};
}

// Every shown level takes two lines, its word and an indented muted description, between a
// five-line header and a two-line footer.
void renderThinkingSelector(const ThinkingLevelRows& list, ThinkingLevel agentLevel,
                            std::optional<ThinkingLevel> configuredDefault,
                            const SelectorStyle& style, std::vector<std::string>& lines) {
    lines.emplace_back();
    lines.push_back(styled(kTitle, "Thinking Level"));
    lines.emplace_back();
    lines.push_back(thinkingCycleHint(style.muted));
    lines.emplace_back();
    const uint64_t n = list.rows.size();
    // The window holds at most kSelectorListRows levels; the loop bound also stops at n, so a list
    // of 6 shows all 6.
    const uint64_t first = selectorWindowStart(list.selected, n, kSelectorListRows);
    for (uint64_t k = first; k < std::min(n, first + kSelectorListRows); ++k) {
        const ThinkingLevel level = list.rows[k];
        // selected is a position in rows, since this list has no separate filtered index.
        const bool selected = k == list.selected;
        std::string line(selected ? kArrow : "  ");
        if (selected)
            line += kTitle;
        // The check follows the agent's current level, not the selection, so the two marks can sit
        // on different rows.
        line += level == agentLevel ? kCheck : "  ";
        line += thinkingLevelWord(level);
        // The reset ends the selected row's title style together with the line.
        line += kR;
        lines.push_back(std::move(line));
        std::string description = "    " + std::string(style.muted) +
                                  std::string(levelDescription(level));
        // The default tag goes on the description line, and only when a configured default exists
        // and equals this level.
        if (configuredDefault && *configuredDefault == level)
            description += " \xc2\xb7 default";
        lines.push_back(description + kR);
    }
    lines.emplace_back();
    lines.push_back(selectDefaultHint(style.muted));
}

// One line per shown name; rows come from filtered, whose entries are indices into names.
void renderThemeSelector(const ThemePicker& picker, std::string_view themeInUse,
                         const SelectorStyle& style, std::vector<std::string>& lines) {
    lines.emplace_back();
    lines.push_back(styled(kTitle, "Theme"));
    lines.emplace_back();
    lines.push_back(themeFilterHint(style.muted));
    lines.emplace_back();
    const uint64_t n = picker.filtered.size();
    const uint64_t first = selectorWindowStart(picker.selected, n, kSelectorListRows);
    for (uint64_t k = first; k < std::min(n, first + kSelectorListRows); ++k) {
        const std::string& name = picker.names[picker.filtered[k]];
        const bool selected = k == picker.selected;
        std::string line(selected ? kArrow : "  ");
        if (selected)
            line += kTitle;
        line += name == themeInUse ? kCheck : "  ";
        line += name;
        line += kR;
        lines.push_back(std::move(line));
    }
    lines.emplace_back();
    lines.push_back(themeSelectorHint(style.muted));
}

void renderProviderSelector(const ProviderList& list, OverlayKind kind,
                            std::span<const Model> models, const Io& io,
                            const SelectorStyle& style, std::vector<std::string>& lines) {
    lines.emplace_back();
    // The title is set in the accent style and in bold, with kR ending both; the overlay kind
    // picks the logout or configure wording.
    lines.push_back(std::string(style.accent) + "\x1b[1m" +
                    (kind == OverlayKind::LogoutProviders ? "Select provider to logout:"
                                                          : "Select provider to configure:") +
                    kR);
    const uint64_t n = list.filtered.size();
    // An empty filtered list shows one explanatory line instead of rows, and no position line.
    if (n == 0) {
        lines.push_back(providerListEmptyLine(style.muted, kind));
    } else {
        const uint64_t first = selectorWindowStart(list.selected, n, kProviderListRows);
        for (uint64_t k = first; k < std::min(n, first + kProviderListRows); ++k) {
            // A filtered index past rows is skipped but still occupies a window slot, so fewer
            // than kProviderListRows lines can print.
            if (list.filtered[k] >= list.rows.size())
                continue;
            const ProviderListRow& row = list.rows[list.filtered[k]];
            const bool selected = k == list.selected;
            std::string line(selected ? kArrow : "  ");
            if (selected)
                line += style.accent;
            // The name keeps the selected style, and kR ends it before the id is added in muted
            // brackets.
            line += row.name + kR + " " + std::string(style.muted) + "[" + row.id + "]" + kR;
            // A provider counts as configured when any model of it carries a non-empty apiKey;
            // this scans every model once per shown row.
            const bool configured = std::any_of(models.begin(), models.end(), [&](const Model& m) {
                return m.provider == row.id && !m.apiKey.empty();
            });
            // The variable's name comes from the first row of this provider.
            std::string_view envVar = row.envVar;
            // The search stops at the latest on row itself, so envVar always ends up taken from
            // some row with this id.
            for (const auto& r : list.rows)
                if (r.id == row.id) {
                    envVar = r.envVar;
                    break;
                }
            // A stored key outranks the environment, and the environment is asked only when a
            // variable name exists.
            if (configured)
                line += styled(kGreen, " \xe2\x9c\x93 configured");
            else if (!envVar.empty() && envVarIsSet(io, envVar))
                line += styled(style.muted, " \xe2\x80\xa2 env: " + std::string(envVar));
            else
                line += styled(style.muted, " \xe2\x80\xa2 not configured");
            lines.push_back(std::move(line));
        }
        // The position line appears only when the list is longer than one window; the position is
        // 1-based, so selected 0 of 12 passes 1 and 12.
        if (n > kProviderListRows)
            lines.push_back(formatTitleWithPosition(style.muted, list.selected + 1, n));
    }
    lines.emplace_back();
    lines.push_back(providerSelectorHint(style.muted));
}

void renderApiKeyInput(const ProviderList& list,
                       const std::function<std::string(std::string_view)>& envVarOfProvider,
                       const SelectorStyle& style, std::vector<std::string>& lines) {
    // The subject is sought in order: the first row for pendingId that has a variable name, then
    // the callback if one is set, then the words API key.
    std::string subject;
    for (const auto& r : list.rows)
        if (r.id == list.pendingId && !r.envVar.empty()) {
            subject = r.envVar;
            break;
        }
    if (subject.empty() && envVarOfProvider)
        subject = utf8Prefix(envVarOfProvider(list.pendingId), kProviderEnvLimit);
    if (subject.empty())
        subject = "API key";
    lines.emplace_back();
    lines.push_back(indented(style.muted, "Enter " + subject));
}

void renderMcpSelector(OverlayKind kind, std::string_view serverName,
                       const std::optional<McpServerSummary>& server, const SelectorStyle& style,
                       std::vector<std::string>& lines) {
    // A title longer than kTitleLimit bytes falls back to the kind's bare wording: a 120-byte
    // server name plus the 11-byte prefix makes 131, so the title becomes just MCP server.
    constexpr size_t kTitleLimit = 128;
    std::string title;
    switch (kind) {
    case OverlayKind::McpServers:
        title = "MCP servers";
        break;
    case OverlayKind::McpServer:
        title = "MCP server " + std::string(serverName);
        if (title.size() > kTitleLimit)
            title = "MCP server";
        break;
    case OverlayKind::McpTools:
        title = "Tools of " + std::string(serverName);
        if (title.size() > kTitleLimit)
            title = "Tools";
        break;
    // Any kind not listed above gets the Exposure title.
    default:
        title = "Exposure";
        break;
    }
    lines.emplace_back();
    lines.push_back(styled(kTitle, title));
    // Only the single-server overlay shows detail lines: the config path when the server is known,
    // and its state, which reads disconnected when it is not.
    if (kind == OverlayKind::McpServer) {
        if (server)
            lines.push_back(mcpConfigLine(style.muted, server->agentDir));
        lines.push_back(mcpStateLine(style.muted, server ? server->state : "disconnected"));
    }
    if (kind == OverlayKind::McpTools)
        lines.push_back(mcpToolsExposureLine(style.muted));
}

std::string mcpToolsExposureLine(std::string_view style) {
    return styled(style, "Exposure direct: tools are registered with the model");
}
std::string mcpStateLine(std::string_view style, std::string_view state) {
    return styled(style, "State: " + std::string(state));
}
std::string mcpConfigLine(std::string_view style, std::string_view agentDir) {
    return styled(style, "global: " + std::string(agentDir) + "/mcp.json");
}
std::string providerListEmptyLine(std::string_view style, OverlayKind kind) {
    // The two-space indent sits inside the styled text here instead of coming from indented, so
    // the style codes come before the spaces.
    return styled(style, kind == OverlayKind::LogoutProviders
                             ? "  No providers logged in. Use /login first."
                             : "  No providers available");
}
std::string providerSelectorHint(std::string_view style) {
    return indented(style,
                    "Enter to select \xc2\xb7 Type to filter \xc2\xb7 Escape to cancel");
}
std::string themeFilterHint(std::string_view style) {
    return styled(style, "type to filter \xc2\xb7 Enter applies the selected theme");
}
std::string themeSelectorHint(std::string_view style) {
    return indented(style, "Enter to apply \xc2\xb7 Escape/Ctrl+C to cancel");
}
std::string thinkingCycleHint(std::string_view style) {
    return styled(style, "shift+tab cycles thinking levels in-session");
}
std::string selectDefaultHint(std::string_view style) {
    return indented(style, "Enter to select \xc2\xb7 Ctrl+S to set as default \xc2\xb7 "
                           "Escape/Ctrl+C to cancel");
}
std::string modelNameLine(std::string_view style, std::string_view name) {
    return indented(style, "Model Name: " + std::string(name));
}
std::string noMatchingModelsLine(std::string_view style) {
    return indented(style, "No matching models");
}
std::string scopeTabHint(std::string_view style) {
    return indented(style, "tab (all/scoped)");
}

// The API key input shares the provider list's state, so the overlay kind alone decides which
// handler takes the key; every other kind goes to the list handler.
bool providerSelectorKey(ProviderList& list, OverlayLists& lists, PromptEditor& editor,
                         const KeyBindings& bindings, const KeyEvent& key,
                         ProviderSelectorActions& actions) {
    if (lists.overlayKind == OverlayKind::ApiKeyInput)
        return apiKeyKey(list, lists, editor, bindings, key, actions);
    return providerKey(list, lists, editor, bindings, key, actions);
}

} // namespace vesk
