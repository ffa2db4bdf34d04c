// Searching one file for the grep tool: the file is read in large blocks of whole lines, the
// matcher's prefilter skips to the lines that may match, and each matching line becomes a match
// line "path:number: text" (the text cut to 500 bytes). Lines end at "\n"; every "\r" before it
// is not part of the line.
#pragma once

#include "base/error.h"
#include "tools/grep_matcher.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Bytes of a line's text kept in its match line.
inline constexpr size_t kGrepLineCut = 500;

struct MatchLineInfo {
    uint32_t bytes = 0; // the match line's length
    bool cut = false;   // its text was cut to kGrepLineCut bytes
};

// The match lines of one file, in line order.
struct FileMatches {
    // The first match lines back to back, without separators, as far as they fit the output cap
    // (a later line could never be shown).
    std::string text;
    std::vector<MatchLineInfo> lines;
};

struct FileSearch {
    const GrepMatcher* matcher = nullptr;
    uint64_t limit = UINT64_MAX; // the most match lines to collect
    // Polled between lines and inside long lines; a yes ends the file's scan.
    std::function<bool()> aborted;
    // Once set, match lines are only measured, not written (nobody will read their text).
    const std::atomic<bool>* sizesOnly = nullptr;
    // A file with a NUL byte among its first kBinaryProbeBytes is passed over: what a compiled
    // program "matches" is a line of NUL bytes and replacement characters, which only fills the
    // model's context. Set for the files a folder walk finds; a file the model names is searched
    // whatever it holds.
    bool skipBinary = false;
};

inline constexpr size_t kBinaryProbeBytes = 8192;

// A reading buffer kept between files, so a search allocates once per thread.
struct SearchBuffer {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
};

// Reads the file and appends its match lines to `out`. Errors: the file cannot be opened or read,
// or is not a regular file (nothing is appended then). Memory running out while a match line is
// appended ends the scan with the lines found so far.
Result<void> searchFile(const std::string& path, std::string_view displayPath,
                        const FileSearch& search, SearchBuffer& buffer, FileMatches& out);

// The same over a file's contents already in memory.
void searchText(std::string_view text, std::string_view displayPath, const FileSearch& search,
                FileMatches& out);

} // namespace vesk
