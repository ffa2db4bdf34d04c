#include "session/export_target.h"

#include "platform/file_append.h"
#include "platform/files.h"
#include "session/session_store.h"

namespace vesk {

namespace {

// Both paths name one existing file: the same file by its device and inode, whatever the names.
bool sameExistingFile(const std::string& a, const std::string& b) {
    auto first = fileIdentity(a);
    auto second = fileIdentity(b);
    return first && second && *first && *second && (*first)->device == (*second)->device &&
           (*first)->inode == (*second)->inode;
}

bool isUnder(std::string_view path, std::string_view folder) {
    if (folder.empty())
        return false;
    if (folder == "/")
        return path.starts_with('/');
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

} // namespace

std::optional<std::string> refusedExportTarget(const SessionStore& store,
                                               std::string_view sessionsRoot,
                                               const std::string& target) {
    constexpr std::string_view kOpenSession = "the target is the open session file";
    const std::optional<std::string> resolved = resolvedPath(target);
    // The session file may not be written yet (a new session lives in memory until its first
    // entry), so its path counts as well as its identity.
    const std::optional<std::string> session = resolvedPath(store.path());
    if ((resolved && session && *resolved == *session) || sameExistingFile(target, store.path()))
        return std::string(kOpenSession);
    if (resolved && resolved->ends_with(".jsonl") && !sessionsRoot.empty()) {
        const std::optional<std::string> root = resolvedPath(std::string(sessionsRoot));
        if (root && isUnder(*resolved, *root))
            return std::string("the target is a session file in the sessions folder");
    }
    return std::nullopt;
}

} // namespace vesk
