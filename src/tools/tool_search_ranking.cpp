/*
 * Ranks inactive searchable tools against a free-text query with a BM25-style score.
 * buildSearchDocuments makes one document per inactive "codemode" or "deferred" tool from its
 * description, its schema's descriptions and property names, and for mcp__ names its server's
 * description. bm25Search reduces query and documents to lowercase, stop-word-free, crudely
 * singularized terms, adds bonuses for name and server matches, and orders hits by exact name,
 * matched-term count, score, then input order.
 */
#include "tools/tool_search_ranking.h"

#include "base/json/json_document.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// Standard BM25 saturation and length-normalization constants; kNameBonus is added per query term
// found in the tool name, kServerBonus per term found in its server description.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kNameBonus = 3.0;
constexpr double kServerBonus = 0.5;

constexpr std::string_view kStopWords[] = {"a",   "an",  "as",  "at",   "be",   "by",   "in",
                                           "is",  "it",  "of",  "on",   "or",   "to",   "and",
                                           "are", "for", "the", "from", "that", "this", "with"};

// ASCII-only tests, independent of locale; bytes of other scripts never count as letters and fall
// into gaps.
bool isLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
bool isUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isAlnum(unsigned char c) {
    return isLower(c) || isUpper(c) || isDigit(c);
}
char lower(unsigned char c) {
    return static_cast<char>(isUpper(c) ? c + ('a' - 'A') : c);
}

bool isStopWord(std::string_view w) {
    return std::find(std::begin(kStopWords), std::end(kStopWords), w) != std::end(kStopWords);
}

// Crude plural stripping: "entries" becomes "entry", "matches" "match", "files" "file"; the length
// floors and the "ss" test leave "bus", "has" and "class" intact.
void stem(std::string& w) {
    auto ends = [&](std::string_view s) {
        return w.ends_with(s);
    };
    if (w.size() >= 5 && ends("ies")) {
        w.resize(w.size() - 3);
        w += 'y';
    } else if (w.size() >= 5 &&
               (ends("ches") || ends("shes") || ends("sses") || ends("xes") || ends("zes"))) {
        w.resize(w.size() - 2);
    } else if (w.size() >= 4 && ends("s") && !ends("ss")) {
        w.pop_back();
    }
}

bool hasNonSpace(std::string_view s) {
    return s.find_first_not_of(' ') != std::string_view::npos;
}

void appendPiece(std::string& out, std::string_view piece) {
    if (!out.empty())
        out += ' ';
    out += piece;
}

bool containsTerm(const std::vector<std::string>& list, std::string_view term) {
    return std::find(list.begin(), list.end(), term) != list.end();
}

// Name and server text go through camelCase splitting first, then tokenizing, deduplicated in
// first-seen order.
std::vector<std::string> distinctTerms(std::string_view rawText) {
    std::vector<std::string> list;
    addUniqueTerms(list, tokenizeTerms(normalizeSearchText(rawText)));
    return list;
}

// "Read File" and "read-file" both become "read_file"; only a-z, digits, '_' and '$' survive
// unchanged.
std::string identifierForm(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        auto b = static_cast<unsigned char>(c);
        if (isUpper(b))
            c = lower(b);
        else if (!(isLower(b) || isDigit(b) || b == '_' || b == '$'))
            c = '_';
    }
    return s;
}

bool exactNameMatch(std::string_view name, std::string_view query) {
    std::string n = identifierForm(name);
    std::string q = identifierForm(query);
    if (n == q)
        return true;
    // Also accepts a namespaced name ending in the query: "mcp__fs__read_file" matches "read file"
    // through its "__read_file" suffix.
    return name.size() > query.size() + 2 && n.ends_with("__" + q);
}

// nameTerms cover the whole tool name, nameTailTerms the part after the last "__"; termCounts and
// length come from the text alone.
struct DocumentIndex {
    std::vector<std::string> nameTerms;
    std::vector<std::string> nameTailTerms;
    std::unordered_map<std::string, uint32_t> termCounts;
    uint32_t length = 0;
    std::vector<std::string> serverTerms;
};

struct ScoredDocument {
    std::string_view name;
    double score = 0;
    uint64_t matchedTerms = 0;
    uint64_t position = 0;
    bool exactName = false;
};

