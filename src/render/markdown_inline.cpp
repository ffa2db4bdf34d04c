#include "render/markdown_inline.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/fixed_colours.h"
#include "render/control_bytes.h"
#include "render/sgr_params.h"

namespace vesk {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr int kMaxDepth = 64;

constexpr std::string_view kCodeOpen = fixed::kAccentFg;
constexpr std::string_view kColorClose = "\x1b[39m";
constexpr FixedText kLinkOpenText{fixed::kMdLinkFg, "\x1b[4m"};
constexpr std::string_view kLinkOpen = kLinkOpenText;
constexpr std::string_view kLinkClose = "\x1b[24m\x1b[39m";
constexpr FixedText kTargetOpenText{fixed::kMutedFg, " ("};
constexpr std::string_view kTargetOpen = kTargetOpenText;
constexpr std::string_view kTargetClose = ")\x1b[39m";

bool isAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

uint8_t byteAt(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

// Bytes the inline walk must look at: span delimiters, link and address starts, and the controls
// it drops (0xC2 may begin a C1 control).
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = true;
    for (unsigned char c : std::string_view("\\`*_~[h\x7f\xc2"))
        t[c] = true;
    return t;
}();

// Appends text[lo, hi) without the controls.
void appendClean(std::string& out, std::string_view text, size_t lo, size_t hi) {
    const std::string_view slice = text.substr(0, hi);
    size_t i = lo;
    while (i < hi) {
        size_t j = i;
        while (j < hi && controlLength(slice, j) == 0)
            ++j;
        appendAfterDrop(out, slice.substr(i, j - i));
        if (j >= hi)
            break;
        i = j + controlLength(slice, j);
    }
}

bool holdsControl(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (controlLength(text, i) != 0 || text[i] == '\t' || text[i] == '\n')
            return true;
    return false;
}

bool endsAddress(char c) {
    const uint8_t b = static_cast<uint8_t>(c);
    return b < 0x21 || b >= 0x80 || c == '"' || c == '<' || c == '>' || c == '`';
}

bool trimmedFromAddress(char c) {
    return std::string_view(".,;:!?)'_*").find(c) != npos;
}

// The inline walk over one top-level text. Nested spans are rendered by recursion over slices
// [lo, hi) of the same text, so every position below is an offset into that whole text, and the
// caches that make the searches linear are shared by all levels.
class InlineRenderer {
public:
    InlineRenderer(std::string& out, std::string_view text, const RenderOptions& options)
        : out_(out), text_(text), options_(options) {}

    void render(size_t lo, size_t hi, std::string_view restore, bool inLinkText, int depth);

    // Closer of the delimiter run of `n` characters `d` at `open` inside [.., hi). `failedFrom`
    // holds, for this level, the content start of the first search that found nothing: a search
    // from a later start walks a tail of that search's path, so it finds nothing either.
    size_t findCloser(size_t open, size_t n, size_t hi, size_t& failedFrom);

private:
    struct Run {
        size_t start = npos;
        size_t end = 0;
    };
    struct NextHit {
        size_t from = npos;
        size_t at = npos;
    };

    size_t runEnd(char d, size_t p);
    size_t nextOf(char c, size_t from, NextHit& cache);
    size_t backtickCloser(size_t from, size_t n, size_t hi);
    void buildBacktickIndex();

    bool tryCodeSpan(size_t& p, size_t hi, std::string_view restore);
    bool tryLink(size_t& p, size_t hi, std::string_view restore, int depth);
    bool tryAddress(size_t& p, size_t lo, size_t hi, std::string_view restore);
    void writeLink(std::string_view target, size_t textLo, size_t textHi, bool hyperlinked,
                   int depth);
    bool linkable(std::string_view target) const {
        return !options_.hyperlinksDisabled && target.size() <= kMaxLinkTargetBytes;
    }

