#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/exit_watcher.h"
#include "platform/memory.h"
#include "platform/signals.h"
#include "platform/stdio.h"

namespace vesk {
namespace {

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string randomSuffix() {
    static constexpr char kHex[] = "0123456789abcdef";
    uint8_t bytes[8];
    size_t done = 0;
    while (done < sizeof bytes) {
        ssize_t n = getrandom(bytes + done, sizeof bytes - done, 0);
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    std::string out;
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Reads into p until n bytes, the end of the file or an error (errno left in `err`); returns the
// count read.
size_t readUpTo(int fd, char* p, size_t n, int& err) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            err = errno;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

int64_t nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileIdentity identityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// `seen`, when given, receives the open file's status.
// `path` relative to the folder descriptor, or to the working folder with AT_FDCWD.
Result<OpenedFile> openRegularNonBlockingAt(int folderFd, const std::string& path,
                                            struct stat* seen = nullptr) {
    int fd = ::openat(folderFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    struct stat own {};
    struct stat& st = seen ? *seen : own;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(errorFromErrno(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? Error::IsDir : Error::NotRegularFile);
    }
    return OpenedFile{fd, static_cast<uint64_t>(st.st_size)};
}

Result<OpenedFile> openRegularNonBlocking(const std::string& path, struct stat* seen = nullptr) {
    return openRegularNonBlockingAt(AT_FDCWD, path, seen);
}

// Devices are refused before they are opened at all (an open alone can act on some); the path can
// change between the two looks, which the checked open covers.
// The descriptor stays non-blocking: it is only read here, and a regular file reads the same
// either way, so the two fcntl calls that clear the flag are saved on every file a scan reads.
Result<OpenedFile> openRegularFileOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? Error::IsDir : Error::NotRegularFile);
    return openRegularNonBlocking(path);
}

// Reads fd to its end into `data` (cleared first; its storage is reused when the file fits) and
// closes it.
Result<void> readToEnd(int fd, const struct stat& st, size_t maxBytes, std::string& data) {
    data.clear();
    auto failWith = [&](Error e) -> Result<void> {
        ::close(fd);
        return fail(e);
    };
    // A regular file's size is known: one over the limit is refused before a byte is read.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes)
        return failWith(Error::FileTooBig);
    // The size the file had when opened is read straight into the text: a session file can be a
    // hundred megabytes, and a bounce buffer would copy every byte once more.
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= maxBytes) {
        int err = 0;
        try {
            data.resize_and_overwrite(static_cast<size_t>(st.st_size), [&](char* p, size_t n) {
                preferHugePages(p, n);
                return readUpTo(fd, p, n, err);
            });
        } catch (const std::bad_alloc&) {
            return failWith(Error::OutOfMemory);
        }
        if (err != 0)
            return failWith(errorFromErrno(err));
    }
    // Whatever the file grew by since, or all of a file whose size stat does not tell.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failWith(errorFromErrno(errno));
        }
        if (n == 0)
            break;
        if (data.size() + static_cast<size_t>(n) > maxBytes)
            return failWith(Error::FileTooBig);
        try {
            data.append(buf, static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            return failWith(Error::OutOfMemory);
        }
    }
    ::close(fd);
    return {};
}

// Relative to a folder's descriptor, or to the working folder with AT_FDCWD.
Result<std::optional<std::string>> readRegularIfPresentAt(int folderFd, const std::string& path,
                                                          size_t maxBytes, FileIdentity* identity) {
    struct stat st {};
    if (::fstatat(folderFd, path.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
        return std::optional<std::string>();
    // The file seen once it is open is the one read: it may have been replaced since the look.
    auto opened = openRegularNonBlockingAt(folderFd, path, &st);
    if (!opened)
        return fail(opened.error());
    if (identity)
        *identity = identityOf(st);
    std::string data;
    auto read = readToEnd(opened->fd, st, maxBytes, data);
    if (!read)
        return fail(read.error());
    return std::optional<std::string>(std::move(data));
}

Result<std::optional<FileIdentity>> identityAt(int folderFd, const std::string& path) {
    struct stat st;
    if (::fstatat(folderFd, path.c_str(), &st, 0) != 0) {
        if (errno == ENOENT)
            return std::optional<FileIdentity>();
        return fail(errorFromErrno(errno));
    }
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? Error::IsDir : Error::NotRegularFile);
    return std::optional<FileIdentity>(identityOf(st));
}

} // namespace

std::string followSymlinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(current.c_str(), buf, sizeof buf - 1);
        if (n <= 0)
            return current;
        std::string target(buf, static_cast<size_t>(n));
        current = target.starts_with('/') ? target : parentOf(current) + "/" + target;
    }
    return current;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    std::string followed = followSymlinks(path);
    char buf[PATH_MAX];
    if (::realpath(followed.c_str(), buf) != nullptr)
        return std::string(buf);
    if (errno != ENOENT)
        return std::nullopt;
    while (followed.size() > 1 && followed.back() == '/')
        followed.pop_back();
    const size_t slash = followed.find_last_of('/');
    const std::string name = slash == std::string::npos ? followed : followed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    if (::realpath(parentOf(followed).c_str(), buf) == nullptr)
        return std::nullopt;
    std::string resolved(buf);
    if (!resolved.ends_with('/'))
        resolved += '/';
    return resolved + name;
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(Error::IsDir);
    }
    std::string data;
    auto read = readToEnd(fd, st, maxBytes, data);
    if (!read)
        return fail(read.error());
    return data;
}

