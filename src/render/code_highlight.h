// Colouring of one line of a fenced code block: a single-pass tokenizer with one keyword list
// shared by every language, "//" comments everywhere, "#" comments for the languages that use
// them, strings in any of three quotes, numbers and keywords. No state crosses lines.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Appends the coloured form of `line` to `buffer` (which already holds the code line's two
// leading spaces). An empty language colours the whole line green; "text", "txt", "plaintext"
// and "plain" leave it uncoloured. Language names are compared exactly, case included.
void highlightCodeLine(std::string_view language, std::string_view line, std::string& buffer);

} // namespace vesk
