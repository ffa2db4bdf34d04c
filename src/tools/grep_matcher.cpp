/*
 * Compiles a grep pattern either into a literal to search for, or into a bit-parallel machine of
 * steps, and answers whether one line holds a match. The constructor parses the pattern into steps
 * and fills the per-byte once/loop bit columns and the start set. For one-word machines it may
 * also number every reachable state set into a lookup table. It then picks the longest stretch of
 * single-byte steps as the prefilter run and probes that run's two rarest bytes first. matches
 * sends each line to the table, the one-word walk or the multi-word walk, and findCandidate lets a
 * caller jump ahead in text to where a match may begin.
 */
#include "tools/grep_matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {
namespace {

// Flags of a numbered state in stateFlags_: kMatchNow and kDead both end the walk at once, while
// kAcceptAtEnd only counts when the line is over.
constexpr uint8_t kMatchNow = 1;                 // a match has been seen: the line matches
constexpr uint8_t kDead = 2;                     // no state is live: the line cannot match
constexpr uint8_t kAcceptAtEnd = 4;              // the line matches if it ends here
constexpr uint32_t kStopBit = uint32_t{1} << 31; // in a table entry: the next state stops matching

// Only A-Z are lowered; every other byte, including those from 0x80 up, stays as it is, so case
// folding is ASCII only.
uint8_t lowerAscii(uint8_t b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 32) : b;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(lowerAscii(static_cast<uint8_t>(c)));
    return out;
}

// How often each byte turns up in source trees (headers and scripts), as a rank from 0 (rarest)
// to 255 (most common). The prefilter probes for the rarest bytes of its literal, so that as few
// places as possible need a closer look.
constexpr std::array<uint8_t, 256> kByteRank = {
    251, 201, 183, 175, 170, 172, 162, 147, 169, 202, 244, 150, 156, 148, 154, 167, 152, 133, 127,
    130, 132, 137, 121, 122, 131, 124, 114, 113, 115, 107, 111, 123, 255, 134, 193, 205, 157, 128,
    168, 217, 231, 232, 230, 149, 236, 216, 214, 227, 211, 207, 200, 189, 181, 190, 182, 160, 177,
    187, 204, 206, 188, 191, 185, 118, 155, 222, 197, 224, 208, 235, 203, 199, 194, 228, 139, 184,
    226, 209, 225, 223, 219, 129, 221, 239, 229, 196, 192, 161, 195, 176, 153, 164, 174, 166, 91,
    252, 140, 246, 212, 242, 241, 254, 238, 220, 233, 248, 165, 213, 243, 234, 250, 245, 240, 158,
    247, 249, 253, 237, 215, 198, 210, 218, 178, 173, 180, 179, 106, 60,  143, 73,  75,  112, 125,
    104, 54,  66,  145, 151, 79,  126, 109, 120, 48,  81,  136, 84,  67,  116, 94,  58,  47,  105,
    119, 56,  42,  44,  89,  68,  15,  83,  138, 36,  34,  12,  78,  65,  141, 41,  102, 72,  20,
    142, 82,  29,  7,   19,  97,  31,  18,  13,  62,  25,  30,  24,  95,  49,  46,  23,  70,  32,
    64,  43,  108, 77,  52,  88,  80,  35,  51,  85,  71,  28,  4,   0,   3,   1,   37,  8,   163,
    135, 100, 14,  144, 10,  21,  93,  146, 6,   171, 38,  2,   96,  5,   55,  110, 50,  87,  27,
    17,  61,  9,   39,  117, 98,  26,  76,  45,  22,  11,  63,  186, 101, 16,  103, 86,  69,  59,
    40,  99,  33,  90,  57,  53,  74,  92,  159};

// A 256-bit set of bytes: byte b is bit b & 63 of word b >> 6, so 'a' (97) is bit 33 of word 1.
struct ByteSet {
    std::array<uint64_t, 4> bits{};

