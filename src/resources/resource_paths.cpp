/*
 * Joins with one "/", adding none after a trailing "/" or an empty folder.
 */
#include "resources/resource_paths.h"

namespace vesk {

std::string joinResourcePath(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    if (!folder.empty() && !folder.ends_with('/'))
        out += '/';
    out += name;
    return out;
}

} // namespace vesk