Result<OpenedFile> openRegularFile(const std::string& path) {
    auto opened = openRegularNonBlocking(path);
    if (!opened)
        return opened;
    int flags = ::fcntl(opened->fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(opened->fd, F_SETFL, flags & ~O_NONBLOCK);
    return opened;
}

Result<void> readRegularFileInto(const std::string& path, std::string& out, size_t maxBytes) {
    auto opened = openRegularFileOnly(path);
    if (!opened)
        return fail(opened.error());
    struct stat st {};
    st.st_mode = S_IFREG;
    st.st_size = static_cast<off_t>(opened->size);
    return readToEnd(opened->fd, st, maxBytes, out);
}

Result<void> readRegularFilePrefix(const std::string& path, std::string& out, size_t maxBytes) {
    out.clear();
    auto opened = openRegularFileOnly(path);
    if (!opened)
        return fail(opened.error());
    // Read to the limit or the end, whatever size the file had at the open: one that grows
    // meanwhile is still cut at the limit, one that shrinks ends where its data ends.
    int err = 0;
    try {
        out.resize_and_overwrite(maxBytes, [&](char* p, size_t n) {
            return readUpTo(opened->fd, p, n, err);
        });
    } catch (const std::bad_alloc&) {
        ::close(opened->fd);
        return fail(Error::OutOfMemory);
    }
    ::close(opened->fd);
    if (err != 0) {
        out.clear();
        return fail(errorFromErrno(err));
    }
    return {};
}

bool identitySettled(const FileIdentity& identity) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::max(identity.modifiedNs, identity.changedNs) + kSettledAgeNs < nanoseconds(now);
}

Result<std::optional<std::string>> readRegularFileIfPresent(const std::string& path,
                                                            size_t maxBytes,
                                                            FileIdentity* identity) {
    return readRegularIfPresentAt(AT_FDCWD, path, maxBytes, identity);
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<OpenFolder> OpenFolder::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    return OpenFolder(fd);
}

