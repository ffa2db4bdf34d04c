// Building the model list at start-up: the API keys of auth.json, the user's models.json and the
// built-in catalog, with the key of every model resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/model.h"

namespace vesk {

class Io;
struct ConfigProblems;

// Configuration files of the agent directory are read up to this size.
inline constexpr size_t kRegistryFileLimit = 1024 * 1024;
// An "!command" key gets this long to print its key.
inline constexpr int64_t kApiKeyCommandTimeoutMs = 30'000;

// One key stored in auth.json: {"<provider>": {"type": "api_key", "key": "..."}}.
struct AuthCredential {
    std::string provider;
    std::string key;
};

// The credentials of an auth.json text in file order; anything of another shape is ignored, and a
// text the project's document reader refuses (parseJsonDocument) holds none.
std::vector<AuthCredential> parseAuthCredentials(std::string_view text);

// Joins two path parts with one "/" (none added when either side already has one at the joint,
// one dropped when both do); an empty leading part is skipped.
std::string joinAgentPath(std::string_view dir, std::string_view name);

// A models.json "apiKey" text resolved.
struct ResolvedApiKey {
    std::string key;
    // Why an empty key came out, for the user to mend: "$NAME is not set", "the command printed
    // nothing"... Never holds the key or the command, either of which may be secret.
    std::string whyEmpty;
    // The command outlived its time: start-up waited for it whatever the key ends as.
    bool timedOut = false;
};

// "$NAME" is the variable's value (unset or over 2048 bytes: empty), "!command" the trimmed
// standard output of "/bin/sh" "-c" command (empty when it cannot run, prints too much or outlives
// the time limit), anything else the text itself.
ResolvedApiKey resolveApiKeyValue(Io& io, std::string_view text,
                                  int64_t commandTimeoutMs = kApiKeyCommandTimeoutMs);

// The model list from models.json, the catalog and auth.json of the agent directory, in list
// order, with the settings' default model added when it is missing and its base URL is known.
// Never fails on file content: what cannot be used in auth.json and models.json (the file, a
// value of the wrong type, a model skipped) goes to `problems`, when given.
std::vector<Model> loadModelList(Io& io, std::string_view agentDir,
                                 const std::optional<std::string>& defaultProvider,
                                 const std::optional<std::string>& defaultModel,
                                 ConfigProblems* problems = nullptr);

} // namespace vesk
