#include "models/model_registry.h"

#include "base/json/json_document.h"
#include "base/text.h"
#include "models/builtin_catalog.h"
#include "models/catalog_model.h"
#include "models/model_lookup.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/process.h"
#include "platform/stdio.h"

namespace vesk {

using nlohmann::ordered_json;

std::vector<AuthCredential> parseAuthCredentials(std::string_view text) {
    std::vector<AuthCredential> credentials;
    // The login flows read the file with the same rules: a key is used only if /logout can see it.
    ordered_json doc = parseJsonDocument(text);
    if (doc.is_discarded() || !doc.is_object())
        return credentials;
    for (const auto& [name, value] : doc.items()) {
        if (!value.is_object())
            continue;
        auto type = value.find("type");
        auto key = value.find("key");
        if (type == value.end() || !type->is_string() || *type != "api_key")
            continue;
        if (key == value.end() || !key->is_string())
            continue;
        credentials.push_back({name, key->get<std::string>()});
    }
    return credentials;
}

std::string joinAgentPath(std::string_view dir, std::string_view name) {
    if (dir.empty())
        return std::string(name);
    bool left = dir.back() == '/' || dir.back() == '\\';
    bool right = !name.empty() && (name.front() == '/' || name.front() == '\\');
    std::string path(dir);
    if (left && right)
        path.append(name.substr(1));
    else if (left || right)
        path.append(name);
    else
        path.append("/").append(name);
    return path;
}

namespace {

constexpr size_t kCommandStdoutLimit = 65536;
constexpr size_t kCommandStderrLimit = 4096;

std::string runApiKeyCommand(std::string_view command, std::string_view providerName,
                             int64_t timeoutMs) {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", std::string(command)};
    // One byte over each limit shows that the stream outgrew it.
    spec.stdoutLimit = kCommandStdoutLimit + 1;
    spec.stderrLimit = kCommandStderrLimit + 1;
    spec.timeoutNs = timeoutMs * 1'000'000;
    Result<ProcessResult> result = runProcess(spec);
    if (!result)
        return {};
    if (result->timedOut) {
        writeStderr("warning: API key command for provider '" + std::string(providerName) +
                    "' timed out; no key\n");
        return {};
    }
    if (result->out.size() > kCommandStdoutLimit || result->err.size() > kCommandStderrLimit)
        return {};
    return std::string(trimBytes(result->out, " \t\r\n"));
}

} // namespace

std::string resolveApiKeyValue(Io& io, std::string_view text, std::string_view providerName,
                               int64_t commandTimeoutMs) {
    if (text.empty())
        return {};
    if (text.front() == '$')
        return getEnvOwned(io, text.substr(1)).value_or(std::string());
    if (text.front() == '!')
        return runApiKeyCommand(text.substr(1), providerName, commandTimeoutMs);
    return std::string(text);
}

namespace {

struct CustomProviderEntry {
    std::string name;
    std::string baseUrl;
    std::string apiKey;
};

const AuthCredential* findCredential(const std::vector<AuthCredential>& credentials,
                                     std::string_view provider) {
    for (const auto& credential : credentials)
        if (credential.provider == provider)
            return &credential;
    return nullptr;
}

// The catalog provider's key variable, when the provider and a usable value exist.
std::optional<std::string> catalogEnvKey(Io& io, const ordered_json* provider) {
    if (!provider)
        return std::nullopt;
    std::optional<std::string> env = jsonStringMember(*provider, "env");
    if (!env)
        return std::nullopt;
    return getEnvOwned(io, *env);
}

// A model with every default, as the default-provider steps add it.
Model defaultModelRecord(std::string_view provider, std::string_view id, std::string_view baseUrl,
                         std::string_view key) {
    Model model;
    model.provider = provider;
    model.id = id;
    model.name = id;
    model.baseUrl = baseUrl;
    model.apiKey = key;
    return model;
}

void appendCustomModel(std::vector<Model>& models, const ordered_json& entry,
                       const std::string& providerName, const std::string& providerBaseUrl,
                       const std::optional<std::string>& providerApi, const std::string& key) {
    if (!entry.is_object())
        return;
    std::optional<std::string> id = jsonStringMember(entry, "id");
    if (!id)
        return;
    std::string baseUrl = jsonStringMember(entry, "baseUrl").value_or(providerBaseUrl);
    if (baseUrl.empty())
        return;

    Model model;
    model.provider = providerName;
    model.name = jsonStringMember(entry, "name").value_or(*id);
    model.id = std::move(*id);
    model.baseUrl = std::move(baseUrl);
    model.apiKey = key;
    model.api = jsonStringMember(entry, "api").value_or(providerApi.value_or("openai-completions"));
    model.contextWindow = jsonTokenCount(entry, "contextWindow", 128000);
    model.maxTokens = jsonTokenCount(entry, "maxTokens", 16384);
    model.reasoning = jsonIsTrue(entry, "reasoning");
    model.thinkingLevel = model.reasoning ? ThinkingLevel::High : ThinkingLevel::Off;
    if (auto word = jsonStringMember(entry, "thinkingLevel")) {
        if (auto level = parseThinkingLevel(*word))
            model.thinkingLevel = *level;
    }
    std::optional<std::string> format = jsonStringMember(entry, "thinkingFormat");
    if (!format) {
        auto compat = entry.find("compat");
        if (compat != entry.end())
            format = jsonStringMember(*compat, "thinkingFormat");
    }
    if (format)
        model.thinkingFormat = thinkingFormatFromText(*format);
    auto effort = entry.find("supportsReasoningEffort");
    if (effort != entry.end() && effort->is_boolean())
        model.supportsReasoningEffort = effort->get<bool>();
    if (auto map = entry.find("thinkingLevelMap"); map != entry.end())
        model.thinkingLevelMap = jsonThinkingLevelMap(*map);
    if (auto cost = entry.find("cost"); cost != entry.end())
        model.cost = jsonCosts(*cost, "input", "output", "cacheRead", "cacheWrite");
    models.push_back(std::move(model));
}

std::optional<std::string> readAgentFile(std::string_view agentDir, std::string_view name) {
    Result<std::string> text = readFile(joinAgentPath(agentDir, name), kRegistryFileLimit);
    if (!text) {
        // A file over the limit would be cut there and so no longer parse: read it as invalid.
        if (text.error() == Error::FileTooBig)
            return std::string();
        return std::nullopt;
    }
    return std::move(*text);
}

// What the list is built from: auth.json's keys, the catalog and the providers models.json
// declared (which replace the catalog's provider of the same name).
struct ModelListSources {
    Io& io;
    std::vector<AuthCredential> credentials;
    ordered_json catalog; // discarded if it failed to parse
    std::vector<CustomProviderEntry> custom;