Result<OpenFolder> OpenFolder::openChild(std::string_view name) const {
    std::string child(name);
    int fd = ::openat(fd_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    return OpenFolder(fd);
}

Result<std::optional<FileIdentity>> fileIdentityAt(const OpenFolder& folder,
                                                   const std::string& relative) {
    return identityAt(folder.descriptor(), relative);
}

Result<std::optional<std::string>> readRegularFileIfPresentAt(const OpenFolder& folder,
                                                              const std::string& relative,
                                                              size_t maxBytes,
                                                              FileIdentity* identity) {
    return readRegularIfPresentAt(folder.descriptor(), relative, maxBytes, identity);
}

Result<std::string> readRegularFile(const std::string& path, size_t maxBytes) {
    std::string data;
    auto read = readRegularFileInto(path, data, maxBytes);
    if (!read)
        return fail(read.error());
    return data;
}

Result<AtomicFileWriter> AtomicFileWriter::create(const std::string& path,
                                                  AtomicWriteOptions options) {
    AtomicFileWriter writer;
    writer.target_ = followSymlinks(path);
    writer.mode_ = options.newFileMode;
    struct stat st;
    if (::stat(writer.target_.c_str(), &st) == 0) {
        // Renaming over a FIFO or a device would silently swap it for a plain file.
        if (S_ISDIR(st.st_mode))
            return fail(Error::IsDir);
        if (!S_ISREG(st.st_mode))
            return fail(Error::NotRegularFile);
        writer.mode_ = st.st_mode & 07777;
    }
    if (options.forceMode)
        writer.mode_ = *options.forceMode;
    std::string tmp = writer.target_ + ".tmp-" + randomSuffix();
    writer.fd_ = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (writer.fd_ < 0)
        return fail(errorFromErrno(errno));
    writer.tmp_ = std::move(tmp);
    return writer;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)), tmp_(std::move(other.tmp_)),
      fd_(std::exchange(other.fd_, -1)), mode_(other.mode_), error_(other.error_) {
    other.tmp_.clear();
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
    if (this != &other) {
        abandon();
        target_ = std::move(other.target_);
        tmp_ = std::move(other.tmp_);
        other.tmp_.clear();
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
        error_ = other.error_;
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter() {
    abandon();
}

void AtomicFileWriter::abandon() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!tmp_.empty())
        ::unlink(tmp_.c_str());
    tmp_.clear();
}

Result<void> AtomicFileWriter::write(std::string_view data) {
    if (error_ == 0 && fd_ < 0)
        error_ = EBADF; // committed already
    if (error_ == 0)
        error_ = writeAllFd(fd_, data).error;
    if (error_ != 0) {
        abandon();
        return fail(errorFromErrno(error_));
    }
    return {};
}

Result<void> AtomicFileWriter::commit() {
    if (error_ == 0 && fd_ < 0)
        error_ = EBADF;
    if (error_ == 0 && ::fchmod(fd_, mode_) != 0)
        error_ = errno;
    if (error_ == 0 && ::fsync(fd_) != 0)
        error_ = errno;
    if (error_ == 0) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0)
            error_ = errno;
    }
    if (error_ == 0 && ::rename(tmp_.c_str(), target_.c_str()) != 0)
        error_ = errno;
    if (error_ != 0) {
        abandon();
        return fail(errorFromErrno(error_));
    }
    tmp_.clear(); // renamed: nothing to remove
    return {};
}

Result<void> writeFileAtomic(const std::string& path, std::string_view data,
                             AtomicWriteOptions options) {
    auto writer = AtomicFileWriter::create(path, options);
    if (!writer)
        return fail(writer.error());
    if (auto written = writer->write(data); !written)
        return written;
    return writer->commit();
}

Result<void> writeNewFile(const std::string& path, std::string_view data, mode_t mode) {
    const std::string tmp = path + ".tmp-" + randomSuffix();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    int err = writeAllFd(fd, data).error;
    if (err == 0 && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // link() never replaces an existing name, unlike rename().
    if (err == 0 && ::link(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    ::unlink(tmp.c_str());
    if (err != 0)
        return fail(errorFromErrno(err));
    return {};
}

Result<void> makePath(const std::string& dir, mode_t mode) {
    if (dir.empty())
        return fail(Error::FileNotFound);
    if (isDirectory(dir))
        return {};
    std::string parent = parentOf(dir);
    if (parent != dir && !isDirectory(parent)) {
        auto r = makePath(parent, mode);
        if (!r)
            return r;
    }
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        return fail(errorFromErrno(errno));
    return {};
}

Result<void> setMode(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0)
        return fail(errorFromErrno(errno));
    return {};
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isNonExecutableRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

Result<std::string> currentDirectory() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        return fail(errno == ERANGE ? Error::CwdTooLong : errorFromErrno(errno));
    return std::string(buf);
}

Result<void> changeDirectory(const std::string& path) {
    if (::chdir(path.c_str()) != 0)
        return fail(errorFromErrno(errno));
    return {};
}

std::string tempDirectory() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t)
        return t;
    return "/tmp";
}

