// Choosing the model a run starts with: the --list-models listing, the --models filter, the -m
// reference rules and the provider for the chosen model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/model.h"
#include "models/model_settings.h"
#include "models/provider.h"
#include "models/thinking_level.h"

namespace vesk {

class Io;

// The command-line options the choice reads.
struct StartupModelOptions {
    std::optional<std::string> model;      // -m / --model: a model reference
    std::optional<std::string> modelId;    // --model-id
    std::optional<std::string> provider;   // --provider
    std::optional<std::string> apiKey;     // --api-key
    std::optional<ThinkingLevel> thinking; // --thinking, when its word parsed
    std::optional<std::string> models;     // --models (an empty value counts)
    bool quiet = false;
    // -p, --mode json or --mode rpc.
    bool nonInteractive = false;
};

struct StartupModel {
    // A copy of the chosen model; its thinkingLevel holds the start-up level.
    Model model;
    std::shared_ptr<Provider> provider;
    // A non-interactive run found no model: the advice was printed and the process must end with
    // exit status 1 at once. No model or provider is set.
    bool exitWithoutModel = false;
};

// "models (<agent dir>):" and one line per model; printed to standard output, as a listing that
// was asked for.
std::string formatModelList(const ModelSettings& settings);

// Narrows settings.models by the --models patterns (warnings to standard error); keeps the full
// list when nothing matched.
void applyModelsFilter(ModelSettings& settings, std::string_view value);

// The -m rules: a model key, an id, or a fragment of an id or display name, with an optional
// ":<level>" suffix. UnknownModel after its message when nothing (or more than one id) matches,
// the provider named included; MissingApiKey when the reference names a model of the built-in
// catalog whose provider has no key (its message names the key's variable and /login).
struct ResolvedReference {
    Model model;
    std::optional<ThinkingLevel> level; // from the reference's suffix
};
Result<ResolvedReference> resolveModelReference(const std::vector<Model>& models,
                                                std::string_view reference,
                                                const StartupModelOptions& options);

// The model placeholder of an interactive run without any model.
Model placeholderModel();

// The whole choice after the listing: the --models filter, the empty-list check, the start-up
// model and level, the --api-key override and the provider.
Result<StartupModel> selectStartupModel(ModelSettings& settings, const StartupModelOptions& options,
                                        Io& io);
} // namespace vesk
