/*
 * Checks the model lookup helpers: the sort order of model ids, lookup by "provider/id" key or by
 * bare id, choice of the default model, and the exact text of the notes, warnings and
 * connect-a-provider advice written to standard error. Models are built with `make`, which fills
 * only provider, id and a name equal to the id.
 */
#include "models/model_lookup.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

Model make(std::string provider, std::string id) {
    Model model;
    model.provider = std::move(provider);
    model.id = std::move(id);
    model.name = model.id;
    return model;
}

// Each case asks whether id `a` sorts before model `b`. Undated ids come first, then the order is
// descending by byte, for example "gpt" before "GPT" because 'g' (0x67) > 'G' (0x47), and on a
// shared prefix the longer id comes first. Equal ids give false, so the order is strict.
TEST(ModelIdOrder, PrefersUndatedThenDescendingBytesThenLonger) {
    struct Case {
        const char* a;
        const char* b;
        bool aFirst;
    };
    const Case cases[] = {
        {"claude-sonnet-4-5", "claude-sonnet-4-5-20250929", true},
        {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5", false},
        {"gpt-5", "gpt-4o", true},
        {"gpt-5-mini", "gpt-5", true},
        {"gpt-5", "gpt-5-mini", false},
        {"claude-opus-4-5-20251101", "claude-haiku-4-5-20251001", true},
        {"gpt", "GPT", true},
        {"gpt-5", "gpt-5", false},
        // Seven digits: undated, so it beats a dated id whatever its bytes.
        {"a-1234567", "z-12345678", true},
        // A hyphen and eight digits alone is dated; eight digits alone are not.
        {"-12345678", "12345678", false},
        {"12345678", "-12345678", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modelIdLessThan(c.a, make("p", c.b)), c.aFirst) << c.a << " vs " << c.b;
    // An id counts as dated only when it ends with a hyphen and exactly eight digits.
    EXPECT_TRUE(isDatedModelId("-12345678"));
    EXPECT_FALSE(isDatedModelId("x-1234567a"));
    EXPECT_FALSE(isDatedModelId("12345678"));
}

TEST(FindModelByKey, KeyBeforeBareIdAndCaseSensitive) {
    std::vector<Model> models = {make("openrouter", "openai/gpt-5"), make("openai", "gpt-5")};
    // The full key matches `models[1]`'s provider and id before it could match `models[0]`'s bare
    // id "openai/gpt-5".
    EXPECT_EQ(findModelByKey(models, "openai/gpt-5"), &models[1]);
    EXPECT_EQ(findModelByKey(models, "gpt-5"), &models[1]);
    EXPECT_EQ(findModelByKey(models, "OpenAI/gpt-5"), nullptr);
    models.pop_back();
    // With no provider/id match left, the same text falls back to a bare-id match.
    EXPECT_EQ(findModelByKey(models, "openai/gpt-5"), &models[0]);
    EXPECT_EQ(findModelByKey({}, "x"), nullptr);
    EXPECT_EQ(formatModelKey(models[0]), "openrouter/openai/gpt-5");
    models.push_back(make("openrouter", "openai/gpt-5"));
    // `indexOfModel` matches provider and id together, so the openai model is not found among
    // openrouter entries.
    EXPECT_EQ(indexOfModel(models, make("openrouter", "openai/gpt-5")), std::optional<size_t>(0));
    EXPECT_EQ(indexOfModel(models, make("openai", "gpt-5")), std::nullopt);
}

TEST(FindDefaultModel, FallsBackFromPairToProviderToModel) {
    std::vector<Model> models = {make("openai", "gpt-5"), make("anthropic", "claude-haiku"),
                                 make("anthropic", "claude-opus")};
    using Opt = std::optional<std::string>;
    // The exact pair wins first. An unknown or absent model id falls back to the provider's first
    // model, and an unknown provider falls back to a model found by id or key. Anything else gives
    // null.
    EXPECT_EQ(findDefaultModel(models, Opt("anthropic"), Opt("claude-opus")), &models[2]);
    EXPECT_EQ(findDefaultModel(models, Opt("anthropic"), std::nullopt), &models[1]);
    EXPECT_EQ(findDefaultModel(models, Opt("anthropic"), Opt("nope")), &models[1]);
    EXPECT_EQ(findDefaultModel(models, Opt("xai"), Opt("gpt-5")), &models[0]);
    EXPECT_EQ(findDefaultModel(models, std::nullopt, Opt("openai/gpt-5")), &models[0]);
    EXPECT_EQ(findDefaultModel(models, Opt("xai"), std::nullopt), nullptr);
    EXPECT_EQ(findDefaultModel(models, std::nullopt, std::nullopt), nullptr);
}

TEST(ModelMessages, ExactTexts) {
    testing::internal::CaptureStderr();
    printModelMatchNote("sonnet", "anthropic", "claude-sonnet-4-5");
    printOtherCandidatesNote(2);
    warnModelNotFoundForProvider("my-model", "openai");
    printNoModelsAvailable("/home/u/.mivo/agent");
    // The outputs appear in call order; the match note and the candidate count come out as one
    // line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "note: 'sonnet' matched anthropic/claude-sonnet-4-5 (2 other candidates)"
              "warning: model 'my-model' not found for provider 'openai'. Using custom model id.\n"
              "No models available. To connect a provider, do one of these:\n"
              "  - set its API key variable (ANTHROPIC_API_KEY, OPENAI_API_KEY, GEMINI_API_KEY,\n"
              "    OPENROUTER_API_KEY, XAI_API_KEY, ...);\n"
              "  - start vesk and use /login <provider>;\n"
              "  - add the provider to /home/u/.mivo/agent/models.json.\n"
              "See the README, Connecting a provider.\n");
}

// Inside the interactive mode /login needs no start, and a variable or models.json counts only
// from the next start.
TEST(ModelMessages, AdviceForTheInteractiveMode) {
    // Compared with the start-up text, "start vesk and" is dropped from the login line and a
    // restart line is added.
    EXPECT_EQ(connectProviderAdvice("/a", AdviceReader::Interactive),
              "To connect a provider, do one of these:\n"
              "  - set its API key variable (ANTHROPIC_API_KEY, OPENAI_API_KEY, GEMINI_API_KEY,\n"
              "    OPENROUTER_API_KEY, XAI_API_KEY, ...);\n"
              "  - use /login <provider>;\n"
              "  - add the provider to /a/models.json.\n"
              "After setting a variable or editing models.json, start vesk again.\n"
              "See the README, Connecting a provider.\n");
}

} // namespace
} // namespace vesk