    void add(uint8_t b) { bits[b >> 6] |= uint64_t{1} << (b & 63); }
    bool has(uint8_t b) const { return (bits[b >> 6] >> (b & 63)) & 1; }
    // The counter is unsigned so a range ending at 255 still stops; an 8-bit counter would wrap to
    // 0 and loop forever. A range written high to low adds nothing.
    void addRange(uint8_t from, uint8_t to) {
        for (unsigned b = from; b <= to; ++b)
            add(static_cast<uint8_t>(b));
    }
    void addAll() { bits.fill(~uint64_t{0}); }
    void invert() {
        for (auto& w : bits)
            w = ~w;
    }
    // Used to spot empty sets, which a once step can never pass, and one- or two-byte sets, which
    // can join the prefilter run.
    int count() const {
        int n = 0;
        for (auto w : bits)
            n += std::popcount(w);
        return n;
    }
    // With case ignored a line byte is lowered before it is compared.
    ByteSet foldedForLines() const {
        // Byte b joins when its lowered form is a member, so {'a'} becomes {'A','a'}.
        ByteSet out;
        for (unsigned b = 0; b < 256; ++b)
            if (has(lowerAscii(static_cast<uint8_t>(b))))
                out.add(static_cast<uint8_t>(b));
        return out;
    }
};

// One element of the pattern: with loops false it takes exactly one byte of set, with loops true
// any number, none included.
struct Step {
    ByteSet set;
    bool loops = false;
};

bool isRepeater(char c) {
    return c == '*' || c == '+' || c == '?';
}

// The elements of an unanchored pattern, read the way the dialect defines them, as steps.
std::vector<Step> parseSteps(std::string_view p) {
    std::vector<Step> steps;
    size_t i = 0;
    const size_t n = p.size();
    while (i < n) {
        ByteSet set;
        char c = p[i];
        // An escape takes the next byte as it is, so "\." is a plain dot; i += 2 may step past n,
        // which simply ends the loop.
        if (c == '\\') {
            // A lone backslash at the end matches nothing.
            if (i + 1 < n)
                set.add(static_cast<uint8_t>(p[i + 1]));
            i += 2;
        } else if (c == '[') {
            // The first ']' after '[' closes the set, so ']' can never be a member, and "[]" is an
            // empty set that a once step can never pass.
            size_t close = p.find(']', i + 1);
            size_t end = close == std::string_view::npos ? n : close;
            std::string_view members = p.substr(i + 1, end - (i + 1));
            bool negate = !members.empty() && (members[0] == '!' || members[0] == '^');
            if (negate)
                members.remove_prefix(1);
            for (size_t j = 0; j < members.size();) {
                // x-y needs a byte after the dash, so in "[a-]" the dash is a plain member. For
                // example, "[!a-c_]" collects a-c and '_', and the inversion then leaves every
                // other byte.
                if (j + 2 < members.size() && members[j + 1] == '-') {
                    set.addRange(static_cast<uint8_t>(members[j]),
                                 static_cast<uint8_t>(members[j + 2]));
                    j += 3;
                } else {
                    set.add(static_cast<uint8_t>(members[j]));
                    j += 1;
                }
            }
            if (negate)
                set.invert();
            // An unclosed set takes the rest of the pattern, repeater bytes included.
            i = close == std::string_view::npos ? n : close + 1;
        } else if (c == '.') {
            set.addAll();
            i += 1;
        } else {
            set.add(static_cast<uint8_t>(c));
            i += 1;
        }
        // Only one repeater is read per element, so the second '*' of "a**" is parsed as a literal
        // '*' element.
        char rep = (i < n && isRepeater(p[i])) ? p[i] : 0;
        if (rep)
            ++i;
        // '?' becomes a loop step exactly like '*'. '+' becomes a once step followed by a loop
        // step on the same set, so "ab+" gives the three steps a, b and b-loop.
        if (rep == '*' || rep == '?') {
            steps.push_back({set, true});
        } else {
            steps.push_back({set, false});
            if (rep == '+')
                steps.push_back({set, true});
        }
    }
    return steps;
}

