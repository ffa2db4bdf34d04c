// Files and folders. Every function reports failure as a program error (errno mapped by
// errorFromErrno); none throws.
#pragma once

#include "base/error.h"
#include "base/mutex.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vesk {

// Reads a whole file. A file larger than maxBytes fails with FileTooBig.
Result<std::string> readFile(const std::string& path, size_t maxBytes = SIZE_MAX);

// Reads a whole regular file. A folder fails with IsDir and anything else that is not a regular
// file (a FIFO, a device such as /dev/zero, a socket) with NotRegularFile, at once: the open does
// not wait for a FIFO's writer and no endless device is read.
Result<std::string> readRegularFile(const std::string& path, size_t maxBytes = SIZE_MAX);
// The same into `out`, whose storage is reused when it holds the file (callers that keep a large
// buffer from call to call read without touching fresh memory) and grown otherwise. On failure
// its content is unspecified.
Result<void> readRegularFileInto(const std::string& path, std::string& out,
                                 size_t maxBytes = SIZE_MAX);

// What tells one state of a file from another without reading it: an append, a truncation, a
// rewrite or a rename over the file changes at least one of these.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Whether the identity's times are at least kSettledAgeNs in the past. The file clock advances in
// ticks, so a rewrite within the tick of the one before can leave every field as it was; an
// identity that was settled when its file was read proves that an equal one later is the same
// content.
inline constexpr int64_t kSettledAgeNs = 50'000'000;
bool identitySettled(const FileIdentity& identity);

// The text of the regular file the path names (links followed), or none when nothing is there or
// it is no regular file (a folder, a FIFO, a device: never opened). Errors only for a regular
// file that cannot be read: one look at the path where isRegularFile and readRegularFile take two.
// `identity`, when given, receives the identity of the file read, taken once it was open.
Result<std::optional<std::string>> readRegularFileIfPresent(const std::string& path,
                                                            size_t maxBytes = SIZE_MAX,
                                                            FileIdentity* identity = nullptr);

// A folder held open. Names below it are looked up from the folder instead of walking the
// whole path again: a scan that looks at hundreds of files in a few folders every time it runs
// spends most of its kernel time on those walks. Moves, never copies; closes on destruction.
class OpenFolder {
public:
    // A link named by the path itself is followed. Errors: FileNotFound, NotDir, AccessDenied...
    static Result<OpenFolder> open(const std::string& path);
    // A folder directly below this one; a link there is never followed (NotDir-like errors).
    Result<OpenFolder> openChild(std::string_view name) const;

