#include "tools/edit_matching.h"

#include "tools/line_endings.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace vesk {
namespace {

constexpr size_t kNoPos = std::string_view::npos;

// glibc's memmem runs in linear time, which matters for the 10 MB files the tool accepts.
size_t findFrom(std::string_view hay, std::string_view needle, size_t from) {
    if (from > hay.size() || needle.size() > hay.size() - from)
        return kNoPos;
    const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay.data()) : kNoPos;
}

// Occurrences that do not overlap an earlier one, counted up to `limit`.
size_t countOccurrences(std::string_view hay, std::string_view needle, size_t limit) {
    size_t count = 0;
    size_t pos = 0;
    while (count < limit) {
        size_t hit = findFrom(hay, needle, pos);
        if (hit == kNoPos)
            break;
        ++count;
        pos = hit + needle.size();
    }
    return count;
}

struct CodePoint {
    int32_t value = -1; // -1: an ill-formed byte
    size_t length = 1;
};

uint8_t byteAt(std::string_view s, size_t i) {
    return static_cast<uint8_t>(s[i]);
}

bool isContinuation(std::string_view s, size_t i) {
    return i < s.size() && (byteAt(s, i) & 0xC0) == 0x80;
}

// Well-formed UTF-8 only: no overlongs, surrogates or values above U+10FFFF.
CodePoint decodeAt(std::string_view s, size_t i) {
    uint8_t b = byteAt(s, i);
    if (b < 0x80)
        return {b, 1};
    if (b >= 0xC2 && b <= 0xDF) {
        if (!isContinuation(s, i + 1))
            return {};
        return {((b & 0x1F) << 6) | (byteAt(s, i + 1) & 0x3F), 2};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (!isContinuation(s, i + 1) || !isContinuation(s, i + 2))
            return {};
        uint8_t b1 = byteAt(s, i + 1);
        if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F))
            return {};
        return {((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (byteAt(s, i + 2) & 0x3F), 3};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!isContinuation(s, i + 1) || !isContinuation(s, i + 2) || !isContinuation(s, i + 3))
            return {};
        uint8_t b1 = byteAt(s, i + 1);
        if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F))
            return {};
        return {((b & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((byteAt(s, i + 2) & 0x3F) << 6) |
                    (byteAt(s, i + 3) & 0x3F),
                4};
    }
    return {};
}

// The ASCII byte a typographic code point folds to, or 0.
char foldedByte(int32_t cp) {
    if (cp == 0xA0 || (cp >= 0x2002 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
        cp == 0x3000)
        return ' ';
    if ((cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212)
        return '-';
    if (cp >= 0x2018 && cp <= 0x201B)
        return '\'';
    if (cp >= 0x201C && cp <= 0x201F)
        return '"';
    return 0;
}

bool isBlank(int32_t cp) {
    return cp == ' ' || cp == '\t' || cp == '\r';
}

bool isAsciiOnly(std::string_view line) {
    size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, line.data() + i, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; i < line.size(); ++i)
        if (byteAt(line, i) & 0x80)
            return false;
    return true;
}

void appendNormalizedLine(std::string& out, std::string_view line) {
    if (isAsciiOnly(line)) {
        size_t end = line.size();
        while (end > 0 && isBlank(line[end - 1]))
            --end;
        out.append(line.data(), end);
        return;
    }
    // The kept part ends after the last well-formed code point that is neither blank nor a
    // typographic space: what follows it would be dropped by a second pass anyway.
    size_t keptEnd = 0;
    for (size_t i = 0; i < line.size();) {
        CodePoint cp = decodeAt(line, i);
        i += cp.length;
        if (cp.value >= 0 && !isBlank(cp.value) && foldedByte(cp.value) != ' ')
            keptEnd = i;
    }
    for (size_t i = 0; i < keptEnd;) {
        CodePoint cp = decodeAt(line, i);
        char folded = cp.value >= 0 ? foldedByte(cp.value) : 0;
        if (folded)
            out += folded;
        else
            out.append(line.data() + i, cp.length);
        i += cp.length;
    }
}

} // namespace

std::vector<LineRange> buildLineTable(std::string_view text) {
    std::vector<LineRange> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = std::memchr(text.data() + pos, '\n', text.size() - pos);
        size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) + 1
                         : text.size();
        lines.push_back({pos, end});
        pos = end;
    }
    return lines;
}

size_t lineContaining(const std::vector<LineRange>& lines, uint64_t offset) {
    auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                               [](uint64_t off, const LineRange& l) { return off < l.end; });
    if (it == lines.end())
        return lines.size() - 1;
    return static_cast<size_t>(it - lines.begin());
}

size_t lineReaching(const std::vector<LineRange>& lines, size_t first, uint64_t end) {
    auto it = std::lower_bound(lines.begin() + static_cast<ptrdiff_t>(first), lines.end(), end,
                               [](const LineRange& l, uint64_t e) { return l.end < e; });
    if (it == lines.end())
        return lines.size() - 1;
    return static_cast<size_t>(it - lines.begin());
}

std::string normalizeForFuzzyMatch(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = std::memchr(text.data() + pos, '\n', text.size() - pos);
        size_t lf =
            hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
        appendNormalizedLine(out, text.substr(pos, lf - pos));
        if (lf == text.size())
            break;
        out += '\n';
        pos = lf + 1;
    }
    return out;
}

