#include "resources/frontmatter.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"

namespace vesk {
namespace {

std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Where each key of the header stands in `fields`. A project can ship a header of a hundred
// thousand keys, and every start-up reads it: a repeated key must be found without walking the
// keys before it.
using FieldIndex = std::unordered_map<std::string_view, size_t>;

// Hands a header line to `field` when it holds a key: the text up to its first colon.
void readField(std::string_view line,
               const std::function<void(std::string_view, std::string_view)>& field) {
    line = trimSpacesTabs(line);
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos)
        return;
    field(trimBytes(line.substr(0, colon), " \t"), unquote(trimSpacesTabs(line.substr(colon + 1))));
}

} // namespace

std::optional<std::string_view> Frontmatter::find(std::string_view key) const {
    for (const auto& [k, v] : fields)
        if (k == key)
            return std::string_view(v);
    return std::nullopt;
}

std::string_view
readFrontmatter(std::string_view text,
                const std::function<void(std::string_view, std::string_view)>& field) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text.substr(start, 3) != "---" ||
        text.size() <= start + 3)
        return text;
    size_t headerStart = start + 3;
    size_t close = text.find("\n---", headerStart);
    if (close == std::string_view::npos)
        return text;
    // The header runs up to and including the line feed before the closing marker.
    std::string_view header = text.substr(headerStart, close + 1 - headerStart);
    while (!header.empty()) {
        size_t lf = header.find('\n');
        std::string_view line = header.substr(0, lf);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        readField(line, field);
        header.remove_prefix(lf + 1);
    }
    size_t bodyStart = close + 4;
    while (bodyStart < text.size() && (text[bodyStart] == '\r' || text[bodyStart] == '\n'))
        ++bodyStart;
    return text.substr(bodyStart);
}

Frontmatter parseFrontmatter(std::string_view text) {
    Frontmatter out;
    FieldIndex index;
    out.body = readFrontmatter(text, [&](std::string_view key, std::string_view value) {
        const auto [at, added] = index.try_emplace(key, out.fields.size());
        if (added)
            out.fields.emplace_back(std::string(key), std::string(value));
        else
            out.fields[at->second].second.assign(value);
    });
    return out;
}

} // namespace vesk
