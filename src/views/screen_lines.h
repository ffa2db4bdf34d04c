// Small line formatters of the screen: the location line above the footer (working directory,
// git branch, session name), the bracketed badge of the transient notice painted over its right
// end, the project-trust dialog's detail lines, the row naming the editor's pictures, and the
// prefixes of the editor's visible rows.
// Each returns a new string; none keeps state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "views/app.h"

namespace vesk {

std::string formatColoredText(std::string_view colour, std::string_view text);
std::string formatSavedDecision(std::string_view colour, std::string_view word);
std::string formatCurrentSession(std::string_view colour, std::string_view word);
// The text in brackets; a text that already begins with "[" and ends with "]" keeps its own.
std::string formatBracketItem(std::string_view colour, std::string_view text);

// The directory, " (branch)" and " • session name", grey, cut with "..." to the terminal width.
// Each part is outside text and passes the terminal sanitiser first.
std::string formatLocationLine(const StatusState& status, const TerminalFacts& terminal);

// "[1 picture: red.png]", "[2 pictures: red.png, blue.png]": the pictures that go with the
// editor's text, their names sanitised.
std::string formatPictureRow(std::string_view colour, const std::vector<ImageAttachment>& pictures);

// "> " or two spaces, then the row.
std::string prefixEditorRow(std::string_view prefix, std::string_view row);
// `indent` spaces (at most 48), then the row.
std::string indentEditorRow(uint64_t indent, std::string_view row);

} // namespace vesk