std::string applyExactEdits(std::string_view text, const std::vector<EditMatch>& matches) {
    // Assembled front to back in one pass: the same result as replacing from the last match to
    // the first, without moving the tail of the text once per match.
    size_t size = text.size();
    for (const auto& m : matches)
        size = size - m.length + m.newText.size();
    std::string out;
    out.reserve(size);
    size_t cursor = 0;
    for (const auto& m : matches) {
        out.append(text.data() + cursor, m.start - cursor);
        out += m.newText;
        cursor = m.start + m.length;
    }
    out.append(text.data() + cursor, text.size() - cursor);
    return out;
}

Result<std::string> applyFuzzyEdits(std::string_view base, std::string_view normalized,
                                    const std::vector<EditMatch>& matches) {
    auto normLines = buildLineTable(normalized);
    auto baseLines = buildLineTable(base);
    if (normLines.size() != baseLines.size())
        return fail(Error::LineCountMismatch);
    if (matches.empty())
        return std::string(base);

    struct LineBlock {
        size_t firstLine;
        size_t endLine;
    };
    std::vector<LineBlock> blocks;
    for (const auto& m : matches) {
        size_t first = lineContaining(normLines, m.start);
        size_t last = lineReaching(normLines, first, m.start + m.length);
        if (!blocks.empty() && blocks.back().endLine > first)
            blocks.back().endLine = std::max(blocks.back().endLine, last + 1);
        else
            blocks.push_back({first, last + 1});
    }

    std::string out;
    out.reserve(base.size());
    size_t cursor = 0; // next line of base to copy
    size_t nextMatch = 0;
    for (const auto& block : blocks) {
        if (block.firstLine > cursor)
            out.append(base.substr(baseLines[cursor].start,
                                   baseLines[block.firstLine].start - baseLines[cursor].start));
        uint64_t segStart = normLines[block.firstLine].start;
        uint64_t segEnd = normLines[block.endLine - 1].end;
        // The matches inside the segment, applied front to back into the output.
        uint64_t pos = segStart;
        while (nextMatch < matches.size() && matches[nextMatch].start < segEnd) {
            const auto& m = matches[nextMatch++];
            out.append(normalized.substr(pos, m.start - pos));
            out += m.newText;
            pos = m.start + m.length;
        }
        out.append(normalized.substr(pos, segEnd - pos));
        cursor = block.endLine;
    }
    if (cursor < baseLines.size())
        out.append(base.substr(baseLines[cursor].start));
    return out;
}

Result<EditOutcome> applyEdits(std::string_view baseText, const std::vector<TextEdit>& edits) try {
    if (edits.empty())
        return fail(Error::NoEdits);

    std::vector<TextEdit> normalizedEdits;
    normalizedEdits.reserve(edits.size());
    for (const auto& e : edits)
        normalizedEdits.push_back({normalizeToLf(e.oldText), normalizeToLf(e.newText)});
    for (const auto& e : normalizedEdits)
        if (e.oldText.empty())
            return fail(Error::EmptyOldText);

    EditOutcome outcome;
    outcome.baseText = baseText;
    for (const auto& e : normalizedEdits)
        if (findFrom(baseText, e.oldText, 0) == kNoPos)
            outcome.fuzzy = true;
    if (outcome.fuzzy)
        outcome.normalizedText = normalizeForFuzzyMatch(baseText);
    std::string_view matched = outcome.matchedText();

    // Uniqueness is judged on the tolerant form of the text. Normalising is idempotent, so in
    // fuzzy mode that form is the matched text itself and offsets found in it need no mapping.
    std::optional<std::string> foldedBase;
    auto foldedMatched = [&]() -> std::string_view {
        if (outcome.fuzzy)
            return outcome.normalizedText;
        if (!foldedBase)
            foldedBase = normalizeForFuzzyMatch(baseText);
        return *foldedBase;
    };

    for (size_t i = 0; i < normalizedEdits.size(); ++i) {
        const auto& e = normalizedEdits[i];
        std::string foldedOld = normalizeForFuzzyMatch(e.oldText);
        size_t start = findFrom(matched, e.oldText, 0);
        size_t length = e.oldText.size();
        if (start == kNoPos) {
            start = foldedOld.empty() ? kNoPos : findFrom(foldedMatched(), foldedOld, 0);
            if (start == kNoPos)
                return fail(Error::NotFound);
            length = foldedOld.size();
        }
        if (!foldedOld.empty() && countOccurrences(foldedMatched(), foldedOld, 2) >= 2)
            return fail(Error::Duplicate);
        outcome.matches.push_back({i, start, length, e.newText});
    }

    std::stable_sort(outcome.matches.begin(), outcome.matches.end(),
                     [](const EditMatch& a, const EditMatch& b) { return a.start < b.start; });
    for (size_t i = 1; i < outcome.matches.size(); ++i) {
        const auto& prev = outcome.matches[i - 1];
        if (prev.start + prev.length > outcome.matches[i].start)
            return fail(Error::Overlap);
    }

    if (outcome.fuzzy) {
        auto applied = applyFuzzyEdits(baseText, outcome.normalizedText, outcome.matches);
        if (!applied)
            return fail(applied.error() == Error::LineCountMismatch ? Error::NoChange
                                                                    : Error::OutOfMemory);
        outcome.newText = std::move(*applied);
    } else {
        outcome.newText = applyExactEdits(baseText, outcome.matches);
    }
    if (outcome.newText == baseText)
        return fail(Error::NoChange);
    return outcome;
} catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
}

} // namespace vesk
