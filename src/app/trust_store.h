// Project trust: which project folders may use their own configuration (settings, hooks, MCP
// servers, skills, templates). Decisions live per absolute folder in trust.json of the agent
// directory and cover the folder and everything below it; the nearest decided folder wins.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "base/error.h"
#include "base/text.h" // parentFolder

namespace vesk {

// trust.json of one agent directory. Holds no decisions: every lookup and save reads the file.
struct TrustStore {
    std::string path; // agentDir + "/trust.json"
};

TrustStore initTrustStore(std::string_view agentDir);

// Absolute folder (as resolveAbsolutePath gives it) to trusted/untrusted; ordered bytewise.
using TrustMap = std::map<std::string, bool>;

// The decisions in trust.json. A missing, unreadable, too long (over 1 MiB), invalid or non-object
// file gives an empty map. Members whose value is not a boolean are no entries. What cannot be
// used (the file, a member neither a boolean nor null) goes to `problems`, when given.
TrustMap loadTrustFile(const TrustStore& store, ConfigProblems* problems = nullptr);

// The folder whose entry decided and its decision.
struct TrustEntry {
    std::string folder;
    bool trusted = false;
};

// Looks the folder up, then its parents, up to the root. None when no entry covers it. Errors of
// making the folder absolute (CwdTooLong...).
Result<std::optional<TrustEntry>> lookupTrust(const TrustStore& store, std::string_view folder,
                                              ConfigProblems* problems = nullptr);
// lookupTrust's decision; none when nothing covers the folder or the lookup failed.
std::optional<bool> lookupTrustDecision(const TrustStore& store, std::string_view folder,
                                        ConfigProblems* problems = nullptr);

// Stores one decision for the folder, replacing an entry for exactly that folder. A trust.json
// that exists but cannot be read as a JSON object is never overwritten: the save fails
// (InvalidJson, FileTooBig or the read error) and the file stays as it was. A folder name that is
// not valid UTF-8 cannot be stored in JSON and fails with InvalidUtf8.
Result<void> saveTrustDecision(const TrustStore& store, std::string_view folder, bool trusted);
// "Trust parent folder": trusts the folder's parent and drops the folder's own entry so the
// parent decides. NotFound when the folder has no parent.
Result<void> saveParentTrust(const TrustStore& store, std::string_view folder);

// The file text: "{", one line per entry in bytewise key order, "}".
std::string formatTrustFile(const TrustMap& map);
// Writes the whole file atomically, creating the agent directory when missing.
Result<void> writeTrustFile(const TrustStore& store, const TrustMap& map);

// Whether the working directory carries project configuration that needs trust: a .mivo folder
// holding settings, MCP servers, hooks, extensions, skills, prompts, themes or system-prompt files,
// or a .agents/skills folder in it or above it other than the home folder's own.
bool projectHasResources(std::string_view cwd, const std::optional<std::string>& homeDir);

// The decision of one run, made once at start-up.
struct StartupTrustDecision {
    bool projectTrusted = false;         // project files may be used
    bool projectSettingsApplied = false; // the project settings overlay ran
    bool askTrust = false;               // the interactive mode opens the trust dialog
    std::optional<bool> storedDecision;  // what trust.json says, for the dialog
};

// -a/-na first, then trust.json, then "a project without resources is trusted", then the user's
// defaultProjectTrust. The overlay itself is applied by the caller. What cannot be used in
// trust.json, when it is read, goes to `problems`, when given.
StartupTrustDecision decideProjectTrust(std::optional<bool> approve, const TrustStore* store,
                                        std::string_view cwd,
                                        const std::optional<std::string>& homeDir,
                                        ProjectTrustMode defaultProjectTrust,
                                        ConfigProblems* problems = nullptr);

// One row of the trust dialog.
struct TrustChoice {
    std::string label;  // at most 168 bytes
    std::string action; // "trust", "trust_parent", "trust_session", "distrust", "distrust_session"
};
std::vector<TrustChoice> trustChoices(std::string_view folder);

// Carries out a dialog choice (no store: nothing is saved). Returns the new project-trusted flag
// and the note to show.
struct TrustChoiceResult {
    bool projectTrusted = false;
    std::string note;
    Result<void> saved; // a failed save, for the caller to report
};
TrustChoiceResult applyTrustChoice(const TrustStore* store, std::string_view folder,
                                   std::string_view action);

} // namespace vesk
