#include "interactive/commands/login_commands.h"

#include <mutex>
#include <optional>

#include "agent/agent.h"
#include "base/text.h"
#include "interactive/commands/full_overlays.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "interactive/prompt_run.h"
#include "models/auth_store.h"
#include "views/overlay_rows.h"
#include "views/screen.h"
#include "widgets/editor/prompt_editor.h"
#include "widgets/overlays/fuzzy.h"

namespace vesk {

namespace {

constexpr std::string_view kNoStoredCredentials =
    "No stored credentials to remove. /logout only removes credentials saved by /login; "
    "environment variables and models.json config are unchanged.";

// The figures the frame composer reserves rows by.
void publishFacts(OverlayState& overlay) {
    overlay.facts.providerFilterCount = overlay.selectors.providers.filtered.size();
    overlay.facts.maskedInput = overlay.overlayKind == OverlayKind::ApiKeyInput;
}

// The masked key prompt for `providerId` replaces the list; the editor, empty, takes the key.
void openKeyPrompt(OverlayState& overlay, PromptEditor& editor, std::string_view providerId) {
    overlay.selectors.providers.pendingId = std::string(providerId);
    overlay.overlayKind = OverlayKind::ApiKeyInput;
    editorClear(editor);
}

// Opens a provider list over `rows`.
void showProviderList(OverlayState& overlay, PromptEditor& editor, OverlayKind kind,
                      const std::vector<LoginProvider>& rows) {
    ProviderList& list = overlay.selectors.providers;
    list = ProviderList{};
    for (const LoginProvider& p : rows)
        list.rows.push_back(makeProviderListRow(p.id, p.name, p.env));
    overlay.overlayKind = kind;
    editorClear(editor);
    overlay.completion.completionText.reset();
}

// The agent's model belongs to the provider whose key changed: the agent moves to a copy of it
// holding the new key (none after a logout) with a provider built from that copy. The previous
// provider keeps its own copy of the old key for a request still in flight and is never handed to
// a new one, so a removed key is not sent again.
void refreshCurrentProvider(InteractiveApp& ia, std::string_view providerId, std::string_view key)
    REQUIRES(ia.app.loopThread) {
    if (!ia.app.agent)
        return;
    const ModelSelection selection = agentSelection(*ia.app.agent);
    if (!selection.model || selection.model->provider != providerId)
        return;
    const Model* slot = nullptr;
    Model copy = *selection.model;
    copy.apiKey = std::string(key);
    slot = &ia.modelSlots.emplace_back(std::move(copy));
    std::shared_ptr<Provider> fresh;
    if (auto built = createProvider(ia.app.io, *slot))
        fresh = std::move(*built);
    else if (selection.provider) {
        // The old provider must not stay with the old key whatever happens.
        fresh = std::make_shared<Provider>(*selection.provider);
        fresh->apiKey = std::string(key);
    }
    setAgentModel(*ia.app.agent, slot, std::move(fresh));
}

// The views' copy of the configured models follows the list a login or logout changed.
void publishModels(const ModelSettings& ms, ViewOptions& view, StatusState& status) {
    if (!view.settings)
        return;
    view.settings->models = ms.models;
    bool several = false;
    for (const Model& m : ms.models)
        several |= m.provider != ms.models.front().provider;
    status.showProvider = several;
}

// What the keys of the lists ask for beyond the overlay itself, carried out as they ask. The lists
// call it through their interface, which the analysis does not follow: each action that touches
// the loop's records checks the loop's thread first.
class LoginActions final : public ProviderSelectorActions {
public:
    explicit LoginActions(InteractiveApp& ia) : ia_(ia) {}

