#include "session/session_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "agent/message_json.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "platform/file_append.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "session/parallel_for.h"
#include "session/session_entries.h"
#include "session/session_lines.h"

namespace vesk {
namespace {

constexpr std::array<std::string_view, 10> kKindWords = {
    "session",    "message",        "session_info",   "model_change", "thinking_level_change",
    "compaction", "branch_summary", "custom_message", "custom",       ""};

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint8_t b) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

void appendPadded(std::string& out, int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0)
        out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i)
        out += '0';
    out += digits;
}

} // namespace

std::string_view sessionEntryKindWord(SessionEntryKind kind) {
    return kKindWords[static_cast<size_t>(kind)];
}

SessionEntryKind sessionEntryKindFromWord(std::string_view word) {
    for (size_t i = 0; i + 1 < kKindWords.size(); ++i)
        if (kKindWords[i] == word)
            return static_cast<SessionEntryKind>(i);
    return SessionEntryKind::Unknown;
}

std::string generateEntryId(Io& io) {
    std::array<uint8_t, 4> bytes{};
    io.randomBytes(bytes);
    std::string out;
    for (uint8_t b : bytes)
        appendHex(out, b);
    return out;
}

std::string generateSessionId(Io& io) {
    std::array<uint8_t, 16> bytes{};
    io.randomBytes(bytes);
    bytes[6] = static_cast<uint8_t>(0x40 | (bytes[6] & 0x0F));
    bytes[8] = static_cast<uint8_t>(0x80 | (bytes[8] & 0x3F));
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        appendHex(out, bytes[i]);
        if (i == 3 || i == 5 || i == 7 || i == 9)
            out += '-';
    }
    return out;
}

bool isSessionIdForm(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string formatIsoTimestamp(int64_t ms) {
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    std::string out;
    appendPadded(out, y, 4);
    out += '-';
    appendPadded(out, m, 2);
    out += '-';
    appendPadded(out, d, 2);
    out += 'T';
    appendPadded(out, rest / 3600000, 2);
    out += ':';
    appendPadded(out, rest / 60000 % 60, 2);
    out += ':';
    appendPadded(out, rest / 1000 % 60, 2);
    out += '.';
    appendPadded(out, rest % 1000, 3);
    out += 'Z';
    if (out.size() >= 40)
        return "1970-01-01T00:00:00.000Z";
    return out;
}

std::string sessionDirName(std::string_view cwd) {
    size_t start = 0;
    while (start < cwd.size() && (cwd[start] == '/' || cwd[start] == '\\'))
        ++start;
    std::string out(cwd.substr(start));
    for (char& c : out)
        if (c == '/' || c == '\\' || c == ':')
            c = '-';
    return out;
}

std::string sessionDirForCwd(std::string_view sessionsRoot, std::string_view encodedName) {
    std::string out(sessionsRoot);
    out += "/--";
    out += encodedName;
    out += "--";
    return out;
}

SessionStore::SessionStore(Io& io, std::string path) : io_(io), path_(std::move(path)) {
    setWriteReporter(nullptr);
}

std::optional<std::string> SessionStore::name() const {
    MutexLock lock(mutex_);
    return name_;
}

void SessionStore::setName(std::optional<std::string> name) {
    MutexLock lock(mutex_);
    name_ = std::move(name);
}

std::optional<std::string> SessionStore::leafId() const {
    MutexLock lock(mutex_);
    return leafId_;
}

size_t SessionStore::entryCount() const {
    MutexLock lock(mutex_);
    return entries_.size();
}

bool SessionStore::persisted() const {
    MutexLock lock(mutex_);
    return persisted_;
}

std::string SessionStore::fileImage() const {
    MutexLock lock(mutex_);
    std::string image(baseLocked());
    image += addedText_;
    return image;
}

std::array<std::string_view, 2> SessionStore::imageFromLocked(size_t offset) const {
    std::string_view loaded = baseLocked();
    std::string_view added = addedText_;
    if (offset >= loaded.size())
        return {std::string_view(), added.substr(std::min(offset - loaded.size(), added.size()))};
    return {loaded.substr(offset), added};
}

const SessionEntryRef* SessionStore::entryAt(size_t index) const {
    MutexLock lock(mutex_);
    return index < entries_.size() ? &entries_[index] : nullptr;
}

std::vector<const SessionEntryRef*> SessionStore::entrySnapshot() const {
    MutexLock lock(mutex_);
    std::vector<const SessionEntryRef*> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_)
        out.push_back(&entry);
    return out;
}