    OpenFolder(OpenFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    // The platform's descriptor, for the platform layer's own folder functions.
    int descriptor() const { return fd_; }

private:
    explicit OpenFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// As fileIdentity and readRegularFileIfPresent for `relative`, a path below `folder` (links
// followed, as with a full path).
Result<std::optional<FileIdentity>> fileIdentityAt(const OpenFolder& folder,
                                                   const std::string& relative);
Result<std::optional<std::string>> readRegularFileIfPresentAt(const OpenFolder& folder,
                                                              const std::string& relative,
                                                              size_t maxBytes = SIZE_MAX,
                                                              FileIdentity* identity = nullptr);

// At most maxBytes from the start of a regular file into `out`: a longer file is cut there, never
// refused. `out` is sized to maxBytes while it is read, so a buffer kept between reads is not
// allocated again. Other kinds fail as with readRegularFile.
Result<void> readRegularFilePrefix(const std::string& path, std::string& out, size_t maxBytes);

// Opens a regular file for reading without ever waiting for a FIFO's writer: the open is
// non-blocking and the descriptor is checked after it (a folder fails with IsDir, anything else
// that is not a regular file with NotRegularFile). The descriptor, blocking again, is the
// caller's to close.
struct OpenedFile {
    int fd = -1;
    uint64_t size = 0;
};
Result<OpenedFile> openRegularFile(const std::string& path);

struct AtomicWriteOptions {
    // Mode of a newly created file; an existing file keeps its own mode.
    mode_t newFileMode = 0644;
    // Force this mode even over an existing file's (files holding secrets: 0600).
    std::optional<mode_t> forceMode;
};

// Writes the data to a temporary file in the target's folder, flushes it and renames it over the
// target, so a crash or a full disk never leaves a truncated file. A symlink target is followed:
// the file it points at is replaced, the link stays. An existing target that is a folder fails
// with IsDir, one that is not a regular file (FIFO, device, socket) with NotRegularFile.
Result<void> writeFileAtomic(const std::string& path, std::string_view data,
                             AtomicWriteOptions options = {});

// A file replaced whole but written in pieces, for data too large to hold whole before writing
// (the exported page of a long session): the pieces go to a temporary file beside the target, and
// commit() flushes it and renames it over the target, with writeFileAtomic's rules. Until then
// the target is untouched; a writer destroyed uncommitted, or whose write failed, removes its
// temporary file, so a failure never leaves a partial file at the path or a damaged old one.
class AtomicFileWriter {
public:
    static Result<AtomicFileWriter> create(const std::string& path,
                                           AtomicWriteOptions options = {});
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    ~AtomicFileWriter();

    // After a failure every later write and the commit fail with the first error.
    Result<void> write(std::string_view data);
    Result<void> commit();

private:
    AtomicFileWriter() = default;
    void abandon();

    std::string target_;
    std::string tmp_;
    int fd_ = -1;
    mode_t mode_ = 0644;
    int error_ = 0;
};

// Creates `path` holding the data, or fails (an existing file, a link, anything in its place
// fails with the error of EEXIST and is left alone): the data is written to a temporary file
// beside it and linked to the name, so the name appears complete or not at all.
Result<void> writeNewFile(const std::string& path, std::string_view data, mode_t mode = 0600);

// The file a chain of symlinks ends at (at most 40 links; a relative link is taken from its own
// folder), so a write that replaces a file through a temporary one replaces the target and keeps
// the link. A path that is no link comes back unchanged.
std::string followSymlinks(const std::string& path);

// The absolute path that `path` names with every link, "." and ".." resolved, for telling whether
// two paths name one file. A last component that is not there (yet) is kept as named, on its
// resolved folder, once a link there that points nowhere has been followed (a write through the
// link creates its target). None when the folder is not there either.
std::optional<std::string> resolvedPath(const std::string& path);

// Creates the folder and every missing parent (like mkdir -p).
Result<void> makePath(const std::string& dir, mode_t mode = 0755);

// chmod: tightens an existing folder that holds secrets (the agent directory of auth.json).
Result<void> setMode(const std::string& path, mode_t mode);

bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);
// A regular file (links followed) with no execute permission for anyone: a document to open,
// never a program to start.
bool isNonExecutableRegularFile(const std::string& path);

Result<std::string> currentDirectory();
Result<void> changeDirectory(const std::string& path);

// $TMPDIR, else /tmp.
std::string tempDirectory();

// This user's own folder for temporary files: tempDirectory() + "/vesk-" + the user id. Not
// created here; createPrivateFile creates it and refuses it when another user owns it.
std::string privateTempFolder();

// Creates a new private file (O_EXCL, mode 0600) named folder/prefix + random suffix + suffix and
// returns its path with an open descriptor. The folder is created 0700 when missing and
// tightened to 0700 when this user owns it with wider rights; a folder owned by someone else, or
// a link in its place, is refused (AccessDenied).
struct TempFile {
    std::string path;
    int fd = -1;
};
Result<TempFile> createPrivateFile(const std::string& folder, std::string_view prefix,
                                   std::string_view suffix);

// Makes the folder (0700) when missing and checks that it is this user's own private folder: a
// folder owned by someone else, or a link in its place, is refused (AccessDenied); wider rights
// are tightened to 0700.
Result<void> ensurePrivateFolder(const std::string& folder);

// The private folder of one process for files the user may read while it runs (the whole output
// of a long command): `parent` + "/run-" + the process id + "-" + a random part, made on first use
// (the parent too, both private) and removed with everything in it when the object is destroyed.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string parent = privateTempFolder());
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, made when missing; the error when it or its parent cannot be had privately.
    // Safe from several threads at once.
    Result<std::string> path();

    // 0, 1, 2...: a number for the name of each file put here, so the names sort by age. Safe
    // from several threads at once.
    uint32_t takeFileNumber() { return nextFileNumber_.fetch_add(1); }

private:
    Mutex mutex_; // guards made_; taken alone
    std::string parent_;
    std::string path_;
    bool made_ GUARDED_BY(mutex_) = false;
    std::atomic<uint32_t> nextFileNumber_{0};
};

// Closes a descriptor this layer handed out; false when the close reports an error (written data
// may be lost).
bool closeFile(int fd);

// Removes a file (not a folder); a missing file is no error.
Result<void> removeFile(const std::string& path);

// While it lives, a signal that ends the program (the terminal closed, SIGTERM, a crash) removes
// the file at `path` among the termination clean-ups: a file the program removes itself once done
// with it, but only if it gets that far (the prompt file an external editor has open). Destroying
// the guard removes nothing. A few guards may live at once; a path too long to keep, or a guard
// beyond the last free place, is not removed by a signal.
class RemovedAtTermination {
public:
    explicit RemovedAtTermination(const std::string& path);
    ~RemovedAtTermination();
    RemovedAtTermination(const RemovedAtTermination&) = delete;
    RemovedAtTermination& operator=(const RemovedAtTermination&) = delete;

private:
    int slot_ = -1;
};

} // namespace vesk
