// Ranking of the tools that are registered but not yet offered to the model ("deferred" and
// "codemode" exposure) against a query: BM25 over each tool's description and schema words, with
// bonuses for words of its name and of its MCP server's description.
#pragma once

#include "agent/tool.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

struct SearchDocument {
    std::string_view name; // the registered name (a view of the registry)
    std::string text;      // description, then the words of the parameters schema
    std::string serverDescription;
};

struct SearchHit {
    std::string_view name;
    double score = 0;
};

// The configured description of an MCP server by its name; absent when there is no such server or
// it has no description.
using ServerDescriptionLookup = std::function<std::optional<std::string>(std::string_view)>;

// One document per inactive "codemode" or "deferred" tool, in registry order. Without a lookup no
// server descriptions are found.
std::vector<SearchDocument> buildSearchDocuments(const ToolRegistry& registry,
                                                 const ServerDescriptionLookup& servers);

// At most `limit` hits, best first: exact-name matches, then more matched query terms, then
// higher score, then registry order.
std::vector<SearchHit> bm25Search(std::string_view query, const std::vector<SearchDocument>& docs,
                                  uint64_t limit);

// The schema's "description", property names and their schemas, "items", "anyOf", "oneOf",
// "allOf", each piece after the first preceded by one space.
void appendSchemaText(std::string& out, const nlohmann::ordered_json& value);

// Lower-case ASCII letters and digits; every other run of bytes one space; a space inserted where
// a lower-case letter or digit meets a capital ("readFile" gives "read file").
std::string normalizeSearchText(std::string_view text);

// Words of ASCII letters and digits, lower-cased, stop words dropped, suffixes stemmed; in text
// order with repeats.
std::vector<std::string> tokenizeTerms(std::string_view text);

// Appends each term not yet in `list`, in order.
void addUniqueTerms(std::vector<std::string>& list, const std::vector<std::string>& terms);

} // namespace vesk
