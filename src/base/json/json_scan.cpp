#include "base/json/json_scan.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Bytes of a word below n (n <= 128): the standard borrow trick, exact as a yes/no answer.
inline uint64_t bytesBelow(uint64_t w, uint8_t n) {
    return (w - kOnes * n) & ~w & kHighs;
}
inline uint64_t bytesEqual(uint64_t w, uint8_t c) {
    return bytesBelow(w ^ (kOnes * c), 1);
}

inline uint64_t loadWord(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline bool isWs(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}


bool readHex4(const char* p, const char* end, unsigned& out) {
    if (end - p < 4)
        return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
        int v = hexDigitValue(p[i]);
        if (v < 0)
            return false;
        out = out * 16 + static_cast<unsigned>(v);
    }
    return true;
}

// The first byte at or after p that needs a look inside a string: a quote, a backslash, a control
// byte or a byte of a multi-byte character; end when there is none.
inline const char* findStringSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed compare: bytes of 0x80 and above are negative, so they count as below 0x20.
        __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmplt_epi8(v, space));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (end - p >= 8) {
        uint64_t w = loadWord(p);
        uint64_t hit =
            bytesBelow(w, 0x20) | bytesEqual(w, '"') | bytesEqual(w, '\\') | (w & kHighs);
        if (hit != 0)
            return p + __builtin_ctzll(hit) / 8; // the lowest flag is exact
        p += 8;
    }
    while (p < end) {
        auto c = static_cast<uint8_t>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            return p;
        ++p;
    }
    return end;
}

// p points just after the opening quote; on success it points just after the closing quote.
bool validateString(const char*& p, const char* end) {
    for (;;) {
        p = findStringSpecial(p, end);
        if (p >= end)
            return false;
        auto c = static_cast<uint8_t>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        if (c < 0x20)
            return false;
        if (c >= 0x80) {
            size_t n = utf8SequenceLength(std::string_view(p, static_cast<size_t>(end - p)), 0);
            if (n == 0)
                return false;
            p += n;
            continue;
        }
        if (end - p < 2)
            return false;
        char e = p[1];
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
            e == 't') {
            p += 2;
            continue;
        }
        if (e != 'u')
            return false;
        unsigned cp;
        if (!readHex4(p + 2, end, cp))
            return false;
        p += 6;
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !readHex4(p + 2, end, low) ||
                low < 0xDC00 || low > 0xDFFF)
                return false;
            p += 6;
        }
    }
}

// Whether a number of valid grammar stays finite as a double, as the JSON parser demands: it
// refuses a number whose value rounds to infinity (1E400) and takes one that rounds to zero
// (1E-400). The decimal exponent of the first significant digit settles all but a narrow band,
// which is converted.
bool numberIsFinite(const char* begin, const char* end) {
    const char* p = begin;
    if (*p == '-')
        ++p;
    int64_t integerDigits = 0;   // significant digits before the point
    int64_t zerosAfterPoint = 0; // zeros between the point and the first significant digit
    bool significant = false;
    for (; p < end && isDigit(*p); ++p)
        if (significant || *p != '0') {
            significant = true;
            ++integerDigits;
        }
    if (p < end && *p == '.')
        for (++p; p < end && isDigit(*p); ++p)
            if (!significant) {
                if (*p == '0')
                    ++zerosAfterPoint;
                else
                    significant = true;
            }
    if (!significant)
        return true;
    int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        for (; p < end && isDigit(*p); ++p)
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (*p - '0');
        if (negative)
            exponent = -exponent;
    }
    // The value is 0.d1d2... times ten to this power.
    int64_t power = (integerDigits > 0 ? integerDigits : -zerosAfterPoint) + exponent;
    if (power <= 308)
        return true;
    if (power >= 310)
        return false;
    double value = 0;
    auto [stop, ec] = std::from_chars(begin, end, value);
    (void)stop;
    return ec != std::errc::result_out_of_range;
}

