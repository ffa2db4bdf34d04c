/*
 * Checks the built-in provider catalog and the row parser `parseCatalogModel`. The first test
 * parses the embedded catalog text and compares each provider with a fixed table in catalog order.
 * It then runs every model row through the parser and tallies counts, extremes and special columns
 * over the whole catalog, so any edit to the data shows up as a count mismatch. The remaining
 * tests feed single hand-written rows through the `entry` and `parseOne` helpers to pin down
 * defaults, wrong-typed values and how each column maps onto `Model`.
 */
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "models/builtin_catalog.h"
#include "models/catalog_model.h"

namespace vesk {
namespace {

using nlohmann::ordered_json;

ordered_json entry(std::string_view text) {
    // Parsing with exceptions off turns malformed text into a discarded value. The EXPECT reports
    // the text and lets the test go on with that value instead of aborting.
    ordered_json value = ordered_json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

// Parses one row under provider "prov" with api key "key", so defaults that come from the provider
// can be told apart from values in the row.
Model parseOne(std::string_view text, std::string_view providerBase = "http://p") {
    std::vector<Model> models;
    EXPECT_TRUE(parseCatalogModel(models, entry(text), "prov", providerBase, "key"));
    // A rejected row yields a default `Model`, so the caller's field checks fail normally instead
    // of indexing an empty vector.
    return models.empty() ? Model{} : models[0];
}

TEST(BuiltinCatalog, MatchesThePublishedInventory) {
    // The embedded catalog must be a single line of 7-bit ASCII. The cast to unsigned char makes
    // bytes above 0x7F compare as large where plain char is signed.
    ASSERT_TRUE(BuiltinCatalog.find('\n') == std::string_view::npos);
    for (char c : BuiltinCatalog)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    ordered_json catalog = parseBuiltinCatalog();
    ASSERT_FALSE(catalog.is_discarded());
    const ordered_json& providers = catalog["providers"];

    // One row per provider, in the catalog's own order; `models` is the provider's row count.
    struct Expected {
        const char* id;
        const char* name;
        const char* env;
        const char* defaultModel;
        size_t models;
    };
    // `providers[i]` is compared with `expected[i]`, so a new provider needs a row inserted at the
    // matching position, not appended.
    const Expected expected[] = {
        {"ant-ling", "AntLing", "ANT_LING_API_KEY", "Ling-2.6-1T", 3},
        {"anthropic", "Anthropic", "ANTHROPIC_API_KEY", "claude-fable-5", 17},
        {"baseten", "Baseten", "BASETEN_API_KEY", "deepseek-ai/DeepSeek-V4-Flash-0731", 14},
        {"cerebras", "Cerebras", "CEREBRAS_API_KEY", "gpt-oss-120b", 2},
        {"deepseek", "DeepSeek", "DEEPSEEK_API_KEY", "deepseek-flash", 2},
        {"fireworks", "Fireworks", "FIREWORKS_API_KEY",
         "accounts/fireworks/models/deepseek-v4p1-flash", 29},
        {"google", "Google", "GEMINI_API_KEY", "deep-research-max-preview-04-2026", 23},
        {"groq", "Groq", "GROQ_API_KEY", "llama-3.1-8b-instant", 7},
        {"huggingface", "HuggingFace", "HF_TOKEN", "MiniMaxAI/MiniMax-M1-80k", 78},
        {"kimi-coding", "Kimi Coding", "KIMI_API_KEY", "k3", 6},
        {"meta", "Meta", "META_API_KEY", "muse-spark-1.1", 6},
        {"minimax", "MiniMax", "MINIMAX_API_KEY", "MiniMax-M2.7", 4},
        {"minimax-cn", "MiniMax CN", "MINIMAX_CN_API_KEY", "MiniMax-M2.7", 4},
        {"moonshotai", "Moonshot AI", "MOONSHOT_API_KEY", "kimi-k2.6", 6},
        {"moonshotai-cn", "Moonshot AI CN", "MOONSHOT_API_KEY", "kimi-k2.6", 6},
        {"nvidia", "NVIDIA", "NVIDIA_API_KEY", "deepseek-ai/deepseek-v4.1-flash", 21},
        {"openai", "OpenAI", "OPENAI_API_KEY", "chat-latest", 44},
        {"openrouter", "OpenRouter", "OPENROUTER_API_KEY", "anthropic/claude-fable-5", 388},
        {"together", "Together", "TOGETHER_API_KEY", "MiniMaxAI/MiniMax-M3", 15},
        {"xai", "xAI", "XAI_API_KEY", "grok-4.3", 4},
        {"xiaomi", "Xiaomi", "XIAOMI_API_KEY", "mimo-v2.6-flash", 3},
        {"zai", "Z.ai", "ZAI_API_KEY", "glm-4.7", 7},
        {"zai-coding-cn", "Z.ai Coding CN", "ZAI_CODING_CN_API_KEY", "glm-4.6v", 4},
    };
    ASSERT_EQ(providers.size(), std::size(expected));

    // Tallies are keyed by api name, provider id, raw "tf" string or the compact dump of "map".
    // Each one is compared as a whole map at the end, so an unexpected key also fails.
    std::map<std::string, int> apis, notReasoning, allFree, formats, maps;
    std::map<std::string, int> formatsByProvider, mapsByProvider; // "word provider" -> rows
    int noImages = 0, total = 0, outputAboveContext = 0;
    // The minima start at UINT64_MAX so the first model always replaces them.
    uint64_t minCtx = UINT64_MAX, maxCtx = 0, minMax = UINT64_MAX, maxMax = 0;
    for (size_t i = 0; i < providers.size(); ++i) {
        const ordered_json& p = providers[i];
        const Expected& e = expected[i];
        // Provider keys in their fixed order.
        std::vector<std::string> keys;
        for (const auto& [k, v] : p.items())
            keys.push_back(k);
        // `ordered_json` keeps insertion order, so this checks the key order written in the
        // catalog text, not a sorted order.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "env", "baseUrl", "defaultModel",
                                                  "models"}));
        EXPECT_EQ(p["id"], e.id);
        EXPECT_EQ(p["name"], e.name);
        EXPECT_EQ(p["env"], e.env);
        EXPECT_EQ(p["defaultModel"], e.defaultModel);
        EXPECT_TRUE(p["baseUrl"].get<std::string>().starts_with("https://")) << e.id;
        ASSERT_EQ(p["models"].size(), e.models) << e.id;

