/*
 * Chooses the model a session starts with from the command-line options and the registry's list,
 * then builds that model's provider. selectStartupModel first narrows the list with a --models
 * filter. It then takes, in this order, the --model reference, a --model id key, the settings'
 * default or the list's first model. resolveModelReference tries an exact provider/id, then
 * substring candidates, then a custom id under --provider. When a reference names nothing in the
 * list, explainUnresolvedReference reads the built-in catalog to say whether the provider only
 * lacks a key or is unknown, and every failure is written to standard error before the failing
 * Result returns.
 */
#include "models/startup_model.h"

#include <cstdio>

#include "base/json/json_text.h"
#include "base/text.h"
#include "models/builtin_catalog.h"
#include "models/model_lookup.h"
#include "platform/stdio.h"

namespace vesk {

namespace {

using nlohmann::ordered_json;

// Prices print as, for example, 0.15 or 3.00 per million tokens, and snprintf keeps the write
// within the buffer.
std::string twoDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// Splits "pattern:level" when the text after the last ":" is a level word.
std::pair<std::string_view, std::optional<ThinkingLevel>> splitLevelSuffix(std::string_view text) {
    // The last colon is the one tested, so only the final suffix can be a level; when it does not
    // parse as a level, the whole text is the pattern and no level is set.
    size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        if (auto level = parseThinkingLevel(text.substr(colon + 1)))
            return {text.substr(0, colon), level};
    }
    return {text, std::nullopt};
}

// A trailing * matches by prefix against the formatted key or the bare id but never the display
// name; otherwise the pattern must equal the key, id or name exactly, case included.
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
    // A candidate replaces the best only when its id is strictly smaller, so the earliest of equal
    // candidates is kept.
    const Model* best = nullptr;
    for (const Model* candidate : candidates)
        if (!best || modelIdLessThan(candidate->id, *best))
            best = candidate;
    return best;
}

// Provider names are compared with ASCII case ignored, because --provider and references may spell
// them differently from the list.
bool listHasProvider(const std::vector<Model>& models, std::string_view provider) {
    for (const Model& model : models)
        if (equalsIgnoringAsciiCase(model.provider, provider))
            return true;
    return false;
}

