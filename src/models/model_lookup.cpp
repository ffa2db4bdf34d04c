/*
 * Builds and matches provider/id model keys, orders candidate ids so that undated ones win, and
 * writes the start-up resolution messages and the connect-a-provider advice to standard error.
 * findDefaultModel is built on findModelByKey. The advice parses the built-in catalog anew on each
 * call to name the main providers' key variables.
 */
#include "models/model_lookup.h"

#include <array>
#include <vector>

#include "base/json/json_text.h"
#include "models/builtin_catalog.h"
#include "platform/stdio.h"

namespace vesk {

// Example: provider "p" and id "m" give "p/m"; reserve makes room for exactly those three bytes.
std::string formatModelKey(std::string_view provider, std::string_view id) {
    std::string key;
    key.reserve(provider.size() + 1 + id.size());
    key.append(provider).append("/").append(id);
    return key;
}

namespace {

bool keyEquals(const Model& model, std::string_view text) {
    // With the exact length check, the prefix and suffix tests cover disjoint parts of the text,
    // so "p/m" matches provider "p" and id "m" without building the key.
    return text.size() == model.provider.size() + 1 + model.id.size() &&
           text.starts_with(model.provider) && text[model.provider.size()] == '/' &&
           text.ends_with(model.id);
}

} // namespace

// Two passes: a full key anywhere in the list wins over an earlier model whose bare id equals the
// text.
const Model* findModelByKey(std::span<const Model> models, std::string_view text) {
    for (const Model& model : models)
        if (keyEquals(model, text))
            return &model;
    for (const Model& model : models)
        if (model.id == text)
            return &model;
    return nullptr;
}

std::optional<size_t> indexOfModel(std::span<const Model> models, const Model& model) {
    for (size_t i = 0; i < models.size(); ++i)
        if (models[i].provider == model.provider && models[i].id == model.id)
            return i;
    return std::nullopt;
}

const Model* findDefaultModel(std::span<const Model> models,
                              const std::optional<std::string>& defaultProvider,
                              const std::optional<std::string>& defaultModel) {
    // findModelByKey also has its bare-id pass, so this step can also return a model whose id is
    // literally the text "provider/model".
    if (defaultProvider && defaultModel) {
        if (const Model* found =
                findModelByKey(models, formatModelKey(*defaultProvider, *defaultModel)))
            return found;
    }
    if (defaultProvider) {
        for (const Model& model : models)
            if (model.provider == *defaultProvider)
                return &model;
    }
    if (defaultModel)
        return findModelByKey(models, *defaultModel);
    return nullptr;
}

bool isDatedModelId(std::string_view id) {
    // Example: "abc-12345678" has '-' nine bytes from the end and eight digits after it, so it is
    // dated; "abc12345678" is not.
    if (id.size() < 9)
        return false;
    if (id[id.size() - 9] != '-')
        return false;
    for (size_t i = id.size() - 8; i < id.size(); ++i)
        if (id[i] < '0' || id[i] > '9')
            return false;
    return true;
}

bool modelIdLessThan(std::string_view a, const Model& model) {
    std::string_view b = model.id;
    bool aDated = isDatedModelId(a);
    bool bDated = isDatedModelId(b);
    // An undated text beats a dated model id; when both are dated or both undated, the bytes
    // decide.
    if (aDated != bDated)
        return !aDated;
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        // The larger byte wins, so the order is descending; when all common bytes are equal, the
        // longer text comes first.
        if (ca != cb)
            return ca > cb;
    }
    return a.size() > b.size();
}

void warnModelNotFoundForProvider(std::string_view reference, std::string_view provider) {
    std::string line = "warning: model '";
    line.append(reference).append("' not found for provider '").append(provider);
    line.append("'. Using custom model id.\n");
    writeStderr(line);
}

void printModelMatchNote(std::string_view reference, std::string_view provider,
                         std::string_view id) {
    std::string text = "note: '";
    text.append(reference).append("' matched ").append(provider).append("/").append(id);
    writeStderr(text);
}

void printOtherCandidatesNote(uint64_t count) {
    writeStderr(" (" + formatInt(count) + " other candidates)");
}

namespace {

// The providers most users hold a key of; their variables are read from the catalog, so the
// advice names what vesk really reads.
constexpr std::array<std::string_view, 5> kMainProviders = {"anthropic", "openai", "google",
                                                            "openrouter", "xai"};

std::vector<std::string> mainKeyVariables() {
    const nlohmann::ordered_json catalog = parseBuiltinCatalog();
    std::vector<std::string> names;
    if (catalog.is_discarded())
        return names;
    for (std::string_view id : kMainProviders)
        if (const nlohmann::ordered_json* provider = findCatalogProvider(catalog, id))
            if (auto env = provider->find("env"); env != provider->end() && env->is_string())
                names.push_back(env->get<std::string>());
    return names;
}

} // namespace

std::string connectProviderAdvice(std::string_view agentDir, AdviceReader reader) {
    const bool inside = reader == AdviceReader::Interactive;
    std::string text = "To connect a provider, do one of these:\n"
                       "  - set its API key variable";
    const std::vector<std::string> names = mainKeyVariables();
    // Three names a line keep the advice within 80 columns.
    for (size_t i = 0; i < names.size(); ++i)
        text.append(i == 0 ? " (" : i % 3 == 0 ? ",\n    " : ", ").append(names[i]);
    // An empty list, as from an unusable catalog, leaves just "set its API key variable;" with no
    // parentheses.
    if (!names.empty())
        text.append(", ...)");
    text.append(";\n");
    text.append(inside ? "  - use /login <provider>;\n" : "  - start vesk and use /login <provider>;\n");
    // The path on a line of its own: a usual agent directory then fits 80 columns.
    text.append("  - add the provider to ").append(agentDir).append("/models.json.\n");
    if (inside)
        text.append("After setting a variable or editing models.json, start vesk again.\n");
    text.append("See the README, Connecting a provider.\n");
    return text;
}

std::string noModelsAvailableText(std::string_view agentDir, AdviceReader reader) {
    return "No models available. " + connectProviderAdvice(agentDir, reader);
}

void printNoModelsAvailable(std::string_view agentDir) {
    writeStderr(noModelsAvailableText(agentDir));
}

} // namespace vesk