// The run bytes a step can stand for: one byte, or one letter in both cases.
bool runByteOf(const ByteSet& set, bool ignoreCase, uint8_t& value, uint8_t& mask) {
    // The set qualifies with one byte (mask 0), or with exactly an upper/lower letter pair under
    // ignoreCase (value is the lower letter, mask 0x20). So {'B','b'} gives 'b' with 0x20, while
    // {'a','b'} fails.
    int n = set.count();
    if (n != 1 && n != 2)
        return false;
    // Members are visited in ascending order, so in a letter pair the upper-case letter lands in
    // first.
    int first = -1, second = -1;
    for (int b = 0; b < 256; ++b)
        if (set.has(static_cast<uint8_t>(b)))
            (first < 0 ? first : second) = b;
    if (n == 1) {
        value = static_cast<uint8_t>(first);
        mask = 0;
        return true;
    }
    if (ignoreCase && second >= 'a' && second <= 'z' && first == second - 32) {
        value = static_cast<uint8_t>(second);
        mask = 0x20;
        return true;
    }
    return false;
}

// Multi-word helpers for machines of more than 63 steps.
void shiftLeftOne(uint64_t* d, size_t words) {
    // Works from the top word down, so each word takes the top bit of the word below before that
    // word is shifted; the top bit of the highest word drops off.
    for (size_t w = words; w-- > 0;)
        d[w] = (d[w] << 1) | (w > 0 ? d[w - 1] >> 63 : 0);
}

// d |= ((loop + (d & loop)) ^ loop): every state a loop step reaches without a byte.
void closeOverLoops(uint64_t* d, const uint64_t* loop, size_t words) {
    // Worked case: with loop 0b0110 (steps 1 and 2 loop) and d 0b0010, loop + (d & loop) is
    // 0b1000, and XOR loop gives 0b1110. So states 2 and 3 join state 1, with both loops taken
    // zero times. carry moves the overflow of each word's sum into the next word.
    uint64_t carry = 0;
    for (size_t w = 0; w < words; ++w) {
        uint64_t t = d[w] & loop[w];
        uint64_t sum = loop[w] + t;
        uint64_t c1 = sum < loop[w];
        uint64_t sum2 = sum + carry;
        uint64_t c2 = sum2 < sum;
        carry = c1 | c2;
        d[w] |= sum2 ^ loop[w];
    }
}

} // namespace

