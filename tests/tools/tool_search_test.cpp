/*
 * Exercises the search over deferred tools: term tokenising and name normalising, building search
 * documents from a registry, BM25 ranking with its ordering rules, and the tool_search tool that
 * runs a search, switches its hits on and reports them. The ranking tests give hand-made
 * SearchDocument lists straight to bm25Search, while the fixture tests go from registry to result
 * text. Within a test, tools switched on by one call stay on in the fixture's registry, so later
 * queries depend on what earlier ones loaded.
 */
#include "tools/tool_search_ranking.h"
#include "tools/tool_search_tool.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

// Builds an inactive tool with "deferred" exposure unless told otherwise; callers flip active or
// pick another exposure to test which tools stay search candidates.
ToolDefinition deferred(std::string name, std::string description, std::string parameters = "{}",
                        std::string exposure = "deferred") {
    ToolDefinition d;
    d.name = std::move(name);
    d.description = std::move(description);
    d.parameters = std::move(parameters);
    d.exposure = std::move(exposure);
    d.active = false;
    return d;
}

// tokenizeTerms lowercases, drops stop words and trims plural endings without splitting camel
// case, so "sizes" gives "siz" and "status" gives "statu" while "bus" and "has" stay whole.
// normalizeSearchText instead splits at lower-to-upper and digit-to-upper turns, keeps capital
// runs joined, and turns underscores, hyphens and non-ASCII bytes into single spaces.
TEST(SearchTerms, StopWordsStemmingAndNormalisation) {
    EXPECT_EQ(tokenizeTerms("The entries of Queries, matches CLASSES boxes sizes files uses axes "
                            "status class bus has thats a"),
              (std::vector<std::string>{"entry", "query", "match", "class", "box", "siz", "file",
                                        "use", "axe", "statu", "class", "bus", "has", "that"}));
    EXPECT_TRUE(tokenizeTerms("the of a").empty());
    EXPECT_EQ(tokenizeTerms("readFile"), (std::vector<std::string>{"readfile"}));

    EXPECT_EQ(normalizeSearchText("readFile"), "read file");
    EXPECT_EQ(normalizeSearchText("step2Done"), "step2 done");
    EXPECT_EQ(normalizeSearchText("parseJSONValue"), "parse jsonvalue");
    EXPECT_EQ(normalizeSearchText("mcp__files__read_file"), "mcp files read file");
    EXPECT_EQ(normalizeSearchText("a \xc3\xa9-b"), "a b");
}

// Only inactive tools whose exposure is not "direct" become documents, so three of the five
// remain. The text joins the description with schema words: descriptions at every level and
// property keys, also under items, anyOf, oneOf and allOf, while enum values and a blank key are
// left out though the blank key's description stays.
TEST(SearchDocuments, CandidatesAndSchemaWords) {
    ToolRegistry registry;
    registry.tools.push_back(deferred("mcp__srv__one", "First tool.",
                                      R"({"type":"object","description":"Top","properties":{
                                           "path":{"type":"string","description":"Where"},
                                           "   ":{"description":"blank key"},
                                           "list":{"items":{"description":"Item"}},
                                           "pick":{"anyOf":[{"description":"A"}],"oneOf":[{"description":"O"}],
                                                   "allOf":[{"description":"L"}],"enum":["ignored"]}}})"));
    registry.tools.push_back(deferred("mcp__srv__two", "   ", "not json", "codemode"));
    registry.tools.push_back(deferred("active", "x"));
    registry.tools.back().active = true;
    registry.tools.push_back(deferred("direct", "x", "{}", "direct"));
    registry.tools.push_back(deferred("mcp__other_srv__three", "Three"));

    auto docs = buildSearchDocuments(registry, [](std::string_view server) {
        return server == "srv" ? std::optional<std::string>("Server words") : std::nullopt;
    });
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0].text, "First tool. Top path Where blank key list Item pick A O L");
    EXPECT_EQ(docs[0].serverDescription, "Server words");
    EXPECT_EQ(docs[1].text, "");
    EXPECT_EQ(docs[1].serverDescription, "Server words");
    // The server name is cut at its first "_", so "other" is looked up and not found.
    EXPECT_EQ(docs[2].serverDescription, "");

    auto noServers = buildSearchDocuments(registry, nullptr);
    EXPECT_EQ(noServers[0].serverDescription, "");
}

