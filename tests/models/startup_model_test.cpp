/*
 * Exercises the start-up choice of a model. selectStartupModel resolves the model, provider, key,
 * thinking and model-id options against a ModelSettings list, prints notes, warnings or errors to
 * standard error, and builds a provider for the result. The fixture fills six entries across three
 * providers. choose() captures standard error around each call and turns the result into a
 * provider/id key, an error name or an exit marker, keeping the last success in last. Further
 * tests cover applyModelsFilter, formatModelList and how keys from a temporary agent directory
 * reach the built provider.
 */
#include "models/startup_model.h"

#include <gtest/gtest.h>

#include "models/model_lookup.h"
#include "models/model_registry.h"
#include "platform/io.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// The name defaults to the id, and the key is derived from the provider, so a test can tell whose
// key ended up in a result; provider "p" gives "key-p".
Model make(std::string provider, std::string id, std::string name = "") {
    Model model;
    model.provider = std::move(provider);
    model.id = std::move(id);
    model.name = name.empty() ? model.id : std::move(name);
    model.baseUrl = "http://127.0.0.1:1";
    model.apiKey = "key-" + model.provider;
    return model;
}

class StartupModelTest : public testing::Test {
protected:
    FakeIo io;
    ModelSettings settings;
    StartupModelOptions options;

    void SetUp() override {
        settings.agentDir = "/agent";
        // Order matters here. The first entry is what a choice with no reference falls back to.
        // Two providers share one id, so that bare id is ambiguous. Index 3 is referred to by
        // later tests.
        settings.models = {
            make("anthropic", "claude-sonnet-4-5-20250929", "Claude Sonnet 4.5 (dated)"),
            make("anthropic", "claude-sonnet-4-5", "Claude Sonnet 4.5"),
            make("anthropic", "claude-haiku-4-5"),
            make("openai", "gpt-5"),
            make("openrouter", "gpt-5"),
            make("openrouter", "openai/gpt-5-mini", "OpenAI: GPT-5 Mini"),
        };
        // Only entry 3 carries a reasoning flag and a High level. ThinkingLevelPrecedence expects
        // that level back when nothing else sets one.
        settings.models[3].reasoning = true;
        settings.models[3].thinkingLevel = ThinkingLevel::High;
    }

    // Runs the choice and returns (chosen key or error name, standard error).
    std::pair<std::string, std::string> choose() {
        // Standard error is captured around the call so each case can compare the exact note,
        // warning or error line printed.
        testing::internal::CaptureStderr();
        Result<StartupModel> result = selectStartupModel(settings, options, io);
        std::string err = testing::internal::GetCapturedStderr();
        if (!result)
            return {std::string(errorName(result.error())), err};
        // exitWithoutModel is tested before the model is read, because such a result is reported
        // as "<exit>" rather than as a provider/id key.
        if (result->exitWithoutModel)
            return {"<exit>", err};
        // Only a successful choice overwrites last, so after a failure last still holds the
        // previous success.
        last = *result;
        return {result->model.provider + "/" + result->model.id, err};
    }
    // The most recent successful StartupModel, for tests that inspect the chosen model's fields or
    // its provider.
    StartupModel last;
};

TEST_F(StartupModelTest, ReferenceForms) {
    struct Case {
        const char* reference;
        const char* provider; // --provider, or null
        bool quiet;
        std::string chosen;
        std::string err;
    };
    // The cases show these matching rules. An exact provider/id wins. A partial id after a
    // provider, or a provider with a trailing slash, picks from that provider. A bare word
    // searches ids and names across providers and notes the count of other candidates unless
    // quiet. Names match without case, but the provider prefix keeps its case. A ":level" suffix
    // is dropped before matching. An id shared across providers is an error unless the provider
    // option, matched without case, settles it. An unknown id under a known provider option
    // becomes a custom model with a warning.
    const Case cases[] = {
        {"anthropic/claude-haiku-4-5", nullptr, false, "anthropic/claude-haiku-4-5", ""},
        {"anthropic/sonnet", nullptr, false, "anthropic/claude-sonnet-4-5", ""},
        {"anthropic/", nullptr, false, "anthropic/claude-sonnet-4-5", ""},
        {"claude-haiku-4-5", nullptr, false, "anthropic/claude-haiku-4-5", ""},
        {"sonnet", nullptr, false, "anthropic/claude-sonnet-4-5",
         "note: 'sonnet' matched anthropic/claude-sonnet-4-5 (1 other candidates)\n"},
        {"sonnet", nullptr, true, "anthropic/claude-sonnet-4-5", ""},
        {"SONNET 4.5 (dated", nullptr, false, "anthropic/claude-sonnet-4-5-20250929",
         "note: 'SONNET 4.5 (dated' matched anthropic/claude-sonnet-4-5-20250929\n"},
        {"haiku:low", nullptr, false, "anthropic/claude-haiku-4-5",
         "note: 'haiku' matched anthropic/claude-haiku-4-5\n"},
        {"gpt-5", nullptr, false, "UnknownModel",
         "error: model 'gpt-5' is ambiguous across providers. Use provider/id.\n"},
        {"gpt-5", "OpenRouter", false, "openrouter/gpt-5", ""},
        {"nothing", nullptr, false, "UnknownModel",
         "error: unknown model 'nothing' (use --list-models)\n"},
        {"Anthropic/claude-haiku-4-5", nullptr, false, "UnknownModel",
         "error: unknown model 'Anthropic/claude-haiku-4-5' (use --list-models)\n"},
        {"my-model:high", "OPENAI", false, "openai/my-model",
         "warning: model 'my-model' not found for provider 'openai'. Using custom model id.\n"},
        {"my-model", "nosuch", true, "UnknownModel",
         "error: unknown provider 'nosuch' (use --list-models)\n"},
    };
    for (const auto& c : cases) {
        // Resetting options per case keeps a provider or quiet flag from one case out of the next.
        options = {};
        options.model = c.reference;
        if (c.provider)
            options.provider = c.provider;
        options.quiet = c.quiet;
        auto [chosen, err] = choose();
        EXPECT_EQ(chosen, c.chosen) << c.reference;
        EXPECT_EQ(err, c.err) << c.reference;
    }
}