    const ordered_json* catalogProvider(std::string_view id) const {
        return catalog.is_discarded() ? nullptr : findCatalogProvider(catalog, id);
    }
    const CustomProviderEntry* customEntry(std::string_view name) const {
        for (const auto& entry : custom)
            if (entry.name == name)
                return &entry;
        return nullptr;
    }
};

// The key of a models.json provider: its own "apiKey", else auth.json's, else the catalog
// provider's key variable.
std::string customProviderKey(const ModelListSources& sources, const ordered_json& provider,
                              const std::string& name) {
    std::string key;
    if (auto apiKey = jsonStringMember(provider, "apiKey"); apiKey && !apiKey->empty())
        key = resolveApiKeyValue(sources.io, *apiKey, name);
    if (key.empty()) {
        const AuthCredential* credential = findCredential(sources.credentials, name);
        if (credential && !credential->key.empty())
            key = credential->key;
        else
            key = catalogEnvKey(sources.io, sources.catalogProvider(name)).value_or("");
    }
    return key;
}

// The models of models.json's providers, in file order; every provider object is remembered in
// sources.custom, with or without models.
void appendUserModels(std::vector<Model>& models, ModelListSources& sources,
                      std::string_view agentDir) {
    std::optional<std::string> text = readAgentFile(agentDir, "models.json");
    if (!text)
        return;
    ordered_json doc = ordered_json::parse(*text, nullptr, false);
    if (doc.is_discarded()) {
        writeStderr("warning: invalid JSON in " + std::string(agentDir) + "/models.json\n");
        return;
    }
    if (!doc.is_object())
        return;
    auto providers = doc.find("providers");
    if (providers == doc.end() || !providers->is_object())
        return;
    for (const auto& [name, provider] : providers->items()) {
        if (!provider.is_object())
            continue;
        std::string baseUrl = jsonStringMember(provider, "baseUrl").value_or("");
        std::optional<std::string> api = jsonStringMember(provider, "api");
        std::string key = customProviderKey(sources, provider, name);
        sources.custom.push_back({name, baseUrl, key});
        auto list = provider.find("models");
        if (list == provider.end() || !list->is_array())
            continue;
        for (const auto& entry : *list)
            appendCustomModel(models, entry, name, baseUrl, api, key);
    }
}

// The catalog's models of every provider with a key (and of the settings' default provider even
// without one), except the providers models.json replaced. A default provider none of whose
// entries was usable gets the default model as a bare record.
void appendCatalogModels(std::vector<Model>& models, const ModelListSources& sources,
                         const std::optional<std::string>& defaultProvider,
                         const std::optional<std::string>& defaultModel) {
    if (sources.catalog.is_discarded() || !sources.catalog.is_object())
        return;
    auto providers = sources.catalog.find("providers");
    if (providers == sources.catalog.end() || !providers->is_array())
        return;
    for (const auto& provider : *providers) {
        std::optional<std::string> id = jsonStringMember(provider, "id");
        if (!id || sources.customEntry(*id))
            continue;
        std::string key;
        const AuthCredential* credential = findCredential(sources.credentials, *id);
        if (credential && !credential->key.empty())
            key = credential->key;
        else
            key = catalogEnvKey(sources.io, &provider).value_or("");
        bool isDefault = defaultProvider && *defaultProvider == *id;
        if (key.empty() && !isDefault)
            continue;
        std::string baseUrl = jsonStringMember(provider, "baseUrl").value_or("");
        size_t appended = 0;
        auto list = provider.find("models");
        if (list != provider.end() && list->is_array()) {
            for (const auto& entry : *list)
                if (parseCatalogModel(models, entry, *id, baseUrl, key))
                    ++appended;
        }
        if (isDefault && appended == 0 && defaultModel)
            models.push_back(defaultModelRecord(*id, *defaultModel, baseUrl, key));
    }
}

// The settings' default model when the list still lacks it and its provider's base URL is known
// (from models.json, else the catalog).
void appendMissingDefaultModel(std::vector<Model>& models, const ModelListSources& sources,
                               const std::optional<std::string>& defaultProvider,
                               const std::optional<std::string>& defaultModel) {
    if (!defaultProvider || !defaultModel ||
        findModelByKey(models, formatModelKey(*defaultProvider, *defaultModel)))
        return;
    std::string baseUrl;
    std::string key;
    const CustomProviderEntry* entry = sources.customEntry(*defaultProvider);
    if (entry && !entry->baseUrl.empty()) {
        baseUrl = entry->baseUrl;
        key = entry->apiKey;
    } else {
        const ordered_json* provider = sources.catalogProvider(*defaultProvider);
        if (provider)
            baseUrl = jsonStringMember(*provider, "baseUrl").value_or("");
        if (auto envKey = catalogEnvKey(sources.io, provider))
            key = *envKey;
        else if (entry)
            key = entry->apiKey;
    }
    if (key.empty()) {
        if (const AuthCredential* credential =
                findCredential(sources.credentials, *defaultProvider))
            key = credential->key;
    }
    if (!baseUrl.empty())
        models.push_back(defaultModelRecord(*defaultProvider, *defaultModel, baseUrl, key));
}

} // namespace

std::vector<Model> loadModelList(Io& io, std::string_view agentDir,
                                 const std::optional<std::string>& defaultProvider,
                                 const std::optional<std::string>& defaultModel) {
    ModelListSources sources{io, {}, parseBuiltinCatalog(), {}};
    if (auto text = readAgentFile(agentDir, "auth.json"))
        sources.credentials = parseAuthCredentials(*text);
    std::vector<Model> models;
    appendUserModels(models, sources, agentDir);
    appendCatalogModels(models, sources, defaultProvider, defaultModel);
    appendMissingDefaultModel(models, sources, defaultProvider, defaultModel);
    return models;
}

} // namespace vesk