TEST(Bm25Search, WorkedExample) {
    std::vector<SearchDocument> docs{
        {"mcp__files__read_file", "Read a file. path Path of the file", "Local file server"},
        {"mcp__web__fetch_url", "Fetch a URL. url Address to fetch", ""},
    };
    // Each query term occurs only in the first of two documents, so every idf is ln((2 - 1 + 0.5)
    // / (1 + 0.5) + 1) = ln 2; the second document matches nothing and is dropped.
    auto hits = bm25Search("read file", docs, 8);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].name, "mcp__files__read_file");
    // ln 2 x 8.875 for the terms, plus ln 2 x 2 for covering the name's own words.
    EXPECT_NEAR(hits[0].score, 6.151681 + 1.386294, 1e-6);
    EXPECT_NEAR(hits[0].score, std::log(2.0) * 10.875, 1e-12);
}

TEST(Bm25Search, RankingRules) {
    // Exact name first, ahead of a higher score.
    std::vector<SearchDocument> fetch{
        {"mcp__b__fetch_all", "fetch fetch fetch everything fetch", ""},
        {"mcp__a__fetch", "", ""},
    };
    // "mcp__a__fetch" has the whole query as its name tail, so it leads although "fetch_all"
    // repeats the term and scores higher.
    auto hits = bm25Search("fetch", fetch, 8);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].name, "mcp__a__fetch");
    EXPECT_LT(hits[0].score, hits[1].score);

    // More matched terms beat a higher score; equal ones keep registry order.
    std::vector<SearchDocument> docs{
        {"t1", "alpha alpha alpha alpha", ""},
        {"t2", "alpha beta", ""},
        {"t3", "gamma", ""},
        {"t4", "gamma", ""},
    };
    // t2 matches two distinct terms and leads t1's four repeats of one; t3 and t4 tie and keep
    // input order.
    hits = bm25Search("alpha beta gamma", docs, 8);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].name, "t2");
    EXPECT_EQ(hits[2].name, "t3");
    EXPECT_EQ(hits[3].name, "t4");

    // The limit caps the hits; a limit of 0, a query of stop words only, or no documents all give
    // none.
    EXPECT_EQ(bm25Search("alpha beta gamma", docs, 1).size(), 1u);
    EXPECT_TRUE(bm25Search("alpha", docs, 0).empty());
    EXPECT_TRUE(bm25Search("the of a", docs, 8).empty());
    EXPECT_TRUE(bm25Search("alpha", {}, 8).empty());
}

TEST(Bm25Search, TermsMeetAcrossFieldsAndForms) {
    std::vector<SearchDocument> docs{
        {"mcp__srv__readFile", "Lists entry and class", "Kubernetes cluster"},
    };
    // Plural queries meet singular text, "read file" meets the camel-case name once it is split,
    // and a word only in the server description still matches.
    for (auto query : {"entries", "classes", "read file", "kubernetes"})
        EXPECT_EQ(bm25Search(query, docs, 8).size(), 1u) << query;
    // The query is tokenised without camel-case splitting, so "readFile" stays the single term
    // "readfile", which no field holds.
    EXPECT_TRUE(bm25Search("readFile", docs, 8).empty());

    // A term only in the server description scores idf x 0.5.
    auto hits = bm25Search("kubernetes", docs, 8);
    EXPECT_NEAR(hits[0].score, std::log(0.5 / 1.5 + 1) * 0.5, 1e-12);

    // Empty texts: avgdl falls back to 1, so K is 0.3 and names still match.
    std::vector<SearchDocument> empty{{"mcp__x__zap", "", ""}, {"mcp__x__zip", "", ""}};
    // Only "zap" matches; its expected score is three idf for the name term plus one idf for the
    // name covering the query.
    hits = bm25Search("zap", empty, 8);
    ASSERT_EQ(hits.size(), 1u);
    double idf = std::log(1.5 / 1.5 + 1);
    EXPECT_NEAR(hits[0].score, idf * 3.0 + idf, 1e-12);

    // A name ending in "__" has no tail and never covers the query.
    std::vector<SearchDocument> tailless{{"mcp__x__", "zap", ""}};
    // The text "zap" has length 1, equal to avgdl, so the factor 2.2 / (1.2 + 1) is 1 and the
    // score is the bare idf, with nothing added for the name.
    EXPECT_NEAR(bm25Search("zap", tailless, 8)[0].score,
                std::log(0.5 / 1.5 + 1) * (2.2 / (1.2 + 1)), 1e-12);
}