        std::vector<Model> models;
        bool defaultListed = false;
        std::set<std::string> ids;
        for (const auto& m : p["models"]) {
            // Rows are parsed with an empty api key. ASSERT stops this test at the first rejected
            // row, which keeps `models` index-aligned with `p["models"]`.
            ASSERT_TRUE(parseCatalogModel(models, m, e.id, p["baseUrl"].get<std::string>(), ""));
            // The parser has defaults for all of these, as DefaultsAndWrongTypes shows, but every
            // catalog row must still spell out all twelve columns.
            for (const char* key : {"id", "name", "api", "baseUrl", "reasoning", "ctx", "max",
                                    "images", "ci", "co", "cr", "cw"})
                EXPECT_TRUE(m.contains(key)) << e.id << " " << m["id"] << " " << key;
            // `set::insert` returns false in `.second` for an id already seen. The parser itself
            // would append the duplicate, so only this check catches it.
            EXPECT_TRUE(ids.insert(m["id"].get<std::string>()).second) << m["id"];
            defaultListed |= m["id"] == e.defaultModel;
        }
        EXPECT_TRUE(defaultListed) << e.id;
        // Each accepted row appended exactly one model, so `models[k]` is the parse of
        // `p["models"][k]`.
        for (size_t k = 0; k < models.size(); ++k) {
            const Model& model = models[k];
            const ordered_json& m = p["models"][k];
            ++total;
            ++apis[model.api];
            if (!model.reasoning)
                ++notReasoning[e.id];
            if (!model.images)
                ++noImages;
            // The cost fields are optionals. Comparing an empty optional with 0.0 is false, so a
            // row with a missing price is not counted as free.
            if (model.cost.input == 0.0 && model.cost.output == 0.0 &&
                model.cost.cacheRead == 0.0 && model.cost.cacheWrite == 0.0)
                ++allFree[e.id];
            // The raw "tf" string is tallied rather than the parsed `ThinkingFormat`, because
            // "openrouter" parses to None (see ReadsEveryColumn) and would vanish from the counts.
            if (m.contains("tf")) {
                ++formats[m["tf"].get<std::string>()];
                ++formatsByProvider[m["tf"].get<std::string>() + " " + e.id];
            }
            // A thinking-level map is only allowed on reasoning models.
            if (m.contains("map")) {
                EXPECT_TRUE(model.reasoning) << model.id;
                ++maps[m["map"].dump()];
                ++mapsByProvider[m["map"].dump() + " " + e.id];
            }
            minCtx = std::min(minCtx, model.contextWindow);
            maxCtx = std::max(maxCtx, model.contextWindow);
            minMax = std::min(minMax, model.maxTokens);
            maxMax = std::max(maxMax, model.maxTokens);
            // Exactly one row in the catalog may allow more output tokens than its context window,
            // and it must be this one.
            if (model.maxTokens > model.contextWindow) {
                ++outputAboveContext;
                EXPECT_EQ(e.id + std::string("/") + model.id,
                          "huggingface/thinkingmachines/Inkling-Small");
            }
            // Only the chat-completions rows of the two mixed providers use another endpoint.
            bool ownEndpoint = ordered_json(model.baseUrl) != p["baseUrl"];
            bool mixed =
                std::string_view(e.id) == "openrouter" || std::string_view(e.id) == "fireworks";
            // For example, an openrouter row with api "anthropic-messages" must keep the provider
            // URL, while its "openai-completions" rows must differ from it.
            EXPECT_EQ(ownEndpoint, mixed && model.api == "openai-completions") << model.id;
        }
    }
    // 693 is the sum of the `models` column of the expected table (3 + 17 + … + 4). The four api
    // counts below also add up to 693.
    EXPECT_EQ(total, 693);
    EXPECT_EQ(apis, (std::map<std::string, int>{{"openai-completions", 553},
                                                {"anthropic-messages", 63},
                                                {"openai-responses", 54},
                                                {"google-generative-ai", 23}}));
    EXPECT_EQ(notReasoning, (std::map<std::string, int>{{"openrouter", 73},
                                                        {"huggingface", 17},
                                                        {"openai", 11},
                                                        {"nvidia", 6},
                                                        {"ant-ling", 2},
                                                        {"groq", 2}}));
    EXPECT_EQ(noImages, 212);
    EXPECT_EQ(allFree, (std::map<std::string, int>{{"nvidia", 21},
                                                   {"openrouter", 20},
                                                   {"google", 2},
                                                   {"zai", 2},
                                                   {"huggingface", 1},
                                                   {"zai-coding-cn", 1}}));
    EXPECT_EQ(formats, (std::map<std::string, int>{{"openrouter", 369},
                                                   {"openai", 27},
                                                   {"together", 14},
                                                   {"deepseek", 13},
                                                   {"zai", 11},
                                                   {"ant-ling", 3},
                                                   {"baseten", 2}}));
    EXPECT_EQ(maps, (std::map<std::string, int>{{R"({"off":"none"})", 154},
                                                {R"({"high":"HIGH"})", 2},
                                                {R"({"off":"none","high":"default"})", 1}}));
    // Each tf value's per-provider counts add up to its total above; for example, "openai" gives
    // 12 + 5 + 3 + 3 + 3 + 1 = 27.
    EXPECT_EQ(formatsByProvider, (std::map<std::string, int>{{"openrouter openrouter", 369},
                                                             {"openai baseten", 12},
                                                             {"openai kimi-coding", 5},
                                                             {"openai moonshotai", 3},
                                                             {"openai moonshotai-cn", 3},
                                                             {"openai fireworks", 3},
                                                             {"openai together", 1},
                                                             {"together together", 14},
                                                             {"deepseek moonshotai", 3},
                                                             {"deepseek moonshotai-cn", 3},
                                                             {"deepseek xiaomi", 3},
                                                             {"deepseek deepseek", 2},
                                                             {"deepseek kimi-coding", 1},
                                                             {"deepseek nvidia", 1},
                                                             {"zai zai", 7},
                                                             {"zai zai-coding-cn", 4},
                                                             {"ant-ling ant-ling", 3},
                                                             {"baseten baseten", 2}}));
    const std::string off = R"({"off":"none"})";
    // The `{"off":"none"}` rows add up to 154 across providers, matching `maps`.
    EXPECT_EQ(mapsByProvider,
              (std::map<std::string, int>{{off + " openrouter", 105},
                                          {off + " openai", 15},
                                          {off + " baseten", 11},
                                          {off + " fireworks", 11},
                                          {off + " huggingface", 7},
                                          {off + " zai", 2},
                                          {off + " cerebras", 1},
                                          {off + " groq", 1},
                                          {off + " xai", 1},
                                          {R"({"high":"HIGH"} google)", 2},
                                          {R"({"off":"none","high":"default"} groq)", 1}}));
    EXPECT_EQ(minCtx, 4095u);
    EXPECT_EQ(maxCtx, 2000000u);
    EXPECT_EQ(minMax, 3685u);
    EXPECT_EQ(maxMax, 1800000u);
    EXPECT_EQ(outputAboveContext, 1);

