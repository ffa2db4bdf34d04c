// The folder half of the grep tool: a depth-first walk that yields the files to search in walk
// order, and a search that reads and matches those files on several threads while the match
// lines still reach the result in walk order.
#pragma once

#include "platform/folder_walk.h"
#include "tools/grep_matcher.h"
#include "tools/grep_output.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Entries are taken in the order the file system lists them, and a subfolder is entered as soon
// as it is met. Only regular files are yielded (links are not followed); files whose relative
// path lies in a skipped folder (node_modules, .git, ...) and files the glob rejects are passed
// over, and so are subfolders that cannot be listed.
class FolderWalker {
public:
    struct File {
        std::string path;     // to open: the searched folder joined with `relative`
        std::string relative; // from the searched folder, "/" between components
    };

    // `rootEntries` is the searched folder's listing, which the caller made (its failure is
    // the caller's to report). A glob holding "/" is matched against the relative path, any
    // other glob against the file's own name.
    FolderWalker(std::string root, std::vector<FolderItem> rootEntries,
                 std::optional<std::string> glob);

    // The next file in walk order; none when the walk is over.
    std::optional<File> next();

private:
    struct Frame {
        std::string relative;
        std::vector<FolderItem> entries;
        size_t next = 0;
    };
    std::string pathOf(std::string_view relative) const;

    std::string root_;
    std::optional<std::string> glob_;
    bool globHasSlash_ = false;
    std::vector<Frame> stack_;
};

enum class FolderSearchEnd { Finished, Aborted };

// Searches the walk's files into `state` until the walk ends or the limit is reached. `aborted`
// is asked before each file's match lines are taken (called on this thread only); a yes ends the
// search with Aborted. Files that cannot be read are passed over. With `threads` above 1 the files
// are read and matched by that many workers. Throws std::bad_alloc when memory runs out.
FolderSearchEnd searchFolder(FolderWalker& walker, const GrepMatcher& matcher, uint64_t limit,
                             const std::function<bool()>& aborted, GrepState& state,
                             unsigned threads);

// Workers for a folder search on this machine.
unsigned grepWorkerThreads();

} // namespace vesk
