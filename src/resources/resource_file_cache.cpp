/*
 * Implements the cache's two reads over one template, readWith, which takes a look step (the
 * file's identity now) and a read step (opening and reading it while recording the identity it
 * read). A known path is answered from memory only when its entry still matches; anything else
 * falls through to a real read that refreshes or drops the entry. The free readResourceFile
 * functions use the cache when given one, else read straight into the caller's scratch.
 */
#include "resources/resource_file_cache.h"

namespace vesk {

template <class Look, class Read>
Result<std::optional<std::string_view>> ResourceFileCache::readWith(const std::string& path,
                                                                    size_t maxBytes, Look look,
                                                                    Read read) {
    // Only a path already held costs a look before reading; an unknown path goes straight to the
    // read.
    auto known = entries_.find(path);
    if (known != entries_.end()) {
        // A folder or another kind of file in its place reads as nothing, as without the cache.
        const auto now = look();
        // A failed look and a missing file are treated alike: the entry goes and the read answers
        // none without opening anything.
        if (!now || !*now) {
            entries_.erase(known);
            return std::optional<std::string_view>();
        }
        const Entry& entry = known->second;
        // All three checks are needed: an unsettled entry may have been read mid-write, a
        // different maxBytes cut the text at another length, and a changed identity means the file
        // was rewritten.
        if (entry.settled && entry.maxBytes == maxBytes && entry.identity == **now) {
            ++hits_;
            return std::optional<std::string_view>(entry.text);
        }
    }
    ++misses_;
    FileIdentity identity;
    auto text = read(&identity);
    // An error or an absent file also removes any held entry, so a later read cannot be answered
    // with old text.
    if (!text || !*text) {
        if (known != entries_.end())
            entries_.erase(known);
        if (!text)
            return fail(text.error());
        return std::optional<std::string_view>();
    }
    // The found slot is reused instead of a second lookup, and entries_[path] inserts only for a
    // new path; the returned view points into the entry's text, which the next read of this path
    // replaces.
    Entry& entry = known != entries_.end() ? known->second : entries_[path];
    entry = {identity, identitySettled(identity), maxBytes, std::move(**text)};
    return std::optional<std::string_view>(entry.text);
}

Result<std::optional<std::string_view>> ResourceFileCache::read(const std::string& path,
                                                                size_t maxBytes) {
    return readWith(
        path, maxBytes, [&] { return fileIdentity(path); },
        [&](FileIdentity* identity) { return readRegularFileIfPresent(path, maxBytes, identity); });
}

Result<std::optional<std::string_view>> ResourceFileCache::read(const OpenFolder& folder,
                                                                const std::string& relative,
                                                                const std::string& path,
                                                                size_t maxBytes) {
    return readWith(
        path, maxBytes, [&] { return fileIdentityAt(folder, relative); },
        [&](FileIdentity* identity) {
            return readRegularFileIfPresentAt(folder, relative, maxBytes, identity);
        });
}

namespace {

// Moves the text into the caller's scratch so the returned view outlives the temporary Result; it
// stays valid until scratch is next assigned.
Result<std::optional<std::string_view>> keep(Result<std::optional<std::string>> text,
                                             std::string& scratch) {
    if (!text)
        return fail(text.error());
    if (!*text)
        return std::optional<std::string_view>();
    scratch = std::move(**text);
    return std::optional<std::string_view>(scratch);
}

} // namespace

Result<std::optional<std::string_view>> readResourceFile(ResourceFileCache* cache,
                                                         const std::string& path, size_t maxBytes,
                                                         std::string& scratch) {
    if (cache)
        return cache->read(path, maxBytes);
    return keep(readRegularFileIfPresent(path, maxBytes), scratch);
}

Result<std::optional<std::string_view>> readResourceFile(ResourceFileCache* cache,
                                                         const OpenFolder& folder,
                                                         const std::string& relative,
                                                         const std::string& path, size_t maxBytes,
                                                         std::string& scratch) {
    if (cache)
        return cache->read(folder, relative, path, maxBytes);
    return keep(readRegularFileIfPresentAt(folder, relative, maxBytes), scratch);
}

} // namespace vesk
