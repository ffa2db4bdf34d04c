/*
 * Finds the directories the program works from and builds paths: the agent directory from
 * environment variables or the home folder, the current directory, and absolute paths normalised
 * by text alone. The private platformJoin skips empty parts and avoids doubled separators, while
 * joinPath always inserts exactly one "/". writeFileMakePath creates the parent folders before
 * writing a file whole.
 */
#include "app/paths.h"

#include <vector>

#include "platform/files.h"
#include "platform/io.h"

namespace vesk {

namespace {

// Joins parts with "/", skipping empty parts and never doubling a separator.
std::string platformJoin(std::initializer_list<std::string_view> parts) {
    // Example: {"/home/u/", ".mivo", "agent"} gives "/home/u/.mivo/agent"; {"/a/", "/b"} drops one
    // slash to give "/a/b"; {"a", "", "b"} gives "a/b".
    std::string out;
    for (std::string_view part : parts) {
        if (part.empty())
            continue;
        if (!out.empty()) {
            bool leftHas = out.back() == '/';
            bool rightHas = part.front() == '/';
            if (leftHas && rightHas)
                part.remove_prefix(1);
            else if (!leftHas && !rightHas)
                out += '/';
        }
        out += part;
    }
    return out;
}

} // namespace

std::optional<std::string> resolveHomeDir(const Io& io) {
    if (auto home = getEnvOwned(io, "HOME"))
        return home;
    return getEnvOwned(io, "USERPROFILE");
}

Result<std::string> resolveAgentDir(const Io& io) {
    if (auto dir = getEnvOwned(io, "MIVO_CODING_AGENT_DIR"))
        return *dir;
    if (auto dir = getEnvOwned(io, "RMIVO_CODING_AGENT_DIR"))
        return *dir;
    auto home = resolveHomeDir(io);
    if (!home)
        return fail(Error::NoHome);
    return platformJoin({*home, ".mivo", "agent"});
}

Result<std::string> getCwd() {
    auto cwd = currentDirectory();
    if (!cwd)
        return fail(cwd.error() == Error::OutOfMemory ? Error::OutOfMemory : Error::CwdTooLong);
    return cwd;
}

Result<std::string> resolveAbsolutePath(std::string_view path) {
    std::string joined;
    // A relative path is joined onto the current directory first, so the split below always starts
    // from an absolute string.
    if (!path.starts_with('/')) {
        auto cwd = getCwd();
        if (!cwd)
            return fail(cwd.error());
        joined = joinPath(*cwd, path);
        path = joined;
    }
    std::vector<std::string_view> kept;
    size_t pos = 0;
    // Trace of "/a/./b/../c": the parts "", "a", ".", "b", "..", "c" leave a and c kept, giving
    // "/a/c". A ".." with nothing kept is dropped, so "/../x" gives "/x". No link is followed.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos)
            slash = path.size();
        std::string_view part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    if (kept.empty())
        return std::string("/");
    std::string out;
    for (std::string_view part : kept) {
        out += '/';
        out += part;
    }
    return out;
}

std::string joinPath(std::string_view left, std::string_view right) {
    std::string out;
    out.reserve(left.size() + 1 + right.size());
    out += left;
    out += '/';
    out += right;
    return out;
}

std::string projectConfigDir(std::string_view dir) {
    return std::string(dir) + "/.mivo";
}

std::string agentsSkillsDir(std::string_view dir) {
    return std::string(dir) + "/.agents/skills";
}

Result<void> writeFileMakePath(const std::string& path, std::string_view data) {
    size_t slash = path.rfind('/');
    // slash > 0 skips the root, since "/file" has no parent folder to make, and a path without "/"
    // is written in the current directory. A parent that could not be made surfaces as WriteFailed
    // from the write.
    if (slash != std::string::npos && slash > 0)
        (void)makePath(path.substr(0, slash));
    // The files written this way belong to the user: replace them whole or not at all.
    if (!writeFileAtomic(path, data))
        return fail(Error::WriteFailed);
    return {};
}

} // namespace vesk
