#include "tools/edit_diff.h"

#include <algorithm>

namespace vesk {
namespace {

size_t digitCount(uint64_t n) {
    size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

std::string_view withoutTrailingBlanks(std::string_view line) {
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' ||
                       line[end - 1] == '\n'))
        --end;
    return line.substr(0, end);
}

} // namespace

void writeDiffLine(std::string& out, char prefix, uint64_t number, size_t width,
                   std::string_view text) {
    out += prefix;
    size_t digits = digitCount(number);
    if (width > digits)
        out.append(width - digits, ' ');
    out += std::to_string(number);
    out += ' ';
    out += text;
    out += '\n';
}

std::string writeDiff(const EditOutcome& outcome) {
    std::string out;
    if (outcome.matches.empty())
        return out;
    std::string_view base = outcome.baseText;
    size_t n = countLines(base);
    size_t width = digitCount(std::max<uint64_t>({n, countLines(outcome.newText), 1}));
    // In fuzzy mode line i of the matched text is the normalised line i of the base text.
    std::string_view matched = outcome.matchedText();
    if (matched.empty() || n == 0)
        return out;

    // Only the lines around the matches are visited, each cursor moving forward through its
    // text (and back by at most the context before a match).
    LineCursor matchedLines(matched);
    LineCursor baseLines(base);
    auto baseLine = [&](size_t i) {
        baseLines.moveTo(i);
        return withoutTrailingBlanks(baseLines.line());
    };

    uint64_t oldCounter = 1;
    uint64_t newCounter = 1;
    size_t lastLine = 0;
    for (const auto& m : outcome.matches) {
        size_t first = matchedLines.moveToOffset(m.start);
        const uint64_t firstStart = matchedLines.start();
        // The last line is the one holding the match's last byte.
        lastLine = matchedLines.moveToOffset(m.start + m.length - 1);
        const uint64_t matchEnd = m.start + m.length;
        // The new lines as the file now holds them: a model that read only the replaced text
        // would take the lines' untouched start for gone and "repair" it.
        std::string newLines(matched.substr(firstStart, m.start - firstStart));
        newLines += m.newText;
        newLines += matched.substr(matchEnd, matchedLines.end() - matchEnd);
        size_t contextStart = first > kDiffContextLines ? first - kDiffContextLines : 0;
        newCounter += first - contextStart;
        for (size_t i = contextStart; i < first; ++i)
            writeDiffLine(out, ' ', oldCounter++, width, baseLine(i));
        for (size_t i = first; i <= lastLine; ++i)
            writeDiffLine(out, '-', oldCounter++, width, baseLine(i));
        std::string_view rest = newLines;
        while (!rest.empty()) {
            size_t lf = rest.find('\n');
            std::string_view piece = rest.substr(0, lf);
            writeDiffLine(out, '+', newCounter++, width, piece);
            rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        }
    }
    for (size_t i = lastLine + 1; i < n && i <= lastLine + kDiffContextLines; ++i)
        writeDiffLine(out, ' ', oldCounter++, width, baseLine(i));
    if (lastLine + kDiffContextLines + 1 < n)
        writeDiffLine(out, ' ', 0, width, "...");
    return out;
}

} // namespace vesk