    // `findCatalogProvider` returns a pointer to the provider object with the given id, or null
    // when there is none.
    const ordered_json* google = findCatalogProvider(catalog, "google");
    ASSERT_NE(google, nullptr);
    for (const auto& m : (*google)["models"]) {
        if (m["id"] == "gemma-4-26b-a4b-it" || m["id"] == "gemma-4-31b-it") {
            EXPECT_EQ(m["map"].dump(), R"({"high":"HIGH"})");
        }
    }
    const ordered_json* groq = findCatalogProvider(catalog, "groq");
    ASSERT_NE(groq, nullptr);
    for (const auto& m : (*groq)["models"]) {
        if (m["id"] == "qwen/qwen3.6-27b") {
            EXPECT_EQ(m["map"].dump(), R"({"off":"none","high":"default"})");
        }
    }
    // Provider lookup is case-sensitive: "Google" does not find "google".
    EXPECT_EQ(findCatalogProvider(catalog, "Google"), nullptr);
}

// A row is rejected, with nothing appended, when its id is missing or not a string, when its own
// baseUrl is empty, or when it has no baseUrl and the provider base is empty.
TEST(ParseCatalogModel, SkipsEntriesWithoutIdOrBaseUrl) {
    std::vector<Model> models;
    EXPECT_FALSE(parseCatalogModel(models, entry(R"({"name":"x"})"), "p", "http://p", ""));
    EXPECT_FALSE(parseCatalogModel(models, entry(R"({"id":5})"), "p", "http://p", ""));
    EXPECT_FALSE(
        parseCatalogModel(models, entry(R"({"id":"a","baseUrl":""})"), "p", "http://p", ""));
    EXPECT_FALSE(parseCatalogModel(models, entry(R"({"id":"a"})"), "p", "", ""));
    EXPECT_TRUE(models.empty());
    // The same pair twice is appended twice.
    EXPECT_TRUE(parseCatalogModel(models, entry(R"({"id":"a"})"), "p", "http://p", ""));
    EXPECT_TRUE(parseCatalogModel(models, entry(R"({"id":"a"})"), "p", "http://p", ""));
    EXPECT_EQ(models.size(), 2u);
}