GrepMatcher::GrepMatcher(std::string_view pattern, bool literal, bool ignoreCase, bool allowTable)
    : literal_(literal), ignoreCase_(ignoreCase) {
    // Because the pattern is lowered first, every set and run byte is lowercase. foldedForLines
    // then widens the sets to upper case, and runMask_ marks the letters of the run.
    std::string pat = ignoreCase ? lowered(pattern) : std::string(pattern);
    // A literal is its own run; with ignoreCase, matches uses findCandidate as the whole
    // case-blind substring search.
    if (literal) {
        literalText_ = pat;
        for (char c : literalText_) {
            auto b = static_cast<uint8_t>(c);
            run_.push_back(b);
            runMask_.push_back(ignoreCase && b >= 'a' && b <= 'z' ? 0x20 : 0);
        }
        choosePrefilter();
        return;
    }

    std::string_view body = pat;
    // '^' counts only as the first byte and '$' only as the last. After '^' the '$' test runs on
    // what remains, so "^$" leaves an empty body that is anchored at both ends.
    if (!body.empty() && body.front() == '^') {
        startAnchored_ = true;
        body.remove_prefix(1);
        if (!body.empty() && body.back() == '$') {
            endAnchored_ = true;
            body.remove_suffix(1);
        }
    } else if (!body.empty() && body.back() == '$') {
        endAnchored_ = true;
        body.remove_suffix(1);
    }

    std::vector<Step> steps = parseSteps(body);
    if (ignoreCase)
        for (auto& s : steps)
            s.set = s.set.foldedForLines();

    // States 0 to steps_ need steps_ + 1 bits, so 63 steps fit one word and 64 steps take two.
    steps_ = steps.size();
    words_ = (steps_ + 1 + 63) / 64;
    once_.assign(256 * words_, 0);
    loop_.assign(256 * words_, 0);
    loopMask_.assign(words_, 0);
    for (size_t i = 0; i < steps_; ++i) {
        const Step& s = steps[i];
        // A once step with an empty set can never be passed, so no line matches. A loop step with
        // an empty set is just crossed by the loop closure.
        if (!s.loops && s.set.count() == 0)
            impossible_ = true;
        // A once step i marks the state after it (bit i+1), ready for (d << 1) & once_[c]. A loop
        // step marks its own state i, which d & loop_[c] keeps.
        size_t bit = s.loops ? i : i + 1;
        uint64_t m = uint64_t{1} << (bit & 63);
        if (s.loops)
            loopMask_[i / 64] |= uint64_t{1} << (i & 63);
        auto& table = s.loops ? loop_ : once_;
        for (unsigned b = 0; b < 256; ++b)
            if (s.set.has(static_cast<uint8_t>(b)))
                table[b * words_ + bit / 64] |= m;
    }
    // The start set is state 0 plus every state reached by leading loops taken zero times: for
    // "a*b" both states 0 and 1 are live.
    start_.assign(words_, 0);
    start_[0] = 1;
    closeOverLoops(start_.data(), loopMask_.data(), words_);

    // The table needs every state in one word; without the table the bit-parallel walk is used.
    if (words_ == 1 && allowTable)
        buildTable();

    // The longest stretch of steps that each take one byte is a literal every match contains.
    size_t bestStart = 0, bestLen = 0, bestRank = 256;
    // For "ab.*cde" the stretches are "ab" and "cde", and the longer one, "cde", becomes the run.
    // Between stretches of equal length, the one whose rarest byte has the lower rank wins.
    for (size_t i = 0; i < steps_;) {
        uint8_t v, m;
        if (steps[i].loops || !runByteOf(steps[i].set, ignoreCase, v, m)) {
            ++i;
            continue;
        }
        size_t j = i;
        size_t rank = 256;
        while (j < steps_ && !steps[j].loops && runByteOf(steps[j].set, ignoreCase, v, m)) {
            rank = std::min<size_t>(rank, kByteRank[v]);
            ++j;
        }
        if (j - i > bestLen || (j - i == bestLen && rank < bestRank)) {
            bestStart = i;
            bestLen = j - i;
            bestRank = rank;
        }
        i = j;
    }
    // The run is rebuilt from the chosen stretch because v and m only hold the last step looked
    // at. An empty stretch leaves run_ empty, and choosePrefilter then does nothing.
    for (size_t i = bestStart; i < bestStart + bestLen; ++i) {
        uint8_t v = 0, m = 0;
        runByteOf(steps[i].set, ignoreCase, v, m);
        run_.push_back(v);
        runMask_.push_back(m);
    }
    choosePrefilter();
}

