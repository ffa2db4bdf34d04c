// The grep result: match lines joined by "\n" in search order, kept whole up to the 50KB output
// cap, then the bracketed notices for the match limit, the cap and cut lines.
#pragma once

#include "tools/grep_search.h"

#include <cstdint>
#include <string>

namespace vesk {

// The search state of one call, shared by every file of a folder search. Only what fits the
// output cap is kept; the size of the rest is counted, because the cap's notice names the size
// of the whole output.
struct GrepState {
    std::string output;      // the kept match lines, joined by "\n"
    uint64_t totalBytes = 0; // the size of every match line so far, joined by "\n"
    uint64_t matchCount = 0; // match lines so far
    bool limitReached = false;
    bool linesCut = false; // a match line's text was cut to 500 bytes
    bool full = false;     // a match line did not fit the cap: no later one is kept
};

// Adds a file's match lines in order until the state holds `limit` of them.
void addFileMatches(GrepState& state, const FileMatches& file, uint64_t limit);

// The result text of a search that found at least one match line.
std::string grepResultText(const GrepState& state, uint64_t limit);

// limit + " matches limit reached. Use limit=" + twiceLimit + " for more, or refine pattern".
std::string fmtGrepLimit(uint64_t limit, uint64_t twiceLimit);
// "Some lines truncated to 500 chars. Use read tool to see full lines".
std::string fmtLinesCutNotice();
// "No matches found".
std::string fmtNoMatches();

} // namespace vesk