    std::string& out_;
    std::string_view text_;
    const RenderOptions& options_;
    std::array<Run, 3> runs_{}; // the last delimiter run measured, for "*", "_" and "~"
    NextHit closeBracket_;
    NextHit closeParen_;
    bool backtickIndexBuilt_ = false;
    std::vector<std::pair<size_t, size_t>> backtickRuns_; // (length, start), sorted
};

size_t runIndex(char d) {
    return d == '*' ? 0 : d == '_' ? 1 : 2;
}

size_t InlineRenderer::runEnd(char d, size_t p) {
    Run& run = runs_[runIndex(d)];
    if (p >= run.start && p < run.end)
        return run.end;
    size_t q = p;
    while (q < text_.size() && text_[q] == d)
        ++q;
    run = {p, q};
    return q;
}

size_t InlineRenderer::nextOf(char c, size_t from, NextHit& cache) {
    if (cache.from <= from && from <= cache.at)
        return cache.at;
    cache = {from, text_.find(c, from)};
    return cache.at;
}

size_t InlineRenderer::findCloser(size_t open, size_t n, size_t hi, size_t& failedFrom) {
    const char d = text_[open];
    const size_t start = open + n;
    if (hi < open + 2 * n || start >= failedFrom)
        return npos;
    size_t p = start;
    while (p < hi) {
        while (p < hi && text_[p] != '\\' && text_[p] != d)
            ++p;
        if (p >= hi)
            break;
        if (text_[p] == '\\') {
            p += 2;
            continue;
        }
        const size_t re = std::min(runEnd(d, p), hi);
        const bool afterOk = d != '_' || re == hi || !isAlnum(text_[re]);
        if (n == 1) {
            if (re - p == 1 && text_[p - 1] != ' ' && afterOk)
                return p;
        } else if (re - p >= 2 && re - 2 >= start && text_[re - 3] != ' ' && afterOk) {
            return re - 2;
        }
        p = re;
    }
    failedFrom = start;
    return npos;
}

void InlineRenderer::buildBacktickIndex() {
    backtickIndexBuilt_ = true;
    for (size_t p = text_.find('`'); p != npos; p = text_.find('`', p)) {
        size_t q = p;
        while (q < text_.size() && text_[q] == '`')
            ++q;
        backtickRuns_.emplace_back(q - p, p);
        p = q;
    }
    std::sort(backtickRuns_.begin(), backtickRuns_.end());
}

// Start of the first run of exactly `n` backticks at or after `from` that ends by `hi`. Scans
// directly until one scan comes back empty-handed; from then on an index of every run answers,
// so that many unmatched runs of different lengths do not each rescan the text.
size_t InlineRenderer::backtickCloser(size_t from, size_t n, size_t hi) {
    if (backtickIndexBuilt_) {
        const auto it =
            std::lower_bound(backtickRuns_.begin(), backtickRuns_.end(), std::make_pair(n, from));
        if (it != backtickRuns_.end() && it->first == n && it->second + n <= hi)
            return it->second;
        return npos;
    }
    for (size_t p = text_.find('`', from); p != npos && p < hi; p = text_.find('`', p)) {
        size_t q = p;
        while (q < hi && text_[q] == '`')
            ++q;
        if (q - p == n)
            return p;
        p = q;
    }
    buildBacktickIndex();
    return npos;
}

bool InlineRenderer::tryCodeSpan(size_t& p, size_t hi, std::string_view restore) {
    size_t runHi = p;
    while (runHi < hi && text_[runHi] == '`')
        ++runHi;
    const size_t n = runHi - p;
    const size_t close = backtickCloser(runHi, n, hi);
    if (close == npos) {
        out_.append(n, '`');
        p = runHi;
        return true;
    }
    size_t lo = runHi;
    size_t end = close;
    const std::string_view content = text_.substr(lo, end - lo);
    if (content.size() > 1 && content.front() == ' ' && content.back() == ' ' &&
        content.find_first_not_of(' ') != npos) {
        ++lo;
        --end;
    }
    out_.append(kCodeOpen);
    appendClean(out_, text_, lo, end);
    out_.append(kColorClose).append(restore);
    p = close + n;
    return true;
}

void InlineRenderer::writeLink(std::string_view target, size_t textLo, size_t textHi,
                               bool hyperlinked, int depth) {
    if (hyperlinked)
        out_.append("\x1b]8;;").append(target).append("\x1b\\");
    out_.append(kLinkOpen);
    if (textLo != npos)
        render(textLo, textHi, kLinkOpen, true, depth + 1);
    else
        out_.append(target);
    out_.append(kLinkClose);
    if (hyperlinked)
        out_.append("\x1b]8;;\x1b\\");
}

bool InlineRenderer::tryLink(size_t& p, size_t hi, std::string_view restore, int depth) {
    const size_t bracket = nextOf(']', p + 1, closeBracket_);
    if (bracket == npos || bracket + 1 >= hi || text_[bracket + 1] != '(')
        return false;
    const size_t paren = nextOf(')', bracket + 2, closeParen_);
    if (paren == npos || paren >= hi || paren == bracket + 2)
        return false;
    const std::string_view target = text_.substr(bracket + 2, paren - bracket - 2);
    if (holdsControl(target))
        return false;
    const std::string_view label = text_.substr(p + 1, bracket - p - 1);
    const bool hyperlinked = linkable(target);
    writeLink(target, p + 1, bracket, hyperlinked, depth);
    if (!hyperlinked) {
        const bool sameAsTarget =
            label == target || (target.starts_with("mailto:") && label == target.substr(7));
        if (!sameAsTarget)
            out_.append(kTargetOpen).append(target).append(kTargetClose);
    }
    out_.append(restore);
    p = paren + 1;
    return true;
}

bool InlineRenderer::tryAddress(size_t& p, size_t lo, size_t hi, std::string_view restore) {
    if (p > lo && isAlnum(text_[p - 1]))
        return false;
    const std::string_view rest = text_.substr(p, hi - p);
    const size_t scheme = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
    if (scheme == 0)
        return false;
    size_t end = p + scheme;
    while (end < hi && !endsAddress(text_[end]))
        ++end;
    while (end > p + scheme && trimmedFromAddress(text_[end - 1]))
        --end;
    if (end == p + scheme)
        return false;
    const std::string_view address = text_.substr(p, end - p);
    writeLink(address, npos, npos, linkable(address), 0);
    out_.append(restore);
    p = end;
    return true;
}

void InlineRenderer::render(size_t lo, size_t hi, std::string_view restore, bool inLinkText,
                            int depth) {
    if (depth >= kMaxDepth) {
        appendClean(out_, text_, lo, hi);
        return;
    }
    // Per level: where the first fruitless closer search of each delimiter kind started
    // ("*" and "_" single and double, "~~").
    size_t failedFrom[5] = {npos, npos, npos, npos, npos};
    size_t p = lo;
    while (p < hi) {
        size_t q = p;
        while (q < hi && !kSpecial[byteAt(text_, q)])
            ++q;
        appendAfterDrop(out_, text_.substr(p, q - p));
        p = q;
        if (p >= hi)
            break;
        const char c = text_[p];
        switch (c) {
        case '\\':
            if (p + 1 < hi) {
                const uint8_t next = byteAt(text_, p + 1);
                if (next >= 0x21 && next <= 0x7E && !isAlnum(static_cast<char>(next))) {
                    out_.push_back(static_cast<char>(next));
                    p += 2;
                    continue;
                }
            }
            break;
        case '`':
            tryCodeSpan(p, hi, restore);
            continue;
        case '*':
        case '_':
        case '~': {
            const bool boundaryOk = c != '_' || p == lo || !isAlnum(text_[p - 1]);
            const size_t kind = c == '*' ? 0 : c == '_' ? 2 : 4;
            if (boundaryOk && p + 2 < hi && text_[p + 1] == c && text_[p + 2] != ' ') {
                const size_t close = findCloser(p, 2, hi, failedFrom[kind == 4 ? 4 : kind + 1]);
                if (close != npos) {
                    out_.append(c == '~' ? "\x1b[9m" : "\x1b[1m");
                    render(p + 2, close, restore, inLinkText, depth + 1);
                    out_.append(c == '~' ? "\x1b[29m" : "\x1b[22m").append(restore);
                    p = close + 2;
                    continue;
                }
            }
            if (c != '~' && boundaryOk && p + 1 < hi && text_[p + 1] != ' ' && text_[p + 1] != c) {
                const size_t close = findCloser(p, 1, hi, failedFrom[kind]);
                if (close != npos) {
                    out_.append("\x1b[3m");
                    render(p + 1, close, restore, inLinkText, depth + 1);
                    out_.append("\x1b[23m").append(restore);
                    p = close + 1;
                    continue;
                }
            }
            break;
        }
        case '[':
            if (!inLinkText && tryLink(p, hi, restore, depth))
                continue;
            break;
        case 'h':
            if (!inLinkText && tryAddress(p, lo, hi, restore))
                continue;
            break;
        default:
            if (const size_t drop = controlLength(text_.substr(0, hi), p)) {
                p += drop;
                continue;
            }
            break;
        }
        out_.push_back(c);
        ++p;
    }
}

// What one SGR sequence does to the attributes a continuation line must re-establish: each bit
// one attribute (colours, each flag, font, overline, underline colour, and one bit for every code
// not known here).
struct SgrEffect {
    bool reset = false;   // the sequence starts from a clean state (code 0, or no parameters)
    uint32_t touched = 0; // attributes whose value the sequence decides
    uint32_t on = 0;      // of those, the ones it leaves switched on
};

enum : uint32_t {
    kFg = 1u << 0,
    kBg = 1u << 1,
    kBold = 1u << 2,
    kDim = 1u << 3,
    kItalic = 1u << 4,
    kUnderline = 1u << 5,
    kBlink = 1u << 6,
    kReverse = 1u << 7,
    kHidden = 1u << 8,
    kStrike = 1u << 9,
    kFont = 1u << 10,
    kOverline = 1u << 11,
    kUnderlineColor = 1u << 12,
    kOther = 1u << 13,
};

// The codes that switch attributes on or off by themselves.
struct PlainCode {
    uint32_t code;
    uint32_t bits;
    bool on;
};
constexpr PlainCode kPlainCodes[] = {
    {1, kBold, true},
    {2, kDim, true},
    {3, kItalic, true},
    {4, kUnderline, true},
    {21, kUnderline, true},
    {5, kBlink, true},
    {6, kBlink, true},
    {7, kReverse, true},
    {8, kHidden, true},
    {9, kStrike, true},
    {10, kFont, false},
    {22, kBold | kDim, false},
    {23, kItalic, false},
    {24, kUnderline, false},
    {25, kBlink, false},
    {27, kReverse, false},
    {28, kHidden, false},
    {29, kStrike, false},
    {39, kFg, false},
    {49, kBg, false},
    {53, kOverline, true},
    {55, kOverline, false},
    {59, kUnderlineColor, false},
};

// The attribute a code of no fixed meaning decides: a basic or bright colour, a font, or "other".
uint32_t rangeCodeBits(uint32_t code) {
    if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97))
        return kFg;
    if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107))
        return kBg;
    if (code >= 11 && code <= 20)
        return kFont;
    return kOther;
}

