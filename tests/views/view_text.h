// Reading rendered view text in tests: rows split at line feeds, and a row's plain text with
// escape sequences removed and the padding spaces trimmed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "render/styled_text.h"

namespace vesk::test {

inline std::vector<std::string> splitRows(std::string_view text) {
    std::vector<std::string> rows;
    size_t begin = 0;
    while (true) {
        size_t lf = text.find('\n', begin);
        rows.emplace_back(text.substr(begin, lf - begin));
        if (lf == std::string_view::npos)
            return rows;
        begin = lf + 1;
    }
}

inline std::string plain(std::string_view row) {
    std::string out;
    for (size_t i = 0; i < row.size();) {
        if (row[i] == '\x1b') {
            i += styledEscapeLength(row, i);
            continue;
        }
        out += row[i++];
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The plain text of every row.
inline std::vector<std::string> plainRows(std::string_view text) {
    std::vector<std::string> rows;
    for (const std::string& row : splitRows(text))
        rows.push_back(plain(row));
    return rows;
}

} // namespace vesk::test
