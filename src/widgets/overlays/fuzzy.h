// Fuzzy matching of a typed query against candidate names, for the slash-command and file-path
// completions and the provider list. A score is lower for a better match: every matched position
// adds its index, a position at a word start earns -100, adjacent matches earn growing bonuses
// and skipped bytes cost 20 each; an exact match earns -1000 more. Only A..Z are folded to lower
// case; every other byte must be equal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vesk {

// A query longer than this never matches.
inline constexpr size_t kFuzzyQueryLimit = 128;
// A list filter uses at most this many tokens of its query.
inline constexpr size_t kFuzzyTokenLimit = 16;

// The score of the query against the candidate, trying "beta2" also as "2beta" (and the other
// way round) at a cost of 50; none when it does not match.
std::optional<int64_t> fuzzyMatch(std::string_view query, std::string_view candidate);

// The indices of the candidates that match every token of the query (split at spaces, tabs and
// "/"), best summed score first, equal scores in list order; a blank query keeps every candidate
// in order. A name beginning with "skill:" is matched without that prefix.
std::vector<size_t> fuzzyFilterRows(std::string_view query,
                                    std::span<const std::string_view> names);
// The same over the candidates named by `subset` (indices into `names`), without removing
// "skill:"; the result holds positions within the subset.
std::vector<size_t> fuzzyFilterSubset(std::span<const size_t> subset, std::string_view query,
                                      std::span<const std::string_view> names);

} // namespace vesk
