#include "tools/line_endings.h"

#include <cstring>

namespace vesk {

std::string_view detectLineEnding(std::string_view text) {
    size_t lf = text.find('\n');
    if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r')
        return "\r\n";
    return "\n";
}

std::string normalizeToLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = std::memchr(text.data() + pos, '\r', text.size() - pos);
        size_t cr =
            hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
        out.append(text.data() + pos, cr - pos);
        if (cr == text.size())
            break;
        out += '\n';
        pos = cr + 1;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return out;
}

std::string restoreLineEndings(std::string_view lfText, std::string_view lineEnding) {
    if (lineEnding == "\n")
        return std::string(lfText);
    std::string out;
    out.reserve(lfText.size() + lfText.size() / 16);
    size_t pos = 0;
    while (pos < lfText.size()) {
        const void* hit = std::memchr(lfText.data() + pos, '\n', lfText.size() - pos);
        size_t lf = hit ? static_cast<size_t>(static_cast<const char*>(hit) - lfText.data())
                        : lfText.size();
        out.append(lfText.data() + pos, lf - pos);
        if (lf == lfText.size())
            break;
        out += lineEnding;
        pos = lf + 1;
    }
    return out;
}

} // namespace vesk
