/*
 * Keeps per-folder project trust decisions in one JSON file and decides at start-up whether a
 * project's own configuration may be used. Each lookup and save reads the file anew: lookups treat
 * a damaged file as empty, while saves refuse to overwrite a file they cannot read as an object,
 * then change the map and rewrite the whole file atomically. decideProjectTrust layers the
 * command-line answer, the stored decision, a resource check and the default mode.
 */
#include "app/trust_store.h"

#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "base/json/json_document.h"
#include "base/json/config_file.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/files.h"

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// Files over 1 MiB are not read; dialog labels are cut to 168 bytes.
constexpr size_t kTrustFileLimit = 1024 * 1024;
constexpr size_t kTrustLabelLimit = 168;

TrustMap mapOf(const Json& doc) {
    TrustMap map;
    for (const auto& [key, value] : doc.items())
        if (value.is_boolean())
            map[key] = value.get<bool>();
    return map;
}

// The map to save into, with the folder made absolute. A file that exists but is not a JSON object
// holds something we would destroy by rewriting it, so it is an error here (lookups see it as
// empty).
struct SaveTarget {
    TrustMap map;
    std::string folder;
};
Result<SaveTarget> loadForSave(const TrustStore& store, std::string_view folder) {
    SaveTarget target;
    auto text = readFile(store.path, kTrustFileLimit);
    if (text) {
        Json doc = parseJsonDocument(*text);
        if (doc.is_discarded() || !doc.is_object())
            return fail(Error::InvalidJson);
        target.map = mapOf(doc);
    } else if (text.error() != Error::FileNotFound) {
        return fail(text.error());
    }
    // The key is the absolute folder, the same form lookupTrust resolves to, so a saved entry is
    // found again.
    auto absolute = resolveAbsolutePath(folder);
    if (!absolute)
        return fail(absolute.error());
    target.folder = std::move(*absolute);
    return target;
}

} // namespace

TrustStore initTrustStore(std::string_view agentDir) {
    return {joinPath(agentDir, "trust.json")};
}

TrustMap loadTrustFile(const TrustStore& store, ConfigProblems* problems) {
    ConfigFileReport report(problems, store.path);
    // An unreadable or non-object file is reported through report and gives no document, which
    // reads as no decisions.
    auto doc = configObjectOf(readRegularFile(store.path, kTrustFileLimit), kTrustFileLimit, report);
    if (!doc)
        return {};
    // null passes silently and is skipped as no entry; any other non-boolean value is reported as
    // the wrong type.
    for (const auto& [key, value] : doc->items())
        if (!value.is_boolean() && !value.is_null())
            report.wrongType(jsonMemberPath("", key), "true, false or null", value);
    return mapOf(*doc);
}

Result<std::optional<TrustEntry>> lookupTrust(const TrustStore& store, std::string_view folder,
                                              ConfigProblems* problems) {
    TrustMap map = loadTrustFile(store, problems);
    auto absolute = resolveAbsolutePath(folder);
    if (!absolute)
        return fail(absolute.error());
    std::string current = std::move(*absolute);
    // Walks upward, so the nearest decided folder wins: with /home/u true and /home/u/p false,
    // /home/u/p/src finds /home/u/p first and is untrusted.
    for (;;) {
        // Exact comparison: Linux folder names differ by case.
        if (auto it = map.find(current); it != map.end())
            return TrustEntry{current, it->second};
        auto parent = parentFolder(current);
        if (!parent || *parent == current)
            return std::optional<TrustEntry>{};
        current = std::move(*parent);
    }
}

std::optional<bool> lookupTrustDecision(const TrustStore& store, std::string_view folder,
                                        ConfigProblems* problems) {
    auto entry = lookupTrust(store, folder, problems);
    if (!entry || !*entry)
        return std::nullopt;
    return (*entry)->trusted;
}

std::string formatTrustFile(const TrustMap& map) {
    // Example: a map with /a true and /b false gives the lines {, then   "/a": true, with a
    // trailing comma, then   "/b": false, then }; an empty map gives { and } on two lines.
    std::string out = "{\n";
    bool first = true;
    for (const auto& [key, trusted] : map) {
        if (!first)
            out += ",\n";
        first = false;
        out += "  \"";
        // Every byte a folder name may hold (control bytes included) must come back unchanged.
        writeJsonEscaped(out, key, kTrustFileJson);
        out += "\": ";
        out += trusted ? "true" : "false";
    }
    if (!first)
        out += '\n';
    out += "}\n";
    return out;
}

Result<void> writeTrustFile(const TrustStore& store, const TrustMap& map) {
    // Every key is checked before anything is written, so an invalid name leaves the file
    // untouched.
    for (const auto& [key, trusted] : map)
        if (!isValidUtf8(key))
            return fail(Error::InvalidUtf8);
    if (auto parent = parentFolder(store.path))
        (void)makePath(*parent);
    if (!writeFileAtomic(store.path, formatTrustFile(map)))
        return fail(Error::WriteFailed);
    return {};
}

