/*
 * Scores a typed query against candidate names and filters lists with it. A query is split into
 * tokens, and each token becomes a TokenMatcher that folds it once and keeps a FoldedQuery for it,
 * plus one for its swapped form when it is a run of letters and a run of digits.
 * FoldedQuery::score tries the leftmost in-order placement of the query's bytes and every
 * contiguous placement, keeps the lowest alignmentScore, and takes 1000 more off an exact match.
 * filterCandidates keeps the candidates that every token matches and orders them by summed score,
 * lowest first.
 */
#include "widgets/overlays/fuzzy.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "base/text.h"

namespace vesk {

namespace {

bool isBoundary(char c) {
    return c == ' ' || c == '\t' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

bool isTokenSeparator(char c) {
    return c == ' ' || c == '\t' || c == '/';
}

// The candidate is compared folded on the fly, so matching allocates nothing.
char folded(std::string_view c, size_t i) {
    return foldAscii(c[i]);
}

// A query byte (already folded) and the bit that, set in a candidate byte, folds it the same way:
// for a to z the case bit (only A..Z and a..z then reach the letter), for any other byte none.
struct QueryByte {
    char c;
    char caseBit;
    // Example: for query byte 'a' the case bit is 0x20, so both 'A' (0x41 | 0x20 = 0x61) and 'a'
    // match it. For '-' the bit is 0, so only '-' itself matches.
    bool matches(char candidate) const { return static_cast<char>(candidate | caseBit) == c; }
};

int64_t wordStartBonus(std::string_view c, size_t p) {
    return p == 0 || isBoundary(c[p - 1]) ? -100 : 0;
}

// Lower is better. Each matched position adds its index and its word-start bonus. A match right
// after the previous one subtracts 50 times the current run length (50, then 100, 150), and a gap
// adds 20 per skipped byte and restarts the run. Example: "ac" in "abc" at {0, 2} gives 0 - 100,
// then +20 for 'b', then +2, which is -78. pos must hold at least one position.
int64_t alignmentScore(std::string_view c, std::span<const size_t> pos) {
    int64_t total = static_cast<int64_t>(pos[0]) + wordStartBonus(c, pos[0]);
    int64_t run = 0;
    for (size_t j = 1; j < pos.size(); ++j) {
        if (pos[j] == pos[j - 1] + 1) {
            ++run;
            total -= 50 * run;
        } else {
            total += 20 * static_cast<int64_t>(pos[j] - pos[j - 1] - 1);
            run = 0;
        }
        total += static_cast<int64_t>(pos[j]) + wordStartBonus(c, pos[j]);
    }
    return total;
}

// The query's letters and digits swapped around ("beta2" <-> "2beta"), or empty when it is not
// one run of letters and one of digits.
std::string swappedQuery(std::string_view q) {
    // The query is already folded, so only lower-case letters count. "beta2" splits at 4 and gives
    // "2beta", while "beta", "b2b" and "-x1" give empty.
    auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t split = 0;
    if (!q.empty() && isLetter(q[0])) {
        while (split < q.size() && isLetter(q[split]))
            ++split;
        if (split == q.size() || !std::all_of(q.begin() + split, q.end(), isDigit))
            return {};
    } else if (!q.empty() && isDigit(q[0])) {
        while (split < q.size() && isDigit(q[split]))
            ++split;
        if (split == q.size() || !std::all_of(q.begin() + split, q.end(), isLetter))
            return {};
    } else {
        return {};
    }
    return std::string(q.substr(split)) + std::string(q.substr(0, split));
}

// A folded query ready to be scored against many candidates, with its swapped form.
class FoldedQuery {
public:
    explicit FoldedQuery(std::string_view folded) : text_(folded) {
        for (size_t i = 0; i < folded.size() && i < kFuzzyQueryLimit; ++i)
            bytes_[i] = {folded[i], folded[i] >= 'a' && folded[i] <= 'z' ? '\x20' : '\0'};
    }

    std::optional<int64_t> score(std::string_view c) const;

private:
    std::string_view text_;
    std::array<QueryByte, kFuzzyQueryLimit> bytes_; // the first text_.size() are set
};

std::optional<int64_t> FoldedQuery::score(std::string_view c) const {
    const size_t n = text_.size();
    if (n == 0)
        return 0;
    // Besides ruling out a too-short candidate, this keeps reads of bytes_ and pos within their
    // kFuzzyQueryLimit entries.
    if (c.size() < n || n > kFuzzyQueryLimit)
        return std::nullopt;
    std::array<size_t, kFuzzyQueryLimit> pos; // the first n are set before use
    size_t from = 0;
    // Each query byte is placed at its earliest match after the previous one. This proves the
    // query is a subsequence and gives a first score; a byte with no match ends the attempt.
    for (size_t j = 0; j < n; ++j) {
        const QueryByte q = bytes_[j];
        size_t p = from;
        while (p < c.size() && !q.matches(c[p]))
            ++p;
        if (p == c.size())
            return std::nullopt;
        pos[j] = p;
        from = p + 1;
    }
    int64_t best = alignmentScore(c, std::span(pos.data(), n));
    const QueryByte first = bytes_[0];
    // Every place where the whole query occurs as one contiguous run is scored too, and the lowest
    // score wins; other non-leftmost placements are never tried. h + n <= size keeps c[h + k] in
    // range.
    for (size_t h = 0; h + n <= c.size(); ++h) {
        if (!first.matches(c[h]))
            continue;
        size_t k = 1;
        while (k < n && bytes_[k].matches(c[h + k]))
            ++k;
        if (k < n)
            continue;
        for (size_t j = 0; j < n; ++j)
            pos[j] = h + j;
        best = std::min(best, alignmentScore(c, std::span(pos.data(), n)));
    }
    // Example: "ab" against "AB" places at {0, 1}, scoring -100 - 50 + 1 = -149, and the folded
    // equality makes it -1149.
    if (c.size() == n) {
        bool equal = true;
        for (size_t i = 0; i < n && equal; ++i)
            equal = folded(c, i) == text_[i];
        if (equal)
            best -= 1000;
    }
    return best;
}

// One token of a query: folded once, with its swapped form, for the whole candidate list.
class TokenMatcher {
public:
    explicit TokenMatcher(std::string_view query) {
        if (query.size() > kFuzzyQueryLimit) {
            tooLong_ = true;
            return;
        }
        folded_.resize(query.size());
        for (size_t i = 0; i < query.size(); ++i)
            folded_[i] = foldAscii(query[i]);
        swapped_ = swappedQuery(folded_);
        // direct_ and swappedMatcher_ view folded_ and swapped_. The deleted copy operations also
        // leave no implicit move, so those strings never leave the place the views point at.
        direct_.emplace(folded_);
        if (!swapped_.empty())
            swappedMatcher_.emplace(swapped_);
    }
    TokenMatcher(const TokenMatcher&) = delete;
    TokenMatcher& operator=(const TokenMatcher&) = delete;

    std::optional<int64_t> score(std::string_view candidate) const {
        if (tooLong_)
            return std::nullopt;
        // The swapped form is tried only when the query fails as typed. Example: "beta2" fails in
        // "model-2-beta" because no '2' follows the 'a'. "2beta" lands at {6, 8, 9, 10, 11} and
        // scores -436, so the result is -386.
        if (auto s = direct_->score(candidate))
            return s;
        if (!swappedMatcher_)
            return std::nullopt;
        if (auto s = swappedMatcher_->score(candidate))
            return *s + 50;
        return std::nullopt;
    }

private:
    bool tooLong_ = false;
    std::string folded_;
    std::string swapped_;
    std::optional<FoldedQuery> direct_;  // views folded_
    std::optional<FoldedQuery> swappedMatcher_; // views swapped_
};

// Splits at spaces, tabs and "/" and drops empty pieces, so "a//b" gives two tokens. Tokens past
// kFuzzyTokenLimit are ignored.
std::vector<std::string_view> tokensOf(std::string_view query) {
    std::vector<std::string_view> tokens;
    query = trimSpacesTabs(query);
    size_t i = 0;
    while (i < query.size() && tokens.size() < kFuzzyTokenLimit) {
        while (i < query.size() && isTokenSeparator(query[i]))
            ++i;
        const size_t start = i;
        while (i < query.size() && !isTokenSeparator(query[i]))
            ++i;
        if (i > start)
            tokens.push_back(query.substr(start, i - start));
    }
    return tokens;
}

// Filters `count` candidates named by `nameAt`, returning their positions best first.
template <typename NameAt>
std::vector<size_t> filterCandidates(size_t count, std::string_view query, NameAt nameAt) {
    const std::vector<std::string_view> tokens = tokensOf(query);
    std::vector<size_t> out;
    if (tokens.empty()) {
        out.resize(count);
        for (size_t i = 0; i < count; ++i)
            out[i] = i;
        return out;
    }
    // Held through unique_ptr because TokenMatcher can be neither copied nor moved, as a vector's
    // elements must be.
    std::vector<std::unique_ptr<TokenMatcher>> matchers;
    matchers.reserve(tokens.size());
    for (std::string_view t : tokens)
        matchers.push_back(std::make_unique<TokenMatcher>(t));
    std::vector<std::pair<int64_t, size_t>> scored;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view name = nameAt(i);
        int64_t sum = 0;
        bool all = true;
        for (const auto& matcher : matchers) {
            const auto s = matcher->score(name);
            if (!s) {
                all = false;
                break;
            }
            sum += *s;
        }
        if (all)
            scored.emplace_back(sum, i);
    }
    // Ascending and stable, so equal sums keep list order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.reserve(scored.size());
    for (const auto& [score, i] : scored)
        out.push_back(i);
    return out;
}

} // namespace

// Here the whole query is a single token: spaces and "/" are matched as ordinary bytes.
std::optional<int64_t> fuzzyMatch(std::string_view query, std::string_view candidate) {
    return TokenMatcher(query).score(candidate);
}

std::vector<size_t> fuzzyFilterRows(std::string_view query,
                                    std::span<const std::string_view> names) {
    return filterCandidates(names.size(), query, [&](size_t i) {
        std::string_view name = names[i];
        if (name.size() > 5 && name.starts_with("skill:"))
            name.remove_prefix(6);
        return name;
    });
}

std::vector<size_t> fuzzyFilterSubset(std::span<const size_t> subset, std::string_view query,
                                      std::span<const std::string_view> names) {
    // The result holds positions within subset; names are reached again through subset.
    return filterCandidates(subset.size(), query, [&](size_t i) { return names[subset[i]]; });
}

} // namespace vesk