TEST(ParseCatalogModel, DefaultsAndWrongTypes) {
    // Every value here has the wrong type or a mismatched spelling. Each one falls back to its
    // default, for example "200000" as a string leaves the 128000 context window and "ZAI" does
    // not match the lowercase "zai", so the format stays None.
    Model m = parseOne(
        R"({"id":"a","ctx":"200000","reasoning":"true","images":"no","ci":null,"tf":"ZAI"})");
    EXPECT_EQ(m.provider, "prov");
    // With no "name", the name is taken from the id, and with no "api" or row "baseUrl" the
    // provider defaults apply.
    EXPECT_EQ(m.name, "a");
    EXPECT_EQ(m.api, "openai-completions");
    EXPECT_EQ(m.baseUrl, "http://p");
    EXPECT_EQ(m.apiKey, "key");
    EXPECT_EQ(m.contextWindow, 128000u);
    EXPECT_EQ(m.maxTokens, 16384u);
    EXPECT_FALSE(m.reasoning);
    EXPECT_EQ(m.thinkingLevel, ThinkingLevel::Off);
    EXPECT_TRUE(m.images);
    EXPECT_FALSE(m.cost.input.has_value());
    EXPECT_EQ(m.thinkingFormat, ThinkingFormat::None);
    EXPECT_FALSE(m.supportsReasoningEffort.has_value());
    EXPECT_FALSE(m.savedThinkingLevel.has_value());
    for (const auto& word : m.thinkingLevelMap)
        EXPECT_FALSE(word.has_value());
}

