// The model selector and the scoped-models overlay. The selector lists the configured models
// (all of them, or only the session's scoped ones), filtered by the editor text, and switches
// the agent to the chosen one; Ctrl+S makes a model the default. The scoped-models overlay edits
// the session's scoped list, which model cycling steps through; Ctrl+S saves it as
// `enabledModels`. Both reach the configuration and the agent through what they are handed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/model.h"
#include "terminal/key_bindings.h"
#include "widgets/editor/prompt_editor.h"
#include "widgets/overlays/overlay_list.h"

namespace vesk {

// A model reference ("provider/id") longer than this cannot be formatted.
inline constexpr size_t kModelRefLimit = 256;
inline constexpr size_t kModelSelectorRows = 10;

// The parts of the configuration the model selectors read and change.
struct ModelConfiguration {
    std::vector<Model>& models;
    std::optional<std::vector<std::string>>& enabledModels; // patterns; absent: no restriction
    std::optional<std::string>& defaultProvider;
    std::optional<std::string>& defaultModel;
};

// The running program as the selectors see it.
class ModelSelectorHost {
public:
    virtual ~ModelSelectorHost() = default;
    virtual const Model* currentModel() const = 0;
    // Switches the agent to configured model `index`.
    virtual Result<void> switchModel(uint64_t index) = 0;
    // Writes settings.json.
    virtual Result<void> saveSettings() = 0;
    virtual void addNote(std::string text) = 0;
    virtual ThinkingLevel thinkingLevel() const = 0;
    virtual void setThinkingLevel(ThinkingLevel level) = 0;
    // The transient status line, then a render.
    virtual void flashStatus(std::string_view text) = 0;
};

struct ModelSelectorState {
    std::vector<std::string> scopedModels; // references, in the order they were added
    bool scopedModelsPresent = false;
    bool scopedModelsUnsaved = false;
    bool showAllModels = true;
    std::vector<uint64_t> modelRows; // indices into the configured models, in display order
    uint64_t modelSelected = 0;
};

struct ModelSelector {
    ModelSelectorState& state;
    PromptEditor& editor;
    ModelConfiguration* config; // null: no configuration
    ModelSelectorHost& host;
};

// "provider/id", or NoSpaceLeft past 256 bytes.
Result<std::string> formatModelRef(const Model& model);
// Whether configured model `index` is in the scope: the session's scoped list when there is
// one, else the `enabledModels` patterns ("prefix*" or an exact reference).
bool isModelEnabled(const ModelSelector& s, uint64_t index);
// The unfiltered order: the current model, then the default, then by provider ascending, each
// provider's models in configured order.
bool modelLessThanCurrentFirst(const Model* current, const ModelConfiguration& config, uint64_t a,
                               uint64_t b);
// Refills the rows from the editor text.
void openModelSelector(ModelSelector& s);
void setDefaultModelFromRow(ModelSelector& s, uint64_t index);
void toggleScopedModelAt(ModelSelector& s, uint64_t index);
void freeScopedModels(ModelSelectorState& state);
// Fills the scoped-models overlay's rows (at most 64) from the configured models.
void fillScopedModelRows(const ModelSelector& s, OverlayLists& lists);
// Rewrites the "√ enabled" / "× disabled" marks of the scoped-models rows.
void refreshScopedModelMarks(const ModelSelector& s, OverlayLists& lists);
// The thinking_cycle key: off, low, medium, high, xhigh, max, off again.
void cycleThinkingLevel(ModelSelectorHost& host);
void modelScopeSavedNotice(ModelSelectorHost& host);

// Keys while each overlay is open; closing sets the overlay to none.
void modelSelectorHandleKey(ModelSelector& s, OverlayLists& lists, const KeyBindings& bindings,
                            const KeyEvent& key);
void scopedModelsHandleKey(ModelSelector& s, OverlayLists& lists, const KeyBindings& bindings,
                           const KeyEvent& key);

void renderModelSelector(const ModelSelector& s, const SelectorStyle& style,
                         std::vector<std::string>& lines);
void renderScopedModelsSelector(const ModelSelector& s, const OverlayLists& lists,
                                const SelectorStyle& style, std::vector<std::string>& lines);

} // namespace vesk
