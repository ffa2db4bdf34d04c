/*
 * Appends a terminal-coloured copy of one code line to a buffer in one left-to-right scan: each
 * position starts a comment, a quoted string, a number, a word or a single plain byte. Each
 * coloured token is wrapped in its colour and a reset, so no colour runs into the next token or
 * line.
 */
#include "render/code_highlight.h"

#include "base/fixed_colours.h"

#include <algorithm>
#include <array>

namespace vesk {
namespace {

constexpr std::string_view kComment = fixed::kMutedFg;
constexpr std::string_view kString = fixed::kSyntaxStringFg;
constexpr std::string_view kNumber = fixed::kSuccessFg;
constexpr std::string_view kKeyword = fixed::kMdLinkFg;
constexpr std::string_view kReset = "\x1b[0m";

constexpr std::string_view kPlainTextLanguages[] = {"text", "txt", "plaintext", "plain"};
constexpr std::string_view kHashCommentLanguages[] = {
    "py", "python", "sh", "bash", "shell", "zsh", "yaml", "yml", "rb", "ruby", "conf", "toml"};

// Sorted once at compile time so the word lookup below can use binary_search.
constexpr auto kKeywords = [] {
    std::array<std::string_view, 72> words = {
        "fn",       "const",     "var",    "pub",    "return", "if",        "else",     "while",
        "for",      "struct",    "enum",   "union",  "switch", "defer",     "errdefer", "try",
        "catch",    "error",     "true",   "false",  "null",   "undefined", "async",    "await",
        "function", "class",     "let",    "import", "export", "from",      "new",      "this",
        "self",     "def",       "lambda", "pass",   "elif",   "raise",     "with",     "in",
        "is",       "not",       "and",    "or",     "break",  "continue",  "package",  "func",
        "type",     "interface", "map",    "chan",   "go",     "select",    "range",    "impl",
        "trait",    "match",     "use",    "mut",    "static", "void",      "int",      "float",
        "double",   "char",      "bool",   "string", "public", "private",   "extends",  "super"};
    std::sort(words.begin(), words.end());
    return words;
}();

template <size_t N> bool contains(const std::string_view (&set)[N], std::string_view word) {
    return std::find(set, set + N, word) != set + N;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void token(std::string& buffer, std::string_view colour, std::string_view text) {
    buffer.append(colour).append(text).append(kReset);
}

} // namespace

void highlightCodeLine(std::string_view language, std::string_view line, std::string& buffer) {
    if (line.empty())
        return;
    // With no language the whole line becomes one token in the number colour.
    if (language.empty()) {
        token(buffer, kNumber, line);
        return;
    }
    if (contains(kPlainTextLanguages, language)) {
        buffer.append(line);
        return;
    }
    const bool hashComments = contains(kHashCommentLanguages, language);
    size_t p = 0;
    while (p < line.size()) {
        const char c = line[p];
        // A comment runs to the end of the line, so the scan stops here; "#" counts only for the
        // hash-comment languages, while "//" counts in every language, those included.
        if ((c == '/' && p + 1 < line.size() && line[p + 1] == '/') || (c == '#' && hashComments)) {
            token(buffer, kComment, line.substr(p));
            return;
        }
        if (c == '"' || c == '\'' || c == '`') {
            size_t q = p + 1;
            // A backslash skips the byte after it, so an escaped quote does not close the string;
            // the step can land one past the end.
            while (q < line.size() && line[q] != c)
                q += line[q] == '\\' ? 2 : 1;
            // Takes in the closing quote, or stops at the line end when the string is not closed:
            // `say "hi` colours `"hi` through to the end.
            q = std::min(q + 1, line.size());
            token(buffer, kString, line.substr(p, q - p));
            p = q;
            continue;
        }
        if (isDigit(c)) {
            size_t q = p;
            // Letters, underscores and dots after a leading digit stay in the number, so "0x1F",
            // "1_000" and "3.14" are each one token, while "1e-3" splits at the minus.
            while (q < line.size() &&
                   (isDigit(line[q]) || isLetter(line[q]) || line[q] == '_' || line[q] == '.'))
                ++q;
            token(buffer, kNumber, line.substr(p, q - p));
            p = q;
            continue;
        }
        if (isLetter(c) || c == '_') {
            size_t q = p;
            while (q < line.size() && (isDigit(line[q]) || isLetter(line[q]) || line[q] == '_'))
                ++q;
            const std::string_view word = line.substr(p, q - p);
            // Only whole words match: "format" is not coloured for its "for".
            if (std::binary_search(kKeywords.begin(), kKeywords.end(), word))
                token(buffer, kKeyword, word);
            else
                buffer.append(word);
            p = q;
            continue;
        }
        // Any other byte, each byte of a non-ASCII character included, is copied uncoloured.
        buffer.push_back(c);
        ++p;
    }
}

} // namespace vesk
