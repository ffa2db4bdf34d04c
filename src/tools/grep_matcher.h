// The grep tool's pattern dialect: a plain substring, or a small regular expression of bytes,
// "." (any byte), "\\" escapes, bracket sets with ranges and "!" or "^" negation, the repeaters
// "*", "+" and "?" ("?" repeats like "*") and the anchors "^" and "$" at the pattern's ends.
//
// Grep only asks whether a line holds a match, so the pattern is compiled once into a state
// machine that reads each byte of the line once (bit-parallel, no backtracking): the work per line
// is proportional to its length whatever the pattern, and a long line polls for abort as it goes.
// A literal the pattern cannot match without lets a search skip whole regions of a file.
#pragma once

#include <array>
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
    // other byte folded. Without allowTable the machine always runs step by step (the table is
    // only faster, never different).
    GrepMatcher(std::string_view pattern, bool literal, bool ignoreCase, bool allowTable = true);

    // Whether the line (without its line end) holds a match. A long line polls `aborted` every
    // kAbortPollBytes bytes; a yes ends the match with false.
    bool matches(std::string_view line, const std::function<bool()>& aborted = {}) const;

    // Where the next line that may match should be looked for: the start of the first occurrence
    // at or after `from` of a literal every match contains (or of a byte every match needs),
    // npos when there is none (no line from `from` on can match), or `from` itself when the
    // pattern has nothing to look for.
    size_t findCandidate(std::string_view text, size_t from) const;
    bool hasPrefilter() const { return !run_.empty() || skipLines_; }

    // A byte the pattern needs that no byte can be: no line matches.
    bool matchesNothing() const { return impossible_; }

    static constexpr size_t kAbortPollBytes = 64 * 1024;

private:
    bool matchesTable(std::string_view line, const std::function<bool()>& aborted) const;
    bool matchesNarrow(std::string_view line, const std::function<bool()>& aborted) const;
    bool matchesWide(std::string_view line, const std::function<bool()>& aborted) const;
    bool runAt(const uint8_t* at) const;
    void choosePrefilter();
    void buildTable();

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

    // The same machine with every reachable set of states numbered in advance (built when there
    // are few enough of them): one table lookup per byte. Entries are next state * classes_.
    std::vector<uint32_t> table_;
    std::vector<uint8_t> stateFlags_;    // kMatchNow, kDead, kAcceptAtEnd
    std::array<uint8_t, 256> classOf_{}; // bytes that every step treats alike share a class
    uint32_t classes_ = 0;
    // Bytes that leave the start state, as up to three ranges, so runs of bytes that keep it
    // are skipped sixteen at a time; none when they need more ranges.
    size_t leaveRanges_ = 0;
    std::array<uint8_t, 3> leaveLow_{};
    std::array<uint8_t, 3> leaveHigh_{};
    size_t skipStart(const uint8_t* p, size_t i, size_t end) const;
    // Without a literal, a line can only match from a byte that leaves the start state (when
    // the start state accepts nothing and "\n" keeps it): the search skips to such bytes.
    bool skipLines_ = false;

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