SgrEffect sgrEffect(std::string_view sgr) {
    SgrEffect effect;
    SgrParams params(sgr);
    if (params.empty()) {
        effect.reset = true;
        return effect;
    }
    auto set = [&](uint32_t bits, bool on) {
        effect.touched |= bits;
        effect.on = on ? effect.on | bits : effect.on & ~bits;
    };
    for (std::string_view p; params.next(p);) {
        uint32_t code = 0;
        size_t digits = 0;
        while (digits < p.size() && digits < 9 && p[digits] >= '0' && p[digits] <= '9')
            code = code * 10 + static_cast<uint32_t>(p[digits++] - '0');
        if (digits == 0 && !p.empty())
            continue;
        if (code == 0) {
            effect = SgrEffect{true, 0, 0};
            continue;
        }
        if (code == 38 || code == 48 || code == 58) {
            set(code == 38 ? kFg : code == 48 ? kBg : kUnderlineColor, true);
            // Colour arguments written after ";" are parameters of their own: pass over them.
            if (p.find(':') == npos && !params.skipColourArguments())
                return effect;
            continue;
        }
        const PlainCode* plain =
            std::find_if(std::begin(kPlainCodes), std::end(kPlainCodes),
                         [code](const PlainCode& c) { return c.code == code; });
        if (plain != std::end(kPlainCodes))
            set(plain->bits, plain->on);
        else
            set(rangeCodeBits(code), true);
    }
    return effect;
}

