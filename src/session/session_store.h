// One conversation on disk: a JSONL file whose first line is a header and whose further lines
// are entries linked into a tree by "parentId". The SessionStore is the file's in-memory twin and
// the only code that writes it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/conversation_log.h"
#include "base/error.h"
#include "base/mutex.h"
#include "platform/file_append.h"
#include "platform/io.h"

namespace vesk {

// The "type" word of a line. Session is the header's word and never an entry's kind.
enum class SessionEntryKind : uint8_t {
    Session = 0,
    Message = 1,
    SessionInfo = 2,
    ModelChange = 3,
    ThinkingLevelChange = 4,
    Compaction = 5,
    BranchSummary = 6,
    CustomMessage = 7,
    Custom = 8,
    Unknown = 9,
};

std::string_view sessionEntryKindWord(SessionEntryKind kind); // "" for Unknown
SessionEntryKind sessionEntryKindFromWord(std::string_view word);

// One indexed entry: its id, its parent's id (none for a root), its whole JSON line and its kind.
// An appended entry keeps the line exactly as handed in; a loaded one is the file's line without
// its line feed and cut of spaces and carriage returns at both ends. The line is the store's own
// text, valid as long as the store lives: a long session is mostly tool output, and one copy of
// it is enough.
struct SessionEntryRef {
    std::string id;
    std::optional<std::string> parentId;
    std::string_view line;
    SessionEntryKind kind = SessionEntryKind::Unknown;
    // The loader found the line to be one well-formed JSON object, so readers need not check it
    // again; an appended line is not checked and readers must.
    bool checkedObject = false;
};

// The entries from the root to the leaf. The pointers stay valid as long as the store lives:
// entries are never changed or removed, and appends do not move them.
using BranchPath = std::vector<const SessionEntryRef*>;

struct SessionOptions {
    std::optional<std::string> id; // a given session id; a random UUID v4 otherwise
    std::optional<std::string> name;
    std::optional<std::string> parentSession;
};

// Called with the text of a failed write ("[session: cannot write ...]\n"), once per run of
// failures, under the store's lock. The default writes it to standard error.
using SessionWriteReporter = std::function<void(std::string_view)>;

class SessionStore final : public ConversationLog {
public:
    SessionStore(Io& io, std::string path);
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    Io& io() const { return io_; }
    // Fixed once the store is made.
    const std::string& path() const { return path_; }
    const std::string& id() const { return id_; }
    const std::string& cwd() const { return cwd_; }
    const std::optional<std::string>& parentSession() const { return parentSession_; }
    // True when the file's first line is a session header (always for a created store): a
    // file that is not a session must not be adopted and appended to.
    bool startsWithHeader() const { return startsWithHeader_; }

    // The fields below change with appends and are read under the store's lock.
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    std::optional<std::string> leafId() const;
    size_t entryCount() const;
    bool persisted() const;
    // A copy of the exact text the file has, or will have once written.
    std::string fileImage() const;
    // The record at a position of the index: file order, except that lines another process
    // appended are indexed when this store reads them, after its own newer ones. Null past the
    // end.
    const SessionEntryRef* entryAt(size_t index) const;
    // Every record as the index stands now, in index order; the records stay valid while the
    // store lives, and later appends do not change the list handed out.
    std::vector<const SessionEntryRef*> entrySnapshot() const;
    // The first record with the id (file order), or null.
    const SessionEntryRef* findEntry(std::string_view id) const;
    // The path from the root to the leaf (or to the given entry), root first.
    BranchPath collectBranch() const;
    BranchPath collectBranchFrom(std::optional<std::string_view> leafId) const;

    // The single write path. Adds the line (and a line feed unless it ends with one) to the file
    // image and the index, makes the id the leaf, and once the session holds a user or assistant
    // message writes the file: the whole image when there is no file yet, otherwise the bytes it
    // lacks. Several processes may write one session: each write holds a lock beside the file
    // (beside the target of a symlink, which is written through), lines another process appended
    // are read into this store and its own follow them, and a file rewritten by another program
    // keeps its content with this store's missing lines added after it. Nothing in the file is
    // ever rewritten away. A failure is reported once through the reporter, then retried at the
    // next append; the file on disk is never truncated or left half-replaced.
    void append(std::string_view id, std::optional<std::string_view> parentId,
                SessionEntryKind kind, std::string_view line);
    // The same for an entry whose parent is the current leaf: makeLine receives the leaf (none
    // for the first entry) and returns the whole line. Reading the leaf and appending happen under
    // one hold of the lock, so two threads appending at once (a message from the run's worker, a
    // model change made by a key on the loop's thread) cannot both name one parent and split the
    // branch in two. makeLine runs under the store's lock and must not call the store.
    using LineMaker = std::function<std::string(const std::optional<std::string>& parentId)>;
    void appendChild(std::string_view id, SessionEntryKind kind, const LineMaker& makeLine);

    // The conversation log of an agent: a "message" entry under the leaf.
    void recordMessage(const Message& message) override;

    // An empty reporter puts the default back.
    void setWriteReporter(SessionWriteReporter reporter);
    // The outcome of the last file write: success, or the error of the write that failed.
    Result<void> lastWriteResult() const;

private:
    friend Result<std::unique_ptr<SessionStore>> createSession(Io&, std::string_view,
                                                               std::string_view, SessionOptions);
    friend Result<std::unique_ptr<SessionStore>> loadSessionStore(Io&, std::string_view);