// A missing key and a non-string value both read as empty, so callers treat absent and malformed
// catalog fields alike.
std::string catalogText(const ordered_json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether the catalog provider has a model the text names: its id (`exact`), else also an id or
// display name that holds it (ASCII case ignored), as the reference rules search the list.
bool catalogProviderHasModel(const ordered_json& provider, std::string_view text, bool exact) {
    // A provider with no models array matches nothing, and entries that are not objects are passed
    // over.
    auto models = provider.find("models");
    if (models == provider.end() || !models->is_array())
        return false;
    for (const auto& model : *models) {
        if (!model.is_object())
            continue;
        const std::string id = catalogText(model, "id");
        if (id == text || (!exact && (containsIgnoringAsciiCase(id, text) ||
                                      containsIgnoringAsciiCase(catalogText(model, "name"), text))))
            return true;
    }
    return false;
}

// "error: model '<ref>' is in the catalog, but provider '<id>' has no API key: set <VAR>, or start
// vesk and use /login <id>".
void printMissingKey(std::string_view reference, const ordered_json& provider) {
    // An empty env field drops the "set VAR, or" advice and leaves only the /login hint.
    const std::string id = catalogText(provider, "id");
    const std::string env = catalogText(provider, "env");
    std::string line = "error: model '" + std::string(reference) +
                       "' is in the catalog, but provider '" + id + "' has no API key: ";
    if (!env.empty())
        line += "set " + env + ", or ";
    line += "start vesk and use /login " + id + "\n";
    writeStderr(line);
}

// A reference that named no model of the list may still name a model the catalog has, whose
// provider has no key (the list leaves such providers out: MissingApiKey), or, with
// `nameUnknownProvider`, a provider nothing knows (UnknownModel): the line says which. None
// leaves the "unknown model" line to the caller.
std::optional<Error> explainUnresolvedReference(const std::vector<Model>& models,
                                                std::string_view bare,
                                                const StartupModelOptions& options,
                                                bool nameUnknownProvider = true) {
    // --provider takes precedence: with it the whole bare text, slash included, is the id;
    // otherwise "p/id" splits at the first slash.
    std::optional<std::string_view> provider;
    std::string_view id = bare;
    if (options.provider) {
        provider = *options.provider;
    } else if (size_t slash = bare.find('/'); slash != std::string_view::npos) {
        provider = bare.substr(0, slash);
        id = bare.substr(slash + 1);
    }
    // If the list already has this provider, its key exists and only the model is missing, so the
    // caller's unknown-model line applies.
    if (provider && listHasProvider(models, *provider))
        return std::nullopt;
    // The catalog is parsed on each call; a catalog that is not an object or has no providers
    // array leaves listed false.
    const ordered_json catalog = parseBuiltinCatalog();
    auto providers = catalog.is_object() ? catalog.find("providers") : catalog.end();
    const bool listed = providers != catalog.end() && providers->is_array();
    if (provider) {
        if (listed)
            for (const auto& entry : *providers)
                if (entry.is_object() &&
                    equalsIgnoringAsciiCase(catalogText(entry, "id"), *provider)) {
                    // The catalog knows the provider but none of its models match the id, so the
                    // generic line is used rather than blaming the key.
                    if (!catalogProviderHasModel(entry, id, false))
                        return std::nullopt;
                    printMissingKey(bare, entry);
                    return Error::MissingApiKey;
                }
        // selectStartupModel passes false when its list is empty, so an unknown provider there
        // leads to the no-models handling instead of this error.
        if (!nameUnknownProvider)
            return std::nullopt;
        writeStderr("error: unknown provider '" + std::string(*provider) +
                    "' (use --list-models)\n");
        return Error::UnknownModel;
    }
    // With no provider named and no catalog to search, nothing more can be said.
    if (!listed)
        return std::nullopt;
    // The provider that has the id itself first: a fragment of it stands in many a gateway's ids.
    for (bool exact : {true, false})
        for (const auto& entry : *providers)
            if (entry.is_object() && !listHasProvider(models, catalogText(entry, "id")) &&
                catalogProviderHasModel(entry, id, exact)) {
                // Providers already in the list were skipped in the test above, since they have
                // keys and the list search would have found their models.
                printMissingKey(bare, entry);
                return Error::MissingApiKey;
            }
    return std::nullopt;
}

} // namespace