TEST(Bm25Search, ExactNameSeesTheQueryAsSent) {
    // Equal matched terms; the longer name scores higher on its text, yet the exact name wins,
    // unless the query's leading blank ("_read_file") spoils the exact form.
    std::vector<SearchDocument> both{
        {"mcp__b__read_file_x", "read file read file", ""},
        {"mcp__b__read_file", "", ""},
    };
    EXPECT_EQ(bm25Search("read file", both, 8)[0].name, "mcp__b__read_file");
    EXPECT_EQ(bm25Search(" read file", both, 8)[0].name, "mcp__b__read_file_x");
}

// Index 0 holds tool_search itself; index 3 repeats the name at index 1 with other text, and the
// mail tool's description is empty.
class ToolSearchToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.tools.push_back(makeToolSearchTool());
        registry.tools.push_back(deferred(
            "mcp__files__read_file", "Read a file.\nThe path is relative to the server root."));
        registry.tools.push_back(
            deferred("mcp__files__list_directory", "\n  \n  List the entries of a directory.  "));
        registry.tools.push_back(deferred("mcp__files__read_file", "Duplicate"));
        registry.tools.push_back(deferred("mcp__mail__send", ""));
    }

    // Runs a copy of the search tool with a context whose registry is the one given, which may be
    // null.
    ToolResult call(std::string_view arguments, ToolRegistry* from) {
        ToolResult r;
        ToolContext context;
        context.registry = from;
        ToolDefinition search = registry.tools[0];
        search.execute(r, search, arguments, context);
        return r;
    }
    ToolResult call(std::string_view arguments) { return call(arguments, &registry); }

    ToolRegistry registry;
};

TEST_F(ToolSearchToolTest, Definition) {
    const auto& d = registry.tools[0];
    EXPECT_EQ(d.name, "tool_search");
    EXPECT_EQ(d.description.size(), 338u);
    EXPECT_TRUE(d.description.starts_with("# Tool discovery\n\nSearches over deferred tool"));
    EXPECT_TRUE(d.description.ends_with("always use `tool_search`."));
    EXPECT_EQ(d.parameters.size(), 220u);
    EXPECT_EQ(
        d.parameters,
        R"({"type":"object","properties":{"query":{"type":"string","description":"Search query for deferred tools."},"limit":{"type":"number","description":"Maximum number of tools to return. Defaults to 8."}},"required":["query"]})");
    EXPECT_EQ(d.exposure, "model-only");
    EXPECT_FALSE(d.active);
}

