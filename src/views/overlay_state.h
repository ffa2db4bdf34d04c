// The overlay's record: the list the open overlay shows (its kind, rows, selection and window),
// the figures its reserved rows depend on, the state of each selector, the settings menu, the "/"
// and "@" completion and the trust question. The key handlers and the commands that open, filter
// and close overlays change it, on the loop's thread; a frame reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "widgets/overlays/autocomplete.h"
#include "widgets/overlays/model_selector.h"
#include "widgets/overlays/overlay_list.h"
#include "widgets/overlays/selector_overlays.h"
#include "widgets/settings/settings_menu.h"

namespace vesk {

// The figures of the open overlay that its reserved rows depend on, kept current by the code that
// opens and filters the overlays.
struct OverlayFacts {
    std::vector<uint64_t> settingsFiltered; // settings rows matching the filter, by index
    uint64_t settingsSelected = 0;          // position in settingsFiltered
    SettingsSubmenu settingsSubmenu = SettingsSubmenu::None;
    bool settingsSubmenuOpen = false;
    uint64_t modelRowCount = 0;
    bool hasScopedModels = false;
    uint64_t thinkingLevelCount = 0; // at most 6
    uint64_t themeCount = 0;
    uint64_t providerFilterCount = 0;
    bool startupPicker = false; // the sessions list was opened at start-up (it has a title)
    bool maskedInput = false;   // the text input holds a secret
};

// The project-trust question shown by the trust overlay.
struct TrustPrompt {
    bool present = false;
    std::string folder;
    bool hasSavedDecision = false;
    bool savedTrusted = false;
    // The last key kept for the prompt typed text: an Enter now ends its line, not the question.
    bool typingAhead = false;
};

// The open overlay is the list it shows (OverlayLists), completed with what the overlays keep
// between keys.
struct OverlayState : OverlayLists {
    OverlayFacts facts;
    // The model and thinking-level selectors (their rows, filter and scope), the other selectors
    // and the settings menu.
    ModelSelectorState modelSelector;
    SelectorOverlays selectors;
    SettingsMenuState settingsMenu;
    // Completion of "/" commands and "@" paths.
    CompletionState completion;
    std::string sessionFilter; // typed into the session list, at most 80 bytes
    // The session file whose row asks "Delete NAME? (y/n)" (empty: none asks). The next key
    // answers: "y" deletes, any other keeps the file.
    std::string sessionDeleteAsked;
    std::string mcpServerName; // the server the MCP panel shows
    TrustPrompt trustPrompt;
    bool trustPromptFromCommand = false; // the open trust dialog came from /trust
};

} // namespace vesk
