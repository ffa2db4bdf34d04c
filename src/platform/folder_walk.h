// Reading folders: one folder's entries, and a depth-first walk of a whole tree that never enters
// links. Both report entry kinds as the folder reports them (a link is a link, whatever it points
// to), so listing a large tree costs no per-entry stat call.
#pragma once

#include "base/error.h"
#include "platform/files.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class EntryKind : uint8_t { File, Folder, Link, Other };

struct FolderItem {
    std::string name;
    EntryKind kind = EntryKind::Other;
};

struct FolderListing {
    std::vector<FolderItem> entries; // in the order the platform lists them, never "." or ".."
    bool readFailed = false;         // reading stopped part way; entries holds what was read
};

// Lists one folder. A link named by the path itself is followed. Errors: FileNotFound, NotDir,
// AccessDenied, NameTooLong and the like when the folder cannot be opened.
Result<FolderListing> listFolderEntries(const std::string& path);
// The same for a folder held open.
Result<FolderListing> listFolderEntries(const OpenFolder& folder);

struct WalkEntry {
    std::string_view name;         // the entry's own name
    std::string_view relativePath; // below the walk's root, parts joined with "/"
    EntryKind kind;
};

enum class WalkStep : uint8_t { Continue, Stop };

// A depth-first walk: a folder's entries are visited right after the folder itself, before the
// rest of its parent's entries; within a folder, entries come in the platform's order. Links are
// visited but never entered. Memory grows with the depth of the tree, not its size.
class FolderWalk {
public:
    // Opens the root (a link named by the root itself is followed). Errors as listFolderEntries.
    static Result<FolderWalk> open(const std::string& root);

    FolderWalk(FolderWalk&&) noexcept;
    FolderWalk& operator=(FolderWalk&&) noexcept;
    ~FolderWalk();

    // Visits every entry until the visitor answers Stop or the tree ends. A folder below the root
    // that cannot be opened or read ends the walk with its error (entries visited so far stay
    // visited).
    Result<void> run(const std::function<WalkStep(const WalkEntry&)>& visit);

private:
    struct State;
    explicit FolderWalk(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace vesk