// Subset construction over the bit-parallel machine: each distinct set of live states becomes one
// table row. Patterns whose sets multiply past the table budget keep the bit-parallel loop.
void GrepMatcher::buildTable() {
    // 2^18 four-byte entries cap the table at 1 MiB.
    constexpr size_t kMaxEntries = size_t{1} << 18;
    const uint64_t loopMask = loopMask_[0];
    const uint64_t start = start_[0];
    const uint64_t accept = uint64_t{1} << steps_;

    // Bytes with the same once and loop columns move every state set the same way, so each row
    // only has to try one representative byte per class.
    std::map<std::pair<uint64_t, uint64_t>, uint8_t> classIds;
    std::vector<uint8_t> representative;
    for (unsigned b = 0; b < 256; ++b) {
        auto key = std::make_pair(once_[b], loop_[b]);
        // classIds.size() is read before the insert and is at most 255 at that point, so the id
        // fits a byte.
        auto [it, added] = classIds.emplace(key, static_cast<uint8_t>(classIds.size()));
        if (added)
            representative.push_back(static_cast<uint8_t>(b));
        classOf_[b] = it->second;
    }
    const uint32_t classes = static_cast<uint32_t>(representative.size());

    // Set id 0 is the start set, so a row offset of 0 means the walk is in the start state.
    std::vector<uint64_t> sets{start};
    std::unordered_map<uint64_t, uint32_t> ids{{start, 0}};
    // An accepting set is an immediate match unless the pattern ends in '$', where it counts only
    // if the line ends there. The empty set is dead, which is possible only with '^'.
    auto flagsOf = [&](uint64_t d) {
        uint8_t f = 0;
        if (d & accept)
            f |= endAnchored_ ? kAcceptAtEnd : kMatchNow;
        if (d == 0)
            f |= kDead;
        return f;
    };
    std::vector<uint32_t> table;
    std::vector<uint8_t> flags;
    for (size_t i = 0; i < sets.size(); ++i) {
        const uint64_t d = sets[i];
        const uint8_t f = flagsOf(d);
        flags.push_back(f);
        for (uint32_t k = 0; k < classes; ++k) {
            uint64_t next = d;
            // Matching stops in these states, so their rows are never followed.
            if (!(f & (kMatchNow | kDead))) {
                uint8_t b = representative[k];
                // This is the same step as matchesNarrow: advance through once steps, stay on loop
                // steps, close over loops, and without '^' add the start set so a match can begin
                // after any byte.
                next = ((d << 1) & once_[b]) | (d & loop_[b]);
                next |= (loopMask + (next & loopMask)) ^ loopMask;
                if (!startAnchored_)
                    next |= start;
            }
            auto [it, added] = ids.emplace(next, static_cast<uint32_t>(sets.size()));
            if (added) {
                // Over budget the function returns before table_ is assigned, so table_ stays
                // empty and matches keeps the bit-parallel walk.
                if ((sets.size() + 1) * classes > kMaxEntries)
                    return;
                sets.push_back(next);
            }
            // The stop bit sits in the entry that leads into a stop state, so the walk can quit
            // right after the lookup without reading stateFlags_.
            uint32_t stops = (flagsOf(next) & (kMatchNow | kDead)) ? kStopBit : 0;
            table.push_back(it->second * classes | stops);
        }
    }
    table_ = std::move(table);
    stateFlags_ = std::move(flags);
    classes_ = classes;

    size_t ranges = 0;
    for (unsigned b = 0; b < 256;) {
        // table_[classOf_[b]] is row 0's entry for byte b, and 0 means b leads back to the start
        // state without a stop. The other bytes are gathered into runs of consecutive values.
        if (table_[classOf_[b]] == 0) {
            ++b;
            continue;
        }
        unsigned high = b;
        while (high + 1 < 256 && table_[classOf_[high + 1]] != 0)
            ++high;
        // Finding a fourth run gives up on skipping altogether.
        if (ranges == leaveLow_.size()) {
            ranges = 0;
            break;
        }
        leaveLow_[ranges] = static_cast<uint8_t>(b);
        leaveHigh_[ranges] = static_cast<uint8_t>(high);
        ++ranges;
        b = high + 1;
    }
    // Skipping pays only when some bytes keep the start state.
    leaveRanges_ = (ranges == 1 && leaveLow_[0] == 0 && leaveHigh_[0] == 255) ? 0 : ranges;
    // Whole lines can be skipped only if the start state neither matches nor accepts at the end,
    // and '\n' keeps that state. Then a line without a leaving byte stays in the start state and
    // cannot match, and the skip need not stop at each newline.
    skipLines_ = leaveRanges_ > 0 && stateFlags_[0] == 0 && table_[classOf_['\n']] == 0;
}