Result<void> saveTrustDecision(const TrustStore& store, std::string_view folder, bool trusted) {
    auto target = loadForSave(store, folder);
    if (!target)
        return fail(target.error());
    // Replaces an entry for exactly this folder; entries for its parents or children stay.
    target->map[target->folder] = trusted;
    return writeTrustFile(store, target->map);
}

Result<void> saveParentTrust(const TrustStore& store, std::string_view folder) {
    auto target = loadForSave(store, folder);
    if (!target)
        return fail(target.error());
    auto parent = parentFolder(target->folder);
    if (!parent)
        return fail(Error::NotFound);
    // The folder's own entry must go: left in place, it would be found first by the upward walk
    // and override the parent's trust.
    target->map.erase(target->folder);
    target->map[*parent] = true;
    return writeTrustFile(store, target->map);
}

bool projectHasResources(std::string_view cwd, const std::optional<std::string>& homeDir) {
    std::string config = projectConfigDir(cwd);
    // hooks.json runs code, so it needs trust like the rest.
    for (const char* name : {"settings.json", "mcp.json", "hooks.json", "extensions", "skills",
                             "prompts", "themes", "SYSTEM.md", "APPEND_SYSTEM.md"})
        if (pathExists(joinPath(config, name)))
            return true;

    std::optional<std::string> homeSkills;
    if (homeDir)
        if (auto abs = resolveAbsolutePath(agentsSkillsDir(*homeDir)))
            homeSkills = *abs;
    auto start = resolveAbsolutePath(cwd);
    std::string current = start ? *start : std::string(cwd);
    for (;;) {
        std::string skills = agentsSkillsDir(current == "/" ? "" : current);
        if (pathExists(skills)) {
            auto abs = resolveAbsolutePath(skills);
            // A skills folder counts unless it and the home's resolve to the same absolute path;
            // one that cannot be resolved counts too.
            if (!homeSkills || !abs || *abs != *homeSkills)
                return true;
        }
        auto parent = parentFolder(current);
        if (!parent || *parent == current)
            return false;
        current = std::move(*parent);
    }
}

StartupTrustDecision decideProjectTrust(std::optional<bool> approve, const TrustStore* store,
                                        std::string_view cwd,
                                        const std::optional<std::string>& homeDir,
                                        ProjectTrustMode defaultProjectTrust,
                                        ConfigProblems* problems) {
    StartupTrustDecision d;
    // An explicit -a or -na answer decides alone: trust.json is not read and storedDecision stays
    // unset.
    if (approve) {
        d.projectTrusted = *approve;
        return d;
    }
    if (store)
        d.storedDecision = lookupTrustDecision(*store, cwd, problems);
    if (d.storedDecision) {
        d.projectTrusted = *d.storedDecision;
        return d;
    }
    // Only an undecided project that has resources reaches the default mode; Never leaves
    // projectTrusted false, and Ask leaves it false until the dialog decides.
    if (!projectHasResources(cwd, homeDir)) {
        d.projectTrusted = true;
        return d;
    }
    switch (defaultProjectTrust) {
    case ProjectTrustMode::Always:
        d.projectTrusted = true;
        break;
    case ProjectTrustMode::Never:
        break;
    case ProjectTrustMode::Ask:
        d.askTrust = true;
        break;
    }
    return d;
}

std::vector<TrustChoice> trustChoices(std::string_view folder) {
    std::vector<TrustChoice> rows;
    rows.push_back({"Trust", "trust"});
    // The parent row is offered only when parentFolder gives a parent.
    if (auto parent = parentFolder(folder))
        rows.push_back({"Trust parent folder (" + *parent + ")", "trust_parent"});
    rows.push_back({"Trust (this session only)", "trust_session"});
    rows.push_back({"Do not trust", "distrust"});
    rows.push_back({"Do not trust (this session only)", "distrust_session"});
    for (auto& row : rows)
        row.label.resize(utf8Prefix(row.label, kTrustLabelLimit).size());
    return rows;
}

TrustChoiceResult applyTrustChoice(const TrustStore* store, std::string_view folder,
                                   std::string_view action) {
    TrustChoiceResult r;
    if (action == "trust") {
        r.projectTrusted = true;
        r.note = "Project trusted (saved)";
        if (store)
            r.saved = saveTrustDecision(*store, folder, true);
    } else if (action == "trust_parent") {
        r.projectTrusted = true;
        r.note = "Parent folder trusted (saved)";
        if (store)
            r.saved = saveParentTrust(*store, folder);
    } else if (action == "trust_session") {
        r.projectTrusted = true;
        r.note = "Project trusted (this session only)";
    } else if (action == "distrust") {
        r.note = "Project marked untrusted (saved)";
        if (store)
            r.saved = saveTrustDecision(*store, folder, false);
    } else {
        r.note = "Project untrusted (this session only)";
    }
    return r;
}

} // namespace vesk
