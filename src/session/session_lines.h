// The lines of a session file as the loader and the listing read them: split at each line feed,
// cut of spaces and carriage returns at both ends, empty pieces passed over. Both must agree, or
// a file would list differently from the way it loads.
#pragma once

#include <cstring>
#include <optional>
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

// The non-empty lines of the text, in order, one per call of next(): for a loop that stays in
// its function (one whose lock the thread-safety analysis must see held).
class SessionLineCursor {
public:
    explicit SessionLineCursor(std::string_view text) : text_(text) {}

    std::optional<std::string_view> next() {
        while (pos_ < text_.size()) {
            const void* nl = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
            size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text_.data())
                            : text_.size();
            std::string_view line = trimSpacesAndCr(text_.substr(pos_, end - pos_));
            pos_ = end + 1;
            if (!line.empty())
                return line;
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Calls fn(line) for every non-empty line of the text, in order.
template <typename Fn> void forEachSessionLine(std::string_view text, Fn&& fn) {
    SessionLineCursor lines(text);
    while (auto line = lines.next())
        fn(*line);
}

} // namespace vesk