// The styling re-emitted at the start of every continuation line. Each SGR sequence met is kept
// only while it still decides some attribute: a later sequence that sets the same attributes
// takes them over, and one left deciding nothing is dropped, so the list never holds more
// entries than there are attributes however many spans the text opens and closes.
class ActiveStyles {
public:
    void add(std::string_view sgr) {
        const SgrEffect effect = sgrEffect(sgr);
        if (effect.reset)
            entries_.clear();
        uint32_t stillTouched = 0;
        std::erase_if(entries_, [&](Entry& e) {
            e.owns &= ~effect.touched;
            if (e.owns != 0)
                stillTouched |= e.touches;
            return e.owns == 0;
        });
        // An attribute switched off needs saying again only where an older kept sequence would
        // switch it back on.
        const uint32_t owns = effect.on | (effect.touched & ~effect.on & stillTouched);
        if (owns != 0)
            entries_.push_back({sgr, effect.touched, owns});
    }
    bool empty() const { return entries_.empty(); }
    void appendTo(std::string& line) const {
        for (const Entry& e : entries_)
            line.append(e.sgr);
    }

private:
    struct Entry {
        std::string_view sgr;
        uint32_t touches;
        uint32_t owns;
    };
    std::vector<Entry> entries_;
};

class StyledWrapper {
public:
    StyledWrapper(std::vector<StyledLine>& lines, uint64_t width, AmbiguousWidths widths,
                  std::string_view continuationPrefix)
        : lines_(lines), width_(width), widths_(widths), continuationPrefix_(continuationPrefix) {}

