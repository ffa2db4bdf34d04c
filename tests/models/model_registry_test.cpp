/*
 * Checks how `loadModelList` builds the model list. Keys come from auth.json and the `FakeIo`
 * environment and decide which catalog providers contribute; models.json can add custom providers
 * or replace catalog ones; unusable files are reported through `ConfigProblems`. It also checks
 * `resolveApiKeyValue` for literal keys, "$" variables and "!" shell commands, and
 * `joinAgentPath`. Each test gets a fresh temporary agent directory and fake environment from the
 * fixture.
 */
#include "models/model_registry.h"

#include <gtest/gtest.h>

#include "base/json/config_file.h"
#include "models/auth_store.h"
#include "models/model_lookup.h"
#include "platform/io.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using Opt = std::optional<std::string>;

class ModelRegistryTest : public testing::Test {
protected:
    test::TempDir dir;
    FakeIo io;

    // Loads with the temporary directory as the agent directory and no problems sink.
    std::vector<Model> load(Opt defaultProvider = std::nullopt, Opt defaultModel = std::nullopt) {
        return loadModelList(io, dir.path(), defaultProvider, defaultModel);
    }
    // The pointers point into `models`, so they are valid only while that vector is unchanged;
    // list order is kept, so comparing pointers compares positions.
    static std::vector<const Model*> ofProvider(const std::vector<Model>& models,
                                                std::string_view provider) {
        std::vector<const Model*> out;
        for (const auto& m : models)
            if (m.provider == provider)
                out.push_back(&m);
        return out;
    }
};

TEST_F(ModelRegistryTest, NoKeysGiveNoModelsAndNoMessages) {
    testing::internal::CaptureStderr();
    // With no files and an empty environment, no provider qualifies and nothing is printed.
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ModelRegistryTest, UnusableModelsJsonIsNamedAndIgnored) {
    const std::string path = dir.path() + "/models.json";
    struct Case {
        std::string_view text;
        std::string problem;
    };
    for (const Case& c : {
             // Each problem line is prefixed with the file's path. An empty or invalid file is
             // ignored as a whole, while a wrong "providers" type keeps the file but reads no
             // models from it.
             Case{"", path + ": empty; the file is ignored"},
             Case{"{not json", path + ": invalid JSON at line 1, column 2: invalid literal; "
                                      "expected string literal; the file is ignored"},
             Case{R"({"providers":[]})", path + ": providers: expected an object, found an "
                                                "array; no model is read from the file"},
         }) {
        dir.write("models.json", c.text);
        io.env["XAI_API_KEY"] = "k";
        ConfigProblems problems;
        testing::internal::CaptureStderr();
        auto models = loadModelList(io, dir.path(), std::nullopt, std::nullopt, &problems);
        // The caller shows the problems; the loader writes nothing itself.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(problems.lines, std::vector<std::string>{c.problem});
        // XAI_API_KEY alone still yields xai's four catalog models, so a bad models.json does not
        // stop the catalog from loading.
        EXPECT_EQ(models.size(), 4u);
        // Loading leaves the broken file on disk unchanged.
        EXPECT_EQ(dir.read("models.json"), c.text);
    }
}

TEST_F(ModelRegistryTest, CatalogKeysFromAuthJsonThenEnvironment) {
    // A non-empty stored api_key beats the variable. An empty stored key, an oauth entry, a
    // non-string key or a non-object entry yields no stored key.
    dir.write("auth.json",
              R"({"xai":{"type":"api_key","key":""},"openai":{"type":"api_key","key":"stored"},)"
              R"("groq":{"type":"oauth","key":"x"},"cerebras":{"type":"api_key","key":5},)"
              R"("deepseek":"plain"})");
    io.env = {{"XAI_API_KEY", "from-env"},
              {"OPENAI_API_KEY", "env-loses"},
              {"MOONSHOT_API_KEY", "moon"},
              {"GROQ_API_KEY", std::string(2049, 'k')}};
    auto models = load();
    auto xai = ofProvider(models, "xai");
    ASSERT_EQ(xai.size(), 4u);
    EXPECT_EQ(xai[0]->apiKey, "from-env"); // an empty stored key does not hide the variable
    auto openai = ofProvider(models, "openai");
    ASSERT_EQ(openai.size(), 44u);
    EXPECT_EQ(openai[0]->apiKey, "stored");
    // MOONSHOT_API_KEY serves both moonshot providers.
    EXPECT_EQ(ofProvider(models, "moonshotai").size(), 6u);
    EXPECT_EQ(ofProvider(models, "moonshotai-cn").size(), 6u);
    EXPECT_EQ(ofProvider(models, "moonshotai-cn")[0]->apiKey, "moon");
    // A wrong-typed credential and a variable over 2048 bytes give no key.
    EXPECT_TRUE(ofProvider(models, "groq").empty());
    EXPECT_TRUE(ofProvider(models, "cerebras").empty());
    EXPECT_TRUE(ofProvider(models, "deepseek").empty());
    // Catalog order: openai before xai.
    EXPECT_LT(openai[0], xai[0]);
}