std::string formatModelList(const ModelSettings& settings) {
    std::string text = "models (" + settings.agentDir + "):\n";
    // The star below is placed by comparing addresses, so only the entry findDefaultModel returns
    // is marked, even if another entry shares its provider and id.
    const Model* defaultModel =
        findDefaultModel(settings.models, settings.defaultProvider, settings.defaultModel);
    for (const Model& model : settings.models) {
        text.append("  ").append(model.provider).append("/").append(model.id);
        text.append("  ").append(model.name);
        text.append("  ctx=").append(formatInt(model.contextWindow));
        text.append(" maxTokens=").append(formatInt(model.maxTokens));
        const auto& in = model.cost.input;
        const auto& out = model.cost.output;
        // Prices print only when both are known and non-negative; for example, input 0.15 and
        // output 0.6 give " $0.15/$0.60 per M".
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

void applyModelsFilter(ModelSettings& settings, std::string_view value) {
    std::vector<Model> filtered;
    size_t start = 0;
    // Using <= lets the piece after the final comma be read, and start then moves past
    // value.size() to end the loop; "a, b*" yields "a" and "b*", while empty pieces from ",," or a
    // trailing comma are skipped.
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
        // Each pattern appends its own matches, so the result follows pattern order rather than
        // list order, and a model matched by two patterns appears twice.
        for (const Model& model : settings.models) {
            if (!patternMatches(pattern, model))
                continue;
            matched = true;
            filtered.push_back(model);
            // A level suffix applies only to this pattern's copies and never to the entries in
            // settings.models.
            if (level)
                filtered.back().thinkingLevel = *level;
        }
        if (!matched)
            writeStderr("warning: no models match pattern \"" + std::string(piece) + "\"\n");
    }
    // An empty result keeps the unfiltered list, so the filter alone cannot leave start-up with no
    // models.
    if (filtered.empty()) {
        writeStderr("warning: --models matched nothing; keeping full catalog\n");
        return;
    }
    settings.models = std::move(filtered);
}

Result<ResolvedReference> resolveModelReference(const std::vector<Model>& models,
                                                std::string_view reference,
                                                const StartupModelOptions& options) {
    // The level suffix is split off first, so "p/id:level" resolves "p/id" and the level is
    // returned beside the model.
    auto [bare, level] = splitLevelSuffix(reference);
    auto chosen = [&](const Model& model) {
        return ResolvedReference{model, level};
    };

    size_t slash = bare.find('/');
    if (slash != std::string_view::npos) {
        std::string_view provider = bare.substr(0, slash);
        std::string_view id = bare.substr(slash + 1);
        // The exact match is case-sensitive on both provider and id; only the substring fallback
        // below ignores case, and it searches both id and name.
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
        // --provider's spelling is mapped to the list's own provider name; a provider the list
        // lacks skips both searches and goes straight to the custom-model and catalog checks.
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
            // An exact id shared by several providers is refused rather than guessed; this can
            // only happen without --provider, since providerName otherwise restricts the search to
            // one provider.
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
                // The note's pieces are written under the stderr lock so they stay together; quiet
                // mode suppresses the note but still picks the same model.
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
        // Reached when no list model matched: the first list model of that provider is the
        // template, keeping its URL, key and limits, with its id and name replaced by the bare
        // text.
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
    // The catalog explanation prints its own line, so the generic unknown-model line below is
    // written only when there is none.
    if (std::optional<Error> why = explainUnresolvedReference(models, bare, options))
        return fail(*why);
    writeStderr("error: unknown model '" + std::string(bare) + "' (use --list-models)\n");
    return fail(Error::UnknownModel);
}

// The model has only a display name; interactive start-up uses it when the list is empty, and
// every other field keeps its default.
Model placeholderModel() {
    Model model;
    model.name = "No model";
    return model;
}

Result<StartupModel> selectStartupModel(ModelSettings& settings, const StartupModelOptions& options,
                                        Io& io) {
    // Filtering comes first, so --model, --model id and the default are chosen only among the
    // models it keeps.
    if (options.models)
        applyModelsFilter(settings, *options.models);

    StartupModel startup;
    if (settings.models.empty()) {
        // A catalog model named while no provider has a key gets the line that names its
        // provider's variable, as it does beside other providers' models; the general advice
        // would not say which key is missing.
        if (options.model) {
            // Only the bare reference matters here, because a level suffix has no use when there
            // is no list to pick from.
            const std::string_view bare = splitLevelSuffix(*options.model).first;
            if (std::optional<Error> why =
                    explainUnresolvedReference(settings.models, bare, options, false))
                return fail(*why);
        }
        // Non-interactive runs print the no-models advice and return a start-up marked to exit,
        // without a provider; interactive runs continue with the placeholder.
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
        // --thinking overrides a level given as a reference suffix, and --api-key replaces the key
        // only in this copy, while settings.models keeps the list's key.
        if (options.thinking)
            startup.model.thinkingLevel = *options.thinking;
        else if (resolved->level)
            startup.model.thinkingLevel = *resolved->level;
        if (options.apiKey)
            startup.model.apiKey = *options.apiKey;
    } else {
        const Model* model = nullptr;
        if (options.modelId) {
            // A --model id that findModelByKey does not find is an error, with no substring
            // fallback and no catalog explanation.
            model = findModelByKey(settings.models, *options.modelId);
            if (!model) {
                writeStderr("error: unknown model id '" + *options.modelId +
                            "' (use --list-models)\n");
                return fail(Error::UnknownModel);
            }
        } else {
            model =
                findDefaultModel(settings.models, settings.defaultProvider, settings.defaultModel);
            // A missing or stale default falls back to the first listed model, which exists
            // because the list is non-empty in this branch.
            if (!model)
                model = &settings.models.front();
        }
        startup.model = *model;
        if (options.thinking)
            startup.model.thinkingLevel = *options.thinking;
    }

    // The provider copies the chosen model's key and URL, so any later change to the model's key
    // needs a new provider.
    Result<std::shared_ptr<Provider>> provider = createProvider(io, startup.model);
    if (!provider)
        return fail(provider.error());
    startup.provider = std::move(*provider);
    return startup;
}

} // namespace vesk
