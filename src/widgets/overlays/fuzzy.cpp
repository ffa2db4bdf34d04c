#include "widgets/overlays/fuzzy.h"

#include <algorithm>
#include <array>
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

int64_t wordStartBonus(std::string_view c, size_t p) {
    return p == 0 || isBoundary(c[p - 1]) ? -100 : 0;
}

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

std::optional<int64_t> scoreFolded(std::string_view q, std::string_view c) {
    const size_t n = q.size();
    if (n == 0)
        return 0;
    if (c.size() < n || n > kFuzzyQueryLimit)
        return std::nullopt;
    std::array<size_t, kFuzzyQueryLimit> pos{};
    size_t from = 0;
    for (size_t j = 0; j < n; ++j) {
        size_t p = from;
        while (p < c.size() && folded(c, p) != q[j])
            ++p;
        if (p == c.size())
            return std::nullopt;
        pos[j] = p;
        from = p + 1;
    }
    int64_t best = alignmentScore(c, std::span(pos.data(), n));
    for (size_t h = 0; h + n <= c.size(); ++h) {
        size_t k = 0;
        while (k < n && folded(c, h + k) == q[k])
            ++k;
        if (k < n)
            continue;
        for (size_t j = 0; j < n; ++j)
            pos[j] = h + j;
        best = std::min(best, alignmentScore(c, std::span(pos.data(), n)));
    }
    if (c.size() == n) {
        bool equal = true;
        for (size_t i = 0; i < n && equal; ++i)
            equal = folded(c, i) == q[i];
        if (equal)
            best -= 1000;
    }
    return best;
}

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
    std::vector<std::pair<int64_t, size_t>> scored;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view name = nameAt(i);
        int64_t sum = 0;
        bool all = true;
        for (std::string_view t : tokens) {
            const auto s = fuzzyMatch(t, name);
            if (!s) {
                all = false;
                break;
            }
            sum += *s;
        }
        if (all)
            scored.emplace_back(sum, i);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.reserve(scored.size());
    for (const auto& [score, i] : scored)
        out.push_back(i);
    return out;
}

} // namespace

std::optional<int64_t> fuzzyScore(std::string_view query, std::string_view candidate) {
    return scoreFolded(query, candidate);
}

std::optional<int64_t> fuzzyMatch(std::string_view query, std::string_view candidate) {
    if (query.size() > kFuzzyQueryLimit)
        return std::nullopt;
    std::array<char, kFuzzyQueryLimit> buffer{};
    for (size_t i = 0; i < query.size(); ++i)
        buffer[i] = foldAscii(query[i]);
    const std::string_view q(buffer.data(), query.size());
    if (auto s = scoreFolded(q, candidate))
        return s;
    const std::string swapped = swappedQuery(q);
    if (swapped.empty())
        return std::nullopt;
    if (auto s = scoreFolded(swapped, candidate))
        return *s + 50;
    return std::nullopt;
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
    return filterCandidates(subset.size(), query, [&](size_t i) { return names[subset[i]]; });
}

} // namespace vesk
