#include "models/startup_model.h"

#include <cstdio>

#include "base/json/json_text.h"
#include "base/text.h"
#include "models/model_lookup.h"
#include "platform/stdio.h"

namespace vesk {

namespace {

std::string twoDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// Splits "pattern:level" when the text after the last ":" is a level word.
std::pair<std::string_view, std::optional<ThinkingLevel>> splitLevelSuffix(std::string_view text) {
    size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        if (auto level = parseThinkingLevel(text.substr(colon + 1)))
            return {text.substr(0, colon), level};
    }
    return {text, std::nullopt};
}

bool patternMatches(std::string_view pattern, const Model& model) {
    std::string key = formatModelKey(model);
    if (pattern.ends_with('*')) {
        std::string_view prefix = pattern.substr(0, pattern.size() - 1);
        return std::string_view(key).starts_with(prefix) || model.id.starts_with(prefix);
    }
    return key == pattern || model.id == pattern || model.name == pattern;
}

// The candidate first in candidate order; ties go to the earlier one.
const Model* bestCandidate(const std::vector<const Model*>& candidates) {
    const Model* best = nullptr;
    for (const Model* candidate : candidates)
        if (!best || modelIdLessThan(candidate->id, *best))
            best = candidate;
    return best;
}

} // namespace

std::string formatModelList(const ModelSettings& settings) {
    std::string text = "models (" + settings.agentDir + "):\n";
    const Model* defaultModel =
        findDefaultModel(settings.models, settings.defaultProvider, settings.defaultModel);
    for (const Model& model : settings.models) {
        text.append("  ").append(model.provider).append("/").append(model.id);
        text.append("  ").append(model.name);
        text.append("  ctx=").append(formatInt(model.contextWindow));
        text.append(" maxTokens=").append(formatInt(model.maxTokens));
        const auto& in = model.cost.input;
        const auto& out = model.cost.output;
        if (in && out && *in >= 0.0 && *out >= 0.0)
            text.append(" $")
                .append(twoDecimals(*in))
                .append("/$")
                .append(twoDecimals(*out))
                .append(" per M");
        if (&model == defaultModel)
            text.append(" *");
        text.append("\n");
    }
    return text;
}

void printModelList(const ModelSettings& settings) {
    writeStderr(formatModelList(settings));
}

void applyModelsFilter(ModelSettings& settings, std::string_view value) {
    std::vector<Model> filtered;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string_view::npos)
            comma = value.size();
        std::string_view piece = trimSpacesTabs(value.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty())
            continue;
        auto [pattern, level] = splitLevelSuffix(piece);
        bool matched = false;
        for (const Model& model : settings.models) {
            if (!patternMatches(pattern, model))
                continue;
            matched = true;
            filtered.push_back(model);
            if (level)
                filtered.back().thinkingLevel = *level;
        }
        if (!matched)
            writeStderr("warning: no models match pattern \"" + std::string(piece) + "\"\n");
    }
    if (filtered.empty()) {
        writeStderr("warning: --models matched nothing; keeping full catalog\n");
        return;
    }
    settings.models = std::move(filtered);
}