const SessionEntryRef* SessionStore::findEntryLocked(std::string_view id) const {
    auto it = firstById_.find(id);
    return it == firstById_.end() ? nullptr : &entries_[it->second];
}

const SessionEntryRef* SessionStore::findEntry(std::string_view id) const {
    MutexLock lock(mutex_);
    return findEntryLocked(id);
}

BranchPath SessionStore::collectBranchLocked(std::optional<std::string_view> leafId) const {
    BranchPath path;
    if (!leafId)
        return path;
    // A hand-edited file can link entries in a cycle: the path never grows beyond the number of
    // entries, so such a walk ends with the entries met so far.
    const SessionEntryRef* entry = findEntryLocked(*leafId);
    while (entry && path.size() < entries_.size()) {
        path.push_back(entry);
        if (!entry->parentId)
            break;
        entry = findEntryLocked(*entry->parentId);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

BranchPath SessionStore::collectBranch() const {
    MutexLock lock(mutex_);
    return collectBranchLocked(leafId_);
}

BranchPath SessionStore::collectBranchFrom(std::optional<std::string_view> leafId) const {
    MutexLock lock(mutex_);
    return collectBranchLocked(leafId);
}

void SessionStore::recordMessage(const Message& message) {
    std::string json;
    writeMessageJson(json, message);
    if (!json.empty())
        appendMessageJsonEntry(*this, json);
}

void SessionStore::setWriteReporter(SessionWriteReporter reporter) {
    if (!reporter)
        reporter = [](std::string_view text) {
            writeStderr(text);
        };
    MutexLock lock(mutex_);
    reporter_ = std::move(reporter);
}

Result<void> SessionStore::lastWriteResult() const {
    MutexLock lock(mutex_);
    return lastWrite_;
}

void SessionStore::addRecordLocked(std::string id, std::optional<std::string> parentId,
                                   std::string_view line, SessionEntryKind kind, bool checkedObject,
                                   bool moveLeaf) {
    entries_.push_back(
        SessionEntryRef{std::move(id), std::move(parentId), line, kind, checkedObject});
    const SessionEntryRef& added = entries_.back();
    firstById_.try_emplace(std::string_view(added.id), entries_.size() - 1);
    if (moveLeaf)
        leafId_ = added.id;
}

struct SessionStore::LineRead {
    static constexpr std::array<std::string_view, 6> kKeys = {"type", "id",  "parentId",
                                                              "name", "cwd", "parentSession"};
    enum Member { Type, Id, ParentId, Name, Cwd, ParentSession };
    std::string_view line;
    bool object = false;
    std::array<std::optional<std::string_view>, kKeys.size()> values;
};

SessionStore::LineRead SessionStore::readLine(std::string_view line) {
    LineRead read;
    read.line = line;
    // The readers of message lines refuse a line nested this deep; so does the index.
    read.object =
        validJsonObjectMembers(line, LineRead::kKeys, read.values, kMaxMessageLineNesting);
    return read;
}

void SessionStore::indexLineLocked(const LineRead& read, LineOrigin origin, bool firstLine,
                                   bool firstObject) {
    if (!read.object)
        return;
    const auto& values = read.values;
    std::string type = jsonStringValue(values[LineRead::Type]).value_or("");
    if (type == "session") {
        // Another program's header says nothing about this store's session.
        if (origin == LineOrigin::Foreign)
            return;
        if (firstLine)
            startsWithHeader_ = true;
        // Only the file's first object is its header, as the session listing reads it: a later
        // header line (two files joined) must not give the session another id than the one it
        // was listed and resumed by.
        if (!firstObject)
            return;
        if (auto v = jsonStringValue(values[LineRead::Id]))
            id_ = std::move(*v);
        if (auto v = jsonStringValue(values[LineRead::Cwd]))
            cwd_ = std::move(*v);
        if (auto v = jsonStringValue(values[LineRead::ParentSession]))
            parentSession_ = std::move(*v);
        return;
    }
    SessionEntryKind kind = sessionEntryKindFromWord(type);
    if (kind == SessionEntryKind::SessionInfo)
        if (auto v = jsonStringValue(values[LineRead::Name]))
            name_ = std::move(*v);
    auto id = jsonStringValue(values[LineRead::Id]);
    if (!id)
        return;
    std::string_view line = read.line;
    if (origin == LineOrigin::Foreign)
        line = storedLines_.emplace_back(line);
    addRecordLocked(std::move(*id), jsonStringValue(values[LineRead::ParentId]), line, kind, true,
                    origin == LineOrigin::Loaded);
}

void SessionStore::updatePersistedLocked() {
    for (; !persisted_ && persistScanned_ < entries_.size(); ++persistScanned_) {
        const SessionEntryRef& e = entries_[persistScanned_];
        if (e.kind != SessionEntryKind::Message)
            continue;
        if (e.line.find("\"role\":\"user\"") != std::string::npos ||
            e.line.find("\"role\":\"assistant\"") != std::string::npos)
            persisted_ = true;
    }
}

void SessionStore::append(std::string_view id, std::optional<std::string_view> parentId,
                          SessionEntryKind kind, std::string_view line) {
    MutexLock lock(mutex_);
    appendLocked(id, parentId, kind, line);
}

void SessionStore::appendChild(std::string_view id, SessionEntryKind kind,
                               const LineMaker& makeLine) {
    MutexLock lock(mutex_);
    const std::optional<std::string> parent = leafId_;
    const std::string line = makeLine(parent);
    appendLocked(id, parent ? std::optional<std::string_view>(*parent) : std::nullopt, kind, line);
}

void SessionStore::appendLocked(std::string_view id, std::optional<std::string_view> parentId,
                                SessionEntryKind kind, std::string_view line) {
    // A loaded file whose last line lacks its line feed: the new entry starts a line of its own.
    std::string_view last = addedText_.empty() ? baseLocked() : std::string_view(addedText_);
    if (!last.empty() && last.back() != '\n')
        addedText_ += '\n';
    addedText_ += line;
    if (line.empty() || line.back() != '\n')
        addedText_ += '\n';
    const std::string& stored = storedLines_.emplace_back(line);
    addRecordLocked(std::string(id),
                    parentId ? std::optional<std::string>(*parentId) : std::nullopt, stored, kind,
                    false);
    updatePersistedLocked();
    if (persisted_)
        writeLocked();
}

void SessionStore::writeLocked() {
    // A link names the session kept elsewhere: that file is the one written, and the link stays.
    const std::string target = followSymlinks(path_);
    // A folder that is missing (never made, or removed while the session ran) is made now: when
    // that fails, its cause is the one to report, not the missing file that follows from it.
    Result<void> result = makePath(parentFolder(target).value_or("."), 0700);
    if (result) {
        // Other vesk processes may be writing this session: one writer at a time. A lock that
        // cannot be had (a folder this user cannot write) does not stop the write, which then
        // succeeds or fails on its own.
        auto lock = lockFileExclusive(target + ".lock");
        result = syncFileLocked(target);
    }
    lastWrite_ = result;
    if (result) {
        failureReported_ = false;
        return;
    }
    lastSeen_.reset();
    if (failureReported_)
        return;
    failureReported_ = true;
    std::string text = "[session: cannot write ";
    text += path_;
    text += ": ";
    text += errorName(result.error());
    text += "]\n";
    reporter_(text);
}

Result<void> SessionStore::syncFileLocked(const std::string& target) {
    // A writer that ignores the lock can still change the file between the look and the append:
    // look again a few times before giving up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto identity = fileIdentity(target);
        if (!identity)
            return fail(identity.error());
        if (!*identity) {
            if (auto written =
                    replaceFileVia(target, target + ".tmp." + processIdText(), imageFromLocked(0));
                !written)
                return written;
        } else {
            size_t fileSize = (*identity)->size;
            // Unchanged since this store wrote it: nobody else wrote in between.
            bool untouched = onDisk_ && lastSeen_ == **identity && fileSize == *onDisk_;
            if (!untouched) {
                auto text = readRegularFile(target);
                if (!text)
                    return fail(text.error());
                fileSize = text->size();
                if (fileBeginsWithWrittenImageLocked(*text))
                    absorbForeignTailLocked(std::string_view(*text).substr(*onDisk_));
                else
                    rebaseOntoFileLocked(std::move(*text));
            }
            auto appended = appendIfSizeIs(target, fileSize, imageFromLocked(fileSize));
            if (!appended)
                return fail(appended.error());
            if (*appended == AppendOutcome::NotAsExpected) {
                lastSeen_.reset();
                continue;
            }
        }
        onDisk_ = imageSizeLocked();
        auto after = fileIdentity(target);
        lastSeen_ = after && *after ? std::optional<FileIdentity>(**after) : std::nullopt;
        return {};
    }
    return fail(Error::CannotWrite);
}

bool SessionStore::fileBeginsWithWrittenImageLocked(std::string_view fileText) const {
    if (!onDisk_ || fileText.size() < *onDisk_)
        return false;
    size_t checked = 0;
    for (std::string_view piece : imageFromLocked(0)) {
        size_t n = std::min(piece.size(), *onDisk_ - checked);
        if (fileText.substr(checked, n) != piece.substr(0, n))
            return false;
        checked += n;
    }
    return true;
}

void SessionStore::absorbForeignTailLocked(std::string_view tail) {
    if (tail.empty())
        return;
    // Another process appended after what this store wrote: its lines stay where they are, and
    // this store's unwritten lines follow them.
    const size_t at = *onDisk_ - baseLocked().size();
    std::string unwritten = addedText_.substr(at);
    addedText_.resize(at);
    addedText_ += tail;
    if (tail.back() != '\n')
        addedText_ += '\n';
    addedText_ += unwritten;
    SessionLineCursor lines(tail);
    while (auto line = lines.next())
        indexLineLocked(readLine(*line), LineOrigin::Foreign, false, false);
    onDisk_ = *onDisk_ + tail.size();
}

void SessionStore::rebaseOntoFileLocked(std::string fileText) {
    // The file is not what this store wrote (another program rewrote it, or nothing is known of
    // it after a failed first write): it stays as it is, and this store's lines that it lacks are
    // added after it. This store's header is not repeated in a file that has content.
    std::unordered_set<std::string_view> inFile;
    forEachSessionLine(fileText, [&](std::string_view line) { inFile.insert(line); });
    std::string image(baseLocked());
    image += addedText_;
    std::unordered_set<std::string_view> inImage;
    std::string missing;
    if (!fileText.empty() && fileText.back() != '\n')
        missing += '\n';
    bool first = true;
    forEachSessionLine(image, [&](std::string_view line) {
        inImage.insert(line);
        bool header = std::exchange(first, false) && startsWithHeader_;
        if ((header && !fileText.empty()) || inFile.contains(line))
            return;
        missing += line;
        missing += '\n';
    });
    SessionLineCursor fileLines(fileText);
    while (auto line = fileLines.next())
        if (!inImage.contains(*line))
            indexLineLocked(readLine(*line), LineOrigin::Foreign, false, false);
    rebasedText_ = std::move(fileText);
    rebased_ = true;
    addedText_ = std::move(missing);
    onDisk_ = rebasedText_.size();
}

Result<std::unique_ptr<SessionStore>> createSession(Io& io, std::string_view sessionsRoot,
                                                    std::string_view cwd, SessionOptions options) {
    std::string dir = sessionDirForCwd(sessionsRoot, sessionDirName(cwd));
    // Sessions hold whole conversations: private folders. A failure shows at the first write.
    (void)makePath(dir, 0700);

    std::string id = options.id ? *options.id : generateSessionId(io);
    std::string timestamp = formatIsoTimestamp(io.nowMs());
    std::string fileStamp = timestamp;
    for (char& c : fileStamp)
        if (c == ':' || c == '.')
            c = '-';
    auto store = std::make_unique<SessionStore>(io, dir + "/" + fileStamp + "_" + id + ".jsonl");
    store->id_ = id;
    store->cwd_ = std::string(cwd);
    MutexLock lock(store->mutex_); // no other thread has the store yet; the rule holds all the same
    store->name_ = std::move(options.name);
    store->parentSession_ = std::move(options.parentSession);
    store->startsWithHeader_ = true;

    std::string& image = store->addedText_;
    image = "{\"type\":\"session\",\"version\":3,\"id\":";
    writeJsonString(image, id, kSessionJson);
    image += ",\"timestamp\":";
    writeJsonString(image, timestamp, kSessionJson);
    image += ",\"cwd\":";
    writeJsonString(image, cwd, kSessionJson);
    if (store->parentSession_) {
        image += ",\"parentSession\":";
        writeJsonString(image, *store->parentSession_, kSessionJson);
    }
    image += "}\n";
    return store;
}

namespace {

// Pieces of about this size, cut at line feeds, are read on separate threads when a long file
// loads; a line never spans two pieces, so the lines are the same as in one pass.
std::vector<std::string_view> cutAtLineFeeds(std::string_view all) {
    constexpr size_t kPieceBytes = 4u << 20;
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start < all.size()) {
        size_t nl = all.size() - start > kPieceBytes ? all.find('\n', start + kPieceBytes)
                                                     : std::string_view::npos;
        size_t end = nl == std::string_view::npos ? all.size() : nl + 1;
        pieces.push_back(all.substr(start, end - start));
        start = end;
    }
    return pieces;
}

} // namespace

