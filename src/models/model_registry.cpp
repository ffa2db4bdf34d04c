/*
 * Builds the running model list from its sources in a fixed order: auth.json credentials, then
 * models.json providers, then the built-in catalog, and last the settings' default model if it is
 * still missing. The models.json pass records each provider it declares in ModelListSources, and
 * the catalog pass skips those providers, so a models.json provider replaces the catalog one of
 * the same name. A models.json "apiKey" may be literal text, a $VARIABLE or a !command; auth.json
 * and the catalog's key variable fill in when it gives no key. Problems go to a ConfigFileReport
 * for each file instead of stopping the load.
 */
#include "models/model_registry.h"

#include <algorithm>

#include "base/json/config_file.h"
#include "base/json/json_document.h"
#include "base/text.h"
#include "models/builtin_catalog.h"
#include "models/catalog_model.h"
#include "models/model_lookup.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/process.h"

namespace vesk {

using nlohmann::ordered_json;

namespace {

// The credentials of auth.json's object; a member of the wrong shape is named and skipped (one
// whose "type" names another kind of credential is skipped in silence).
std::vector<AuthCredential> authCredentialsOf(const ordered_json& doc,
                                              const ConfigFileReport& report) {
    std::vector<AuthCredential> credentials;
    for (const auto& [name, value] : doc.items()) {
        std::string place = jsonMemberPath("", name);
        if (!value.is_object()) {
            report.wrongType(place, "an object", value);
            continue;
        }
        auto type = value.find("type");
        auto key = value.find("key");
        // A non-string "type" is reported and the next test then skips the member; a missing
        // "type", or a string other than "api_key", is skipped with no report.
        if (type != value.end() && !type->is_string())
            report.wrongType(jsonMemberPath(place, "type"), "a string", *type);
        if (type == value.end() || !type->is_string() || *type != "api_key")
            continue;
        // The same split holds for "key": a wrong type is named, a missing key is skipped
        // silently, and an empty string key is kept here.
        if (key != value.end() && !key->is_string())
            report.wrongType(jsonMemberPath(place, "key"), "a string", *key);
        if (key == value.end() || !key->is_string())
            continue;
        credentials.push_back({name, key->get<std::string>()});
    }
    return credentials;
}

} // namespace

std::vector<AuthCredential> parseAuthCredentials(std::string_view text) {
    ordered_json doc = parseJsonDocument(text);
    // Text that is not a JSON object, including text that does not parse, gives no credentials.
    if (doc.is_discarded() || !doc.is_object())
        return {};
    return authCredentialsOf(doc, ConfigFileReport());
}

std::string joinAgentPath(std::string_view dir, std::string_view name) {
    if (dir.empty())
        return std::string(name);
    // Either separator counts on both sides. Examples: "d/" + "/x" drops one slash and gives
    // "d/x"; "d/" + "x" and "d" + "/x" are joined as they are; "d" + "x" gets a slash between
    // them; an empty dir gives "x".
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

std::string durationText(int64_t ms) {
    // Whole seconds read as seconds: 5000 gives "5 s", 1500 gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

ResolvedApiKey runApiKeyCommand(std::string_view command, int64_t timeoutMs) {
    ProcessSpec spec;
    // The command text goes to the shell as one argument, so /bin/sh reads its pipes, quotes and
    // variables.
    spec.argv = {"/bin/sh", "-c", std::string(command)};
    // One byte over each limit shows that the stream outgrew it.
    spec.stdoutLimit = kCommandStdoutLimit + 1;
    spec.stderrLimit = kCommandStderrLimit + 1;
    // Milliseconds become nanoseconds: 5000 ms becomes 5,000,000,000 ns.
    spec.timeoutNs = timeoutMs * 1'000'000;
    Result<ProcessResult> result = runProcess(spec);
    ResolvedApiKey resolved;
    // The checks run in this order, and the first one that applies gives the reason for the
    // missing key: start failure, timeout, then output over a limit.
    if (!result) {
        resolved.whyEmpty =
            "the command could not be started (" + std::string(errorName(result.error())) + ")";
        return resolved;
    }
    if (result->timedOut) {
        resolved.whyEmpty = "the command timed out after " + durationText(timeoutMs);
        resolved.timedOut = true;
        return resolved;
    }
    if (result->out.size() > kCommandStdoutLimit) {
        resolved.whyEmpty = "the command printed more than 64 KiB";
        return resolved;
    }
    if (result->err.size() > kCommandStderrLimit) {
        resolved.whyEmpty = "the command wrote more than 4 KiB to standard error";
        return resolved;
    }
    // Only surrounding spaces, tabs and line ends are trimmed, so the trailing newline that echo
    // prints does not end up in the key.
    resolved.key = std::string(trimBytes(result->out, " \t\r\n"));
    if (resolved.key.empty()) {
        resolved.whyEmpty = "the command printed nothing";
        // Exit status and signal are consulted only when nothing was printed: a command that
        // prints a key and then fails still gives that key.
        if (result->exitCode && *result->exitCode != 0)
            resolved.whyEmpty += " and exited with status " + std::to_string(*result->exitCode);
        else if (result->signal)
            resolved.whyEmpty += " and was ended by signal " + std::to_string(*result->signal);
    }
    return resolved;
}

// "$NAME" as a message shows it: a name from the file reaches the terminal only escaped.
std::string variableForMessage(std::string_view name) {
    return concat({"$", jsonMemberPath("", name)});
}

} // namespace

ResolvedApiKey resolveApiKeyValue(Io& io, std::string_view text, int64_t commandTimeoutMs) {
    ResolvedApiKey resolved;
    // The first byte picks one of four forms: empty gives no key and no reason; "!cmd" runs cmd;
    // "$NAME" reads the variable; any other text is the key itself.
    if (text.empty())
        return resolved;
    // The leading '!' or '$' is stripped before use: "!cat keyfile" runs "cat keyfile".
    if (text.front() == '!')
        return runApiKeyCommand(text.substr(1), commandTimeoutMs);
    if (text.front() != '$') {
        resolved.key = text;
        return resolved;
    }
    const std::string_view name = text.substr(1);
    const std::optional<std::string> value = io.getEnv(name);
    // Each failing case leaves the key empty and gives a reason that names the variable: unset,
    // longer than kEnvValueLimit, or empty.
    if (!value)
        resolved.whyEmpty = variableForMessage(name) + " is not set";
    else if (value->size() > kEnvValueLimit)
        resolved.whyEmpty = variableForMessage(name) + " is longer than " +
                            std::to_string(kEnvValueLimit) + " bytes";
    else if (value->empty())
        resolved.whyEmpty = variableForMessage(name) + " is empty";
    else
        resolved.key = *value;
    return resolved;
}

namespace {

// One models.json provider as the later steps need it: its name, its base URL (possibly empty) and
// its resolved key.
struct CustomProviderEntry {
    std::string name;
    std::string baseUrl;
    std::string apiKey;
};

const AuthCredential* findCredential(const std::vector<AuthCredential>& credentials,
                                     std::string_view provider) {
    // The first match wins; null when auth.json has no credential for the provider.
    for (const auto& credential : credentials)
        if (credential.provider == provider)
            return &credential;
    return nullptr;
}

// The catalog provider's key variable, when the provider and a usable value exist.
std::optional<std::string> catalogEnvKey(Io& io, const ordered_json* provider) {
    // A null provider (not in the catalog, or an unusable catalog) or one without a string "env"
    // gives none.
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
    // The name equals the id; every other member keeps Model's defaults (128000 context, 16384 max
    // tokens, no reasoning, openai-completions).
    Model model;
    model.provider = provider;
    model.id = id;
    model.name = id;
    model.baseUrl = baseUrl;
    model.apiKey = key;
    return model;
}

// A string member that names none of `words`: the reader goes on with `consequence`.
void checkWord(const ordered_json& object, std::string_view key, const std::string& place,
               std::span<const std::string_view> words, std::string_view consequence,
               const ConfigFileReport& report) {
    const std::optional<std::string> word = jsonStringMember(object, key);
    // A missing or non-string member is not reported here; member types are checked separately, so
    // each problem is named once.
    if (word && std::find(words.begin(), words.end(), *word) == words.end())
        report.unknownWord(jsonMemberPath(place, key), *word, words, consequence);
}

constexpr std::string_view kDefaultApiUsed = "using openai-completions";

// The words of a models.json model entry that name nothing: each falls back as its reader says.
void checkModelWords(const ordered_json& entry, const std::string& place,
                     const ConfigFileReport& report) {
    checkWord(entry, "api", place, kApiKindWords, kDefaultApiUsed, report);
    // The consequence follows appendCustomModel: an unknown level word keeps the level that
    // "reasoning" gives, high when it is true and off otherwise.
    checkWord(entry, "thinkingLevel", place, kThinkingLevelWords,
              jsonIsTrue(entry, "reasoning") ? "using high" : "using off", report);
    constexpr std::string_view kNoFormat = "no thinking format";
    // Read in the same order as appendCustomModel: a top-level string thinkingFormat hides
    // compat's, so only the word actually used is checked.
    if (jsonStringMember(entry, "thinkingFormat"))
        checkWord(entry, "thinkingFormat", place, kThinkingFormatWords, kNoFormat, report);
    else if (auto compat = entry.find("compat"); compat != entry.end() && compat->is_object())
        checkWord(*compat, "thinkingFormat", jsonMemberPath(place, "compat"),
                  kThinkingFormatWords, kNoFormat, report);
}

// The members of a models.json model entry with the types they are read as.
void checkModelMemberKinds(const ordered_json& entry, const std::string& place,
                           const ConfigFileReport& report) {
    checkMemberKinds(entry, place,
                     {{"name", JsonKind::String},
                      {"api", JsonKind::String},
                      {"contextWindow", JsonKind::Number},
                      {"maxTokens", JsonKind::Number},
                      {"reasoning", JsonKind::Boolean},
                      {"thinkingLevel", JsonKind::String},
                      {"thinkingFormat", JsonKind::String},
                      {"compat", JsonKind::Object},
                      {"supportsReasoningEffort", JsonKind::Boolean},
                      {"thinkingLevelMap", JsonKind::Object},
                      {"cost", JsonKind::Object}},
                     report);
    if (auto compat = entry.find("compat"); compat != entry.end() && compat->is_object())
        checkMemberKinds(*compat, jsonMemberPath(place, "compat"),
                         {{"thinkingFormat", JsonKind::String}}, report);
    // All members of each of these maps must be of one kind: level words are strings, prices are
    // numbers.
    if (auto map = entry.find("thinkingLevelMap"); map != entry.end() && map->is_object())
        checkEveryMemberKind(*map, jsonMemberPath(place, "thinkingLevelMap"), JsonKind::String,
                             report);
    if (auto cost = entry.find("cost"); cost != entry.end() && cost->is_object())
        checkEveryMemberKind(*cost, jsonMemberPath(place, "cost"), JsonKind::Number, report);
}

// The entry's id and base URL, or none (named in the report) when the model cannot be used.
bool usableCustomModel(const ordered_json& entry, const std::string& place,
                       const std::string& providerBaseUrl, const ConfigFileReport& report) {
    constexpr std::string_view kSkipped = "the model is skipped";
    // These tests repeat appendCustomModel's skip conditions, so an entry that passes here is
    // always appended there; only usable entries get their member kinds and words checked.
    if (!entry.is_object()) {
        report.wrongType(place, "an object", entry, kSkipped);
        return false;
    }
    auto id = entry.find("id");
    if (id == entry.end()) {
        report.add(place + ": no \"id\"; " + std::string(kSkipped));
        return false;
    }
    if (!id->is_string()) {
        report.wrongType(jsonMemberPath(place, "id"), "a string", *id, kSkipped);
        return false;
    }
    auto baseUrl = entry.find("baseUrl");
    // A non-string baseUrl is named but does not skip the model: like a missing one, it falls back
    // to the provider's URL.
    if (baseUrl != entry.end() && !baseUrl->is_string())
        report.wrongType(jsonMemberPath(place, "baseUrl"), "a string", *baseUrl);
    if (baseUrl != entry.end() && baseUrl->is_string()) {
        if (baseUrl->get_ref<const std::string&>().empty()) {
            report.add(jsonMemberPath(place, "baseUrl") + ": empty; " + std::string(kSkipped));
            return false;
        }
    } else if (providerBaseUrl.empty()) {
        report.add(place + ": no \"baseUrl\", neither here nor in its provider; " +
                   std::string(kSkipped));
        return false;
    }
    checkModelMemberKinds(entry, place, report);
    checkModelWords(entry, place, report);
    return true;
}

void appendCustomModel(std::vector<Model>& models, const ordered_json& entry,
                       const std::string& providerName, const std::string& providerBaseUrl,
                       const std::optional<std::string>& providerApi, const std::string& key) {
    if (!entry.is_object())
        return;
    std::optional<std::string> id = jsonStringMember(entry, "id");
    if (!id)
        return;
    // The base URL is the entry's string, else the provider's; api below is the entry's, else the
    // provider's, else openai-completions.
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
        // An unknown level word keeps the default set from "reasoning" above.
        if (auto level = parseThinkingLevel(*word))
            model.thinkingLevel = *level;
    }
    std::optional<std::string> format = jsonStringMember(entry, "thinkingFormat");
    if (!format) {
        auto compat = entry.find("compat");
        // jsonStringMember returns none for a non-object compat, so a compat of any other type
        // yields no format.
        if (compat != entry.end())
            format = jsonStringMember(*compat, "thinkingFormat");
    }
    if (format)
        model.thinkingFormat = thinkingFormatFromText(*format);
    auto effort = entry.find("supportsReasoningEffort");
    // Left unset unless the member is a boolean, so absent and false stay distinct.
    if (effort != entry.end() && effort->is_boolean())
        model.supportsReasoningEffort = effort->get<bool>();
    if (auto map = entry.find("thinkingLevelMap"); map != entry.end())
        model.thinkingLevelMap = jsonThinkingLevelMap(*map);
    if (auto cost = entry.find("cost"); cost != entry.end())
        model.cost = jsonCosts(*cost, "input", "output", "cacheRead", "cacheWrite");
    models.push_back(std::move(model));
}

// What the list is built from: auth.json's keys, the catalog and the providers models.json
// declared (which replace the catalog's provider of the same name).
struct ModelListSources {
    // Holds the caller's Io by reference, for the length of loadModelList, where the sources are
    // built.
    Io& io;
    std::vector<AuthCredential> credentials;
    ordered_json catalog; // discarded if it failed to parse
    std::vector<CustomProviderEntry> custom;

    const ordered_json* catalogProvider(std::string_view id) const {
        // Null for a catalog that failed to parse, so callers need not test for that themselves.
        return catalog.is_discarded() ? nullptr : findCatalogProvider(catalog, id);
    }
    const CustomProviderEntry* customEntry(std::string_view name) const {
        // Linear search, first match; the names come from models.json's provider members.
        for (const auto& entry : custom)
            if (entry.name == name)
                return &entry;
        return nullptr;
    }
};

// The key of a models.json provider: its own "apiKey", else auth.json's, else the catalog
// provider's key variable. An "apiKey" that gives no key is named when nothing else gives one
// either (the request would go without a key), and a command that timed out always: start-up
// waited for it.
std::string customProviderKey(const ModelListSources& sources, const ordered_json& provider,
                              const std::string& name, const std::string& place,
                              const ConfigFileReport& report) {
    ResolvedApiKey own;
    // An empty "apiKey" string counts as missing: it is not resolved and records no reason.
    if (auto apiKey = jsonStringMember(provider, "apiKey"); apiKey && !apiKey->empty())
        own = resolveApiKeyValue(sources.io, *apiKey);
    std::string key = std::move(own.key);
    // The fallbacks in order: auth.json's non-empty key, then the catalog provider's variable,
    // which may still leave the key empty.
    if (key.empty()) {
        const AuthCredential* credential = findCredential(sources.credentials, name);
        if (credential && !credential->key.empty())
            key = credential->key;
        else
            key = catalogEnvKey(sources.io, sources.catalogProvider(name)).value_or("");
    }
    // Example: "apiKey": "$X" with X unset and a key in auth.json gives the auth.json key and no
    // report; a command form that timed out is reported even then.
    if (!own.whyEmpty.empty() && (key.empty() || own.timedOut))
        report.add(jsonMemberPath(place, "apiKey") + ": " + own.whyEmpty);
    return key;
}

// The models of models.json's providers, in file order; every provider object is remembered in
// sources.custom, with or without models.
void appendUserModels(std::vector<Model>& models, ModelListSources& sources,
                      std::string_view agentDir, ConfigProblems* problems) {
    std::string path = joinAgentPath(agentDir, "models.json");
    ConfigFileReport report(problems, path);
    std::optional<ordered_json> doc =
        configObjectOf(readRegularFile(path, kRegistryFileLimit), kRegistryFileLimit, report);
    if (!doc)
        return;
    auto providers = doc->find("providers");
    if (providers == doc->end()) {
        // An empty object declares nothing on purpose; anything else was meant to.
        if (!doc->empty())
            report.add("no \"providers\" member; no model is read from the file");
        return;
    }
    if (!providers->is_object()) {
        report.wrongType("providers", "an object", *providers, "no model is read from the file");
        return;
    }
    for (const auto& [name, provider] : providers->items()) {
        // The path of this provider, used as the prefix of every message about it and its models.
        std::string place = jsonMemberPath("providers", name);
        if (!provider.is_object()) {
            report.wrongType(place, "an object", provider, "the provider is skipped");
            continue;
        }
        checkMemberKinds(provider, place,
                         {{"baseUrl", JsonKind::String},
                          {"api", JsonKind::String},
                          {"apiKey", JsonKind::String},
                          {"models", JsonKind::Array}},
                         report);
        checkWord(provider, "api", place, kApiKindWords, kDefaultApiUsed, report);
        std::string baseUrl = jsonStringMember(provider, "baseUrl").value_or("");
        std::optional<std::string> api = jsonStringMember(provider, "api");
        std::string key = customProviderKey(sources, provider, name, place, report);
        // Recorded before the models are read, so a provider with no models, or only bad ones,
        // still replaces the catalog provider of the same name.
        sources.custom.push_back({name, baseUrl, key});
        auto list = provider.find("models");
        if (list == provider.end() || !list->is_array())
            continue;
        // index also counts skipped entries, so each message names the entry's real position in
        // the array.
        size_t index = 0;
        for (const auto& entry : *list) {
            std::string entryPlace = jsonElementPath(jsonMemberPath(place, "models"), index++);
            if (usableCustomModel(entry, entryPlace, baseUrl, report))
                appendCustomModel(models, entry, name, baseUrl, api, key);
        }
    }
}

// The catalog's models of every provider with a key (and of the settings' default provider even
// without one), except the providers models.json replaced. A default provider none of whose
// entries was usable gets the default model as a bare record.
void appendCatalogModels(std::vector<Model>& models, const ModelListSources& sources,
                         const std::optional<std::string>& defaultProvider,
                         const std::optional<std::string>& defaultModel) {
    // An unusable catalog adds no models; those from models.json stay.
    if (sources.catalog.is_discarded() || !sources.catalog.is_object())
        return;
    auto providers = sources.catalog.find("providers");
    if (providers == sources.catalog.end() || !providers->is_array())
        return;
    for (const auto& provider : *providers) {
        std::optional<std::string> id = jsonStringMember(provider, "id");
        // A provider declared in models.json is skipped whole, even when models.json gave it no
        // models.
        if (!id || sources.customEntry(*id))
            continue;
        std::string key;
        const AuthCredential* credential = findCredential(sources.credentials, *id);
        if (credential && !credential->key.empty())
            key = credential->key;
        else
            key = catalogEnvKey(sources.io, &provider).value_or("");
        bool isDefault = defaultProvider && *defaultProvider == *id;
        // A provider without a key is left out unless it is the default one, whose models are then
        // added with an empty key.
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
        // Example: with default provider p, default model m, and p in the catalog without a models
        // array, a bare p/m record is added with p's base URL and key.
        if (isDefault && appended == 0 && defaultModel)
            models.push_back(defaultModelRecord(*id, *defaultModel, baseUrl, key));
    }
}

// The settings' default model when the list still lacks it and its provider's base URL is known
// (from models.json, else the catalog).
void appendMissingDefaultModel(std::vector<Model>& models, const ModelListSources& sources,
                               const std::optional<std::string>& defaultProvider,
                               const std::optional<std::string>& defaultModel) {
    // Nothing is added without both settings, or when the list already has the key (or, through
    // findModelByKey's id pass, a model whose id is that key text).
    if (!defaultProvider || !defaultModel ||
        findModelByKey(models, formatModelKey(*defaultProvider, *defaultModel)))
        return;
    std::string baseUrl;
    std::string key;
    const CustomProviderEntry* entry = sources.customEntry(*defaultProvider);
    // A models.json provider with a base URL gives both the URL and the key; otherwise the URL
    // comes from the catalog, and the key from the catalog variable, then from the models.json
    // entry.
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
    // The last fallback for either branch is auth.json's credential, when the provider has one.
    if (key.empty()) {
        if (const AuthCredential* credential =
                findCredential(sources.credentials, *defaultProvider))
            key = credential->key;
    }
    // A default whose base URL is found nowhere adds no record.
    if (!baseUrl.empty())
        models.push_back(defaultModelRecord(*defaultProvider, *defaultModel, baseUrl, key));
}

} // namespace

std::vector<Model> loadModelList(Io& io, std::string_view agentDir,
                                 const std::optional<std::string>& defaultProvider,
                                 const std::optional<std::string>& defaultModel,
                                 ConfigProblems* problems) {
    // The catalog is parsed once here and shared by every step below.
    ModelListSources sources{io, {}, parseBuiltinCatalog(), {}};
    std::string authPath = joinAgentPath(agentDir, "auth.json");
    ConfigFileReport authReport(problems, authPath);
    // auth.json is read first because the models.json step and the catalog step both look up its
    // credentials.
    if (auto auth = configObjectOf(readRegularFile(authPath, kRegistryFileLimit),
                                   kRegistryFileLimit, authReport))
        sources.credentials = authCredentialsOf(*auth, authReport);
    std::vector<Model> models;
    // The order matters: the models.json step fills sources.custom, which the catalog step uses to
    // skip replaced providers, and the missing-default step runs last so it sees the models of
    // both.
    appendUserModels(models, sources, agentDir, problems);
    appendCatalogModels(models, sources, defaultProvider, defaultModel);
    appendMissingDefaultModel(models, sources, defaultProvider, defaultModel);
    return models;
}

} // namespace vesk
