#include "resources/skills.h"

#include <new>
#include <unordered_map>

#include "base/text.h"
#include "platform/files.h"
#include "platform/folder_walk.h"
#include "resources/frontmatter.h"
#include "resources/resource_paths.h"

namespace vesk {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

void addDiagnostic(std::vector<SkillDiagnostic>& diagnostics, std::string_view path,
                   std::string message) {
    diagnostics.push_back({std::move(message), std::string(path)});
}

// The last component of the file's folder; "." when the path has no folder.
std::string_view parentName(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    std::string_view folder = path.substr(0, slash);
    size_t before = folder.rfind('/');
    return before == std::string_view::npos ? folder : folder.substr(before + 1);
}

void checkName(std::string_view name, std::string_view path,
               std::vector<SkillDiagnostic>& diagnostics) {
    if (name.size() > kSkillNameLimit)
        addDiagnostic(diagnostics, path, "name exceeds 64 characters");
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            addDiagnostic(diagnostics, path, "name contains invalid characters");
            return;
        }
    if (name.front() == '-')
        addDiagnostic(diagnostics, path, "name must not start with a hyphen");
    if (name.back() == '-')
        addDiagnostic(diagnostics, path, "name must not end with a hyphen");
    if (name.find("--") != std::string_view::npos)
        addDiagnostic(diagnostics, path, "name must not contain consecutive hyphens");
}

bool isMarkdownName(std::string_view name) {
    return name.size() >= 3 && name.ends_with(".md");
}

struct Scan {
    std::vector<Skill>& skills;
    std::vector<SkillDiagnostic>& diagnostics;
    ResourceFileCache* cache;
    std::string scratch;

    // Reads the skill file `relative` below `dir` (full path `path`) when a regular file is
    // there; false when none is.
    bool file(const OpenFolder& dir, const std::string& relative, const std::string& path,
              std::string_view baseDir) {
        auto text = readResourceFile(cache, dir, relative, path, kSkillFileLimit, scratch);
        if (text && !*text)
            return false;
        if (!text)
            addDiagnostic(diagnostics, path, "failed to read skill file");
        else if (auto skill = parseSkillFile(**text, path, baseDir, diagnostics))
            skills.push_back(std::move(*skill));
        return true;
    }

    // A root: a folder named by its full path (a link to a folder is followed).
    void root(const std::string& path) {
        auto dir = OpenFolder::open(path);
        if (!dir)
            return;
        if (file(*dir, "SKILL.md", joinResourcePath(path, "SKILL.md"), path))
            return;
        entries(*dir, path, 0);
    }

    // The folder `name` below `parent` (full path `path`). Its SKILL.md is looked at from the
    // parent, so a skill's own folder, the common case, is never opened.
    void folder(const OpenFolder& parent, const std::string& name, const std::string& path,
                int depth) {
        if (file(parent, name + "/SKILL.md", joinResourcePath(path, "SKILL.md"), path))
            return;
        // Never through a link: the listing said folder, and a link put in its place since is
        // not entered.
        auto dir = parent.openChild(name);
        if (!dir)
            return;
        entries(*dir, path, depth);
    }

    void entries(const OpenFolder& dir, const std::string& path, int depth) {
        auto listing = listFolderEntries(dir);
        if (!listing)
            return;
        for (const FolderItem& entry : listing->entries) {
            if (entry.name.starts_with('.') || entry.name == "node_modules")
                continue;
            std::string child = joinResourcePath(path, entry.name);
            // The listing's own kind decides: a link to a folder is a link, never entered.
            if (entry.kind == EntryKind::Folder) {
                if (depth < kMaxSkillDepth)
                    folder(dir, entry.name, child, depth + 1);
            } else if (depth == 0 &&
                       (entry.kind == EntryKind::File || entry.kind == EntryKind::Link) &&
                       isMarkdownName(entry.name)) {
                file(dir, entry.name, child, path);
            }
        }
    }
};

} // namespace

std::string fmtDescriptionTooLong(size_t length) {
    return "description exceeds " + std::to_string(kSkillDescriptionLimit) + " characters (" +
           std::to_string(length) + ")";
}

std::optional<Skill> loadSkillFile(const std::string& path, std::string_view baseDir,
                                   std::vector<SkillDiagnostic>& diagnostics) {
    auto text = readRegularFile(path, kSkillFileLimit);
    if (!text) {
        addDiagnostic(diagnostics, path, "failed to read skill file");
        return std::nullopt;
    }
    return parseSkillFile(*text, path, baseDir, diagnostics);
}

std::optional<Skill> parseSkillFile(std::string_view text, const std::string& path,
                                    std::string_view baseDir,
                                    std::vector<SkillDiagnostic>& diagnostics) {
    // Only three keys matter, and a project can ship a header of a hundred thousand: they are
    // picked out as the lines pass (a repeated key takes the later value) and nothing else is kept.
    std::optional<std::string_view> nameField;
    std::string_view descriptionField;
    std::string_view disableField;
    readFrontmatter(text, [&](std::string_view key, std::string_view value) {
        if (key == "description")
            descriptionField = value;
        else if (key == "name")
            nameField = value;
        else if (key == "disable-model-invocation")
            disableField = value;
    });
    std::string_view description = trimBytes(descriptionField, kBlanks);
    if (description.empty())
        return std::nullopt;
    std::string_view name = nameField.value_or(parentName(path));
    if (name.empty())
        return std::nullopt;
    checkName(name, path, diagnostics);
    if (description.size() > kSkillDescriptionLimit)
        addDiagnostic(diagnostics, path, fmtDescriptionTooLong(description.size()));
    Skill skill;
    skill.name = name;
    skill.description = description;
    skill.filePath = path;
    skill.baseDir = baseDir;
    skill.disableModelInvocation = trimBytes(disableField, kBlanks) == "true";
    return skill;
}

Result<SkillLoadResult> loadSkills(const SkillSources& sources) try {
    std::vector<std::string> roots{joinResourcePath(sources.agentDir, "skills")};
    if (sources.homeDir)
        roots.push_back(joinResourcePath(*sources.homeDir, ".agents/skills"));
    if (sources.projectResourcesAllowed) {
        roots.push_back(joinResourcePath(sources.cwd, ".mivo/skills"));
        roots.push_back(joinResourcePath(sources.cwd, ".agents/skills"));
    }
    std::vector<Skill> found;
    SkillLoadResult result;
    Scan scan{found, result.diagnostics, sources.files, {}};
    for (const std::string& root : roots)
        scan.root(root);

    // The first skill of a name wins, so an earlier root wins over a later one. The names index
    // views into result.skills, which never reallocates (reserved for every skill found).
    result.skills.reserve(found.size());
    std::unordered_map<std::string_view, size_t> byName;
    for (Skill& skill : found) {
        auto kept = byName.find(skill.name);
        if (kept == byName.end()) {
            result.skills.push_back(std::move(skill));
            byName.emplace(result.skills.back().name, result.skills.size() - 1);
            continue;
        }
        addDiagnostic(result.diagnostics, skill.filePath,
                      "\"" + skill.name + "\" collision: " + skill.filePath +
                          " (skipped); loaded from " + result.skills[kept->second].filePath);
    }
    return result;
} catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
}

} // namespace vesk
