// The check that rendered output carries nothing from outside that a terminal would act on: the
// only escape sequences are the renderer's own SGR sequences ("\e[" digits and ";" "m") and OSC 8
// links ("\e]8;;" target "\e\\") whose target holds no control, and no other C0 control, DEL or
// C1 control appears. Used by the render tests and the markdown fuzz target.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::test {

inline bool isControlAt(std::string_view text, size_t i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    return b < 0x20 || b == 0x7F ||
           (b == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
            static_cast<uint8_t>(text[i + 1]) <= 0x9F);
}

// Empty when the line passes; otherwise the offset and reason of the first offence.
inline const char* firstForeignControl(std::string_view line, size_t& at) {
    for (size_t i = 0; i < line.size();) {
        at = i;
        if (line[i] != '\x1b') {
            if (isControlAt(line, i))
                return "control byte";
            ++i;
            continue;
        }
        const std::string_view rest = line.substr(i);
        if (rest.starts_with("\x1b[")) {
            const size_t end = rest.find_first_not_of("0123456789;", 2);
            if (end == std::string_view::npos || rest[end] != 'm')
                return "escape sequence other than SGR";
            i += end + 1;
            continue;
        }
        if (rest.starts_with("\x1b]8;;")) {
            const size_t end = rest.find("\x1b\\", 5);
            if (end == std::string_view::npos)
                return "unterminated link";
            for (size_t k = 5; k < end; ++k)
                if (isControlAt(rest, k))
                    return "control in a link target";
            i += end + 2;
            continue;
        }
        return "foreign escape sequence";
    }
    return nullptr;
}

} // namespace vesk::test
