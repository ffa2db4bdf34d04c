/*
 * Implements the text helpers declared in base/text.h, with no shared state between them.
 * cleanErrorDetail gathers at most one byte past its limit and then lets utf8Prefix decide where
 * to cut. formatColonPair checks its size limit before it allocates anything. splitShellWords
 * walks the line once and hands each double-quoted part to takeDoubleQuoted, which moves the
 * caller's index on to the closing quote.
 */
#include "base/text.h"

#include <utility>

namespace vesk {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    return true;
}

bool containsIgnoringAsciiCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size())
        return false;
    // A plain scan over every start position. For an empty part, the first start (0) already
    // matches, so the result is true even for an empty text.
    for (size_t start = 0; start + part.size() <= text.size(); ++start)
        if (equalsIgnoringAsciiCase(text.substr(start, part.size()), part))
            return true;
    return false;
}

std::string_view trimBytes(std::string_view text, std::string_view chars) {
    size_t begin = text.find_first_not_of(chars);
    if (begin == std::string_view::npos)
        return {};
    // This cannot be npos, because begin found a byte outside chars. For example, "  ab " with " "
    // gives begin 2 and end 3, so the result is "ab".
    size_t end = text.find_last_not_of(chars);
    return text.substr(begin, end - begin + 1);
}

std::string_view utf8Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return text;
    // Here limit is below text.size(), so text[cut] is a valid index. For "a\xC3\xA9" with limit
    // 2, text[2] is a continuation byte, so cut becomes 1 and the result is "a".
    size_t cut = limit;
    // Step back over continuation bytes so the cut never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string cleanErrorDetail(std::string_view detail, size_t limit) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!detail.empty() && blank(detail.front()))
        detail.remove_prefix(1);
    while (!detail.empty() && blank(detail.back()))
        detail.remove_suffix(1);
    std::string out;
    for (char c : detail) {
        // One byte past the limit shows whether cutting there would split a character.
        if (out.size() > limit)
            break;
        // A break adds a space only when out does not already end in one, so "a\r\n\nb" and "a
        // \nb" both give "a b".
        if (c == '\r' || c == '\n') {
            if (!out.empty() && out.back() != ' ')
                out.push_back(' ');
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            continue;
        out.push_back(c);
    }
    // With limit 3, "ab\xC3\xA9!" collects four bytes, and utf8Prefix then drops the split
    // character, leaving "ab".
    if (out.size() > limit)
        out.resize(utf8Prefix(out, limit).size());
    return out;
}

std::optional<std::string> formatColonPair(std::string_view first, std::string_view second) {
    if (first.size() + 2 + second.size() > kColonPairLimit)
        return std::nullopt;
    std::string out;
    out.reserve(first.size() + 2 + second.size());
    out.append(first).append(": ").append(second);
    return out;
}

std::string tildeHomePath(std::string_view path, std::string_view home) {
    // The match is on raw bytes. With home "/h/", the path "/h/x" leaves rest "x", which does not
    // start with "/", so the path comes back unchanged.
    if (home.empty() || !path.starts_with(home))
        return std::string(path);
    std::string_view rest = path.substr(home.size());
    if (rest.empty())
        return "~";
    if (rest.front() != '/')
        return std::string(path);
    return concat({"~", rest});
}

std::string concat(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view piece : pieces)
        size += piece.size();
    std::string out;
    out.reserve(size);
    for (std::string_view piece : pieces)
        out += piece;
    return out;
}

std::optional<std::string> parentFolder(std::string_view path) {
    // At least one byte is kept, so "/" and "///" both end as "/". For example, "/a/b/" becomes
    // "/a/b" and gives "/a", while "a/" becomes "a" and gives none.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/")
        return std::nullopt;
    if (slash == 0)
        return std::string("/");
    return std::string(path.substr(0, slash));
}


namespace {

bool isShellBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// The text of a double-quoted part that starts after its opening quote at `i`; `i` ends on the
// closing quote. False when none closes it.
bool takeDoubleQuoted(std::string_view line, size_t& i, std::string& word) {
    // Any other backslash is copied, and the byte after it is read on the next pass. A backslash
    // that ends the line stays in the word, but the quote is then unclosed.
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("$`\"\\\n").find(line[i + 1]) != std::string_view::npos) {
            ++i;
            if (line[i] != '\n')
                word += line[i];
            continue;
        }
        word += line[i];
    }
    return i < line.size();
}

} // namespace

std::optional<std::vector<std::string>> splitShellWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A run of blanks ends at most one word, because inWord is already false after the first
        // blank.
        if (isShellBlank(c)) {
            if (inWord)
                words.push_back(std::exchange(word, {}));
            inWord = false;
            continue;
        }
        // inWord is left as it was, so "a\\\nb" yields the single word "ab", and a leading
        // continuation starts no empty word.
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\n') {
            ++i; // a line continued: no character, and no word begins here
            continue;
        }
        // This is set before the quote cases so that '' still produces an empty word.
        inWord = true;
        // A backslash that is the last byte fails this test and falls through to the final branch,
        // where it is kept as a literal.
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            word.append(line.substr(i + 1, end - i - 1));
            // The loop's ++i steps past the closing quote, as it does after the double-quoted
            // case.
            i = end;
        } else if (c == '"') {
            ++i;
            if (!takeDoubleQuoted(line, i, word))
                return std::nullopt;
        } else {
            word += c;
        }
    }
    // An empty or all-blank line gives an empty vector, not none.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

} // namespace vesk
