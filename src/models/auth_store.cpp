/*
 * Stores API keys in auth.json under the agent folder and drives the login and logout flows. The
 * login picker lists providers from the builtin catalog, sorted by name and filtered, while the
 * logout picker lists the names stored in auth.json. Saving or removing a key reads the whole file
 * and rebuilds its text with writeAuthText, keeping every other member's original text. It then
 * writes the file atomically with owner-only modes. loginWithApiKey then puts the key into the
 * loaded models, adds the catalog's missing models for that provider and chooses a model to switch
 * to, and logoutApiKey clears the keys from the models.
 */
#include "models/auth_store.h"

#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/fixed_colours.h"
#include "base/json/json_document.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "base/utf8.h"
#include "models/builtin_catalog.h"
#include "models/catalog_model.h"
#include "models/model_lookup.h"
#include "platform/files.h"

namespace vesk {

using nlohmann::ordered_json;

std::string formatAuthJsonPath(std::string_view dir) {
    return std::string(dir) + "/auth.json";
}

// Catalog providers without a string id are skipped. A missing name falls back to the id, and a
// missing env or defaultModel becomes empty. An unusable catalog gives an empty list.
std::vector<LoginProvider> parseLoginProviders() {
    std::vector<LoginProvider> providers;
    ordered_json catalog = parseBuiltinCatalog();
    if (catalog.is_discarded() || !catalog.is_object())
        return providers;
    auto list = catalog.find("providers");
    if (list == catalog.end() || !list->is_array())
        return providers;
    for (const auto& provider : *list) {
        std::optional<std::string> id = jsonStringMember(provider, "id");
        if (!id)
            continue;
        LoginProvider entry;
        entry.name = jsonStringMember(provider, "name").value_or(*id);
        entry.env = jsonStringMember(provider, "env").value_or("");
        entry.defaultModel = jsonStringMember(provider, "defaultModel").value_or("");
        entry.id = std::move(*id);
        providers.push_back(std::move(entry));
    }
    return providers;
}

// stable_sort keeps catalog order among equal names. Because bytes are compared, every uppercase
// ASCII letter sorts before any lowercase one.
void sortLoginProviders(std::vector<LoginProvider>& providers) {
    // std::string's ordering compares bytes as unsigned char, a prefix first.
    std::stable_sort(
        providers.begin(), providers.end(),
        [](const LoginProvider& a, const LoginProvider& b) { return a.name < b.name; });
}

namespace {

// Both pickers show at most this many rows; any later ones are dropped.
constexpr size_t kMaxProviderRows = 32;

} // namespace

// Only spaces are trimmed, and a blank argument lists every provider. Otherwise a provider matches
// when its id or name equals the argument ignoring ASCII case: id "abc" matches "ABC". The cap
// counts matches only, because rows grows only on a match.
std::vector<LoginProvider> loginProviderRows(std::string_view argument) {
    std::string_view wanted = trimBytes(argument, " ");
    std::vector<LoginProvider> providers = parseLoginProviders();
    sortLoginProviders(providers);
    std::vector<LoginProvider> rows;
    for (LoginProvider& provider : providers) {
        if (rows.size() == kMaxProviderRows)
            break;
        if (!wanted.empty() && !equalsIgnoringAsciiCase(provider.id, wanted) &&
            !equalsIgnoringAsciiCase(provider.name, wanted))
            continue;
        rows.push_back(std::move(provider));
    }
    return rows;
}

// Rows follow auth.json's member names in byte order, whatever each member holds. This is id
// order, not display-name order.
std::vector<LoginProvider> logoutProviderRows(std::string_view agentDir) {
    std::vector<LoginProvider> rows;
    for (std::string& name : storedApiKeyProviders(agentDir)) {
        if (rows.size() == kMaxProviderRows)
            break;
        LoginProvider row;
        row.name = providerDisplayName(name);
        row.id = std::move(name);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Each call parses the catalog anew. An id that the catalog does not list is shown as itself.
std::string providerDisplayName(std::string_view providerId) {
    for (const LoginProvider& provider : parseLoginProviders())
        if (provider.id == providerId)
            return provider.name;
    return std::string(providerId);
}

namespace {

// auth.json as the login flows see it: missing, a usable object, or unusable (kept as is).
struct AuthFile {
    // A missing file leaves exists false and the object empty, so a save creates the file and a
    // removal finds nothing stored.
    bool exists = false;
    ordered_json object = ordered_json::object();
    std::string text; // as read: a rewrite copies the members it keeps from it
};

// A missing file is not an error. A file that is too large, unreadable or not a JSON object is an
// error, and both save and remove stop on it without writing.
std::expected<AuthFile, AuthFileError> readAuthFile(const std::string& path) {
    AuthFile file;
    if (!pathExists(path))
        return file;
    file.exists = true;
    Result<std::string> text = readFile(path, kAuthFileLimit);
    if (!text) {
        if (text.error() == Error::FileTooBig)
            return std::unexpected(
                AuthFileError{Error::FileTooBig, path + " is larger than 64 KiB"});
        return std::unexpected(
            AuthFileError{text.error(), path + " could not be read (" +
                                            std::string(errorName(text.error())) + ")"});
    }
    ordered_json doc = parseJsonDocument(*text);
    if (doc.is_discarded() || !doc.is_object())
        return std::unexpected(AuthFileError{Error::InvalidJson, path + " is not a JSON object"});
    file.object = std::move(doc);
    file.text = std::move(*text);
    return file;
}

// "{" + every member but the provider's + the extra member, if any + "}". A kept member's value
// is its text in the file made compact, not the parsed value written anew: a number written 5e0
// or 1.0 would come back as 5 or 1, and a reader that tells integers from fractions would then
// read a member the rewrite never meant to touch differently.
std::string writeAuthText(const AuthFile& file, std::string_view skip,
                          std::string_view extraMember) {
    // By name, the last of a repeated one, as the parser keeps it.
    std::unordered_map<std::string, std::string_view> rawValues;
    forEachJsonMember(file.text, [&](std::string_view name, std::string_view value) {
        rawValues[std::string(name)] = value;
        return true;
    });
    std::string text = "{";
    bool first = true;
    // Members are written in the parsed order. skip drops the provider being saved or removed, so
    // a save replaces its old entry instead of adding a repeat. A member without raw text is
    // written from its parsed value.
    for (const auto& [name, value] : file.object.items()) {
        if (name == skip)
            continue;
        if (!first)
            text += ',';
        first = false;
        writeJsonString(text, name, kAuthFileJson);
        text += ':';
        if (auto raw = rawValues.find(name); raw != rawValues.end())
            text += compactJsonText(raw->second);
        else
            writeJsonValue(text, value, kConfigJson);
    }
    // The new member goes last, so saving "a" into {"a":…,"b":…} gives {"b":…,"a":{…}}.
    if (!extraMember.empty()) {
        if (!first)
            text += ',';
        text += extraMember;
    }
    text += '}';
    return text;
}

// With an empty agentDir no folder is made and the path is written as given. The folder's mode is
// reapplied even when it already existed, and a failure to set it is ignored. The options ask for
// 0600 both as the new-file mode and as the forced mode.
std::expected<void, AuthFileError> writeAuthFile(std::string_view agentDir, const std::string& path,
                                                 std::string_view text) {
    std::string dir(agentDir);
    // The folder of a secrets file admits nobody else.
    if (!dir.empty()) {
        if (Result<void> made = makePath(dir, 0700); !made)
            return std::unexpected(
                AuthFileError{made.error(), dir + " could not be created (" +
                                                std::string(errorName(made.error())) + ")"});
        (void)setMode(dir, 0700);
    }
    AtomicWriteOptions options;
    options.newFileMode = 0600;
    options.forceMode = 0600;
    if (Result<void> written = writeFileAtomic(path, text, options); !written)
        return std::unexpected(
            AuthFileError{written.error(), path + " could not be written (" +
                                               std::string(errorName(written.error())) + ")"});
    return {};
}

} // namespace

// The UTF-8 check runs before anything is read, so a rejected key leaves the file untouched.
// Provider "p" with key "k" is stored as "p":{"type":"api_key","key":"k"}.
std::expected<void, AuthFileError> saveApiKey(std::string_view agentDir,
                                              std::string_view providerId, std::string_view key) {
    // Bytes that are not UTF-8 would make the whole file unreadable JSON, and with it every other
    // stored key.
    if (!isValidUtf8(key) || !isValidUtf8(providerId))
        return std::unexpected(AuthFileError{Error::InvalidUtf8, "the key is not valid UTF-8"});
    std::string path = formatAuthJsonPath(agentDir);
    auto file = readAuthFile(path);
    if (!file)
        return std::unexpected(file.error());
    std::string member;
    writeJsonString(member, providerId, kAuthFileJson);
    member += R"(:{"type":"api_key","key":)";
    writeJsonString(member, key, kAuthFileJson);
    member += '}';
    return writeAuthFile(agentDir, path, writeAuthText(*file, providerId, member));
}

// Answers false without writing when there is no file or no member with that id, and true after
// rewriting the file without that member.
std::expected<bool, AuthFileError> removeApiKey(std::string_view agentDir,
                                                std::string_view providerId) {
    std::string path = formatAuthJsonPath(agentDir);
    auto file = readAuthFile(path);
    if (!file)
        return std::unexpected(file.error());
    if (!file->exists || !file->object.contains(providerId))
        return false;
    auto written = writeAuthText(*file, providerId, "");
    if (auto result = writeAuthFile(agentDir, path, written); !result)
        return std::unexpected(result.error());
    return true;
}

// An unreadable or invalid file gives no names, as a missing one does.
std::vector<std::string> storedApiKeyProviders(std::string_view agentDir) {
    std::vector<std::string> names;
    auto file = readAuthFile(formatAuthJsonPath(agentDir));
    if (!file)
        return names;
    for (const auto& [name, value] : file->object.items())
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

LoginOutcome loginWithApiKey(ModelSettings& settings, std::string_view providerId,
                             std::string_view typedKey, std::string_view currentModelProvider) {
    LoginOutcome outcome;
    std::string provider(providerId); // the id may point into the list this changes
    // Only spaces and tabs are trimmed. A blank key keeps the prompt open and touches nothing.
    std::string key(trimSpacesTabs(typedKey));
    if (key.empty()) {
        outcome.notes.push_back("Enter the API key (Escape to cancel)");
        outcome.promptStaysOpen = true;
        return outcome;
    }
    // When the save fails, the models are left as they were and saved stays false.
    if (auto saved = saveApiKey(settings.agentDir, provider, key); !saved) {
        outcome.notes.push_back("failed to write auth.json\n" + saved.error().detail);
        return outcome;
    }
    outcome.saved = true;

    // Every loaded model of the provider gets the key at once, so the switch below can use it
    // without reading auth.json again.
    for (Model& model : settings.models)
        if (model.provider == provider)
            model.apiKey = key;

    // Catalog models of this provider that are not yet in settings are added with the catalog's
    // baseUrl and the new key. Entries without a string id are skipped.
    ordered_json catalog = parseBuiltinCatalog();
    const ordered_json* catalogProvider =
        catalog.is_discarded() ? nullptr : findCatalogProvider(catalog, provider);
    std::string catalogDefault;
    if (catalogProvider) {
        catalogDefault = jsonStringMember(*catalogProvider, "defaultModel").value_or("");
        std::string baseUrl = jsonStringMember(*catalogProvider, "baseUrl").value_or("");
        auto list = catalogProvider->find("models");
        if (list != catalogProvider->end() && list->is_array()) {
            for (const auto& entry : *list) {
                std::optional<std::string> id = jsonStringMember(entry, "id");
                if (!id)
                    continue;
                bool listed = std::any_of(
                    settings.models.begin(), settings.models.end(),
                    [&](const Model& m) { return m.provider == provider && m.id == *id; });
                if (!listed)
                    parseCatalogModel(settings.models, entry, provider, baseUrl, key);
            }
        }
    }

    std::string name = providerDisplayName(provider);
    outcome.notes.push_back("\x1b[90mSaved API key for " + name + ". Credentials saved to " +
                            settings.agentDir + "/auth.json\x1b[0m");

    // A switch is considered only when the current model belongs to another provider. The
    // candidates are tried in order: the settings' default model when this is the default
    // provider, then the catalog default, then this provider's first loaded model.
    if (currentModelProvider != provider) {
        std::optional<std::string> target;
        if (settings.defaultProvider == provider && settings.defaultModel)
            target = formatModelKey(provider, *settings.defaultModel);
        else if (!catalogDefault.empty())
            target = formatModelKey(provider, catalogDefault);
        else {
            for (const Model& model : settings.models) {
                if (model.provider == provider) {
                    target = formatModelKey(provider, model.id);
                    break;
                }
            }
        }
        // If a target was chosen but no loaded model has that key, there is neither a switch nor a
        // note.
        if (!target) {
            outcome.notes.push_back(std::string(fixed::kNoticeFg) + "Saved API key for " + name +
                                    ", but no default model is configured for that provider. Use "
                                    "/model to select a model.\x1b[0m");
        } else if (const Model* found = findModelByKey(settings.models, *target)) {
            // found points into settings.models, so the difference is its index. It is taken after
            // the catalog models were appended, so it matches the vector as the caller receives
            // it.
            outcome.switchTo = static_cast<size_t>(found - settings.models.data());
        }
    }
    return outcome;
}

LogoutOutcome logoutApiKey(ModelSettings& settings, std::string_view providerId) {
    LogoutOutcome outcome;
    std::string provider(providerId);
    // The display name is looked up before the removal, so the notes can name the provider either
    // way.
    std::string name = providerDisplayName(provider);
    auto removed = removeApiKey(settings.agentDir, provider);
    if (!removed) {
        outcome.note = "failed to update auth.json\n" + removed.error().detail +
                       ". The stored API key for " + name + " was not removed.";
        return outcome;
    }
    // The loaded models lose their keys even when auth.json held no entry for the provider. Only a
    // failed update leaves them unchanged.
    for (Model& model : settings.models)
        if (model.provider == provider)
            model.apiKey.clear();
    outcome.keysCleared = true;
    if (*removed)
        outcome.note = "Removed stored API key for " + name +
                       ". Environment variables and models.json config are unchanged.";
    else
        outcome.note = "No stored API key for " + name +
                       " was found in auth.json. Environment variables and models.json config are "
                       "unchanged.";
    return outcome;
}

} // namespace vesk
