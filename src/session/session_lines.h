// The lines of a session file as the loader and the listing read them: split at each line feed,
// cut of spaces and carriage returns at both ends, empty pieces passed over. Both must agree, or
// a file would list differently from the way it loads.
#pragma once

#include <cstring>
#include <string_view>

namespace vesk {

inline std::string_view trimSpacesAndCr(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// Calls fn(line) for every non-empty line of the text, in order.
template <typename Fn> void forEachSessionLine(std::string_view text, Fn&& fn) {
    for (size_t pos = 0; pos < text.size();) {
        const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        size_t end =
            nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        std::string_view line = trimSpacesAndCr(text.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty())
            fn(line);
    }
}

} // namespace vesk
