#include "base/json/json_text.h"

#include <array>
#include <charconv>

#include "base/utf8.h"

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
    // Horspool shift, keyed by the window's last byte: for the needle "role":" (m = 8) a window
    // ending in r shifts 8 - 1 - 1 = 6, and one ending in a byte absent from the needle's first
    // seven bytes shifts the full 8.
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

    // The needle ends with the opening quote, so i is the value's first byte; running off the line
    // here or in the loop means the string never closes and gives none.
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

namespace {

// The code unit of the \u escape at text[i] (which holds the backslash), or none when no four hex
// digits follow.
std::optional<uint32_t> escapedUnitAt(std::string_view text, size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
        return std::nullopt;
    uint32_t unit = 0;
    auto [end, ec] = std::from_chars(text.data() + i + 2, text.data() + i + 6, unit, 16);
    if (ec != std::errc() || end != text.data() + i + 6)
        return std::nullopt;
    return unit;
}

bool isHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::optional<std::string> repairIncomingJson(std::string_view text) {
    std::string out;
    bool changed = false;
    size_t copied = 0; // text before this position is in `out` already
    // Appends the untouched bytes since `copied`, then the substitute, and moves `copied` past the
    // replaced bytes; the first call reserves `out`, so text needing no change never allocates.
    auto replace = [&](size_t at, size_t length, std::string_view with) {
        if (!changed) {
            out.reserve(text.size() + 16);
            changed = true;
        }
        out.append(text.substr(copied, at - copied));
        out.append(with);
        copied = at + length;
    };
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A zero length means the byte does not begin well-formed UTF-8; only that one byte is
            // replaced and the scan resumes at the next.
            if (size_t n = utf8SequenceLength(text, i)) {
                i += n;
                continue;
            }
            replace(i, 1, kReplacementCharacter);
            ++i;
            continue;
        }
        // A backslash stands only inside a string in JSON, and each one begins an escape of its
        // own, so stepping over whole escapes keeps the scan in step without tracking strings.
        if (c != '\\') {
            ++i;
            continue;
        }
        auto unit = escapedUnitAt(text, i);
        if (!unit) {
            i += 2;
            continue;
        }
        if (isHighSurrogate(*unit)) {
            if (auto next = escapedUnitAt(text, i + 6); next && isLowSurrogate(*next)) {
                i += 12;
                continue;
            }
            replace(i, 6, "\\uFFFD");
        } else if (isLowSurrogate(*unit)) {
            replace(i, 6, "\\uFFFD");
        }
        i += 6;
    }
    if (!changed)
        return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

std::string formatInt(uint64_t value) {
    // 24 bytes hold the 20 digits of the largest uint64_t, so to_chars cannot fail here.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::string(buf, end);
}

} // namespace vesk