// Start-up reads auth.json with the login flows' rules: a file they cannot read (a NUL byte after
// the object) gives no key that /logout would then neither list nor remove.
TEST_F(ModelRegistryTest, AuthJsonTheLoginFlowsCannotReadGivesNoKey) {
    using namespace std::string_literals;
    // The bytes after the NUL make the whole file unreadable, and all three readers below agree
    // that it holds no key.
    dir.write("auth.json", R"({"openai":{"type":"api_key","key":"stored"}})"s + '\0' + "{}");
    EXPECT_TRUE(ofProvider(load(), "openai").empty());
    EXPECT_TRUE(storedApiKeyProviders(dir.path()).empty());
    EXPECT_TRUE(parseAuthCredentials(dir.read("auth.json")).empty());
}

TEST_F(ModelRegistryTest, DefaultProviderContributesWithoutKey) {
    // The default provider contributes its 17 catalog models first, with an empty key.
    auto models = load(Opt("anthropic"), std::nullopt);
    ASSERT_EQ(models.size(), 17u);
    EXPECT_EQ(models[0].provider, "anthropic");
    EXPECT_EQ(models[0].apiKey, "");
    EXPECT_EQ(models[0].api, "anthropic-messages");
}

TEST_F(ModelRegistryTest, UnknownDefaultModelIsAppendedLast) {
    io.env["OPENAI_API_KEY"] = "k";
    auto models = load(Opt("anthropic"), Opt("claude-next"));
    // 17 anthropic models plus 44 openai models plus the one appended default. The appended model
    // takes the provider's first base URL and generic defaults, not anthropic's catalog api.
    ASSERT_EQ(models.size(), 17u + 44u + 1u);
    const Model& last = models.back();
    EXPECT_EQ(last.provider, "anthropic");
    EXPECT_EQ(last.id, "claude-next");
    EXPECT_EQ(last.name, "claude-next");
    EXPECT_EQ(last.api, "openai-completions");
    EXPECT_EQ(last.baseUrl, models[0].baseUrl);
    EXPECT_EQ(last.contextWindow, 128000u);
    EXPECT_EQ(last.maxTokens, 16384u);
    EXPECT_FALSE(last.reasoning);
    // A default model that exists is not added again.
    EXPECT_EQ(load(Opt("anthropic"), Opt("claude-opus-5")).size(), 17u + 44u);
}

TEST_F(ModelRegistryTest, CustomProviderReplacesCatalogProvider) {
    dir.write("auth.json", R"({"anthropic":{"type":"api_key","key":"stored"}})");
    // A custom provider with no models replaces the catalog one, so anthropic contributes nothing
    // even though both a stored key and a variable exist.
    dir.write("models.json", R"({"providers":{"anthropic":{"baseUrl":"http://127.0.0.1:9"}}})");
    io.env["ANTHROPIC_API_KEY"] = "env";
    EXPECT_TRUE(load().empty());

    dir.write("models.json",
              R"({"providers":{"anthropic":{"baseUrl":"http://127.0.0.1:9","apiKey":"$UNSET",)"
              R"("models":[{"id":"mine"}]}}})");
    auto models = load();
    ASSERT_EQ(models.size(), 1u);
    // "$UNSET" resolves to nothing, so the stored auth.json key is used. After auth.json is
    // emptied, an empty apiKey falls back to ANTHROPIC_API_KEY.
    EXPECT_EQ(models[0].apiKey, "stored");
    EXPECT_EQ(models[0].baseUrl, "http://127.0.0.1:9");

    dir.write("auth.json", "{}");
    dir.write("models.json",
              R"({"providers":{"anthropic":{"baseUrl":"http://127.0.0.1:9","apiKey":"",)"
              R"("models":[{"id":"mine"}]}}})");
    models = load();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].apiKey, "env");
}

