/*
 * Classifies markdown source lines by their shape alone. classifyBlockLine tries the block kinds
 * in a fixed order and falls back to paragraph. It uses parseListMarker for list items and, with
 * the next line, isTableSeparatorRow for table headers, which compares cell counts through
 * countCells. No state is kept between calls.
 */
#include "render/markdown_lines.h"

#include "base/text.h"

namespace vesk {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Cells of a table row for the delimiter test: trimmed, one leading "|" and one unescaped
// trailing "|" dropped, then one more cell per "|" that no backslash escapes.
size_t countCells(std::string_view row) {
    row = trimSpaces(row);
    if (row.starts_with('|'))
        row.remove_prefix(1);
    if (row.ends_with('|') && !(row.size() >= 2 && row[row.size() - 2] == '\\'))
        row.remove_suffix(1);
    size_t count = 1;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\')
            ++i;
        else if (row[i] == '|')
            ++count;
    }
    return count;
}

} // namespace

ListMarker parseListMarker(std::string_view text) {
    if (text.empty())
        return {};
    const char first = text[0];
    if (first == '-' || first == '*' || first == '+') {
        if (text.size() == 1 || text[1] == ' ')
            return {1, {}, true};
        return {};
    }
    size_t digits = 0;
    // The loop reads at most ten digits, so a run of ten or more digits reaches the digits > 9
    // test and is rejected.
    while (digits < text.size() && digits < 10 && isDigit(text[digits]))
        ++digits;
    // A marker needs a byte after its digits: "12" alone is not a list, while "12. x" gives length
    // 3 and number "12".
    if (digits == 0 || digits > 9 || digits >= text.size())
        return {};
    if (text[digits] != '.' && text[digits] != ')')
        return {};
    // The delimiter must end the text or be followed by a space, so "1.5" is not a marker.
    if (digits + 1 < text.size() && text[digits + 1] != ' ')
        return {};
    return {digits + 1, text.substr(0, digits), true};
}

bool isTableSeparatorRow(std::string_view header, std::string_view candidate) {
    const std::string_view trimmed = trimSpaces(candidate);
    if (trimmed.empty() || trimmed.find_first_not_of("-:| ") != std::string_view::npos ||
        trimmed.find('-') == std::string_view::npos)
        return false;
    // Without a bar in either line, a run of dashes under text is not a table.
    if (header.find('|') == std::string_view::npos && candidate.find('|') == std::string_view::npos)
        return false;
    return countCells(header) == countCells(candidate);
}

BlockKind classifyBlockLine(std::span<const std::string_view> lines, size_t index) {
    const std::string_view line = lines[index];
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos)
        return BlockKind::blank;
    const std::string_view rest = line.substr(indent);
    const size_t n = rest.size();
    // Fences are tested first, so a line starting with three backticks or tildes is never
    // classified as anything else.
    if (n >= 3 && (rest.starts_with("```") || rest.starts_with("~~~")))
        return BlockKind::fence;
    size_t hashes = 0;
    while (hashes < n && rest[hashes] == '#')
        ++hashes;
    if (hashes >= 1 && hashes <= 6 && (hashes == n || rest[hashes] == ' '))
        return BlockKind::heading;
    const char c = rest[0];
    // Rules are tested before lists, so "- - -" and "* * *" become rules even though each also
    // starts with a bullet and a space.
    if (n >= 3 && (c == '*' || c == '-' || c == '_')) {
        size_t count = 0;
        bool onlyThat = true;
        for (const char ch : rest) {
            if (ch == c)
                ++count;
            else if (ch != ' ') {
                onlyThat = false;
                break;
            }
        }
        if (onlyThat && count >= 3)
            return BlockKind::rule;
    }
    if (c == '>')
        return BlockKind::quote;
    if (parseListMarker(rest).isList)
        return BlockKind::listItem;
    // Tables are tried last, so a header line that looks like a heading, rule, quote or list item
    // is classified as that instead; the last line never looks ahead.
    if (index + 1 < lines.size() && isTableSeparatorRow(line, lines[index + 1]))
        return BlockKind::tableHeader;
    return BlockKind::paragraph;
}

} // namespace vesk
