#include "tools/glob_matcher.h"

#include <cstdint>
#include <vector>

namespace vesk {
namespace {

enum class Kind : uint8_t {
    Literal,
    Any,
    Set,
    Star,
    DoubleStarEnd,
    DoubleStarSlash,
    DoubleStar,
    Never
};

struct Element {
    Kind kind;
    unsigned char byte = 0; // Literal
    size_t setBegin = 0;    // Set: items in pattern[setBegin, setEnd)
    size_t setEnd = 0;
    bool negated = false;
};

bool setHolds(std::string_view pattern, const Element& e, unsigned char c) {
    bool found = false;
    for (size_t i = e.setBegin; i < e.setEnd && !found;) {
        auto lo = static_cast<unsigned char>(pattern[i]);
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            auto hi = static_cast<unsigned char>(pattern[i + 2]);
            found = lo <= c && c <= hi;
            i += 3;
        } else {
            found = lo == c;
            i += 1;
        }
    }
    return found != e.negated;
}

// Splits the pattern into elements. A pattern holding an element that can never match ends with
// a Never element, since nothing after it can be reached.
std::vector<Element> compile(std::string_view p) {
    std::vector<Element> out;
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (c == '?') {
            out.push_back({Kind::Any});
            ++i;
        } else if (c == '[') {
            Element e{Kind::Set};
            size_t j = i + 1;
            if (j < p.size() && (p[j] == '^' || p[j] == '!')) {
                e.negated = true;
                ++j;
            }
            e.setBegin = j;
            bool closed = false;
            while (j < p.size()) {
                if (p[j] == ']') {
                    closed = true;
                    break;
                }
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']')
                    j += 3;
                else
                    j += 1;
            }
            if (!closed) {
                out.push_back({Kind::Never});
                return out;
            }
            e.setEnd = j;
            out.push_back(e);
            i = j + 1;
        } else if (c == '*') {
            size_t run = 0;
            while (i < p.size() && p[i] == '*') {
                ++run;
                ++i;
            }
            if (run == 1)
                out.push_back({Kind::Star});
            else if (i == p.size())
                out.push_back({Kind::DoubleStarEnd});
            else if (p[i] == '/') {
                out.push_back({Kind::DoubleStarSlash});
                ++i; // the "/" belongs to the double star
            } else
                out.push_back({Kind::DoubleStar});
        } else {
            out.push_back({Kind::Literal, static_cast<unsigned char>(c)});
            ++i;
        }
    }
    return out;
}

} // namespace

bool matchGlob(std::string_view pattern, std::string_view text) {
    const std::vector<Element> elements = compile(pattern);
    const size_t end = elements.size();
    const size_t n = text.size();
    // reach[e]: element e can be tried at the current text position. Every step stays at this
    // position with a later element or moves to the next position, so two rows suffice.
    std::vector<uint8_t> cur(end + 1, 0), next(end + 1, 0);
    cur[0] = 1;
    for (size_t t = 0; t <= n; ++t) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t e = 0; e <= end; ++e) {
            if (!cur[e])
                continue;
            any = true;
            if (e == end) {
                if (t == n)
                    return true;
                continue;
            }
            const Element& el = elements[e];
            const bool more = t < n;
            const auto c = more ? static_cast<unsigned char>(text[t]) : 0;
            switch (el.kind) {
            case Kind::Literal:
                if (more && c == el.byte)
                    next[e + 1] = 1;
                break;
            case Kind::Any:
                if (more && c != '/')
                    next[e + 1] = 1;
                break;
            case Kind::Set:
                if (more && setHolds(pattern, el, c))
                    next[e + 1] = 1;
                break;
            case Kind::Star: // the rest here, or one more byte other than "/" first
                cur[e + 1] = 1;
                if (more && c != '/')
                    next[e] = 1;
                break;
            case Kind::DoubleStarEnd:
                return true;
            case Kind::DoubleStarSlash: // the rest at every position up to the last byte
                cur[e + 1] = 1;
                if (t + 1 < n)
                    next[e] = 1;
                break;
            case Kind::DoubleStar: // the rest at every position up to the end
                cur[e + 1] = 1;
                if (more)
                    next[e] = 1;
                break;
            case Kind::Never:
                break;
            }
        }
        if (!any)
            return false;
        std::swap(cur, next);
    }
    return false;
}

} // namespace vesk