    void wrap(std::string_view text, std::string_view firstPrefix);

private:
    void breakLine();
    void appendWord(std::string_view text, size_t lo, size_t hi, uint64_t wordWidth);
    void startLine(std::string_view prefix) {
        line_.assign(prefix);
        keepLength_ = prefix.size();
    }
    // Moves the finished line out as an exactly sized string; the buffer keeps its capacity.
    void emitLine() { lines_.emplace_back(line_); }

    std::vector<StyledLine>& lines_;
    uint64_t width_;
    AmbiguousWidths widths_;
    std::string_view continuationPrefix_;
    std::string line_;
    // Bytes at the start of the line that trimming never touches: the prefix and everything up to
    // the end of the last escape sequence (ESC and a space is a sequence, not a trailing space).
    size_t keepLength_ = 0;
    uint64_t rowWidth_ = 0;
    ActiveStyles styles_;
    std::string_view link_; // target of the open OSC 8 link, empty when none is open
    bool brokenBefore_ = false;
};

void StyledWrapper::breakLine() {
    while (line_.size() > keepLength_ && line_.back() == ' ')
        line_.pop_back();
    if (!link_.empty())
        line_.append("\x1b]8;;\x1b\\");
    if (!styles_.empty())
        line_.append("\x1b[0m");
    emitLine();
    startLine(continuationPrefix_);
    styles_.appendTo(line_);
    if (!link_.empty())
        line_.append("\x1b]8;;").append(link_).append("\x1b\\");
    rowWidth_ = 0;
    brokenBefore_ = true;
}

// Columns of the code point at i as the string measurers count it; `end` bounds the sequence.
inline uint32_t widthAt(std::string_view text, size_t i, size_t end, uint32_t& length,
                        AmbiguousWidths widths) {
    const uint8_t b = byteAt(text, i);
    if (b < 0x80) {
        length = 1;
        return b >= 0x20 ? 1 : 0;
    }
    const LenientChar ch = decodeLenient(text.substr(0, end), i);
    length = ch.length;
    return ch.cutShort ? 1 : measureCodepointWidth(ch.codepoint, widths);
}

// A word wider than the whole width: code point by code point, breaking before any that would
// overflow a non-empty line.
void StyledWrapper::appendWord(std::string_view text, size_t lo, size_t hi, uint64_t wordWidth) {
    if (rowWidth_ + wordWidth <= width_) {
        line_.append(text.substr(lo, hi - lo));
        rowWidth_ += wordWidth;
        return;
    }
    for (size_t i = lo; i < hi;) {
        uint32_t length = 0;
        const uint32_t w = widthAt(text, i, hi, length, widths_);
        if (rowWidth_ != 0 && rowWidth_ + w > width_)
            breakLine();
        line_.append(text.substr(i, length));
        rowWidth_ += w;
        i += length;
    }
}

