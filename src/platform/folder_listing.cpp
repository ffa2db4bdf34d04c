/*
 * Lists one folder: opendir follows the given path, readdir yields each record, and kindOf takes
 * the kind from the record's type, calling fstatat without following links only when the type is
 * unknown. A read error after some entries discards them and returns the error.
 */
#include "platform/folder_listing.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace vesk {
namespace {

ItemKind kindFromMode(mode_t mode) {
    if (S_ISREG(mode))
        return ItemKind::File;
    if (S_ISDIR(mode))
        return ItemKind::Folder;
    if (S_ISLNK(mode))
        return ItemKind::Link;
    return ItemKind::Other;
}

ItemKind kindOf(DIR* dir, const dirent& entry) {
    switch (entry.d_type) {
    case DT_REG:
        return ItemKind::File;
    case DT_DIR:
        return ItemKind::Folder;
    case DT_LNK:
        return ItemKind::Link;
    case DT_UNKNOWN:
        break;
    default:
        return ItemKind::Other;
    }
    // Some file systems leave the type out of the listing.
    struct stat st;
    if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return ItemKind::Other;
    return kindFromMode(st.st_mode);
}

} // namespace

Result<std::vector<FolderItem>> listFolderItems(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return fail(errorFromErrno(errno));
    std::vector<FolderItem> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, so errno is cleared before each
        // call to tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Nothing else closes the stream on unwinding, so a throwing push_back closes it here
        // before rethrowing.
        try {
            entries.push_back({std::string(name), kindOf(dir, *entry)});
        } catch (...) {
            ::closedir(dir);
            throw;
        }
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0)
        return fail(errorFromErrno(err));
    return entries;
}

} // namespace vesk
