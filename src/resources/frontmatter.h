// The header of a skill file: key-and-value lines between two "---" marker lines, then the body.
// A plain line format, not YAML: every line stands alone (no nesting, lists, multi-line values,
// comments or escapes). A text without a recognised header is all body.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

struct Frontmatter {
    // In the order of each key's first appearance; a key met again takes the later value.
    std::vector<std::pair<std::string, std::string>> fields;
    // The text after the header (blank lines after the closing marker dropped): a view into the
    // parsed text, valid as long as that text.
    std::string_view body;

    // The value of the key (compared byte for byte); none when absent, so an empty value and a
    // missing key are told apart.
    std::optional<std::string_view> find(std::string_view key) const;
};

// The opening marker is "---" after any leading blanks and line breaks (a byte-order mark is no
// blank); the header closes at the first line feed followed by "---". A line without a colon is
// ignored; key and value are trimmed of spaces and tabs, and one pair of matching quotes around a
// value is removed.
Frontmatter parseFrontmatter(std::string_view text);

// The same reading without keeping the fields: each header line's key and value (views into
// `text`) go to `field` in the order of the lines, repeats included; returns the body. For a
// reader that wants a few keys of a header that may hold a hundred thousand.
std::string_view
readFrontmatter(std::string_view text,
                const std::function<void(std::string_view, std::string_view)>& field);

} // namespace vesk