TEST(ParseCatalogModel, ReadsEveryColumn) {
    // Empty strings for name and api are kept as given, not replaced by defaults. A fractional ctx
    // is truncated (200000.9 becomes 200000), and `"reasoning":true` sets the thinking level to
    // High.
    Model m = parseOne(
        R"({"id":"a","name":"","api":"","baseUrl":"http://own","reasoning":true,"ctx":200000.9,)"
        R"("max":32000,"images":false,"ci":0,"co":1.5,"cr":2,"cw":3.25,"tf":"qwen-chat-template",)"
        R"("map":{"off":"","high":1,"max":"MAX"}})");
    EXPECT_EQ(m.name, "");
    EXPECT_EQ(m.api, "");
    EXPECT_EQ(m.baseUrl, "http://own");
    EXPECT_TRUE(m.reasoning);
    EXPECT_EQ(m.thinkingLevel, ThinkingLevel::High);
    EXPECT_EQ(m.contextWindow, 200000u);
    EXPECT_EQ(m.maxTokens, 32000u);
    EXPECT_FALSE(m.images);
    EXPECT_EQ(m.cost.input, 0.0);
    EXPECT_EQ(m.cost.output, 1.5);
    EXPECT_EQ(m.cost.cacheRead, 2.0);
    EXPECT_EQ(m.cost.cacheWrite, 3.25);
    EXPECT_EQ(m.thinkingFormat, ThinkingFormat::QwenChatTemplate);
    // In "map", an empty string is a valid word, while a non-string value such as 1 leaves that
    // level with no word.
    EXPECT_EQ(m.levelWord(ThinkingLevel::Off), std::optional<std::string>(""));
    EXPECT_FALSE(m.levelWord(ThinkingLevel::High).has_value());
    EXPECT_EQ(m.levelWord(ThinkingLevel::Max), std::optional<std::string>("MAX"));
    EXPECT_EQ(parseOne(R"({"id":"a","tf":"openrouter"})").thinkingFormat, ThinkingFormat::None);
    EXPECT_EQ(parseOne(R"({"id":"a","tf":"zai"})").thinkingFormat, ThinkingFormat::Zai);
    EXPECT_EQ(parseOne(R"({"id":"a","tf":"qwen"})").thinkingFormat, ThinkingFormat::Qwen);
    EXPECT_EQ(parseOne(R"({"id":"a","tf":"deepseek"})").thinkingFormat, ThinkingFormat::DeepSeek);
}

TEST(ParseCatalogModel, NegativeTokenCountsFallBackToDefaults) {
    // Negative numbers, whole or fractional, give the same defaults as a missing value.
    Model m = parseOne(R"({"id":"a","ctx":-5,"max":-1.5})");
    EXPECT_EQ(m.contextWindow, 128000u);
    EXPECT_EQ(m.maxTokens, 16384u);
}

} // namespace
} // namespace vesk
