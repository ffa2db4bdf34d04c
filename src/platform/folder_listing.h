// One folder's entries, for the tools that walk a tree. Links are reported as links and never
// followed, so a walk cannot loop or leave the tree it was given.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

enum class ItemKind : uint8_t { File, Folder, Link, Other };

struct FolderItem {
    std::string name;
    ItemKind kind = ItemKind::Other;
};

// The entries of the folder in the order the file system lists them, "." and ".." left out.
// Errors: the folder cannot be opened or read (FileNotFound, NotDir, AccessDenied, ...).
Result<std::vector<FolderItem>> listFolderItems(const std::string& path);

} // namespace vesk
