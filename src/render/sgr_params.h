// The parameters of one SGR sequence ("\e[" parameters "m"), read one at a time without
// allocating: the two readers of SGR sequences (the tracked styling state and the wrapper's
// active styles) both walk them this way.
#pragma once

#include <string_view>

namespace vesk {

class SgrParams {
public:
    // `sgr` is a whole sequence: ESC, "[", the parameters, "m".
    explicit SgrParams(std::string_view sgr) : rest_(sgr.substr(2, sgr.size() - 3)) {}

    bool empty() const { return rest_.empty() && !done_; }

    // The next parameter as written (possibly empty); false after the last one.
    bool next(std::string_view& param) {
        if (done_)
            return false;
        const size_t semi = rest_.find(';');
        if (semi == std::string_view::npos) {
            param = rest_;
            done_ = true;
        } else {
            param = rest_.substr(0, semi);
            rest_.remove_prefix(semi + 1);
        }
        return true;
    }

    // Passes over the colour arguments that follow 38, 48 or 58: "2" and three more, otherwise
    // one and the one after it. False when one of them is missing.
    bool skipColourArguments() {
        std::string_view p;
        if (!next(p))
            return false;
        for (int more = p == "2" ? 3 : 1; more > 0; --more)
            if (!next(p))
                return false;
        return true;
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

} // namespace vesk
