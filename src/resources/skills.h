// Skills: Markdown files of instructions the model may load on demand. Each call scans the skill
// roots afresh (a file cache only spares reading files that have not changed), reads and checks
// every skill file, keeps the first skill of
// each name and reports every problem as a diagnostic without stopping.
//
// Roots, in order: agentDir/skills (always), home/.agents/skills (when a home is known), and only
// for a trusted project cwd/.mivo/skills and cwd/.agents/skills. A folder holding SKILL.md is one
// skill and nothing below it is scanned; other folders are searched below (never through a link
// to a folder, at most kMaxSkillDepth levels deep), and a ".md" file lying directly in a root
// (or a link to one) is a skill of its own. Names beginning with "." and node_modules are
// skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "resources/resource_file_cache.h"

namespace vesk {

struct Skill {
    std::string name;        // the frontmatter name, else the folder's name; never empty
    std::string description; // trimmed; never empty; kept whole even over the limit
    std::string filePath;    // as the scan built it
    std::string baseDir;     // the folder holding SKILL.md, or the root for a file in a root
    bool disableModelInvocation = false; // usable by name, not offered to the model
};

struct SkillDiagnostic {
    std::string message;
    std::string path; // the skill file concerned
};

struct SkillLoadResult {
    std::vector<Skill> skills; // discovery order, at most one per name
    std::vector<SkillDiagnostic> diagnostics;
};

struct SkillSources {
    std::string_view agentDir;
    std::string_view cwd;
    std::optional<std::string_view> homeDir;
    bool projectResourcesAllowed = false; // the project is trusted
    ResourceFileCache* files = nullptr;   // skill files read before; none: every file is read
};

inline constexpr size_t kSkillFileLimit = 1024 * 1024;
inline constexpr size_t kSkillNameLimit = 64;
inline constexpr size_t kSkillDescriptionLimit = 1024;
// Folders below a root deeper than this are not searched: a bind-mounted loop or a generated
// tree cannot hold start-up.
inline constexpr int kMaxSkillDepth = 16;

// Errors: OutOfMemory.
Result<SkillLoadResult> loadSkills(const SkillSources& sources);

// Reads and checks one skill file; none when it yields no skill. Problems go to `diagnostics`.
std::optional<Skill> loadSkillFile(const std::string& path, std::string_view baseDir,
                                   std::vector<SkillDiagnostic>& diagnostics);
// The same over a skill file's text already read from `path`.
std::optional<Skill> parseSkillFile(std::string_view text, const std::string& path,
                                    std::string_view baseDir,
                                    std::vector<SkillDiagnostic>& diagnostics);

// "description exceeds 1024 characters (" + length + ")".
std::string fmtDescriptionTooLong(size_t length);

} // namespace vesk
