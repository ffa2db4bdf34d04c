// The model registry as a user meets it: --list-models, the start-up model choice and its
// messages, and the no-models advice, through the real binary with a private agent directory.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"
#include "vesk_run.h"

namespace vesk {
namespace {

using test::runVesk;
using test::VeskRun;

class ModelsE2E : public testing::Test {
protected:
    std::string home;
    std::string agentDir;
    std::vector<std::string> env;

    void SetUp() override {
        home = test::freshTestHome("e2e-models");
        agentDir = home + "/agent";
        env = test::veskEnv(home, agentDir);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    void write(const std::string& name, std::string_view text) {
        ASSERT_TRUE(writeFileAtomic(agentDir + "/" + name, text));
    }

    VeskRun vesk(const std::vector<std::string>& args) {
        return runVesk(args, env, home, 60'000'000'000);
    }
};

// How to connect a provider: the variables of the main providers, /login and models.json with its
// path, then the README's section; no address.
std::string noModelsAdvice(const std::string& agentDir) {
    return "No models available. To connect a provider, do one of these:\n"
           "  - set its API key variable (ANTHROPIC_API_KEY, OPENAI_API_KEY, GEMINI_API_KEY,\n"
           "    OPENROUTER_API_KEY, XAI_API_KEY, ...);\n"
           "  - start vesk and use /login <provider>;\n"
           "  - add the provider to " +
           agentDir +
           "/models.json.\n"
           "See the README, Connecting a provider.\n";
}

// An empty list alone would not say how to fill it: the advice follows on standard error.
TEST_F(ModelsE2E, ListModelsWithoutKeysPrintsTheHeaderAndTheAdvice) {
    VeskRun run = vesk({"--list-models"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "models (" + agentDir + "):\n");
    EXPECT_EQ(run.err, noModelsAdvice(agentDir));
}

TEST_F(ModelsE2E, ListModelsInRegistryOrderWithDefaultMark) {
    env.push_back("XAI_API_KEY=xk");
    write("models.json",
          R"({"providers":{"local":{"baseUrl":"http://127.0.0.1:9/v1","apiKey":"k",)"
          R"("models":[{"id":"small","name":"Small","contextWindow":8192,"maxTokens":1024,)"
          R"("cost":{"input":0.5,"output":1}}]}}})");
    write("settings.json", R"({"defaultProvider":"xai","defaultModel":"grok-4.5"})");
    VeskRun run = vesk({"--list-models", "--models", "small"});
    EXPECT_EQ(run.exitCode, 0);
    std::string expectedStart = "models (" + agentDir +
                                "):\n"
                                "  local/small  Small  ctx=8192 maxTokens=1024 $0.50/$1.00 per M\n"
                                "  xai/grok-4.3  ";
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(run.out.find("\n  xai/grok-4.5  "), std::string::npos);
    EXPECT_NE(run.out.find(" per M *\n  xai/grok-4.6  "), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 1 + 4);
}

TEST_F(ModelsE2E, InvalidModelsJsonWarnsAndIsKeptAsItIs) {
    write("models.json", "{\"providers\": {");
    VeskRun run = vesk({"--list-models"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "warning: " + agentDir +
                           "/models.json: invalid JSON at line 1, column 16: unexpected end of "
                           "input; expected string literal; the file is ignored\n" +
                           noModelsAdvice(agentDir));
    EXPECT_EQ(run.out, "models (" + agentDir + "):\n");
    EXPECT_EQ(readFile(agentDir + "/models.json").value_or(""), "{\"providers\": {");
}

TEST_F(ModelsE2E, PrintModeWithoutModelsGivesTheAdvice) {
    VeskRun run = vesk({"-p", "hi"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, noModelsAdvice(agentDir));
    EXPECT_EQ(run.out, "");
}

// A model of the catalog whose provider has no key: the line names the variable, though no
// provider has a key at all.
TEST_F(ModelsE2E, WithoutAnyKeyACatalogModelNamesItsMissingKey) {
    VeskRun run = vesk({"-m", "anthropic/claude-haiku-4-5", "-p", "hi"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "error: model 'anthropic/claude-haiku-4-5' is in the catalog, but provider "
                       "'anthropic' has no API key: set ANTHROPIC_API_KEY, or start vesk and use "
                       "/login anthropic\nerror: MissingApiKey\n");
}

TEST_F(ModelsE2E, ReferenceErrors) {
    env.push_back("MOONSHOT_API_KEY=mk");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-m", "nothing-like-this", "-p", "hi"},
         "error: unknown model 'nothing-like-this' (use --list-models)\nerror: UnknownModel\n"},
        {{"-m", "kimi-k2.6", "-p", "hi"},
         "error: model 'kimi-k2.6' is ambiguous across providers. Use provider/id.\nerror: "
         "UnknownModel\n"},
        {{"--model-id", "nope", "-p", "hi"},
         "error: unknown model id 'nope' (use --list-models)\nerror: UnknownModel\n"},
        // A key without a provider to attach it to is not sent anywhere.
        {{"-m", "my-own-model", "--api-key", "secret", "-p", "hi"},
         "error: unknown model 'my-own-model' (use --list-models)\nerror: UnknownModel\n"},
        // A model of the catalog whose provider has no key; a provider nothing knows.
        {{"-m", "xai/grok-4.3", "-p", "hi"},
         "error: model 'xai/grok-4.3' is in the catalog, but provider 'xai' has no API key: set "
         "XAI_API_KEY, or start vesk and use /login xai\nerror: MissingApiKey\n"},
        {{"--provider", "nope", "-m", "m1", "-p", "hi"},
         "error: unknown provider 'nope' (use --list-models)\nerror: UnknownModel\n"},
    };
    for (const auto& c : cases) {
        VeskRun run = vesk(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.args[1];
        EXPECT_EQ(run.err, c.err) << c.args[1];
        EXPECT_EQ(run.out, "") << c.args[1];
    }
}

TEST_F(ModelsE2E, FragmentNotesAndCustomModelWarning) {
    // A port no URL parser accepts: the run ends at its first request (InvalidUri, never
    // repeated) and nothing leaves the machine whatever the run does after choosing.
    write("models.json",
          R"({"providers":{"local":{"baseUrl":"http://127.0.0.1:99999/v1","apiKey":"k",)"
          R"("models":[{"id":"coder-20250101"},{"id":"coder"},{"id":"coder-mini"}]}}})");
    struct Case {
        std::vector<std::string> args;
        std::string firstLine; // empty: no message before the run
    };
    const Case cases[] = {
        {{"-m", "code", "-p", "hi"},
         "note: 'code' matched local/coder-mini (2 other candidates)\n"},
        {{"-m", "CODER-2025:low", "-p", "hi"}, "note: 'CODER-2025' matched local/coder-20250101\n"},
        {{"-m", "code", "--quiet", "-p", "hi"}, ""},
        {{"-m", "local/coder", "-p", "hi"}, ""},
        {{"-m", "brand-new", "--provider", "LOCAL", "--quiet", "-p", "hi"},
         "warning: model 'brand-new' not found for provider 'local'. Using custom model id.\n"},
    };
    for (const auto& c : cases) {
        VeskRun run = vesk(c.args);
        std::string first = run.err.substr(0, run.err.find('\n') + 1);
        bool message = first.starts_with("note: ") || first.starts_with("warning: model");
        EXPECT_EQ(message ? first : "", c.firstLine) << c.args[1] << "\n" << run.err;
    }
}

// Every way of giving a key ends in the request the provider receives: the chat-completions
// dialect sends it as a bearer token, the messages dialect in its own header.
TEST_F(ModelsE2E, EveryKeySourceReachesTheRequestHeader) {
    test::FakeProvider server;
    std::string url = server.baseUrl();
    write("models.json", R"({"providers":{)"
                         R"("lit":{"baseUrl":")" +
                             url +
                             R"(","apiKey":"from-literal","models":[{"id":"m"}]},)"
                             R"("var":{"baseUrl":")" +
                             url +
                             R"(","apiKey":"$LOCAL_KEY","models":[{"id":"m"}]},)"
                             R"("cmd":{"baseUrl":")" +
                             url +
                             R"(","apiKey":"!printf 'from-command\n'","models":[{"id":"m"}]},)"
                             R"("stored":{"baseUrl":")" +
                             url +
                             R"(","models":[{"id":"m"}]},)"
                             R"("anthropic":{"baseUrl":")" +
                             url +
                             R"(","api":"anthropic-messages","models":[{"id":"claude-x"}]}}})");
    write("auth.json", R"({"stored":{"type":"api_key","key":"from-auth"}})");
    env.push_back("LOCAL_KEY=from-variable");
    env.push_back("ANTHROPIC_API_KEY=from-env");

    struct Case {
        std::vector<std::string> args;
        const char* header;
        const char* value;
    };
    const Case cases[] = {
        {{"-m", "lit/m"}, "Authorization", "Bearer from-literal"},
        {{"-m", "var/m"}, "Authorization", "Bearer from-variable"},
        {{"-m", "cmd/m"}, "Authorization", "Bearer from-command"},
        {{"-m", "stored/m"}, "Authorization", "Bearer from-auth"},
        {{"-m", "anthropic/claude-x"}, "x-api-key", "from-env"},
        {{"-m", "lit/m", "--api-key", "from-option"}, "Authorization", "Bearer from-option"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        bool messages = c.args[1].starts_with("anthropic/");
        server.setScript({test::sseResponse(messages ? test::anthropicTextStream({"ok"})
                                                     : test::chatCompletionsTextStream({"ok"}))});
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--no-session", "-p", "hi"});
        VeskRun run = vesk(args);
        EXPECT_EQ(run.exitCode, 0) << c.args[1] << "\n" << run.err;
        EXPECT_EQ(run.out, "ok\n") << c.args[1];
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), seen + 1) << c.args[1];
        EXPECT_EQ(requests.back().header(c.header), std::optional<std::string>(c.value))
            << c.args[1];
        seen = requests.size();
    }
}

} // namespace
} // namespace vesk