std::string privateTempFolder() {
    return tempDirectory() + "/vesk-" + std::to_string(::getuid());
}

Result<void> ensurePrivateFolder(const std::string& folder) {
    if (!isDirectory(folder)) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(errorFromErrno(errno));
    }
    struct stat st;
    // A folder someone else owns (or a link planted in its place) is not private.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fail(Error::AccessDenied);
    // Others must not list, read, rename or delete what is put here.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail(Error::AccessDenied);
    return {};
}

ScratchFolder::ScratchFolder(std::string parent)
    : parent_(std::move(parent)),
      path_(parent_ + "/run-" + std::to_string(::getpid()) + "-" + randomSuffix()) {}

ScratchFolder::~ScratchFolder() {
    if (!made_)
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec); // links inside are removed, not followed
}

Result<std::string> ScratchFolder::path() {
    MutexLock lock(mutex_);
    if (!made_) {
        if (auto made = ensurePrivateFolder(parent_); !made)
            return fail(made.error());
        if (auto made = ensurePrivateFolder(path_); !made)
            return fail(made.error());
        made_ = true;
        // An end that skips the destructor (a signal, kill -9, a failed run's quick exit) still
        // leaves no output behind.
        removeFolderAtExit(path_);
    }
    return path_;
}

Result<TempFile> createPrivateFile(const std::string& folder, std::string_view prefix,
                                   std::string_view suffix) {
    if (auto made = ensurePrivateFolder(folder); !made)
        return fail(made.error());
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path =
            folder + "/" + std::string(prefix) + randomSuffix() + std::string(suffix);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            return TempFile{path, fd};
        if (errno != EEXIST)
            return fail(errorFromErrno(errno));
    }
    return fail(Error::PathAlreadyExists);
}

bool closeFile(int fd) {
    // A close interrupted by a signal has still released the descriptor on Linux: no retry.
    return ::close(fd) == 0 || errno == EINTR;
}

Result<void> removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(errorFromErrno(errno));
    return {};
}

namespace {

// The files a termination signal removes, for the clean-up that runs in its handler (which may
// only make system calls): process wide, as that handler is. A slot is taken (1) while its path is
// written and armed (2) once the path is whole; the clean-up reads armed slots alone.
constexpr size_t kRemovedAtTerminationSlots = 4;
struct RemovalSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX] = {};
};
std::array<RemovalSlot, kRemovedAtTerminationSlots> gRemovals{};

void removeArmedFiles() noexcept {
    for (RemovalSlot& slot : gRemovals)
        if (slot.state.load(std::memory_order_acquire) == 2)
            (void)::unlink(slot.path);
}

} // namespace

RemovedAtTermination::RemovedAtTermination(const std::string& path) {
    if (path.empty() || path.size() >= PATH_MAX)
        return;
    addTerminationCleanup(removeArmedFiles);
    for (size_t i = 0; i < gRemovals.size(); ++i) {
        int free = 0;
        if (!gRemovals[i].state.compare_exchange_strong(free, 1))
            continue;
        std::memcpy(gRemovals[i].path, path.c_str(), path.size() + 1);
        gRemovals[i].state.store(2, std::memory_order_release);
        slot_ = static_cast<int>(i);
        return;
    }
}

RemovedAtTermination::~RemovedAtTermination() {
    if (slot_ >= 0)
        gRemovals[static_cast<size_t>(slot_)].state.store(0, std::memory_order_release);
}

} // namespace vesk