// A strict order: exact name, then more matched terms, then higher score, then earlier position,
// so no two documents compare equal.
bool rankedBefore(const ScoredDocument& a, const ScoredDocument& b) {
    if (a.exactName != b.exactName)
        return a.exactName;
    if (a.matchedTerms != b.matchedTerms)
        return a.matchedTerms > b.matchedTerms;
    if (a.score != b.score)
        return a.score > b.score;
    return a.position < b.position;
}

// Schemas come from MCP servers; a nesting deeper than any real schema is not walked further, so a
// hostile one cannot exhaust the stack.
constexpr int kMaxSchemaDepth = 128;

// Takes descriptions and property names in document order, descending into properties, items and
// anyOf/oneOf/allOf; non-object values add nothing.
void appendSchemaTextAt(std::string& out, const Json& value, int depth) {
    if (!value.is_object() || depth > kMaxSchemaDepth)
        return;
    if (auto d = value.find("description"); d != value.end() && d->is_string()) {
        const auto& s = d->get_ref<const std::string&>();
        if (hasNonSpace(s))
            appendPiece(out, s);
    }
    if (auto p = value.find("properties"); p != value.end() && p->is_object()) {
        for (auto it = p->begin(); it != p->end(); ++it) {
            if (hasNonSpace(it.key()))
                appendPiece(out, it.key());
            appendSchemaTextAt(out, it.value(), depth + 1);
        }
    }
    if (auto items = value.find("items"); items != value.end())
        appendSchemaTextAt(out, *items, depth + 1);
    for (const char* key : {"anyOf", "oneOf", "allOf"}) {
        auto arr = value.find(key);
        if (arr == value.end() || !arr->is_array())
            continue;
        for (const auto& element : *arr)
            appendSchemaTextAt(out, element, depth + 1);
    }
}

} // namespace

// Non-alphanumeric runs become one space and a lowercase letter or digit before an uppercase one
// gets a space: "readFile_v2" gives "read file v2", while "HTTPServer" stays "httpserver".
std::string normalizeSearchText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inGap = false;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!isAlnum(c)) {
            if (!inGap)
                out += ' ';
            inGap = true;
            continue;
        }
        inGap = false;
        out += lower(c);
        if ((isLower(c) || isDigit(c)) && i + 1 < text.size() &&
            isUpper(static_cast<unsigned char>(text[i + 1])))
            out += ' ';
    }
    return out;
}