Result<ResolvedReference> resolveModelReference(const std::vector<Model>& models,
                                                std::string_view reference,
                                                const StartupModelOptions& options) {
    auto [bare, level] = splitLevelSuffix(reference);
    auto chosen = [&](const Model& model) {
        return ResolvedReference{model, level};
    };

    size_t slash = bare.find('/');
    if (slash != std::string_view::npos) {
        std::string_view provider = bare.substr(0, slash);
        std::string_view id = bare.substr(slash + 1);
        for (const Model& model : models)
            if (model.provider == provider && model.id == id)
                return chosen(model);
        std::vector<const Model*> candidates;
        for (const Model& model : models) {
            if (model.provider == provider && (containsIgnoringAsciiCase(model.id, id) ||
                                               containsIgnoringAsciiCase(model.name, id)))
                candidates.push_back(&model);
        }
        if (const Model* best = bestCandidate(candidates))
            return chosen(*best);
    } else {
        std::optional<std::string> providerName;
        bool providerKnown = true;
        if (options.provider) {
            providerKnown = false;
            for (const Model& model : models) {
                if (equalsIgnoringAsciiCase(model.provider, *options.provider)) {
                    providerName = model.provider;
                    providerKnown = true;
                    break;
                }
            }
        }
        if (providerKnown) {
            auto takesPart = [&](const Model& model) {
                return !providerName || model.provider == *providerName;
            };
            std::vector<const Model*> exact;
            for (const Model& model : models)
                if (takesPart(model) && model.id == bare)
                    exact.push_back(&model);
            if (exact.size() == 1)
                return chosen(*exact[0]);
            if (exact.size() > 1) {
                writeStderr("error: model '" + std::string(bare) +
                            "' is ambiguous across providers. Use provider/id.\n");
                return fail(Error::UnknownModel);
            }
            std::vector<const Model*> candidates;
            for (const Model& model : models) {
                if (takesPart(model) && (containsIgnoringAsciiCase(model.id, bare) ||
                                         containsIgnoringAsciiCase(model.name, bare)))
                    candidates.push_back(&model);
            }
            if (const Model* best = bestCandidate(candidates)) {
                if (!options.quiet) {
                    std::lock_guard lock(stderrMutex());
                    printModelMatchNote(bare, best->provider, best->id);
                    if (candidates.size() > 1)
                        printOtherCandidatesNote(candidates.size() - 1);
                    writeStderr("\n");
                }
                return chosen(*best);
            }
        }
    }

    // A custom model id needs a provider to attach it (and any --api-key) to. Without
    // --provider the key would go to whichever provider happens to be listed first.
    if (options.provider) {
        for (const Model& model : models) {
            if (!equalsIgnoringAsciiCase(model.provider, *options.provider))
                continue;
            warnModelNotFoundForProvider(bare, model.provider);
            ResolvedReference custom{model, level};
            custom.model.id = bare;
            custom.model.name = bare;
            return custom;
        }
    }
    writeStderr("error: unknown model '" + std::string(bare) + "' (use --list-models)\n");
    return fail(Error::UnknownModel);
}

Model placeholderModel() {
    Model model;
    model.name = "No model";
    return model;
}

Result<StartupModel> selectStartupModel(ModelSettings& settings, const StartupModelOptions& options,
                                        Io& io) {
    if (options.models)
        applyModelsFilter(settings, *options.models);

    StartupModel startup;
    if (settings.models.empty()) {
        if (options.nonInteractive) {
            printNoModelsAvailable(settings.agentDir);
            startup.exitWithoutModel = true;
            return startup;
        }
        startup.model = placeholderModel();
    } else if (options.model) {
        Result<ResolvedReference> resolved =
            resolveModelReference(settings.models, *options.model, options);
        if (!resolved)
            return fail(resolved.error());
        startup.model = std::move(resolved->model);
        if (options.thinking)
            startup.model.thinkingLevel = *options.thinking;
        else if (resolved->level)
            startup.model.thinkingLevel = *resolved->level;
        if (options.apiKey)
            startup.model.apiKey = *options.apiKey;
    } else {
        const Model* model = nullptr;
        if (options.modelId) {
            model = findModelByKey(settings.models, *options.modelId);
            if (!model) {
                writeStderr("error: unknown model id '" + *options.modelId +
                            "' (use --list-models)\n");
                return fail(Error::UnknownModel);
            }
        } else {
            model =
                findDefaultModel(settings.models, settings.defaultProvider, settings.defaultModel);
            if (!model)
                model = &settings.models.front();
        }
        startup.model = *model;
        if (options.thinking)
            startup.model.thinkingLevel = *options.thinking;
    }

    Result<std::shared_ptr<Provider>> provider = createProvider(io, startup.model);
    if (!provider)
        return fail(provider.error());
    startup.provider = std::move(*provider);
    return startup;
}

} // namespace vesk