Result<std::unique_ptr<SessionStore>> loadSessionStore(Io& io, std::string_view path) {
    // Only a regular file: `--session /dev/zero` or a FIFO must fail, not read without end.
    const std::string file(path);
    auto before = fileIdentity(file);
    auto text = readRegularFile(file);
    if (!text)
        return fail(Error::CannotRead);
    auto store = std::make_unique<SessionStore>(io, file);
    SessionStore& s = *store;
    MutexLock lock(s.mutex_); // no other thread has the store yet; the rule holds all the same
    s.loadedText_ = std::move(*text);
    s.onDisk_ = s.loadedText_.size();
    // A file that looked the same before and after the read holds exactly the loaded text, so
    // the first append need not read a long session again to find that nobody else wrote.
    if (before && *before && (*before)->size == s.loadedText_.size()) {
        auto after = fileIdentity(file);
        if (after && *after && **after == **before)
            s.lastSeen_ = **before;
    }

    // Check and read every line on several threads, then index them in file order.
    std::vector<std::string_view> pieces = cutAtLineFeeds(s.loadedText_);
    std::vector<std::vector<SessionStore::LineRead>> reads(pieces.size());
    parallelFor(pieces.size(), 8, [&](size_t piece) {
        forEachSessionLine(pieces[piece], [&](std::string_view line) {
            reads[piece].push_back(SessionStore::readLine(line));
        });
    });
    size_t lineCount = 0;
    for (const auto& piece : reads)
        lineCount += piece.size();
    s.firstById_.reserve(lineCount);
    bool firstLine = true;
    bool firstObject = true;
    for (auto& piece : reads) {
        for (const SessionStore::LineRead& read : piece)
            s.indexLineLocked(read, SessionStore::LineOrigin::Loaded,
                              std::exchange(firstLine, false),
                              read.object && std::exchange(firstObject, false));
        std::vector<SessionStore::LineRead>().swap(piece);
    }
    return store;
}

} // namespace vesk