// Returns the first position in [i, end) whose byte leaves the start state, or end when there is
// none.
size_t GrepMatcher::skipStart(const uint8_t* p, size_t i, size_t end) const {
    auto leaves = [&](uint8_t c) {
        for (size_t r = 0; r < leaveRanges_; ++r)
            if (c >= leaveLow_[r] && c <= leaveHigh_[r])
                return true;
        return false;
    };
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i low[3], span[3];
    for (size_t r = 0; r < leaveRanges_; ++r) {
        // (x - low) as unsigned is at most high - low only inside the range; XOR 0x80 on both
        // sides turns that into the signed compare SSE2 offers. With range 'a'..'z', 'c' gives 2
        // <= 25 (inside), while 'A' gives 0xE0 > 25 (outside).
        low[r] = _mm_set1_epi8(static_cast<char>(leaveLow_[r]));
        span[r] = _mm_set1_epi8(static_cast<char>((leaveHigh_[r] - leaveLow_[r]) ^ 0x80));
    }
    while (i + 16 <= end) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i outside = _mm_set1_epi8(-1);
        for (size_t r = 0; r < leaveRanges_; ++r) {
            // x - low, as unsigned, is above the span for bytes outside the range.
            __m128i d = _mm_xor_si128(_mm_sub_epi8(x, low[r]), flip);
            outside = _mm_and_si128(outside, _mm_cmpgt_epi8(d, span[r]));
        }
        // Bit k of keep is set when byte k keeps the start state, so the count of trailing ones is
        // the offset of the first leaving byte.
        auto keep = static_cast<unsigned>(_mm_movemask_epi8(outside));
        if (keep != 0xffff)
            return i + static_cast<size_t>(std::countr_one(keep));
        i += 16;
    }
#endif
    // Handles the last fewer-than-16 bytes, or the whole span without SSE2.
    while (i < end && !leaves(p[i]))
        ++i;
    return i;
}

void GrepMatcher::choosePrefilter() {
    if (run_.empty())
        return;
    // Positions are sorted by byte rank, stably, so equal ranks keep the earlier position. A
    // one-byte run uses its single position for both probes.
    std::vector<size_t> order(run_.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return kByteRank[run_[a]] < kByteRank[run_[b]]; });
    probe1_ = order[0];
    probe2_ = order.size() > 1 ? order[1] : order[0];
    // Keeping probe1_ <= probe2_ lets findCandidate bound both 16-byte loads with i + probe2_ + 16
    // <= n.
    if (probe1_ > probe2_)
        std::swap(probe1_, probe2_);
}

// The caller must make run_.size() bytes readable at at. With ignoreCase each text byte is lowered
// and compared to the lowered run, so the mask is not needed here.
bool GrepMatcher::runAt(const uint8_t* at) const {
    if (!ignoreCase_)
        return std::memcmp(at, run_.data(), run_.size()) == 0;
    for (size_t j = 0; j < run_.size(); ++j)
        if (lowerAscii(at[j]) != run_[j])
            return false;
    return true;
}

size_t GrepMatcher::findCandidate(std::string_view text, size_t from) const {
    // Without a run, the only help is skipping to a byte that leaves the start state. Without
    // skipLines_, from comes back unchanged and the caller checks every line.
    if (run_.empty()) {
        if (!skipLines_ || from >= text.size())
            return from;
        size_t at = skipStart(reinterpret_cast<const uint8_t*>(text.data()), from, text.size());
        return at == text.size() ? std::string_view::npos : at;
    }
    const size_t n = text.size();
    const size_t len = run_.size();
    // No start from here leaves room for the run, e.g. a 3-byte run with from = n - 2.
    if (n < len || from > n - len)
        return std::string_view::npos;
    const size_t last = n - len;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = from;
    // A single byte without case folding is a plain memchr.
    if (len == 1 && runMask_[0] == 0) {
        const void* hit = std::memchr(p + i, run_[0], n - i);
        return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - p)
                   : std::string_view::npos;
    }