    void confirmProvider(OverlayKind kind, const ProviderListRow& row) override {
        ia_.app.assertLoopThread();
        if (kind == OverlayKind::LoginProviders) {
            openKeyPrompt(ia_.app.overlay, ia_.app.editor, row.id);
        } else {
            const std::string id = row.id; // `row` is the list's, which the logout outlives
            ia_.app.overlay.overlayKind = OverlayKind::None;
            editorClear(ia_.app.editor);
            logoutProvider(ia_, id);
        }
    }
    void filterProviders(ProviderList& list) override {
        ia_.app.assertLoopThread();
        filterLoginProviders(list, editorGetText(ia_.app.editor));
    }
    void loginWithApiKey(std::string_view providerId, std::string_view key) override {
        ia_.app.assertLoopThread();
        loginWithTypedKey(ia_, providerId, key);
    }
    void reopenLoginSelector() override {
        ia_.app.assertLoopThread();
        openLoginSelector(ia_, {});
    }

private:
    InteractiveApp& ia_;
};

bool isLoginOverlay(OverlayKind kind) {
    return kind == OverlayKind::LoginProviders || kind == OverlayKind::LogoutProviders ||
           kind == OverlayKind::ApiKeyInput;
}

// The key prompt closes: no list, no typed key.
void closeKeyPrompt(OverlayState& overlay, PromptEditor& editor) {
    overlay.overlayKind = OverlayKind::None;
    editorClear(editor);
    overlay.selectors.providers = ProviderList{};
    publishFacts(overlay);
}

} // namespace

void filterLoginProviders(ProviderList& list, std::string_view editorText) {
    const std::string_view query = trimBytes(editorText, " ");
    list.filtered.clear();
    for (uint64_t i = 0; i < list.rows.size(); ++i) {
        const ProviderListRow& row = list.rows[i];
        if (!query.empty() && !fuzzyMatch(query, row.name + " " + row.id + " api_key"))
            continue;
        list.filtered.push_back(i);
    }
    if (list.selected >= list.filtered.size())
        list.selected = list.filtered.empty() ? 0 : list.filtered.size() - 1;
}

void openLoginSelector(InteractiveApp& ia, std::string_view argument) {
    const std::string_view wanted = trimBytes(argument, " ");
    const std::vector<LoginProvider> rows = loginProviderRows(wanted);
    showProviderList(ia.app.overlay, ia.app.editor, OverlayKind::LoginProviders, rows);
    // "/login anthropic" names the provider: what is typed next is its key, which must never be
    // shown in clear as the filter of a list with one row.
    if (!wanted.empty() && rows.size() == 1) {
        openKeyPrompt(ia.app.overlay, ia.app.editor, rows.front().id);
        publishFacts(ia.app.overlay);
        requestRender(ia.app);
        return;
    }
    if (!wanted.empty())
        editorSetText(ia.app.editor, wanted);
    filterLoginProviders(ia.app.overlay.selectors.providers, editorGetText(ia.app.editor));
    publishFacts(ia.app.overlay);
    requestRender(ia.app);
}

void openLogoutSelector(InteractiveApp& ia) {
    std::vector<LoginProvider> rows;
    if (ia.settings.present && ia.settings.modelSettings)
        rows = logoutProviderRows(ia.settings.modelSettings->agentDir);
    ia.app.overlay.selectors.providers = ProviderList{};
    if (!rows.empty()) {
        showProviderList(ia.app.overlay, ia.app.editor, OverlayKind::LogoutProviders, rows);
        filterLoginProviders(ia.app.overlay.selectors.providers, {});
        ia.app.render.forceFullRedraw = true;
    }
    publishFacts(ia.app.overlay);
    if (rows.empty())
        addWrappedNote(ia, kNoStoredCredentials, {});
    requestRender(ia.app);
}

void loginWithTypedKey(InteractiveApp& ia, std::string_view providerId, std::string_view typed) {
    const std::string provider(providerId);
    const std::string key(trimSpacesTabs(typed));
    if (key.empty()) {
        addNote(ia, "Enter the API key (Escape to cancel)");
        requestRender(ia.app);
        return;
    }
    if (!ia.settings.present || !ia.settings.modelSettings) {
        closeKeyPrompt(ia.app.overlay, ia.app.editor);
        addNote(ia, "failed to write auth.json\nno configuration is loaded");
        requestRender(ia.app);
        return;
    }
    const ModelSelection current = ia.app.agent ? agentSelection(*ia.app.agent) : ModelSelection{};
    const std::string currentProvider = current.model ? current.model->provider : std::string();
    LoginOutcome outcome =
        loginWithApiKey(*ia.settings.modelSettings, provider, key, currentProvider);
    closeKeyPrompt(ia.app.overlay, ia.app.editor);
    if (outcome.saved) {
        publishModels(*ia.settings.modelSettings, ia.app.view, ia.app.status);
        refreshCurrentProvider(ia, provider, key);
    }
    for (std::string& note : outcome.notes)
        addNote(ia, std::move(note));
    if (outcome.switchTo) {
        if (auto switched = switchModelByIndex(ia, *outcome.switchTo); !switched)
            addNote(ia, "model switch failed: " + std::string(errorName(switched.error())));
    }
    requestRender(ia.app);
}

void logoutProvider(InteractiveApp& ia, std::string_view providerId) {
    const std::string provider(providerId);
    if (!ia.settings.present || !ia.settings.modelSettings) {
        addNote(ia, "failed to update auth.json\nno configuration is loaded");
        requestRender(ia.app);
        return;
    }
    LogoutOutcome outcome = logoutApiKey(*ia.settings.modelSettings, provider);
    if (outcome.keysCleared) {
        publishModels(*ia.settings.modelSettings, ia.app.view, ia.app.status);
        refreshCurrentProvider(ia, provider, {});
    }
    addNote(ia, std::move(outcome.note));
    requestRender(ia.app);
}

bool loginOverlayKeys(InteractiveApp& ia, const LoopEvent& event) {
    ia.app.assertLoopThread();
    if (!isLoginOverlay(ia.app.overlay.overlayKind))
        return false;
    LoginActions actions(ia);
    if (cancelSelectorOnCtrlC(ia.keyBindings, event.key, ia.app.overlay, ia.app.editor)) {
        ia.app.overlay.selectors.providers = ProviderList{};
    } else {
        (void)providerSelectorKey(ia.app.overlay.selectors.providers, ia.app.overlay, ia.app.editor,
                                  ia.keyBindings, event.key, actions);
    }
    publishFacts(ia.app.overlay);
    return true;
}

void loginFilterPaste(InteractiveApp& ia, std::string_view line) {
    ia.app.assertLoopThread();
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (kind != OverlayKind::LoginProviders && kind != OverlayKind::LogoutProviders)
        return;
    ProviderList& list = ia.app.overlay.selectors.providers;
    editorInsertBytes(ia.app.editor, line);
    list.selected = 0;
    filterLoginProviders(list, editorGetText(ia.app.editor));
    publishFacts(ia.app.overlay);
}

bool renderLoginOverlay(InteractiveApp& ia, std::vector<std::string>& rows) {
    ia.app.assertLoopThread();
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (!isLoginOverlay(kind))
        return false;
    const SelectorStyle style{ia.app.palette().fg(ThemeColor::Muted),
                              ia.app.palette().fg(ThemeColor::Accent)};
    if (kind == OverlayKind::ApiKeyInput) {
        renderApiKeyInput(
            ia.app.overlay.selectors.providers,
            [](std::string_view id) {
                for (const LoginProvider& p : parseLoginProviders())
                    if (p.id == id)
                        return p.env;
                return std::string();
            },
            style, rows);
        return true;
    }
    std::span<const Model> models;
    if (ia.app.view.settings)
        models = ia.app.view.settings->models;
    renderProviderSelector(ia.app.overlay.selectors.providers, kind, models, ia.app.io, style,
                           rows);
    return true;
}

} // namespace vesk