bool validateNumber(const char*& p, const char* end) {
    const char* start = p;
    if (p < end && *p == '-')
        ++p;
    if (p >= end)
        return false;
    if (*p == '0') {
        ++p;
    } else if (isDigit(*p)) {
        while (p < end && isDigit(*p))
            ++p;
    } else {
        return false;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
        return numberIsFinite(start, p);
    }
    // Without an exponent only a number of more than 308 digits can be out of range.
    return p - start <= 308 || numberIsFinite(start, p);
}

bool validateLiteral(const char*& p, const char* end, std::string_view word) {
    if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
        return false;
    p += word.size();
    return true;
}

void skipWs(const char*& p, const char* end) {
    while (p < end && isWs(*p))
        ++p;
}

// Steps over a string of validated text; p just after the opening quote, result just after the
// closing one. A backslash escapes the byte after it; the first quote not escaped ends the string.
// It runs inline (most strings in a stream are a few bytes long), sixteen bytes at a time, and
// settles every stop in those bytes without another load: tool output is full of escaped quotes,
// tabs and line feeds.
const char* skipString(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
        auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
        unsigned stops = quotes | slashes;
        size_t step = 16;
        while (stops != 0) {
            unsigned i = static_cast<unsigned>(__builtin_ctz(stops));
            if (quotes & (1u << i))
                return p + i + 1;
            if (i == 15) { // the escaped byte opens the next block
                step = 17;
                break;
            }
            stops &= ~(3u << i);
            quotes &= ~(3u << i);
        }
        p += step;
    }
#endif
    while (p < end) {
        if (*p == '\\') {
            p += 2;
            continue;
        }
        if (*p == '"')
            return p + 1;
        ++p;
    }
    return end;
}

// Appends the UTF-8 of one \u escape (a surrogate pair is two); p just after the "\u".
char* decodeUnicodeEscape(const char*& p, const char* end, char* o) {
    unsigned cp = 0;
    readHex4(p, end, cp);
    p += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6) {
        unsigned low = 0;
        readHex4(p + 2, end, low);
        p += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    return encodeUtf8(cp, o);
}

// Decodes the string between p and end (valid JSON string content) to o; returns the end of what
// was written. The text never grows: every escape is at least as long as what it stands for.
char* decodeString(const char* p, const char* end, char* o) {
    for (;;) {
#if defined(__SSE2__)
        // Sixteen bytes are copied as they stand; only the part before a backslash counts.
        const __m128i backslash = _mm_set1_epi8('\\');
        while (end - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            int slashes = _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash));
            if (slashes == 0) {
                p += 16;
                o += 16;
                continue;
            }
            int i = __builtin_ctz(static_cast<unsigned>(slashes));
            p += i;
            o += i;
            break;
        }
#endif
        while (p < end && *p != '\\')
            *o++ = *p++;
        if (p >= end)
            return o;
        char e = p[1];
        p += 2;
        switch (e) {
        case 'b':
            *o++ = '\b';
            break;
        case 'f':
            *o++ = '\f';
            break;
        case 'n':
            *o++ = '\n';
            break;
        case 'r':
            *o++ = '\r';
            break;
        case 't':
            *o++ = '\t';
            break;
        case 'u':
            o = decodeUnicodeEscape(p, end, o);
            break;
        default:
            *o++ = e; // " \ /
            break;
        }
    }
}

void decodeStringInto(std::string_view raw, std::string& out) {
    // raw includes the quotes and is valid.
    const char* p = raw.data() + 1;
    const char* end = raw.data() + raw.size() - 1;
    size_t start = out.size();
    out.resize_and_overwrite(start + static_cast<size_t>(end - p), [&](char* buf, size_t) {
        return static_cast<size_t>(decodeString(p, end, buf + start) - buf);
    });
}

// A stack of container openers that lives on the machine stack until it grows deep.
class SmallStack {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    char back() const { return size_ <= kInline ? inline_[size_ - 1] : heap_[size_ - 1 - kInline]; }
    void push_back(char c) {
        if (size_ < kInline)
            inline_[size_] = c;
        else
            heap_.push_back(c);
        ++size_;
    }
    void pop_back() {
        --size_;
        if (size_ >= kInline)
            heap_.pop_back();
    }

private:
    static constexpr size_t kInline = 64;
    char inline_[kInline];
    std::vector<char> heap_;
    size_t size_ = 0;
};

} // namespace