#if defined(__SSE2__)
    // Two probe bytes compared sixteen positions at a time; only positions where both agree get
    // the full comparison.
    const __m128i v1 = _mm_set1_epi8(static_cast<char>(run_[probe1_]));
    // ORing 0x20 where the run takes both cases turns 'A'-'Z' into 'a'-'z', so one compare against
    // the lowered value finds either case.
    const __m128i m1 = _mm_set1_epi8(static_cast<char>(runMask_[probe1_]));
    const __m128i v2 = _mm_set1_epi8(static_cast<char>(run_[probe2_]));
    const __m128i m2 = _mm_set1_epi8(static_cast<char>(runMask_[probe2_]));
    // Bit k of bits marks start position i + k where both probe bytes agree; runAt then checks the
    // whole run there.
    while (i + probe2_ + 16 <= n) {
        __m128i a =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + probe1_)), m1);
        __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + probe2_)), m2);
        auto bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, v1), _mm_cmpeq_epi8(b, v2))));
        while (bits) {
            size_t s = i + static_cast<size_t>(std::countr_zero(bits));
            // Candidates come in ascending order, so once one lies past last, no later start
            // leaves room for the run.
            if (s > last)
                return std::string_view::npos;
            if (runAt(p + s))
                return s;
            bits &= bits - 1;
        }
        i += 16;
    }
#endif
    for (; i <= last; ++i)
        if (runAt(p + i))
            return i;
    return std::string_view::npos;
}

bool GrepMatcher::matches(std::string_view line, const std::function<bool()>& aborted) const {
    if (literal_) {
        // An empty literal is found in every line, the empty line included.
        if (literalText_.empty())
            return true;
        if (!ignoreCase_)
            return line.find(literalText_) != std::string_view::npos;
        // With ignoreCase, the run search with runAt is the whole case-blind substring test.
        return findCandidate(line, 0) != std::string_view::npos;
    }
    if (impossible_)
        return false;
    // The table is only built for one-word machines, so it is tried first; otherwise the word
    // count picks the walk.
    if (!table_.empty())
        return matchesTable(line, aborted);
    return words_ == 1 ? matchesNarrow(line, aborted) : matchesWide(line, aborted);
}

bool GrepMatcher::matchesTable(std::string_view line, const std::function<bool()>& aborted) const {
    const uint32_t* table = table_.data();
    const auto* p = reinterpret_cast<const uint8_t*>(line.data());
    const size_t n = line.size();
    uint32_t row = 0; // state * classes_, with kStopBit when matching ends in that state
    // A start state that already matches, such as "a*" without '$', matches every line, even an
    // empty one.
    if (stateFlags_[0] & kMatchNow)
        return true;
    const bool skip = leaveRanges_ > 0;
    // The outer loop also checks the stop bit, so a break inside a chunk ends the whole walk.
    for (size_t chunk = 0; chunk < n && !(row & kStopBit); chunk += kAbortPollBytes) {
        if (chunk > 0 && aborted && aborted())
            return false;
        const size_t end = std::min(n, chunk + kAbortPollBytes);
        for (size_t i = chunk; i < end; ++i) {
            // In the start state, bytes that keep it are jumped over sixteen at a time. The jump
            // stops at the chunk end so the abort poll still runs.
            if (row == 0 && skip) {
                i = skipStart(p, i, end);
                if (i == end)
                    break;
            }
            row = table[row + classOf_[p[i]]];
            if (row & kStopBit)
                break;
        }
    }
    // The stop bit is cleared before dividing back to a state id. A line that ends in an accepting
    // state still counts for patterns ending in '$'.
    uint8_t f = stateFlags_[(row & ~kStopBit) / classes_];
    return (f & kMatchNow) || (!(f & kDead) && (f & kAcceptAtEnd));
}

