// Expected texts in the render tests are written with "\e" standing for ESC (0x1B), the way the
// golden files show it; `esc` turns that notation into bytes and `shown` turns bytes back for
// readable failure messages.
#pragma once

#include <string>
#include <string_view>

namespace vesk::test {

inline std::string esc(std::string_view notation) {
    std::string out;
    for (size_t i = 0; i < notation.size(); ++i) {
        if (notation[i] == '\\' && i + 1 < notation.size() && notation[i + 1] == 'e') {
            out += '\x1b';
            ++i;
        } else {
            out += notation[i];
        }
    }
    return out;
}

inline std::string shown(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\x1b')
            out += "\\e";
        else
            out += c;
    }
    return out;
}

} // namespace vesk::test
