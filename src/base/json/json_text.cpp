#include "base/json/json_text.h"

#include <array>
#include <charconv>

namespace vesk {

std::optional<std::string> findRawJsonStringField(std::string_view line, std::string_view key) {
    if (key.size() > kRawJsonKeyLimit)
        return std::nullopt;
    std::string needle;
    needle.reserve(key.size() + 4);
    needle.push_back('"');
    needle.append(key);
    needle.append("\":\"");

    // Boyer-Moore-Horspool: a long session line is searched, not parsed.
    const size_t m = needle.size();
    if (line.size() < m)
        return std::nullopt;
    std::array<size_t, 256> skip;
    skip.fill(m);
    for (size_t i = 0; i + 1 < m; ++i)
        skip[static_cast<uint8_t>(needle[i])] = m - 1 - i;
    size_t pos = 0;
    size_t found = std::string_view::npos;
    while (pos + m <= line.size()) {
        if (line.substr(pos, m) == needle) {
            found = pos;
            break;
        }
        pos += skip[static_cast<uint8_t>(line[pos + m - 1])];
    }
    if (found == std::string_view::npos)
        return std::nullopt;

    size_t i = found + m;
    if (i >= line.size())
        return std::nullopt;
    std::string value;
    while (i < line.size()) {
        char c = line[i];
        if (c == '"')
            return value;
        if (c == '\\') {
            if (i + 1 >= line.size())
                return std::nullopt;
            char e = line[i + 1];
            value.push_back(e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e);
            i += 2;
            continue;
        }
        if (value.size() >= kRawJsonValueLimit)
            return std::nullopt;
        value.push_back(c);
        ++i;
    }
    return std::nullopt;
}

std::string formatInt(uint64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::string(buf, end);
}

} // namespace vesk
