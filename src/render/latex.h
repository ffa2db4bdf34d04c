// LaTeX display math rewritten as plain Unicode text for the terminal: Greek letters and symbols
// from a fixed table, fractions and roots spelled out with parentheses, superscripts and
// subscripts in Unicode script characters where every character has one, accents as combining
// marks; environment markers and delimiter sizing vanish. Nothing is rejected: an unknown command
// gives its name, a stray closing brace is dropped, an opening brace without its match is copied.
// Groups and arguments nest at most 64 deep (deeper content is copied as it stands), and braces
// are matched once for the whole input, so any input converts in linear time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// One conversion: the text between a display-math block's delimiters, its lines joined by line
// feeds, goes in `input`; `latexToUnicode` appends the result to `output` from `pos` on.
struct LatexConverter {
    std::string output;
    std::string_view input;
    size_t pos = 0;
};

// Converts `input` from `pos` to its end into `output`; `pos` ends at the input's length.
void latexToUnicode(LatexConverter& converter);

// The text of a symbol command (without its backslash), or nothing: "alpha" gives "α".
std::optional<std::string_view> lookupLatexSymbol(std::string_view name);

// The superscript and subscript forms of one character (a UTF-8 character), or nothing.
std::optional<std::string_view> superscriptChar(std::string_view character);
std::optional<std::string_view> subscriptChar(std::string_view character);

} // namespace vesk
