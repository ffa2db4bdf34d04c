/*
 * Writes a file that grows by lines in two ways: an append that happens only when the file still
 * has the size the writer expects, and a whole replacement written to a temporary file and renamed
 * over the old one. The single-view overloads wrap their data in a one-element span and call the
 * piece versions, so both paths write through writeAllPieces. Small stat and readdir helpers
 * follow.
 */
#include "platform/file_append.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/stdio.h"

namespace vesk {
namespace {

// Stops at the first piece that fails, leaving the pieces before it written; the callers cut back
// or remove those bytes.
bool writeAllPieces(int fd, std::span<const std::string_view> pieces) {
    for (std::string_view piece : pieces)
        if (!writeAllFd(fd, piece))
            return false;
    return true;
}

} // namespace

Result<AppendOutcome> appendIfSizeIs(const std::string& path, uint64_t expectedSize,
                                     std::string_view data) {
    return appendIfSizeIs(path, expectedSize, std::span(&data, 1));
}

Result<AppendOutcome> appendIfSizeIs(const std::string& path, uint64_t expectedSize,
                                     std::span<const std::string_view> pieces) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Without O_CREAT a missing file is not created. Any open failure, a missing file or a refused
    // permission alike, reports NotAsExpected rather than an error.
    if (fd < 0)
        return AppendOutcome::NotAsExpected;
    struct stat st;
    // The size is read from the opened descriptor, so the file checked is the one written. If
    // another writer grew the file from 1200 to 1250 bytes, a call expecting 1200 writes nothing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != expectedSize) {
        ::close(fd);
        return AppendOutcome::NotAsExpected;
    }
    if (!writeAllPieces(fd, pieces)) {
        // errno is saved before ftruncate and close can overwrite it; EIO stands in when the
        // failed write left it zero.
        int err = errno ? errno : EIO;
        if (::ftruncate(fd, static_cast<off_t>(expectedSize)) != 0) {
            // The partial line stays; the caller's next write replaces the file whole.
        }
        ::close(fd);
        return fail(errorFromErrno(err));
    }
    // A close failure is reported even though the bytes are already written, and those bytes are
    // not cut back.
    if (::close(fd) != 0)
        return fail(errorFromErrno(errno));
    return AppendOutcome::Appended;
}

Result<void> replaceFileVia(const std::string& path, const std::string& tempPath,
                            std::string_view data) {
    return replaceFileVia(path, tempPath, std::span(&data, 1));
}

Result<void> replaceFileVia(const std::string& path, const std::string& tempPath,
                            std::span<const std::string_view> pieces) {
    // O_TRUNC empties any file already left at tempPath.
    int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    // The error is passed in because close and unlink can change errno.
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        return fail(errorFromErrno(err));
    };
    if (!writeAllPieces(fd, pieces))
        return abandon(errno ? errno : EIO);
    // fsync runs before the rename, so the name never points at data that is not yet on disk.
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tempPath.c_str());
        return fail(errorFromErrno(err));
    }
    // rename swaps the name in one step; if it fails, the temporary file is removed and the old
    // file stays as it was.
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tempPath.c_str());
        return fail(errorFromErrno(err));
    }
    return {};
}

Result<std::optional<FileIdentity>> fileIdentity(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return std::optional<FileIdentity>();
        return fail(errorFromErrno(errno));
    }
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? Error::IsDir : Error::NotRegularFile);
    // For example, tv_sec 2 and tv_nsec 5 give 2000000005 ns.
    constexpr int64_t kNs = 1'000'000'000;
    return std::optional<FileIdentity>(FileIdentity{
        static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
        static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
        st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec});
}

std::string processIdText() {
    return std::to_string(::getpid());
}

std::optional<std::vector<FolderEntry>> listFolder(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d)
        return std::nullopt;
    std::vector<FolderEntry> entries;
    while (dirent* ent = ::readdir(d)) {
        std::string_view name = ent->d_name;
        if (name == "." || name == "..")
            continue;
        FolderEntry e;
        e.name = std::string(name);
        struct stat st;
        // stat follows links, so a link to a folder counts as a directory. When stat fails, both
        // flags stay false and the name is still listed.
        if (::stat((path + "/" + e.name).c_str(), &st) == 0) {
            e.isDirectory = S_ISDIR(st.st_mode);
            e.isRegularFile = S_ISREG(st.st_mode);
        }
        entries.push_back(std::move(e));
    }
    ::closedir(d);
    return entries;
}

std::optional<int64_t> fileModifiedMs(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // The milliseconds are truncated, not rounded: tv_sec 3 with tv_nsec 999999999 gives 3999.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

} // namespace vesk