namespace {

// What a validating pass also picks out: the root object's members named by `keys`.
struct RootMembers {
    std::span<const std::string_view> keys;
    std::span<std::optional<std::string_view>> values;
    std::string decoded;

    // The slot of the key whose raw text (between its quotes) is given, or -1.
    int slotOf(std::string_view rawKey) {
        std::string_view key = rawKey;
        if (rawKey.find('\\') != std::string_view::npos) {
            decoded.clear();
            decodeStringInto(std::string_view(rawKey.data() - 1, rawKey.size() + 2), decoded);
            key = decoded;
        }
        for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
            if (keys[i] == key)
                return static_cast<int>(i);
        return -1;
    }
};

// Reads one member's `"key":` and the blanks after it, p at the opening quote; leaves p at the
// value. A member of the root object gets its slot and the start of its value.
inline bool readMemberKey(const char*& p, const char* end, RootMembers* root, size_t depth,
                          int& slot, const char*& valueStart) {
    if (p >= end || *p != '"')
        return false;
    const char* keyStart = ++p;
    if (!validateString(p, end))
        return false;
    if (root && depth == 1)
        slot = root->slotOf(std::string_view(keyStart, static_cast<size_t>(p - 1 - keyStart)));
    skipWs(p, end);
    if (p >= end || *p != ':')
        return false;
    ++p;
    skipWs(p, end);
    if (depth == 1)
        valueStart = p;
    return true;
}

// A string, literal or number starting at p.
inline bool validateScalar(const char*& p, const char* end) {
    switch (*p) {
    case '"':
        return validateString(++p, end);
    case 't':
        return validateLiteral(p, end, "true");
    case 'f':
        return validateLiteral(p, end, "false");
    case 'n':
        return validateLiteral(p, end, "null");
    default:
        return validateNumber(p, end);
    }
}

bool validate(std::string_view text, RootMembers* root, size_t maxNesting) {
    const char* p = text.data() + (text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0);
    const char* end = text.data() + text.size();
    // '{' or '['; payloads rarely nest deeper than the inline part, so no allocation per line.
    SmallStack stack;
    // The root member being read: where its value starts, and its slot (-1: not wanted).
    const char* valueStart = nullptr;
    int slot = -1;
    skipWs(p, end);
    for (;;) {
        // A value starts at p.
        if (p >= end)
            return false;
        switch (*p) {
        case '{':
            if (stack.size() >= maxNesting)
                return false;
            ++p;
            skipWs(p, end);
            if (p < end && *p == '}') {
                ++p;
                break;
            }
            stack.push_back('{');
            if (!readMemberKey(p, end, root, stack.size(), slot, valueStart))
                return false;
            continue;
        case '[':
            if (stack.size() >= maxNesting)
                return false;
            ++p;
            skipWs(p, end);
            if (p < end && *p == ']') {
                ++p;
                break;
            }
            stack.push_back('[');
            continue;
        default:
            if (!validateScalar(p, end))
                return false;
            break;
        }
        // After a complete value: close containers or move to the next element.
        for (;;) {
            if (slot >= 0 && stack.size() == 1) {
                root->values[static_cast<size_t>(slot)] =
                    std::string_view(valueStart, static_cast<size_t>(p - valueStart));
                slot = -1;
            }
            skipWs(p, end);
            if (stack.empty())
                return p == end;
            if (p >= end)
                return false;
            char top = stack.back();
            if (*p == ',') {
                ++p;
                skipWs(p, end);
                if (top == '{' && !readMemberKey(p, end, root, stack.size(), slot, valueStart))
                    return false;
                break; // next value
            }
            if ((top == '{' && *p == '}') || (top == '[' && *p == ']')) {
                ++p;
                stack.pop_back();
                continue;
            }
            return false;
        }
    }
}

} // namespace

bool isValidJson(std::string_view text, size_t maxNesting) {
    return validate(text, nullptr, maxNesting);
}

bool validJsonObjectMembers(std::string_view text, std::span<const std::string_view> keys,
                            std::span<std::optional<std::string_view>> values, size_t maxNesting) {
    for (auto& v : values)
        v.reset();
    size_t first = skipJsonWhitespace(text, 0);
    if (first >= text.size() || text[first] != '{')
        return false;
    RootMembers root{keys, values, {}};
    if (validate(text, &root, maxNesting))
        return true;
    for (auto& v : values)
        v.reset();
    return false;
}