    // One line of a file as the loader and the writer's merge read it: checked as a JSON object,
    // with the members that index it picked out.
    struct LineRead;
    static LineRead readLine(std::string_view line);
    // Adds a record for a line read from the file (none for a header, a line that is no object
    // or one without a string id). A loaded line makes the leaf; a line another process wrote
    // does not move this store's leaf, whose conversation goes on where it was.
    enum class LineOrigin { Loaded, Foreign };
    // `firstObject`: no earlier line of the file was a JSON object, so this one may be the header.
    void indexLineLocked(const LineRead& read, LineOrigin origin, bool firstLine, bool firstObject)
        REQUIRES(mutex_);

    void appendLocked(std::string_view id, std::optional<std::string_view> parentId,
                      SessionEntryKind kind, std::string_view line) REQUIRES(mutex_);
    void addRecordLocked(std::string id, std::optional<std::string> parentId, std::string_view line,
                         SessionEntryKind kind, bool checkedObject, bool moveLeaf = true)
        REQUIRES(mutex_);
    std::string_view baseLocked() const REQUIRES(mutex_) {
        return rebased_ ? rebasedText_ : loadedText_;
    }
    size_t imageSizeLocked() const REQUIRES(mutex_) {
        return baseLocked().size() + addedText_.size();
    }
    // The image from a byte offset on, as at most two pieces.
    std::array<std::string_view, 2> imageFromLocked(size_t offset) const REQUIRES(mutex_);
    void updatePersistedLocked() REQUIRES(mutex_);

    // Writing the file, under the lock shared with other processes writing the same session.
    void writeLocked() REQUIRES(mutex_);
    Result<void> syncFileLocked(const std::string& target) REQUIRES(mutex_);
    bool fileBeginsWithWrittenImageLocked(std::string_view fileText) const REQUIRES(mutex_);
    void absorbForeignTailLocked(std::string_view tail) REQUIRES(mutex_);
    void rebaseOntoFileLocked(std::string fileText) REQUIRES(mutex_);
    const SessionEntryRef* findEntryLocked(std::string_view id) const REQUIRES(mutex_);
    BranchPath collectBranchLocked(std::optional<std::string_view> leafId) const REQUIRES(mutex_);

    Io& io_;
    std::string path_;
    std::string id_;
    std::string cwd_;
    std::optional<std::string> parentSession_;
    bool startsWithHeader_ = false;

    // Guards every field below: appends come from the thread a run works on, the interactive
    // loop's thread and a background compaction's thread, and readers take it too. Taken first;
    // while it is held only the session file's lock (shared with other processes) and the lock of
    // the write reporter (standard error's, or that of the queue the interactive loop reads) are
    // taken.
    mutable Mutex mutex_;
    std::optional<std::string> name_ GUARDED_BY(mutex_);
    std::optional<std::string> leafId_ GUARDED_BY(mutex_);
    std::deque<SessionEntryRef> entries_ GUARDED_BY(mutex_);
    // Keys point into entries_.
    std::unordered_map<std::string_view, size_t> firstById_ GUARDED_BY(mutex_);
    // The file image is a base text followed by what was added since. The base is the loaded
    // file's text or, once another program rewrote the file, the file as this store then found
    // it. The loaded text never changes, so loaded records view their lines in it; every other
    // line is kept once more on its own, where growing or rebasing the image cannot move it.
    std::string loadedText_ GUARDED_BY(mutex_);
    std::string rebasedText_ GUARDED_BY(mutex_);
    bool rebased_ GUARDED_BY(mutex_) = false;
    std::string addedText_ GUARDED_BY(mutex_);
    std::deque<std::string> storedLines_ GUARDED_BY(mutex_);
    bool persisted_ GUARDED_BY(mutex_) = false;
    // Records already tested by the persistence scan.
    size_t persistScanned_ GUARDED_BY(mutex_) = 0;
    // Bytes of the image known to begin the file; none before anything was written or read.
    std::optional<size_t> onDisk_ GUARDED_BY(mutex_);
    // The file as this store left it after its last write; a file that still looks so holds
    // nobody else's writes and is appended to without being read.
    std::optional<FileIdentity> lastSeen_ GUARDED_BY(mutex_);
    bool failureReported_ GUARDED_BY(mutex_) = false;
    Result<void> lastWrite_ GUARDED_BY(mutex_);
    SessionWriteReporter reporter_ GUARDED_BY(mutex_);
};

// A new session of the working directory under the sessions root: header line in the image, no
// file until the first user or assistant message. The folder is made (0700) at once, and again at
// a write that finds it missing; its failure is reported by that write.
Result<std::unique_ptr<SessionStore>> createSession(Io& io, std::string_view sessionsRoot,
                                                    std::string_view cwd,
                                                    SessionOptions options = {});
// Reads a session file whole. CannotRead when it cannot be read.
Result<std::unique_ptr<SessionStore>> loadSessionStore(Io& io, std::string_view path);

// The write path under its name; the store copies what it keeps.
inline void appendSessionEntry(SessionStore& store, std::string_view id,
                               std::optional<std::string_view> parentId, SessionEntryKind kind,
                               std::string_view line) {
    store.append(id, parentId, kind, line);
}

// 8 lowercase hexadecimal characters from 4 random bytes.
std::string generateEntryId(Io& io);
// A random UUID of version 4, lowercase, 36 characters.
std::string generateSessionId(Io& io);
// True for the 36-character lowercase-or-uppercase hexadecimal UUID form 8-4-4-4-12.
bool isSessionIdForm(std::string_view text);
// YYYY-MM-DDTHH:MM:SS.mmmZ (UTC) for milliseconds since 1970.
std::string formatIsoTimestamp(int64_t ms);
// The working directory as a folder name: leading "/" and "\" dropped, "/", "\" and ":" -> "-".
std::string sessionDirName(std::string_view cwd);
// root + "/--" + encoded + "--".
std::string sessionDirForCwd(std::string_view sessionsRoot, std::string_view encodedName);

} // namespace vesk
