/*
 * Gathers the match lines of each searched file into one shared GrepState and turns that state
 * into the result text. addFileMatches, called per file in search order, counts every line toward
 * the limit and the byte total but keeps text only while it fits the cap. grepResultText then
 * appends notices for the limit, the cap and cut lines.
 */
#include "tools/grep_output.h"

#include "tools/output_limits.h"

namespace vesk {

void addFileMatches(GrepState& state, const FileMatches& file, uint64_t limit) {
    // Each line's text follows the previous one in file.text, so offset walks through it
    // line.bytes at a time.
    size_t offset = 0;
    for (const MatchLineInfo& line : file.lines) {
        if (state.matchCount >= limit) {
            state.limitReached = true;
            return;
        }
        // The joining '\n' is counted before every match line except the very first of the whole
        // search.
        uint64_t separator = state.matchCount > 0 ? 1 : 0;
        state.totalBytes += separator + line.bytes;
        if (!state.full) {
            // Whole lines only, as the head cut keeps them: the first line that does not fit
            // ends what is kept.
            if (state.output.size() + separator + line.bytes > kMaxOutputBytes ||
                offset + line.bytes > file.text.size()) {
                state.full = true;
            } else {
                if (separator)
                    state.output += '\n';
                state.output.append(file.text, offset, line.bytes);
            }
        }
        offset += line.bytes;
        state.linesCut = state.linesCut || line.cut;
        ++state.matchCount;
    }
    // Reaching the limit on the last line also sets the flag: with limit 100, a hundredth line
    // raises the notice even when no line was left out.
    if (state.matchCount >= limit)
        state.limitReached = true;
}

std::string grepResultText(const GrepState& state, uint64_t limit) {
    std::string text = state.output;
    bool first = true;
    if (state.limitReached)
        appendNotice(text, first, fmtGrepLimit(limit, limit * 2));
    if (state.totalBytes > kMaxOutputBytes)
        appendNotice(text, first, fmtLimitReached(fmtByteSize(state.totalBytes)));
    if (state.linesCut)
        appendNotice(text, first, fmtLinesCutNotice());
    if (!first)
        text += ']';
    return text;
}

std::string fmtGrepLimit(uint64_t limit, uint64_t twiceLimit) {
    std::string s = std::to_string(limit);
    s += " matches limit reached. Use limit=";
    s += std::to_string(twiceLimit);
    s += " for more, or refine pattern";
    return s;
}

std::string fmtLinesCutNotice() {
    return "Some lines truncated to " + std::to_string(kGrepLineCut) +
           " chars. Use read tool to see full lines";
}

std::string fmtNoMatches() {
    return "No matches found";
}

} // namespace vesk
