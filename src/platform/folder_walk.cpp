/*
 * Reads folders in two ways. listFolderEntries rewinds a held-open descriptor and reads it
 * directly with getdents64, keeping what it read and flagging a failed read. FolderWalk keeps a
 * stack of open streams, one per level below the root, and one path string into which each entry's
 * name is written after its parent's prefix. State's destructor closes the levels still open, so a
 * walk that stops or fails early releases them.
 */
#include "platform/folder_walk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk {
namespace {

EntryKind kindFromMode(mode_t mode) {
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

// The kind from the folder record, with an lstat only for file systems that leave it unknown.
EntryKind entryKind(int dirFd, const char* name, unsigned char type) {
    switch (type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Other;
        return kindFromMode(st.st_mode);
    }
    default:
        return EntryKind::Other;
    }
}

bool isDotOrDotDot(const char* name) {
    // Reads at most three bytes: "." and ".." match, while ".x" or "..." do not.
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

Result<DIR*> openRoot(const std::string& path) {
    int fd = ::open(path.empty() ? "" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int err = errno;
        ::close(fd);
        return fail(errorFromErrno(err));
    }
    return d;
}

// readdir with the end told apart from a failure.
struct NextEntry {
    dirent* entry = nullptr;
    int error = 0;
};

NextEntry nextEntry(DIR* d) {
    errno = 0;
    dirent* ent = ::readdir(d);
    return {ent, ent ? 0 : errno};
}

} // namespace

Result<FolderListing> listFolderEntries(const std::string& path) {
    auto folder = OpenFolder::open(path);
    if (!folder)
        return fail(folder.error());
    return listFolderEntries(*folder);
}

Result<FolderListing> listFolderEntries(const OpenFolder& folder) {
    // The descriptor's reading position is shared with the folder: start from the top each time.
    const int fd = folder.descriptor();
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return fail(errorFromErrno(errno));
    FolderListing listing;
    alignas(8) char buffer[32768];
    for (;;) {
        // getdents64 returns the bytes it filled, 0 at the folder's end and -1 on failure; a
        // failure keeps the entries already collected.
        const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) {
            listing.readFailed = got < 0;
            break;
        }
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            // Records are packed back to back and d_reclen is each one's full length, padding
            // included: records of 24 and 32 bytes put the second at offset 24, and the loop ends
            // at 56.
            at += entry->d_reclen;
            if (isDotOrDotDot(entry->d_name))
                continue;
            listing.entries.push_back(
                {entry->d_name, entryKind(fd, entry->d_name, entry->d_type)});
        }
    }
    return listing;
}

struct FolderWalk::State {
    struct Level {
        DIR* dir;
        size_t pathLength; // length of the relative path of this folder's entries' prefix
    };
    std::vector<Level> stack;
    std::string path; // relative path of the current entry

    ~State() {
        for (auto& level : stack)
            ::closedir(level.dir);
    }
};

FolderWalk::FolderWalk(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderWalk::FolderWalk(FolderWalk&&) noexcept = default;
FolderWalk& FolderWalk::operator=(FolderWalk&&) noexcept = default;
FolderWalk::~FolderWalk() = default;

Result<FolderWalk> FolderWalk::open(const std::string& root) {
    auto d = openRoot(root);
    if (!d)
        return fail(d.error());
    auto state = std::make_unique<State>();
    state->stack.push_back({*d, 0});
    return FolderWalk(std::move(state));
}

Result<void> FolderWalk::run(const std::function<WalkStep(const WalkEntry&)>& visit) {
    auto& stack = state_->stack;
    auto& path = state_->path;
    while (!stack.empty()) {
        auto& top = stack.back();
        auto next = nextEntry(top.dir);
        if (!next.entry) {
            // On a read error the walk returns with its stack intact; otherwise this folder is
            // done, and popping it resumes the parent at its next entry.
            if (next.error != 0)
                return fail(errorFromErrno(next.error));
            ::closedir(top.dir);
            stack.pop_back();
            continue;
        }
        const char* name = next.entry->d_name;
        if (isDotOrDotDot(name))
            continue;
        int dirFd = ::dirfd(top.dir);
        EntryKind kind = entryKind(dirFd, next.entry->d_name, next.entry->d_type);
        // Cutting path back to this level's prefix drops the previous entry's name and any deeper
        // parts: after "a/b/c", a root entry "d" resizes to 0 and gives "d".
        path.resize(top.pathLength);
        size_t nameStart = path.size();
        path += name;
        // Both views point into path, so they hold only during this visit call.
        WalkEntry entry{std::string_view(path).substr(nameStart), path, kind};
        if (visit(entry) == WalkStep::Stop)
            return {};
        if (kind != EntryKind::Folder)
            continue;
        // O_NOFOLLOW makes the open fail rather than follow if the name is a link by now.
        int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail(errorFromErrno(errno));
        DIR* child = ::fdopendir(fd);
        if (!child) {
            int err = errno;
            ::close(fd);
            return fail(errorFromErrno(err));
        }
        // The child's prefix keeps the slash, so for folder "a" under the root it has length 2 and
        // its entries come out as "a/name".
        path += '/';
        stack.push_back({child, path.size()});
    }
    return {};
}

} // namespace vesk
