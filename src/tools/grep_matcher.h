// The grep tool's pattern dialect: a plain substring, or a small regular expression of bytes,
// "." (any byte), "\\" escapes, bracket sets with ranges and "!" or "^" negation, the repeaters
// "*", "+" and "?" ("?" repeats like "*") and the anchors "^" and "$" at the pattern's ends.
//
// Grep only asks whether a line holds a match, so the pattern is compiled once into a state
// machine that reads each byte of the line once (bit-parallel, no backtracking): the work per line
// is proportional to its length whatever the pattern, and a long line polls for abort as it goes.
// A literal the pattern cannot match without lets a search skip whole regions of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class GrepMatcher {
public:
    // With ignoreCase the pattern and every line are compared with A-Z lowered to a-z, and no
    // other byte folded.
    GrepMatcher(std::string_view pattern, bool literal, bool ignoreCase);

    // Whether the line (without its line end) holds a match. A long line polls `aborted` every
    // kAbortPollBytes bytes; a yes ends the match with false.
    bool matches(std::string_view line, const std::function<bool()>& aborted = {}) const;

    // Where the next line that may match should be looked for: the start of the first occurrence
    // at or after `from` of a literal every match contains, npos when there is none (no line from
    // `from` on can match), or `from` itself when the pattern has no such literal.
    size_t findCandidate(std::string_view text, size_t from) const;
    bool hasPrefilter() const { return !run_.empty(); }

    // A byte the pattern needs that no byte can be: no line matches.
    bool matchesNothing() const { return impossible_; }

    static constexpr size_t kAbortPollBytes = 64 * 1024;

private:
    bool matchesNarrow(std::string_view line, const std::function<bool()>& aborted) const;
    bool matchesWide(std::string_view line, const std::function<bool()>& aborted) const;
    bool runAt(const uint8_t* at) const;
    void choosePrefilter();

    bool literal_ = false;
    bool ignoreCase_ = false;
    bool impossible_ = false;
    std::string literalText_; // literal mode, lowered with ignoreCase

    // The state machine: state i means "the first i steps are done", state `steps_` accepts.
    // A step is one byte of a set (a "once" step) or any number of them (a "loop" step; "+" is a
    // once step followed by a loop step).
    bool startAnchored_ = false;
    bool endAnchored_ = false;
    size_t steps_ = 0;
    size_t words_ = 1;
    std::vector<uint64_t> once_; // [byte * words_ + w]: bit i+1 when step i is once and takes byte
    std::vector<uint64_t> loop_; // [byte * words_ + w]: bit i when step i loops and takes byte
    std::vector<uint64_t> loopMask_; // bit i when step i loops
    std::vector<uint64_t> start_;    // the start state with every state reachable without a byte

    // Prefilter: consecutive once-steps that each take one byte (or one letter in both cases).
    std::vector<uint8_t> run_;     // the bytes, lowered with ignoreCase
    std::vector<uint8_t> runMask_; // 0x20 where a letter is taken in both cases, else 0
    size_t probe1_ = 0;            // the two rarest positions of the run, probe1_ <= probe2_
    size_t probe2_ = 0;
};

// Whether the line matches the pattern, pattern and line as they are (the caller lowers both
// when case is ignored).
bool lineMatches(std::string_view pattern, std::string_view line, bool literal);

} // namespace vesk
