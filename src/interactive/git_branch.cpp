/*
 * Finds the current git branch by reading files only. Starting at an absolute working directory,
 * it climbs parent folders until one holds .git/HEAD or a .git link file, then reads that HEAD.
 * "ref: refs/heads/" yields the short name, another "ref: " line the ref after it, other non-empty
 * text "detached", and an empty HEAD none.
 */
#include "interactive/git_branch.h"

#include <mutex>

#include "base/text.h"
#include "platform/files.h"
#include "views/app.h"

namespace vesk {

namespace {

constexpr size_t kReadLimit = 1024;
constexpr size_t kPathLimit = 4096;
constexpr std::string_view kWhitespace = " \t\n\r";

// A file's first bytes; none when the path is too long or the file cannot be read (a folder, a
// device and a FIFO count as unreadable).
std::optional<std::string> readHead(const std::string& path) {
    // Paths of kPathLimit bytes or more are refused before any read, and each read stops at
    // kReadLimit bytes.
    if (path.size() >= kPathLimit)
        return std::nullopt;
    std::string text;
    if (!readRegularFilePrefix(path, text, kReadLimit))
        return std::nullopt;
    return text;
}

std::string joinSlash(std::string_view folder, std::string_view rest) {
    std::string out(folder);
    if (out.empty() || out.back() != '/')
        out += '/';
    out += rest;
    return out;
}

std::optional<std::string> branchFromHead(std::string_view head) {
    constexpr std::string_view kHeads = "ref: refs/heads/";
    constexpr std::string_view kRef = "ref: ";
    const std::string_view text = trimBytes(head, kWhitespace);
    if (text.empty())
        return std::nullopt;
    // Example: "ref: refs/heads/main\n" trims to main; "ref: refs/tags/v1" gives refs/tags/v1; a
    // commit hash gives detached.
    if (text.starts_with(kHeads))
        return std::string(text.substr(kHeads.size()));
    if (text.size() < kRef.size())
        return "detached";
    if (text.starts_with(kRef))
        return std::string(text.substr(kRef.size()));
    return "detached";
}

// The HEAD text of the repository a ".git" link file in `folder` points at.
std::optional<std::string> headThroughLink(std::string_view folder, std::string_view link) {
    constexpr std::string_view kGitdir = "gitdir: ";
    const std::string_view text = trimBytes(link, kWhitespace);
    if (!text.starts_with(kGitdir))
        return std::nullopt;
    const std::string_view gitFolder = trimSpacesTabs(text.substr(kGitdir.size()));
    const std::string base =
        gitFolder.starts_with('/') ? std::string(gitFolder) : joinSlash(folder, gitFolder);
    return readHead(joinSlash(base, "HEAD"));
}

} // namespace

std::optional<std::string> findGitBranch(std::string_view cwd) {
    if (!cwd.starts_with('/'))
        return std::nullopt;
    std::string folder(cwd);
    while (true) {
        if (std::optional<std::string> head = readHead(joinSlash(folder, ".git/HEAD")))
            return branchFromHead(*head);
        // A .git folder with no HEAD reads as unreadable here, so the search goes on to the
        // parent.
        if (std::optional<std::string> link = readHead(joinSlash(folder, ".git"))) {
            const std::optional<std::string> head = headThroughLink(folder, *link);
            // A link that is not a gitdir line, or whose HEAD cannot be read, ends the search with
            // no branch rather than climbing further.
            return head ? branchFromHead(*head) : std::nullopt;
        }
        std::optional<std::string> parent = parentFolder(folder);
        if (!parent)
            return std::nullopt;
        folder = std::move(*parent);
    }
}

void readGitBranch(const ProjectFacts& project, StatusState& status) {
    std::string cwd = project.cwd;
    std::optional<std::string> branch = findGitBranch(cwd);
    status.gitBranch = std::move(branch);
}

} // namespace vesk