// A model of the built-in catalog whose provider has no key is not an unknown model: the line
// names the key's variable and /login; a provider nothing knows is named as such.
TEST_F(StartupModelTest, MissingKeyAndUnknownProviderAreToldApart) {
    // Shared tail of the missing-key message. Each case puts its own reference in front, so the
    // line echoes the user's spelling.
    const std::string xaiKey = "' is in the catalog, but provider 'xai' has no API key: set "
                               "XAI_API_KEY, or start vesk and use /login xai\n";
    struct Case {
        const char* reference;
        const char* provider;
        std::string chosen;
        std::string err;
    };
    // A catalog model whose provider has no list entries reports MissingApiKey whether it is
    // reached by full id, partial id, bare id or the provider option. An unknown model of that
    // provider, or any provider nobody knows, reports UnknownModel.
    const Case cases[] = {
        {"xai/grok-4.3", nullptr, "MissingApiKey", "error: model 'xai/grok-4.3" + xaiKey},
        {"xai/grok", nullptr, "MissingApiKey", "error: model 'xai/grok" + xaiKey},
        {"grok-4.3", nullptr, "MissingApiKey", "error: model 'grok-4.3" + xaiKey},
        {"grok-4.3", "XAI", "MissingApiKey", "error: model 'grok-4.3" + xaiKey},
        {"xai/no-such-model", nullptr, "UnknownModel",
         "error: unknown model 'xai/no-such-model' (use --list-models)\n"},
        {"nope/m1", nullptr, "UnknownModel",
         "error: unknown provider 'nope' (use --list-models)\n"},
        {"m1", "nope", "UnknownModel", "error: unknown provider 'nope' (use --list-models)\n"},
        // A provider with a key, as the list has it: the model is what is unknown.
        {"openai/no-such-model", nullptr, "UnknownModel",
         "error: unknown model 'openai/no-such-model' (use --list-models)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        options = {};
        options.model = c.reference;
        if (c.provider)
            options.provider = c.provider;
        auto [chosen, err] = choose();
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(StartupModelTest, UnknownReferenceWithApiKeyButNoProviderIsAnError) {
    // A key option alone does not turn an unknown reference into a custom model; the next test
    // shows that a named provider does.
    options.model = "my-model";
    options.apiKey = "secret";
    auto [chosen, err] = choose();
    EXPECT_EQ(chosen, "UnknownModel");
    EXPECT_EQ(err, "error: unknown model 'my-model' (use --list-models)\n");
}

TEST_F(StartupModelTest, CustomModelCarriesTheApiKeyOverride) {
    options.model = "my-model";
    options.provider = "openai";
    options.apiKey = "secret";
    EXPECT_EQ(choose().first, "openai/my-model");
    EXPECT_EQ(last.model.name, "my-model");
    EXPECT_EQ(last.model.apiKey, "secret");
    EXPECT_EQ(last.provider->apiKey, "secret");
    // The override reaches both the chosen model and its provider, while the list entry for the
    // same provider keeps its own key. So the chosen model is built apart from the list.
    EXPECT_EQ(settings.models[3].apiKey, "key-openai");
}

TEST_F(StartupModelTest, ThinkingLevelPrecedence) {
    // Precedence traced: the ":low" suffix gives Low; adding the thinking option raises it to Max;
    // with neither set, modelId picks entry 3, whose own High stands.
    options.model = "openai/gpt-5:low";
    choose();
    EXPECT_EQ(last.model.thinkingLevel, ThinkingLevel::Low);
    options.thinking = ThinkingLevel::Max;
    choose();
    EXPECT_EQ(last.model.thinkingLevel, ThinkingLevel::Max);
    options = {};
    options.modelId = "openai/gpt-5";
    choose();
    EXPECT_EQ(last.model.thinkingLevel, ThinkingLevel::High);
}

TEST_F(StartupModelTest, ModelIdDefaultAndFirst) {
    // A modelId lookup ignores the key option: the chosen entry keeps its list key, as checked
    // next.
    options.modelId = "claude-haiku-4-5";
    options.apiKey = "ignored";
    EXPECT_EQ(choose().first, "anthropic/claude-haiku-4-5");
    EXPECT_EQ(last.model.apiKey, "key-anthropic");
    options.modelId = "nope";
    EXPECT_EQ(choose(),
              (std::pair<std::string, std::string>{
                  "UnknownModel", "error: unknown model id 'nope' (use --list-models)\n"}));
    options = {};
    // With no reference at all, the default provider's first entry is chosen. Once the default is
    // reset, the list's first entry is chosen instead.
    settings.defaultProvider = "openrouter";
    EXPECT_EQ(choose().first, "openrouter/gpt-5");
    settings.defaultProvider.reset();
    EXPECT_EQ(choose().first, "anthropic/claude-sonnet-4-5-20250929");
    // The provider's base URL comes from the chosen entry as make set it.
    EXPECT_EQ(last.provider->baseUrl, "http://127.0.0.1:1");
}

TEST_F(StartupModelTest, EmptyListDependsOnMode) {
    settings.models.clear();
    options.model = "anything";
    options.thinking = ThinkingLevel::High;
    options.nonInteractive = true;
    auto [chosen, err] = choose();
    // With an empty list and non-interactive mode, the result asks to exit and standard error
    // carries the no-models text for the agent directory, whatever reference or level was given.
    EXPECT_EQ(chosen, "<exit>");
    EXPECT_EQ(err, noModelsAvailableText("/agent"));
    options.nonInteractive = false;
    // In interactive mode the same empty list yields a placeholder with empty provider and id,
    // hence "/". It has thinking Off despite the option, and a completions provider.
    EXPECT_EQ(choose(), (std::pair<std::string, std::string>{"/", ""}));
    EXPECT_EQ(last.model.name, "No model");
    EXPECT_EQ(last.model.thinkingLevel, ThinkingLevel::Off);
    EXPECT_EQ(last.provider->kind, ApiKind::OpenAICompletions);
}

// With no provider keyed at all, a model of the catalog still gets the line naming its
// provider's missing key, in both modes; a provider nothing knows leaves the general advice.
TEST_F(StartupModelTest, EmptyListNamesTheMissingKeyOfACatalogModel) {
    // The loop runs both modes because a catalog model's missing key is reported before the
    // empty-list handling. An unknown provider falls through to that handling: the no-models text
    // in non-interactive mode, silence in interactive mode.
    settings.models.clear();
    const std::string xaiLine = "error: model 'xai/grok-4.3' is in the catalog, but provider 'xai' "
                                "has no API key: set XAI_API_KEY, or start vesk and use /login "
                                "xai\n";
    for (bool nonInteractive : {true, false}) {
        SCOPED_TRACE(nonInteractive);
        options.nonInteractive = nonInteractive;
        options.model = "xai/grok-4.3:high";
        EXPECT_EQ(choose(), (std::pair<std::string, std::string>{"MissingApiKey", xaiLine}));
        options.model = "m1";
        options.provider = "nope";
        EXPECT_EQ(choose().second, nonInteractive ? noModelsAvailableText("/agent") : "");
        // Clearing the provider option lets the next pass start again from the catalog reference
        // alone.
        options.provider.reset();
    }
}

TEST_F(StartupModelTest, ModelsFilter) {
    testing::internal::CaptureStderr();
    // Traced: patterns are split on commas and trimmed, and empty ones are skipped. The first
    // provider's wildcard keeps its three entries at High. The bare id keeps both entries sharing
    // it. "nomatch:low" only warns. The last pattern, though it holds a colon, matches an entry by
    // display name. That gives 3 + 2 + 1, in list order.
    applyModelsFilter(settings, " anthropic/*:high , gpt-5,nomatch:low,,OpenAI: GPT-5 Mini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: no models match pattern \"nomatch:low\"\n");
    ASSERT_EQ(settings.models.size(), 3u + 2u + 1u);
    EXPECT_EQ(settings.models[0].thinkingLevel, ThinkingLevel::High);
    EXPECT_EQ(settings.models[3].provider, "openai");
    EXPECT_EQ(settings.models[3].thinkingLevel, ThinkingLevel::High); // its own level
    EXPECT_EQ(settings.models[5].id, "openai/gpt-5-mini");

    testing::internal::CaptureStderr();
    // A filter that matches nothing leaves the list as it was. It says so after the per-pattern
    // warning.
    applyModelsFilter(settings, "zzz");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: no models match pattern \"zzz\"\n"
              "warning: --models matched nothing; keeping full catalog\n");
    EXPECT_EQ(settings.models.size(), 6u);

    testing::internal::CaptureStderr();
    // An empty filter has no pattern to warn about but still counts as matching nothing.
    applyModelsFilter(settings, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: --models matched nothing; keeping full catalog\n");
    // "*" keeps every entry, so the size is unchanged.
    applyModelsFilter(settings, "*");
    EXPECT_EQ(settings.models.size(), 6u);
}

TEST_F(StartupModelTest, ModelListing) {
    // resize(4) keeps the first four fixture entries. ctx and maxTokens print Model's own defaults
    // unless set, as entry 3's 400000 shows. A price pair prints only for entry 1, whose input and
    // output are both present and non-negative, as two-place dollars per million. The trailing "*"
    // marks the default provider and model.
    settings.models.resize(4);
    settings.models[1].cost = {1.5, 7.0, std::nullopt, std::nullopt};
    settings.models[2].cost = {-1.0, 2.0, std::nullopt, std::nullopt};
    settings.models[3].cost = {std::nullopt, 2.0, std::nullopt, std::nullopt};
    settings.models[3].contextWindow = 400000;
    settings.defaultProvider = "anthropic";
    settings.defaultModel = "claude-sonnet-4-5";
    EXPECT_EQ(formatModelList(settings),
              "models (/agent):\n"
              "  anthropic/claude-sonnet-4-5-20250929  Claude Sonnet 4.5 (dated)  ctx=128000 "
              "maxTokens=16384\n"
              "  anthropic/claude-sonnet-4-5  Claude Sonnet 4.5  ctx=128000 maxTokens=16384 "
              "$1.50/$7.00 per M *\n"
              "  anthropic/claude-haiku-4-5  claude-haiku-4-5  ctx=128000 maxTokens=16384\n"
              "  openai/gpt-5  gpt-5  ctx=400000 maxTokens=16384\n");
    settings.models.clear();
    // An empty list still prints the header naming the agent directory.
    EXPECT_EQ(formatModelList(settings), "models (/agent):\n");
}

// Every key source reaches the provider built for the chosen model.
TEST(StartupProviderKey, EachKeySourceReachesTheProvider) {
    // Keys come from five places: a literal in models.json, a "$" name read from the environment,
    // a "!" command whose output is used without its trailing newline, auth.json for a provider
    // listed there, and the provider's own environment variable. The key option overrides the last
    // of these.
    test::TempDir dir;
    FakeIo io;
    io.env = {{"MIVO_CODING_AGENT_DIR", dir.path()},
              {"LOCAL_KEY", "from-variable"},
              {"XAI_API_KEY", "from-env"}};
    dir.write("auth.json", R"({"openai":{"type":"api_key","key":"from-auth"}})");
    dir.write("models.json", R"({"providers":{
        "lit":{"baseUrl":"http://127.0.0.1:9","apiKey":"from-literal","models":[{"id":"m1"}]},
        "var":{"baseUrl":"http://127.0.0.1:9","apiKey":"$LOCAL_KEY","models":[{"id":"m2"}]},
        "cmd":{"baseUrl":"http://127.0.0.1:9","apiKey":"!printf 'from-command\\n'","models":[{"id":"m3"}]}}})");
    ModelSettings settings;
    settings.agentDir = dir.path();
    // loadModelList reads the files written to the temporary directory through io. The catalog
    // providers therefore resolve alongside the three custom ones.
    settings.models = loadModelList(io, settings.agentDir, std::nullopt, std::nullopt);
    struct Case {
        const char* reference;
        const char* apiKey; // --api-key, or null
        const char* expected;
    };
    const Case cases[] = {
        {"lit/m1", nullptr, "from-literal"},   {"var/m2", nullptr, "from-variable"},
        {"cmd/m3", nullptr, "from-command"},   {"openai/gpt-5", nullptr, "from-auth"},
        {"xai/grok-4.3", nullptr, "from-env"}, {"xai/grok-4.3", "from-option", "from-option"},
    };
    for (const auto& c : cases) {
        StartupModelOptions options;
        options.model = c.reference;
        if (c.apiKey)
            options.apiKey = c.apiKey;
        auto startup = selectStartupModel(settings, options, io);
        ASSERT_TRUE(startup) << c.reference;
        EXPECT_EQ(startup->provider->apiKey, c.expected) << c.reference;
    }
}

} // namespace
} // namespace vesk
