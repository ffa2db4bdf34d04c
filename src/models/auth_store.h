// API keys saved by /login and removed by /logout: the auth.json file operations, the provider
// list of the login dialog, and what a login or logout changes in the running model list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/model.h"
#include "models/model_settings.h"

namespace vesk {

// The login flows read at most this much of auth.json.
inline constexpr size_t kAuthFileLimit = 65536;

// dir + "/auth.json".
std::string formatAuthJsonPath(std::string_view dir);

// One provider of the built-in catalog as the login list shows it.
struct LoginProvider {
    std::string id;
    std::string name; // the id when the catalog gives none
    std::string env;  // its API-key variable, or empty
    std::string defaultModel;
};

// Every catalog provider with a string "id", in catalog order; empty when the catalog is unusable.
std::vector<LoginProvider> parseLoginProviders();
// Stable, ascending by the bytes of the name (capitals before small letters).
void sortLoginProviders(std::vector<LoginProvider>& providers);
// The rows of the /login list: sorted, and with an argument that is not empty after trimming
// spaces only the providers whose id or name equals it (ASCII case ignored); at most 32.
std::vector<LoginProvider> loginProviderRows(std::string_view argument);
// The rows of the /logout list: the auth.json member names in byte order with their display
// names (no variable); at most 32. Empty when nothing is stored.
std::vector<LoginProvider> logoutProviderRows(std::string_view agentDir);
// The catalog's name of the provider, else the id.
std::string providerDisplayName(std::string_view providerId);

// Why a save or removal did not happen; `detail` is a sentence for the user, which the notes
// put on a line of its own below "failed to write auth.json" or "failed to update auth.json".
struct AuthFileError {
    Error error;
    std::string detail;
};

// Stores the key as {"type":"api_key","key":...}: the other members keep their order and values,
// the provider's member comes last. The file is written atomically with mode 0600 in a 0700
// folder. An auth.json that exists but cannot be read whole, or is not a JSON object, is never
// replaced (its other keys would be lost): the save fails instead.
std::expected<void, AuthFileError> saveApiKey(std::string_view agentDir,
                                              std::string_view providerId, std::string_view key);

// Removes the provider's member. True when a stored key was removed, false when there was none
// (no file, or no such member; nothing is written). An unusable file is left alone and reported.
std::expected<bool, AuthFileError> removeApiKey(std::string_view agentDir,
                                                std::string_view providerId);

// The member names of auth.json, sorted by bytes; empty when the file is missing or unusable.
std::vector<std::string> storedApiKeyProviders(std::string_view agentDir);

// The outcome of Enter in the key prompt.
struct LoginOutcome {
    std::vector<std::string> notes; // transcript notes, in order
    bool promptStaysOpen = false;   // an empty key: the prompt stays for another try
    bool saved = false;
    // Index into settings.models of the model to switch to (switchModelByIndex), when any.
    std::optional<size_t> switchTo;
};

// Saves the typed key (spaces and tabs trimmed) for the provider, gives it to every model of the
// provider, adds the provider's catalog models that are missing, and picks the model to switch
// to when the current model belongs to another provider. Adding models may move the list:
// pointers into settings.models must be re-taken afterwards. Providers own a copy of their key,
// so the caller rebuilds the current provider when its model belongs to this provider.
LoginOutcome loginWithApiKey(ModelSettings& settings, std::string_view providerId,
                             std::string_view typedKey, std::string_view currentModelProvider);

struct LogoutOutcome {
    std::string note;
    // The provider's models lost their keys: rebuild the current provider if it is one of them.
    bool keysCleared = false;
};

// Removes the stored key and clears the keys of the provider's running models. The note says the
// key was removed only when auth.json held it; a file that could not be updated is reported and
// the running keys are kept.
LogoutOutcome logoutApiKey(ModelSettings& settings, std::string_view providerId);

} // namespace vesk