bool jsonNestingWithin(std::string_view text, size_t limit) {
    return jsonNestingOverflow(text, limit) == std::string_view::npos;
}

size_t jsonNestingOverflow(std::string_view text, size_t limit) {
    const char* p = text.data();
    const char* end = p + text.size();
    size_t depth = 0;
    while (p < end) {
        char c = *p++;
        if (c == '"') {
            p = skipString(p, end);
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return static_cast<size_t>(p - 1 - text.data());
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}

size_t skipJsonWhitespace(std::string_view text, size_t pos) {
    if (pos == 0 && text.starts_with(kByteOrderMark))
        pos = kByteOrderMark.size();
    while (pos < text.size() && isWs(text[pos]))
        ++pos;
    return pos;
}

size_t skipJsonValue(std::string_view text, size_t pos) {
    const char* base = text.data();
    const char* p = base + pos;
    const char* end = base + text.size();
    if (p >= end)
        return text.size();
    if (*p == '"')
        return static_cast<size_t>(skipString(p + 1, end) - base);
    if (*p != '{' && *p != '[') {
        while (p < end && *p != ',' && *p != '}' && *p != ']' && !isWs(*p))
            ++p;
        return static_cast<size_t>(p - base);
    }
    size_t depth = 0;
    while (p < end) {
        char c = *p;
        if (c == '"') {
            p = skipString(p + 1, end);
            continue;
        }
        ++p;
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                break;
        }
    }
    return static_cast<size_t>(p - base);
}

size_t scanJsonMembers(std::string_view text, std::span<const std::string_view> keys,
                       std::span<std::optional<std::string_view>> values) {
    for (auto& v : values)
        v.reset();
    size_t pos = skipJsonWhitespace(text, 0);
    if (pos >= text.size() || text[pos] != '{')
        return 0;
    pos = skipJsonWhitespace(text, pos + 1);
    std::string decoded;
    while (pos < text.size() && text[pos] == '"') {
        size_t keyEnd = skipJsonValue(text, pos);
        std::string_view rawKey = text.substr(pos + 1, keyEnd - pos - 2);
        std::string_view key = rawKey;
        if (rawKey.find('\\') != std::string_view::npos) {
            decoded.clear();
            decodeStringInto(text.substr(pos, keyEnd - pos), decoded);
            key = decoded;
        }
        pos = skipJsonWhitespace(text, keyEnd);
        pos = skipJsonWhitespace(text, pos + 1); // the colon
        size_t valueEnd = skipJsonValue(text, pos);
        for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
            if (keys[i] == key)
                values[i] = text.substr(pos, valueEnd - pos);
        pos = skipJsonWhitespace(text, valueEnd);
        if (pos >= text.size() || text[pos] != ',')
            break;
        pos = skipJsonWhitespace(text, pos + 1);
    }
    return pos < text.size() && text[pos] == '}' ? pos + 1 : text.size();
}

std::optional<std::string_view> findJsonMember(std::string_view objectText, std::string_view key) {
    std::optional<std::string_view> value;
    scanJsonMembers(objectText, std::span(&key, 1), std::span(&value, 1));
    return value;
}

std::string compactJsonText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    const char* p = value.data();
    const char* end = p + value.size();
    while (p < end) {
        if (*p == '"') {
            const char* after = skipString(p + 1, end);
            out.append(p, after);
            p = after;
        } else if (isWs(*p)) {
            ++p;
        } else {
            out.push_back(*p++);
        }
    }
    return out;
}

bool appendJsonStringValue(std::string& out, std::string_view raw) {
    if (raw.size() < 2 || raw.front() != '"')
        return false;
    decodeStringInto(raw, out);
    return true;
}

std::optional<std::string> jsonStringValue(std::optional<std::string_view> raw) {
    if (!raw || raw->size() < 2 || raw->front() != '"')
        return std::nullopt;
    std::string out;
    decodeStringInto(*raw, out);
    return out;
}

} // namespace vesk
