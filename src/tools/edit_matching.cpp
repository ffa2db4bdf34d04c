#include "tools/edit_matching.h"

#include "tools/buffer_pool.h"
#include "tools/line_endings.h"

#include <algorithm>
#include <cstring>
#include <new>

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

// Occurrences from `pos` on that do not overlap an earlier one, counted up to `limit`.
size_t countOccurrences(std::string_view hay, std::string_view needle, size_t limit,
                        size_t pos = 0) {
    size_t count = 0;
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

EditOutcome::~EditOutcome() {
    if (!pool)
        return;
    pool->give(normalizedText);
    pool->give(newText);
}

size_t countLines(std::string_view text) {
    return countLineFeeds(text) + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

LineCursor::LineCursor(std::string_view text) : text_(text) {
    const void* hit = std::memchr(text.data(), '\n', text.size());
    end_ =
        hit ? static_cast<uint64_t>(static_cast<const char*>(hit) - text.data()) + 1 : text.size();
}

bool LineCursor::next() {
    if (end_ >= text_.size())
        return false;
    start_ = end_;
    const void* hit = std::memchr(text_.data() + start_, '\n', text_.size() - start_);
    end_ = hit ? static_cast<uint64_t>(static_cast<const char*>(hit) - text_.data()) + 1
               : text_.size();
    ++index_;
    return true;
}

void LineCursor::previous() {
    // The line before ends with the LF just before this line; it starts after the LF before that.
    end_ = start_;
    const void* hit = start_ >= 2 ? ::memrchr(text_.data(), '\n', start_ - 1) : nullptr;
    start_ = hit ? static_cast<uint64_t>(static_cast<const char*>(hit) - text_.data()) + 1 : 0;
    --index_;
}

void LineCursor::moveTo(size_t index) {
    while (index_ < index && next()) {
    }
    while (index_ > index)
        previous();
}

size_t LineCursor::moveToOffset(uint64_t offset) {
    while (offset < start_)
        previous();
    while (offset >= end_ && next()) {
    }
    return index_;
}

void appendNormalizedForFuzzyMatch(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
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
}

std::string normalizeForFuzzyMatch(std::string_view text) {
    std::string out;
    appendNormalizedForFuzzyMatch(out, text);
    return out;
}

bool hasFoldedDuplicate(std::string_view text, const std::vector<std::string_view>& needles) {
    if (needles.empty())
        return false;
    // Runs end at a line's end, so folding them one by one gives the folded text piece by piece.
    constexpr size_t kRunBytes = 32 * 1024;
    size_t keep = 0; // the end of the run before that an occurrence can start in
    for (auto n : needles)
        keep = std::max(keep, n.size() - 1);
    std::string window;
    window.reserve(keep + 2 * kRunBytes);
    uint64_t windowStart = 0; // offset of window[0] in the folded text

    struct Count {
        uint64_t resume = 0; // where the next search starts, in the folded text
        int hits = 0;
    };
    std::vector<Count> counts(needles.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t runEnd = text.size();
        if (text.size() - pos > kRunBytes) {
            size_t from = pos + kRunBytes - 1;
            const void* lf = std::memchr(text.data() + from, '\n', text.size() - from);
            if (lf)
                runEnd = static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
        }
        appendNormalizedForFuzzyMatch(window, text.substr(pos, runEnd - pos));
        pos = runEnd;
        for (size_t i = 0; i < needles.size(); ++i) {
            Count& c = counts[i];
            size_t from = c.resume > windowStart ? static_cast<size_t>(c.resume - windowStart) : 0;
            for (size_t hit; (hit = findFrom(window, needles[i], from)) != kNoPos;) {
                if (++c.hits >= 2)
                    return true;
                from = hit + needles[i].size();
                c.resume = windowStart + from;
            }
        }
        if (window.size() > keep) {
            size_t drop = window.size() - keep;
            window.erase(0, drop);
            windowStart += drop;
        }
    }
    return false;
}

void applyExactEdits(std::string& out, std::string_view text,
                     const std::vector<EditMatch>& matches) {
    // Assembled front to back in one pass: the same result as replacing from the last match to
    // the first, without moving the tail of the text once per match.
    size_t size = text.size();
    for (const auto& m : matches)
        size = size - m.length + m.newText.size();
    out.reserve(out.size() + size);
    size_t cursor = 0;
    for (const auto& m : matches) {
        out.append(text.data() + cursor, m.start - cursor);
        out += m.newText;
        cursor = m.start + m.length;
    }
    out.append(text.data() + cursor, text.size() - cursor);
}

Result<void> applyFuzzyEdits(std::string& out, std::string_view base, std::string_view normalized,
                             const std::vector<EditMatch>& matches) {
    if (countLines(normalized) != countLines(base))
        return fail(Error::LineCountMismatch);
    if (matches.empty()) {
        out.append(base);
        return {};
    }

    struct LineBlock {
        size_t firstLine;
        size_t endLine;
    };
    std::vector<LineBlock> blocks;
    LineCursor lines(normalized);
    for (const auto& m : matches) {
        size_t first = lines.moveToOffset(m.start);
        // The last line is the one holding the match's last byte.
        size_t last = lines.moveToOffset(m.start + m.length - 1);
        if (!blocks.empty() && blocks.back().endLine > first)
            blocks.back().endLine = std::max(blocks.back().endLine, last + 1);
        else
            blocks.push_back({first, last + 1});
    }

    // Normalised lines are never longer than their base lines.
    size_t bound = base.size();
    for (const auto& m : matches)
        bound += m.newText.size();
    out.reserve(out.size() + bound);
    // Line i of the normalised text is the normalised line i of base: two cursors walk them in
    // step, each over its own text.
    LineCursor normLine(normalized);
    LineCursor baseLine(base);
    uint64_t copied = 0; // base is in the output up to here
    size_t nextMatch = 0;
    for (const auto& block : blocks) {
        baseLine.moveTo(block.firstLine);
        out.append(base.substr(copied, baseLine.start() - copied));
        normLine.moveTo(block.firstLine);
        uint64_t segStart = normLine.start();
        normLine.moveTo(block.endLine - 1);
        uint64_t segEnd = normLine.end();
        // The matches inside the segment, applied front to back into the output.
        uint64_t pos = segStart;
        while (nextMatch < matches.size() && matches[nextMatch].start < segEnd) {
            const auto& m = matches[nextMatch++];
            out.append(normalized.substr(pos, m.start - pos));
            out += m.newText;
            pos = m.start + m.length;
        }
        out.append(normalized.substr(pos, segEnd - pos));
        baseLine.moveTo(block.endLine - 1);
        copied = baseLine.end();
    }
    out.append(base.substr(copied));
    return {};
}

namespace {

// Every edit's old text as found in the base text, when each is there exactly; an edit whose
// old text is missing sends the whole call to the tolerant form. Uniqueness is judged on the
// tolerant form of the text, which is only scanned here, a run of lines at a time, never built
// whole.
Result<void> matchExactly(std::string_view baseText, const std::vector<TextEdit>& edits,
                          const std::vector<std::string>& foldedOld, EditOutcome& outcome) {
    std::vector<size_t> exactAt;
    for (const auto& e : edits) {
        exactAt.push_back(findFrom(baseText, e.oldText, 0));
        if (exactAt.back() == kNoPos) {
            outcome.fuzzy = true;
            return {};
        }
    }
    // A text found twice as it stands is refused whatever its tolerant form says: that form is
    // empty for blanks and ill-formed bytes, and lacks the bytes inside a character that folds.
    for (size_t i = 0; i < edits.size(); ++i)
        if (findFrom(baseText, edits[i].oldText, exactAt[i] + edits[i].oldText.size()) != kNoPos)
            return fail(Error::Duplicate);
    std::vector<std::string_view> needles;
    for (const auto& f : foldedOld)
        if (!f.empty())
            needles.push_back(f);
    if (hasFoldedDuplicate(baseText, needles))
        return fail(Error::Duplicate);
    for (size_t i = 0; i < edits.size(); ++i)
        outcome.matches.push_back({i, exactAt[i], edits[i].oldText.size(), edits[i].newText});
    return {};
}

std::string takeOutcomeBuffer(const EditOutcome& outcome, size_t minCapacity) {
    return outcome.pool ? outcome.pool->take(minCapacity) : freshBuffer(minCapacity);
}

// Every edit matched in the tolerant form of the base text (outcome.normalizedText), by its old
// text or else by the old text's own tolerant form.
Result<void> matchTolerantly(std::string_view baseText, const std::vector<TextEdit>& edits,
                             const std::vector<std::string>& foldedOld, EditOutcome& outcome) {
    outcome.normalizedText = takeOutcomeBuffer(outcome, baseText.size());
    appendNormalizedForFuzzyMatch(outcome.normalizedText, baseText);
    // Normalising is idempotent, so the tolerant form of the matched text is the matched text
    // itself and offsets found in it need no mapping.
    std::string_view matched = outcome.normalizedText;
    for (size_t i = 0; i < edits.size(); ++i) {
        const auto& e = edits[i];
        const std::string& folded = foldedOld[i];
        size_t start = findFrom(matched, e.oldText, 0);
        size_t length = e.oldText.size();
        // Most old texts are their own tolerant form: then one search serves both.
        bool startIsFirstFolded = folded == e.oldText;
        // Found as it stands, it must not be there twice (see matchExactly).
        if (start != kNoPos && !startIsFirstFolded &&
            findFrom(matched, e.oldText, start + length) != kNoPos)
            return fail(Error::Duplicate);
        if (start == kNoPos) {
            if (folded.empty() || startIsFirstFolded)
                return fail(Error::NotFound);
            start = findFrom(matched, folded, 0);
            if (start == kNoPos)
                return fail(Error::NotFound);
            length = folded.size();
            startIsFirstFolded = true;
        }
        if (!folded.empty()) {
            size_t count = startIsFirstFolded
                               ? 1 + countOccurrences(matched, folded, 1, start + length)
                               : countOccurrences(matched, folded, 2);
            if (count >= 2)
                return fail(Error::Duplicate);
        }
        outcome.matches.push_back({i, start, length, e.newText});
    }
    return {};
}

// Puts the matches in text order; Overlap when one reaches into the next.
Result<void> orderMatches(std::vector<EditMatch>& matches) {
    std::stable_sort(matches.begin(), matches.end(),
                     [](const EditMatch& a, const EditMatch& b) { return a.start < b.start; });
    for (size_t i = 1; i < matches.size(); ++i) {
        const auto& prev = matches[i - 1];
        if (prev.start + prev.length > matches[i].start)
            return fail(Error::Overlap);
    }
    return {};
}

// outcome.newText from the ordered matches.
Result<void> buildNewText(std::string_view baseText, EditOutcome& outcome) {
    size_t bound = baseText.size();
    for (const auto& m : outcome.matches)
        bound += m.newText.size();
    outcome.newText = takeOutcomeBuffer(outcome, bound);
    if (outcome.fuzzy) {
        auto applied =
            applyFuzzyEdits(outcome.newText, baseText, outcome.normalizedText, outcome.matches);
        if (!applied)
            return fail(applied.error() == Error::LineCountMismatch ? Error::NoChange
                                                                    : Error::OutOfMemory);
    } else {
        applyExactEdits(outcome.newText, baseText, outcome.matches);
    }
    if (outcome.newText == baseText)
        return fail(Error::NoChange);
    return {};
}

} // namespace

Result<EditOutcome> applyEdits(std::string_view baseText, const std::vector<TextEdit>& edits,
                               BufferPool* pool) try {
    if (edits.empty())
        return fail(Error::NoEdits);

    std::vector<TextEdit> normalizedEdits;
    normalizedEdits.reserve(edits.size());
    for (const auto& e : edits)
        normalizedEdits.push_back({normalizeToLf(e.oldText), normalizeToLf(e.newText)});
    for (const auto& e : normalizedEdits)
        if (e.oldText.empty())
            return fail(Error::EmptyOldText);
    std::vector<std::string> foldedOld;
    for (const auto& e : normalizedEdits)
        foldedOld.push_back(normalizeForFuzzyMatch(e.oldText));

    EditOutcome outcome;
    outcome.pool = pool;
    outcome.baseText = baseText;
    if (auto exact = matchExactly(baseText, normalizedEdits, foldedOld, outcome); !exact)
        return fail(exact.error());
    if (outcome.fuzzy) {
        if (auto tolerant = matchTolerantly(baseText, normalizedEdits, foldedOld, outcome);
            !tolerant)
            return fail(tolerant.error());
    }
    if (auto ordered = orderMatches(outcome.matches); !ordered)
        return fail(ordered.error());
    if (auto built = buildNewText(baseText, outcome); !built)
        return fail(built.error());
    return outcome;
} catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
}

} // namespace vesk
