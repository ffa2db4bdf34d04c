#include "base/json/json_text.h"

#include <array>
#include <charconv>

#include "base/utf8.h"

namespace vesk {
namespace {

template <bool Upper>
void appendEscaped(std::string& out, std::string_view text, bool controlEscapes) {
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr char kHexUpper[] = "0123456789ABCDEF";
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<uint8_t>(text[i]);
        const char* rep = nullptr;
        switch (c) {
        case '\t':
            rep = "\\t";
            break;
        case '\n':
            rep = "\\n";
            break;
        case '\r':
            rep = "\\r";
            break;
        case '"':
            rep = "\\\"";
            break;
        case '\\':
            rep = "\\\\";
            break;
        default:
            break;
        }
        if (!rep && (c >= 0x20 || !controlEscapes))
            continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        if (rep) {
            out.append(rep);
        } else {
            const char* hex = Upper ? kHexUpper : kHex;
            char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(esc, 6);
        }
    }
    out.append(text.substr(run));
}

} // namespace

void writeJsonEscaped(std::string& out, std::string_view text) {
    appendEscaped<true>(out, text, true);
}

void writeJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    if (isValidUtf8(text))
        writeJsonEscaped(out, text);
    else
        writeJsonEscaped(out, sanitizeUtf8(text));
    out.push_back('"');
}

void writeJsonStringSimple(std::string& out, std::string_view text) {
    out.push_back('"');
    appendEscaped<false>(out, text, true);
    out.push_back('"');
}

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    appendEscaped<false>(out, text, true);
    return out;
}

std::string escapeJsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    appendEscaped<false>(out, text, false);
    return out;
}

std::string unicodeEscapeLower(uint8_t byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    return {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
}

std::string unicodeEscapeUpper(uint8_t byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
}

std::optional<std::string> findRawJsonStringField(std::string_view line, std::string_view key) {
    if (key.size() > 92)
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
        if (value.size() >= 4096)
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