// With limit 1 only the best hit is loaded; each hit is set active and listed with the first
// non-blank line of its description.
TEST_F(ToolSearchToolTest, LoadsHitsAndAnswersWithSummaries) {
    auto r = call(R"({"query":"read file","limit":1})");
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.text, "Loaded 1 tool. They are available from your next call:\n"
                      "- mcp__files__read_file: Read a file.");
    EXPECT_TRUE(registry.tools[1].active);

    r = call(R"({"query":"list directory entries"})");
    EXPECT_EQ(r.text, "Loaded 1 tool. They are available from your next call:\n"
                      "- mcp__files__list_directory: List the entries of a directory.");
    EXPECT_TRUE(registry.tools[2].active);

    // Loaded tools are no longer candidates.
    EXPECT_EQ(call(R"({"query":"directory"})").text, "No matching tools found.");

    // A hit named like an earlier tool switches on and summarises the first of that name.
    r = call(R"({"query":"duplicate"})");
    EXPECT_EQ(r.text, "Loaded 1 tool. They are available from your next call:\n"
                      "- mcp__files__read_file: Read a file.");
    // Index 3 stays off; the earlier tool of that name was already on, and its summary is
    // repeated.
    EXPECT_FALSE(registry.tools[3].active);

    // Index 1 is active now, so "read" can only hit the inactive duplicate at index 3, again
    // reported through the first tool of that name; the mail tool matches two terms, comes first
    // and has an empty summary.
    r = call(R"({"query":"send mail read","limit":2})");
    EXPECT_EQ(r.text, "Loaded 2 tools. They are available from your next call:\n"
                      "- mcp__mail__send: \n"
                      "- mcp__files__read_file: Read a file.");
}

// Arguments that are not a JSON object, including one followed by a NUL byte, are invalid; a query
// that is missing, not a string or all blanks counts as empty.
TEST_F(ToolSearchToolTest, ArgumentErrors) {
    struct Case {
        std::string arguments;
        std::string text;
    } cases[] = {
        {"", "error: invalid arguments"},
        {"[]", "error: invalid arguments"},
        {R"({"query":"x"})" + std::string(1, '\0'), "error: invalid arguments"},
        {R"({"query":" \n\t\r"})", "error: query must not be empty"},
        {R"({"query":""})", "error: query must not be empty"},
        {R"({"query":42})", "error: query must not be empty"},
        {R"({"limit":2})", "error: query must not be empty"},
    };
    for (const auto& c : cases) {
        auto r = call(c.arguments);
        EXPECT_TRUE(r.isError) << c.arguments;
        EXPECT_EQ(r.text, c.text) << c.arguments;
    }
    // Integers too large for 64 bits are refused, though the reader makes them whole floats; the
    // same magnitude written as a float is a whole float and counts as 1000.
    for (auto limit : {"2.5", "0", "-1", "\"3\"", "null", "true", "[]", "0.0", "18446744073709551616",
                       "99999999999999999999999", "-18446744073709551617",
                       R"(1, "limit": 18446744073709551616)"}) {
        // Fractions, zero, negatives, non-numbers, 0.0 and integers past the 64-bit unsigned range
        // are all refused; with a repeated key the last value is the one checked.
        auto r = call(std::string(R"({"query":"zzz","limit":)") + limit + "}");
        EXPECT_EQ(r.text, "error: limit must be a positive integer") << limit;
    }
    for (auto limit : {"2.0", "5000", "1", "18446744073709551615", "18446744073709551616.0",
                       "1e20", "2E0", R"(18446744073709551616, "limit": 3)"}) {
        // Whole floats in any spelling, the largest 64-bit unsigned value and a valid last repeat
        // of the key pass, and "zzz" matches nothing.
        auto r = call(std::string(R"({"query":"zzz","limit":)") + limit + "}");
        EXPECT_EQ(r.text, "No matching tools found.") << limit;
    }
    // Without a registry the tool answers unavailable before parsing, since "[]" would otherwise
    // be invalid.
    EXPECT_EQ(call("[]", nullptr).text, "error: tool_search not available");
}

TEST(ToolSearchText, SummaryAndHeader) {
    // The summary is the first line with content, trimmed of blanks and the carriage return; blank
    // input gives "".
    EXPECT_EQ(formatToolSummary("  \n\t\nFirst line \r\nsecond"), "First line");
    EXPECT_EQ(formatToolSummary(" \n "), "");
    EXPECT_EQ(formatLoadedMessage(12, "s"),
              "Loaded 12 tools. They are available from your next call:");
}

} // namespace
} // namespace vesk