void StyledWrapper::wrap(std::string_view text, std::string_view firstPrefix) {
    startLine(firstPrefix);
    size_t i = 0;
    // Where the run of bytes up to the next space or ESC ends. A wide character ends a word
    // without ending the run, so text without spaces (Chinese, Japanese, Korean) is one run of
    // many words: found once, not again for each of them.
    size_t limit = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\x1b') {
            const size_t len = styledEscapeLength(text, i);
            const std::string_view seq = text.substr(i, len);
            line_.append(seq);
            keepLength_ = line_.size();
            if (seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm') {
                styles_.add(seq);
            } else if (seq.starts_with("\x1b]8;")) {
                std::string_view body = seq.substr(4);
                const size_t semi = body.find(';');
                body = semi == npos ? std::string_view() : body.substr(semi + 1);
                if (body.ends_with("\x1b\\"))
                    body.remove_suffix(2);
                else if (body.ends_with('\x07'))
                    body.remove_suffix(1);
                link_ = body;
            }
            i += len;
            continue;
        }
        if (c == ' ') {
            if (rowWidth_ < width_) {
                if (!(brokenBefore_ && rowWidth_ == 0)) {
                    line_.push_back(' ');
                    ++rowWidth_;
                }
            } else {
                breakLine();
            }
            ++i;
            continue;
        }
        // A word: up to the next space, ESC or end; a wide code point ends it, or is the whole
        // word when it comes first.
        if (limit <= i) {
            limit = i;
            while (limit < text.size() && text[limit] != ' ' && text[limit] != '\x1b')
                ++limit;
        }
        size_t end = i;
        uint64_t wordWidth = 0;
        while (end < limit) {
            const uint8_t b = byteAt(text, end);
            if (b < 0x80) {
                wordWidth += b >= 0x20;
                ++end;
                continue;
            }
            uint32_t length = 0;
            const uint32_t w = widthAt(text, end, limit, length, widths_);
            if (w >= 2) {
                if (end == i) {
                    wordWidth = w;
                    end += length;
                }
                break;
            }
            wordWidth += w;
            end += length;
        }
        if (wordWidth <= width_ && rowWidth_ != 0 && rowWidth_ + wordWidth > width_)
            breakLine();
        appendWord(text, i, end, wordWidth);
        i = end;
    }
    emitLine();
}

} // namespace

void renderInline(std::string& out, std::string_view text, std::string_view restore,
                  bool inLinkText, const RenderOptions& options) {
    InlineRenderer(out, text, options).render(0, text.size(), restore, inLinkText, 0);
}

void appendStyledInline(std::string& out, std::string_view text, std::string_view style,
                        const RenderOptions& options) {
    out.append(style);
    renderInline(out, text, style, false, options);
    if (!style.empty())
        out.append("\x1b[0m");
}

std::string renderInlineToString(std::string_view text, std::string_view style,
                                 const RenderOptions& options) {
    std::string out;
    out.reserve(text.size() + style.size() + 16);
    appendStyledInline(out, text, style, options);
    return out;
}

void appendHyperlink(std::string& out, std::string_view target, std::string_view text) {
    out.append("\x1b]8;;").append(target).append("\x1b\\").append(text).append("\x1b]8;;\x1b\\");
}

std::optional<size_t> findEmphasisClose(std::string_view text, size_t open, size_t count) {
    if (open >= text.size() || (count != 1 && count != 2))
        return std::nullopt;
    std::string unused;
    const RenderOptions options;
    InlineRenderer walker(unused, text, options);
    size_t failedFrom = npos;
    const size_t close = walker.findCloser(open, count, text.size(), failedFrom);
    if (close == npos)
        return std::nullopt;
    return close;
}

void wrapStyledText(std::vector<StyledLine>& lines, std::string_view text, uint64_t width,
                    AmbiguousWidths widths) {
    wrapStyledTextWithPrefix(lines, text, width, widths, "", "");
}

void wrapStyledTextWithPrefix(std::vector<StyledLine>& lines, std::string_view text, uint64_t width,
                              AmbiguousWidths widths, std::string_view firstPrefix,
                              std::string_view continuationPrefix) {
    if (width == 0)
        width = 1;
    // A text has at most as many columns as bytes, so a short one fits without measuring.
    if (text.size() <= width || measureVisibleWidth(text, widths) <= width) {
        StyledLine line;
        line.reserve(firstPrefix.size() + text.size());
        line.append(firstPrefix).append(text);
        lines.push_back(std::move(line));
        return;
    }
    StyledWrapper(lines, width, widths, continuationPrefix).wrap(text, firstPrefix);
}

} // namespace vesk
