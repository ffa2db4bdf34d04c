// What kind of markdown block a source line starts, decided from the line's own shape with one
// line of look-ahead for tables. Source lines carry no tabs, carriage returns or line feeds (the
// block renderer normalised them); indentation means leading spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk {

enum class BlockKind : uint8_t {
    blank,       // empty or only spaces
    fence,       // three or more backticks or tildes after the indentation
    heading,     // one to six "#" followed by a space, or alone
    rule,        // three or more of one of "*", "-", "_", with only spaces between
    quote,       // first non-space character ">"
    listItem,    // a list marker after the indentation
    tableHeader, // this line and the next form a table header and delimiter row
    paragraph,   // anything else
    displayMath, // recorded by the block renderer only, never returned by classifyBlockLine
};

struct ListMarker {
    size_t markerLength = 0; // bytes of the marker, "." or ")" included
    std::string_view number; // the digits of an ordered marker; empty for a bullet
    bool isList = false;
};

// The kind of the block that lines[index] starts; lines[index + 1] is read for tables.
BlockKind classifyBlockLine(std::span<const std::string_view> lines, size_t index);

// A bullet ("-", "*" or "+") or one to nine digits with "." or ")", alone or followed by a space,
// at the start of `text` (the line from its first non-space character).
ListMarker parseListMarker(std::string_view text);

// Whether `candidate` is the delimiter row of a table whose header line is `header`: only "-",
// ":", "|" and spaces with at least one "-", a "|" in one of the two lines, and as many cells as
// the header.
bool isTableSeparatorRow(std::string_view header, std::string_view candidate);

} // namespace vesk