// No camelCase splitting here; the query reaches this raw, so "readFile" in a query is the single
// term "readfile". Stop words are tested before stemming.
std::vector<std::string> tokenizeTerms(std::string_view text) {
    std::vector<std::string> terms;
    size_t i = 0;
    while (i < text.size()) {
        if (!isAlnum(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::string word;
        while (i < text.size() && isAlnum(static_cast<unsigned char>(text[i])))
            word += lower(static_cast<unsigned char>(text[i++]));
        if (isStopWord(word))
            continue;
        stem(word);
        terms.push_back(std::move(word));
    }
    return terms;
}

// Linear membership test per term; the list keeps first-occurrence order.
void addUniqueTerms(std::vector<std::string>& list, const std::vector<std::string>& terms) {
    for (const auto& t : terms)
        if (!containsTerm(list, t))
            list.push_back(t);
}

void appendSchemaText(std::string& out, const Json& value) {
    appendSchemaTextAt(out, value, 0);
}

std::vector<SearchDocument> buildSearchDocuments(const ToolRegistry& registry,
                                                 const ServerDescriptionLookup& servers) {
    std::vector<SearchDocument> docs;
    for (const auto& tool : registry.tools) {
        if (tool.active || (tool.exposure != "codemode" && tool.exposure != "deferred"))
            continue;
        SearchDocument doc;
        doc.name = tool.name;
        if (hasNonSpace(tool.description))
            doc.text = tool.description;
        // A schema too deep to walk would be a hostile one: the document reader refuses it.
        Json schema = parseJsonDocument(tool.parameters);
        // An unparsable schema leaves the text as the description alone.
        if (!schema.is_discarded())
            appendSchemaText(doc.text, schema);
        std::string_view name = tool.name;
        // The server name runs from after "mcp__" to the next '_': "mcp__fs__read" looks up "fs".
        if (servers && name.size() > 5 && name.starts_with("mcp__")) {
            std::string_view rest = name.substr(5);
            size_t underscore = rest.find('_');
            if (underscore != std::string_view::npos) {
                if (auto description = servers(rest.substr(0, underscore)))
                    doc.serverDescription = std::move(*description);
            }
        }
        docs.push_back(std::move(doc));
    }
    return docs;
}

std::vector<SearchHit> bm25Search(std::string_view query, const std::vector<SearchDocument>& docs,
                                  uint64_t limit) {
    std::vector<std::string> queryTerms;
    addUniqueTerms(queryTerms, tokenizeTerms(query));
    // A query of only stop words, an empty document list or a zero limit gives no hits.
    if (queryTerms.empty() || docs.empty() || limit == 0)
        return {};

    std::vector<DocumentIndex> index(docs.size());
    double totalLength = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        auto& ix = index[i];
        std::string_view name = docs[i].name;
        ix.nameTerms = distinctTerms(name);
        size_t sep = name.rfind("__");
        ix.nameTailTerms =
            distinctTerms(sep == std::string_view::npos ? name : name.substr(sep + 2));
        // Only description and schema text count toward term frequency and length; name and server
        // terms act through bonuses and document frequency.
        for (auto& t : tokenizeTerms(normalizeSearchText(docs[i].text))) {
            ++ix.termCounts[std::move(t)];
            ++ix.length;
        }
        ix.serverTerms = distinctTerms(docs[i].serverDescription);
        totalLength += ix.length;
    }

    const double n = static_cast<double>(docs.size());
    double avgdl = totalLength / n;
    // When every text is empty the average is zero; 1 keeps the length factor finite.
    if (avgdl == 0)
        avgdl = 1.0;
    std::vector<double> idf;
    double idfSum = 0;
    for (const auto& t : queryTerms) {
        double df = 0;
        for (const auto& ix : index)
            if (containsTerm(ix.nameTerms, t) || ix.termCounts.contains(t) ||
                containsTerm(ix.serverTerms, t))
                df += 1;
        // The +1 inside the log keeps idf positive: 4 documents, term in 1 gives ln(3.5/1.5 + 1) ≈
        // 1.20.
        idf.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1));
        idfSum += idf.back();
    }

    std::vector<ScoredDocument> scored;
    for (size_t i = 0; i < docs.size(); ++i) {
        const auto& ix = index[i];
        // k1 scaled by relative length: an average-length document gets 1.2, one twice as long 1.2
        // × 1.75 = 2.1.
        const double k = ((ix.length * kB) / avgdl + (1 - kB)) * kK1;
        ScoredDocument sd;
        for (size_t q = 0; q < queryTerms.size(); ++q) {
            const auto& t = queryTerms[q];
            auto found = ix.termCounts.find(t);
            double tf = found == ix.termCounts.end() ? 0 : found->second;
            double bonus = containsTerm(ix.nameTerms, t) ? kNameBonus : 0;
            if (containsTerm(ix.serverTerms, t))
                bonus += kServerBonus;
            // Frequency saturates: with k 1.2, tf 1 gives 1.0 and tf 3 gives 6.6/4.2 ≈ 1.57,
            // before the bonus.
            double termScore = (tf * (kK1 + 1)) / (k + tf) + bonus;
            if (termScore > 0)
                ++sd.matchedTerms;
            sd.score += idf[q] * termScore;
        }
        // Because every idf is positive, zero means no query term occurred anywhere in the
        // document.
        if (sd.score == 0)
            continue;
        // Adds the sum of all query idfs once when every name-tail term is in the query: "read
        // file" against "mcp__fs__read_file".
        if (!ix.nameTailTerms.empty() &&
            std::all_of(ix.nameTailTerms.begin(), ix.nameTailTerms.end(),
                        [&](const std::string& t) { return containsTerm(queryTerms, t); }))
            sd.score += idfSum;
        sd.name = docs[i].name;
        sd.position = i;
        sd.exactName = exactNameMatch(docs[i].name, query);
        // Stable insertion: after every document that ranks at least as high.
        auto at = std::find_if(scored.begin(), scored.end(), [&](const ScoredDocument& other) {
            return rankedBefore(sd, other);
        });
        scored.insert(at, sd);
    }

    std::vector<SearchHit> hits;
    for (size_t i = 0; i < scored.size() && i < limit; ++i)
        hits.push_back({scored[i].name, scored[i].score});
    return hits;
}

} // namespace vesk
