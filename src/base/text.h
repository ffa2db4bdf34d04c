// Small text helpers shared by the modules: ASCII-only case folding (never locale-dependent),
// trimming a chosen set of bytes, cutting UTF-8 text without splitting a character, joining pieces,
// the parent folder of a path, and a command line's words.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A to Z folded to a to z; every other byte unchanged.
constexpr char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
// Whether `part` occurs in `text`, ASCII letters compared without case; the empty part always
// does.
bool containsIgnoringAsciiCase(std::string_view text, std::string_view part);

// The text without the bytes of `chars` at either end.
std::string_view trimBytes(std::string_view text, std::string_view chars);
inline std::string_view trimSpacesTabs(std::string_view text) {
    return trimBytes(text, " \t");
}
inline std::string_view trimSpaces(std::string_view text) {
    return trimBytes(text, " ");
}

// The value of one hexadecimal digit (either case), or -1.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An error text made fit for one line of a notice: blanks trimmed at both ends, each run of line
// breaks one space, other control bytes (tab kept) dropped, at most `limit` bytes (a character
// the limit would split is left out whole).
inline constexpr size_t kCleanedDetailLimit = 300;
std::string cleanErrorDetail(std::string_view detail, size_t limit = kCleanedDetailLimit);

// first + ": " + second, or none when that exceeds kColonPairLimit bytes: the reason of a retry
// notice, an error name or label with its cleaned detail.
inline constexpr size_t kColonPairLimit = 400;
std::optional<std::string> formatColonPair(std::string_view first, std::string_view second);

// The pieces one after the other, built in one allocation. Use it where a literal comes first
// (`"[" + name + "]"`): GCC 12 inlines that `operator+` into an insert at the front whose copy it
// takes for one past any object's size, and warns of an overflow that cannot happen.
std::string concat(std::initializer_list<std::string_view> pieces);

// The path shown with the home folder as "~": the home itself becomes "~" and a path below it
// "~/rest". Only at a "/" boundary, so /home/anabel stays itself for the home /home/ana.
std::string tildeHomePath(std::string_view path, std::string_view home);

// The folder without its last component (trailing "/" ignored): "/a/b" gives "/a", "/a" gives
// "/"; none for the root or a path without "/".
std::optional<std::string> parentFolder(std::string_view path);

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, size_t limit);

// The words of a command line (a program and its arguments, as $EDITOR holds them) as a POSIX
// shell reads them, with nothing expanded: blanks (space, tab, line feed) part words; single
// quotes keep what is between them as it is; between double quotes a backslash keeps only "$",
// "`", '"', "\" and a line feed from their meaning; elsewhere a backslash keeps any character
// from its meaning. The quotes and those backslashes are removed ('' is an empty word), a
// backslash before a line feed removes both, and one that ends the line stays. None when a quote
// is left open.
std::optional<std::vector<std::string>> splitShellWords(std::string_view line);

} // namespace vesk