bool GrepMatcher::matchesNarrow(std::string_view line, const std::function<bool()>& aborted) const {
    const uint64_t* once = once_.data();
    const uint64_t* loop = loop_.data();
    const uint64_t loopMask = loopMask_[0];
    const uint64_t start = start_[0];
    const uint64_t accept = uint64_t{1} << steps_;
    const auto* p = reinterpret_cast<const uint8_t*>(line.data());
    const size_t n = line.size();

    uint64_t d = start;
    // Without '$', an accepting start set, as with a body made only of loops, matches at once.
    if (!endAnchored_ && (d & accept))
        return true;
    for (size_t chunk = 0; chunk < n; chunk += kAbortPollBytes) {
        if (chunk > 0 && aborted && aborted())
            return false;
        const size_t end = std::min(n, chunk + kAbortPollBytes);
        for (size_t i = chunk; i < end; ++i) {
            const uint8_t c = p[i];
            // Trace for "ab" (once bits 1 and 2, accept bit 2, start 0b001) on "xab". 'x' leaves
            // 0, and the start set makes 0b001. 'a' gives 0b010 | start = 0b011. 'b' gives 0b110 &
            // 0b100 = 0b100, the accept bit, so the line matches.
            d = ((d << 1) & once[c]) | (d & loop[c]);
            d |= (loopMask + (d & loopMask)) ^ loopMask;
            // With '^' the start set is never added back, so an empty set cannot revive and the
            // line is rejected early.
            if (!startAnchored_)
                d |= start;
            else if (d == 0)
                return false;
            // Without '$' the first accept decides; with '$' only the set after the last byte
            // counts.
            if (!endAnchored_ && (d & accept))
                return true;
        }
    }
    return (d & accept) != 0;
}

bool GrepMatcher::matchesWide(std::string_view line, const std::function<bool()>& aborted) const {
    const size_t words = words_;
    std::vector<uint64_t> d(start_);
    // kept must be taken before the shift: the loop test reads each state where it is, while the
    // once test reads it one bit higher.
    std::vector<uint64_t> kept(words);
    const size_t acceptWord = steps_ / 64;
    const uint64_t acceptBit = uint64_t{1} << (steps_ & 63);
    auto accepted = [&] {
        return (d[acceptWord] & acceptBit) != 0;
    };
    if (!endAnchored_ && accepted())
        return true;
    const auto* p = reinterpret_cast<const uint8_t*>(line.data());
    const size_t n = line.size();
    for (size_t i = 0; i < n; ++i) {
        // Polls by byte index every kAbortPollBytes bytes, as the chunked walks do.
        if (i > 0 && i % kAbortPollBytes == 0 && aborted && aborted())
            return false;
        const uint64_t* once = once_.data() + p[i] * words;
        const uint64_t* loop = loop_.data() + p[i] * words;
        for (size_t w = 0; w < words; ++w)
            kept[w] = d[w] & loop[w];
        shiftLeftOne(d.data(), words);
        // any is taken before the loop closure, which adds nothing to an empty set, so it tells
        // whether any state is still live.
        bool any = false;
        for (size_t w = 0; w < words; ++w) {
            d[w] = (d[w] & once[w]) | kept[w];
            any = any || d[w] != 0;
        }
        closeOverLoops(d.data(), loopMask_.data(), words);
        if (!startAnchored_) {
            for (size_t w = 0; w < words; ++w)
                d[w] |= start_[w];
        } else if (!any) {
            return false;
        }
        if (!endAnchored_ && accepted())
            return true;
    }
    return accepted();
}

// Compiles a new matcher on every call, with case kept and the table allowed.
bool lineMatches(std::string_view pattern, std::string_view line, bool literal) {
    return GrepMatcher(pattern, literal, false).matches(line);
}

} // namespace vesk
