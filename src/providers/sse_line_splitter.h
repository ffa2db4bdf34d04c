// Cuts a response body arriving in chunks of any size into lines (each up to and including its
// LF). Lines that fit in one chunk are handed over in place; a line spread over chunks is gathered
// whole, however long (a tool call's arguments can fill hundreds of kilobytes), up to a cap that
// ends the stream with an error rather than losing data silently.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

inline constexpr size_t kMaxSseLineBytes = 64u << 20;

class SseLineSplitter {
public:
    explicit SseLineSplitter(size_t maxLineBytes = kMaxSseLineBytes) : maxLine_(maxLineBytes) {}

    // Hands every line completed by the chunk to onLine(std::string_view) and returns true, or
    // returns false once a line grows past the cap (nothing more is handed over after that).
    // onLine returns false to stop early; feed then returns true and drops the rest.
    template <typename OnLine> bool feed(std::string_view chunk, OnLine&& onLine) {
        if (overflowed_)
            return false;
        while (!chunk.empty()) {
            size_t lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                if (partial_.size() + chunk.size() > maxLine_) {
                    overflowed_ = true;
                    partial_.clear();
                    partial_.shrink_to_fit();
                    return false;
                }
                partial_.append(chunk);
                return true;
            }
            std::string_view line = chunk.substr(0, lf + 1);
            chunk.remove_prefix(lf + 1);
            bool more;
            if (partial_.empty()) {
                more = onLine(line);
            } else {
                if (partial_.size() + line.size() > maxLine_) {
                    overflowed_ = true;
                    partial_.clear();
                    return false;
                }
                partial_.append(line);
                std::string whole;
                whole.swap(partial_);
                more = onLine(std::string_view(whole));
            }
            if (!more)
                return true;
        }
        return true;
    }

    // The bytes of an unterminated last line, handed over when the body ends.
    std::string takeRemainder() {
        std::string rest;
        rest.swap(partial_);
        return rest;
    }

    bool overflowed() const { return overflowed_; }

private:
    std::string partial_;
    size_t maxLine_;
    bool overflowed_ = false;
};

} // namespace vesk
