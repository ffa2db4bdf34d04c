/*
 * Checks that createProvider maps a model's api word to an ApiKind only on an exact,
 * case-sensitive match, and falls back to OpenAICompletions for any other word, including the
 * empty one. It also checks that the provider keeps its own copies of the model's key, base URL
 * and token limit.
 */
#include "models/provider.h"

#include <gtest/gtest.h>

#include "platform/io.h"

namespace vesk {
namespace {

TEST(ProviderTest, ApiWordPicksDialectExactly) {
    // Each pair gives the expected kind for one word. A differently cased word, the empty word and
    // an unlisted word all land on completions.
    const std::pair<const char*, ApiKind> cases[] = {
        {"openai-completions", ApiKind::OpenAICompletions},
        {"anthropic-messages", ApiKind::AnthropicMessages},
        {"openai-responses", ApiKind::OpenAIResponses},
        {"google-generative-ai", ApiKind::GoogleGenerativeAI},
        {"Anthropic-Messages", ApiKind::OpenAICompletions},
        {"", ApiKind::OpenAICompletions},
        {"bedrock", ApiKind::OpenAICompletions},
    };
    FakeIo io;
    for (const auto& [word, kind] : cases) {
        Model model;
        model.api = word;
        auto provider = createProvider(io, model);
        ASSERT_TRUE(provider.has_value());
        EXPECT_EQ((*provider)->kind, kind) << word;
    }
}

TEST(ProviderTest, KeepsOwnCopiesOfModelFields) {
    FakeIo io;
    Model model;
    model.api = "anthropic-messages";
    model.baseUrl = "http://127.0.0.1:1/v1/";
    model.apiKey = "sk-one";
    model.maxTokens = 32000;
    auto provider = createProvider(io, model);
    ASSERT_TRUE(provider.has_value());
    // The login flow replaces a model's key in place; the provider must not follow it.
    model.apiKey.assign(200, 'x');
    model.apiKey.clear();
    model.maxTokens = 1;
    model.baseUrl.clear();
    EXPECT_EQ((*provider)->apiKey, "sk-one");
    EXPECT_EQ((*provider)->baseUrl, "http://127.0.0.1:1/v1/");
    EXPECT_EQ((*provider)->maxTokens, 32000u);
}

TEST(ProviderTest, EmptyModelGivesEmptyCompletionsProvider) {
    FakeIo io;
    Model empty;
    empty.api.clear();
    auto provider = createProvider(io, empty);
    ASSERT_TRUE(provider.has_value());
    EXPECT_EQ((*provider)->kind, ApiKind::OpenAICompletions);
    EXPECT_TRUE((*provider)->baseUrl.empty());
    EXPECT_TRUE((*provider)->apiKey.empty());
}

} // namespace
} // namespace vesk