TEST_F(ModelRegistryTest, ModelsJsonFieldsAndOrder) {
    io.env["XAI_API_KEY"] = "k";
    io.env["MY_KEY"] = "from-var";
    dir.write("models.json", R"({"providers":{
        "local":{"baseUrl":"http://127.0.0.1:1/v1","api":"openai-responses","apiKey":"$MY_KEY","models":[
            {"id":"a","reasoning":false,"thinkingLevel":"xhigh","thinkingFormat":"qwen","compat":{"thinkingFormat":"zai"},
             "supportsReasoningEffort":false,"contextWindow":64000.7,"maxTokens":"9",
             "cost":{"input":1,"output":2.5,"cacheRead":"x"},"thinkingLevelMap":{"low":"minimal","high":2}},
            {"id":"b","name":"Bee","api":"anthropic-messages","reasoning":true,"thinkingLevel":"High",
             "compat":{"thinkingFormat":"zai"},"supportsReasoningEffort":"yes","baseUrl":"http://127.0.0.1:2"},
            {"id":"skipped","baseUrl":""}, 7, {"name":"no id"}]},
        "broken":5,
        "nourl":{"apiKey":"literal","models":[{"id":"c"}]}}})");
    auto models = load();
    // Rows with an empty baseUrl, non-object rows and rows without an id are skipped, as are
    // "broken" and "nourl", which has no base URL. That leaves `a` and `b`, followed by xai's four
    // catalog models.
    ASSERT_EQ(models.size(), 2u + 4u);
    const Model& a = models[0];
    EXPECT_EQ(a.provider, "local");
    EXPECT_EQ(a.apiKey, "from-var");
    EXPECT_EQ(a.api, "openai-responses");
    EXPECT_FALSE(a.reasoning);
    EXPECT_EQ(a.thinkingLevel, ThinkingLevel::XHigh);
    // A top-level "thinkingFormat" wins over the one in "compat"; for `b`, which has none, the
    // "compat" value is used.
    EXPECT_EQ(a.thinkingFormat, ThinkingFormat::Qwen);
    EXPECT_EQ(a.supportsReasoningEffort, std::optional<bool>(false));
    EXPECT_EQ(a.contextWindow, 64000u);
    // A fractional contextWindow is truncated, while a string maxTokens such as "9" is ignored in
    // favour of the default.
    EXPECT_EQ(a.maxTokens, 16384u);
    EXPECT_EQ(a.cost.input, 1.0);
    EXPECT_EQ(a.cost.output, 2.5);
    EXPECT_FALSE(a.cost.cacheRead.has_value());
    EXPECT_FALSE(a.cost.cacheWrite.has_value());
    EXPECT_EQ(a.levelWord(ThinkingLevel::Low), Opt("minimal"));
    EXPECT_FALSE(a.levelWord(ThinkingLevel::High).has_value());
    EXPECT_TRUE(a.images);
    const Model& b = models[1];
    EXPECT_EQ(b.name, "Bee");
    EXPECT_EQ(b.api, "anthropic-messages");
    EXPECT_EQ(b.baseUrl, "http://127.0.0.1:2");
    EXPECT_EQ(b.thinkingLevel, ThinkingLevel::High); // from "reasoning"; "High" is no level word
    EXPECT_EQ(b.thinkingFormat, ThinkingFormat::Zai);
    EXPECT_FALSE(b.supportsReasoningEffort.has_value());
    EXPECT_EQ(models[2].provider, "xai");
}

TEST_F(ModelRegistryTest, ApiKeyCommands) {
    struct Case {
        const char* text;
        std::string key;
        std::string whyEmpty = {};
    };
    const Case cases[] = {
        {"!printf ' sk-1\\r\\n'; exit 3", "sk-1"},
        {"!echo ok; echo noise >&2", "ok"},
        {"!head -c 65537 /dev/zero | tr '\\0' k", "", "the command printed more than 64 KiB"},
        {"!head -c 65536 /dev/zero | tr '\\0' k", std::string(65536, 'k')},
        {"!head -c 5000 /dev/zero >&2; echo k", "",
         "the command wrote more than 4 KiB to standard error"},
        {"!/nonexistent/command", "", "the command printed nothing and exited with status 127"},
        {"!kill -9 $$", "", "the command printed nothing and was ended by signal 9"},
        {"literal-key", "literal-key"},
        {"$", "", "$\"\" is not set"},
    };
    for (const auto& c : cases) {
        const ResolvedApiKey resolved = resolveApiKeyValue(io, c.text);
        EXPECT_EQ(resolved.key, c.key) << c.text;
        EXPECT_EQ(resolved.whyEmpty, c.whyEmpty) << c.text;
    }
}

TEST_F(ModelRegistryTest, ApiKeyCommandTimesOut) {
    // The third argument is the timeout in milliseconds; output printed before the timeout is
    // dropped.
    const ResolvedApiKey resolved = resolveApiKeyValue(io, "!echo early; sleep 5", 200);
    EXPECT_EQ(resolved.key, "");
    EXPECT_TRUE(resolved.timedOut);
    EXPECT_EQ(resolved.whyEmpty, "the command timed out after 200 ms");
}

TEST(JoinAgentPath, OneSeparatorAtTheJoint) {
    // Exactly one '/' joins the two parts whether either side carries one, and an empty base
    // returns the name unchanged.
    EXPECT_EQ(joinAgentPath("/a", "b"), "/a/b");
    EXPECT_EQ(joinAgentPath("/a/", "b"), "/a/b");
    EXPECT_EQ(joinAgentPath("/a", "/b"), "/a/b");
    EXPECT_EQ(joinAgentPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(joinAgentPath("", "b"), "b");
}

} // namespace
} // namespace vesk
