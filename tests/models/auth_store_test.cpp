/*
 * Tests the stored API key file and the login and logout flows built on it. Keys are written into
 * auth.json in the agent folder with owner-only permissions. A rewrite keeps the other members'
 * text as parsed, moves the saved provider last, and never replaces a file it cannot use. Login
 * and logout also update the in-memory models' keys and return notes or a model to switch to.
 * Provider rows for the login and logout menus come from a built-in list and from the file's
 * members.
 */
#include "models/auth_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "models/provider.h"
#include "platform/io.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// Returns only the permission bits; a failed stat is recorded as a failed expectation and yields
// the zero bits of the empty struct.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class AuthStoreTest : public testing::Test {
protected:
    test::TempDir root;
    std::string agentDir = root / "agent";
    ModelSettings settings;

    // Each test gets a new temporary root, and settings point at its agent folder, which does not
    // exist until something writes it.
    void SetUp() override { settings.agentDir = agentDir; }
    std::string authText() { return root.read("agent/auth.json"); }
};

TEST_F(AuthStoreTest, SaveCreatesPrivateFileInPrivateFolder) {
    ASSERT_TRUE(saveApiKey(agentDir, "openai", "sk-1"));
    // The file is written compactly, with a type member before the key.
    EXPECT_EQ(authText(), R"({"openai":{"type":"api_key","key":"sk-1"}})");
    EXPECT_EQ(modeOf(agentDir + "/auth.json"), 0600u);
    EXPECT_EQ(modeOf(agentDir), 0700u);
}

TEST_F(AuthStoreTest, SaveTightensExistingFileAndFolder) {
    // Start from a readable file and folder, so the test shows a save narrows existing permissions
    // rather than only setting them on creation.
    root.write("agent/auth.json", "{}");
    ::chmod((agentDir + "/auth.json").c_str(), 0644);
    ::chmod(agentDir.c_str(), 0755);
    ASSERT_TRUE(saveApiKey(agentDir, "openai", "sk-1"));
    EXPECT_EQ(modeOf(agentDir + "/auth.json"), 0600u);
    EXPECT_EQ(modeOf(agentDir), 0700u);
}

TEST_F(AuthStoreTest, SaveKeepsOtherMembersAndMovesTheProviderLast) {
    root.write("agent/auth.json",
               "{ \"openai\": {\"type\":\"api_key\",\"key\":\"old\"},\n"
               "  \"custom\": {\"type\": \"oauth\", \"n\": [1, 2.5, null, true]} }");
    ASSERT_TRUE(saveApiKey(agentDir, "openai", "a\"b\\c\td\x01\xc3\xa9"));
    EXPECT_EQ(authText(), R"({"custom":{"type":"oauth","n":[1,2.5,null,true]},)"
                          R"("openai":{"type":"api_key","key":"a\"b\\c\td\u0001)"
                          "\xc3\xa9\"}}");
}

// A reader that tells 5 from 5e0 or 1 from 1.0 must find the members a rewrite did not touch as
// they were; a repeated name (escaped or not) keeps its first place and its last value, as the
// parser reads it.
TEST_F(AuthStoreTest, RewritesKeepTheNumberTextOfTheMembersTheyKeep) {
    root.write("agent/auth.json", "{\"a\": 5e0, \"b\": {\"n\": [1.0, -0, 1E2, 0.50]},\n"
                                  " \"openai\": {\"type\":\"api_key\",\"key\":\"k\"},"
                                  " \"d\": 1, \"\\u0064\": 2.50, \"s\": \"x y\\u00e9\"}");
    // Members left untouched keep their number text exactly, such as 5e0, 1.0, -0, 1E2 and 0.50.
    const std::string kept = R"("a":5e0,"b":{"n":[1.0,-0,1E2,0.50]})";
    const std::string later = R"("d":2.50,"s":"x y\u00e9")";
    ASSERT_EQ(removeApiKey(agentDir, "openai").value(), true);
    EXPECT_EQ(authText(), "{" + kept + "," + later + "}");
    // A later save leaves the preserved text alone and appends the new provider at the end.
    ASSERT_TRUE(saveApiKey(agentDir, "xai", "k2"));
    EXPECT_EQ(authText(), "{" + kept + "," + later + R"(,"xai":{"type":"api_key","key":"k2"}})");
}

TEST_F(AuthStoreTest, KeyThatIsNotUtf8IsRefusedAndTheFileKept) {
    const std::string before = R"({"openai":{"type":"api_key","key":"keep"}})";
    root.write("agent/auth.json", before);
    // A key with a byte that is not valid UTF-8 is refused with InvalidUtf8 before anything is
    // written.
    auto saved = saveApiKey(agentDir, "xai", "k\xff");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().error, Error::InvalidUtf8);
    EXPECT_EQ(authText(), before);
}

TEST_F(AuthStoreTest, UnusableFileIsNeverReplaced) {
    // The cases are an unterminated object, an array, an empty file, a file one member larger than
    // kAuthFileLimit, and 30000 levels of nesting.
    const std::string cases[] = {"{\"other\":{\"type\":\"api_key\",\"key\":\"keep\"}", "[1,2]", "",
                                 "{\"big\":\"" + std::string(kAuthFileLimit, 'x') + "\"}",
                                 // Writing the other members back would recurse once per level.
                                 "{\"deep\":" + std::string(30000, '[') + std::string(30000, ']') +
                                     "}"};
    for (const std::string& text : cases) {
        root.write("agent/auth.json", text);
        auto saved = saveApiKey(agentDir, "openai", "sk-1");
        ASSERT_FALSE(saved);
        // The error detail names the file, and both save and remove leave its bytes untouched.
        EXPECT_NE(saved.error().detail.find(agentDir + "/auth.json"), std::string::npos);
        EXPECT_EQ(authText(), text);
        auto removed = removeApiKey(agentDir, "other");
        EXPECT_FALSE(removed);
        EXPECT_EQ(authText(), text);
    }
}

TEST_F(AuthStoreTest, RemoveReportsWhetherAKeyWasStored) {
    // Removing from a missing file reports false without creating the file.
    EXPECT_EQ(removeApiKey(agentDir, "openai").value(), false);
    EXPECT_FALSE(pathExists(agentDir + "/auth.json"));
    root.write("agent/auth.json", R"({"a":1,"openai":{"type":"api_key","key":"k"},"b":{"x":"y"}})");
    EXPECT_EQ(removeApiKey(agentDir, "xai").value(), false);
    EXPECT_EQ(removeApiKey(agentDir, "openai").value(), true);
    EXPECT_EQ(authText(), R"({"a":1,"b":{"x":"y"}})");
    // Every remaining top-level member is listed, in file order, even when its value is not a
    // stored key.
    EXPECT_EQ(storedApiKeyProviders(agentDir), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AuthStoreTest, LoginGivesKeyAddsCatalogModelsAndPicksDefault) {
    Model own;
    own.provider = "xai";
    own.id = "grok-4.5";
    own.apiKey = "old";
    settings.models = {own};
    FakeIo io;
    auto provider = createProvider(io, settings.models[0]);
    ASSERT_TRUE(provider);

    // The key is trimmed of surrounding spaces and tabs, but the inner space is kept. openai is
    // the current provider, so a different provider's login may propose a switch.
    LoginOutcome outcome = loginWithApiKey(settings, "xai", " \tsk new\t ", "openai");
    ASSERT_TRUE(outcome.saved);
    EXPECT_EQ(authText(), R"({"xai":{"type":"api_key","key":"sk new"}})");
    // The catalog adds three models; grok-4.5 was already present and is not added twice.
    ASSERT_EQ(settings.models.size(), 4u); // grok-4.5 was already listed
    for (const Model& model : settings.models)
        EXPECT_EQ(model.apiKey, "sk new");
    // A provider built before the login keeps the old key, because its copy was taken when it was
    // created.
    EXPECT_EQ((*provider)->apiKey, "old"); // a provider keeps its own copy until rebuilt
    EXPECT_EQ(outcome.notes,
              (std::vector<std::string>{"\x1b[90mSaved API key for xAI. Credentials saved to " +
                                        agentDir + "/auth.json\x1b[0m"}));
    ASSERT_TRUE(outcome.switchTo.has_value());
    // switchTo is an index into settings.models, here pointing at the catalog's default model.
    EXPECT_EQ(settings.models[*outcome.switchTo].id, "grok-4.3");

    // The settings default wins over the catalog's; the current provider is never switched.
    settings.defaultProvider = "xai";
    settings.defaultModel = "grok-4.7";
    EXPECT_EQ(settings.models[*loginWithApiKey(settings, "xai", "k2", "openai").switchTo].id,
              "grok-4.7");
    // Logging in to the provider already in use never proposes a switch.
    EXPECT_FALSE(loginWithApiKey(settings, "xai", "k3", "xai").switchTo.has_value());
}

TEST_F(AuthStoreTest, LoginRefusesEmptyKeyAndReportsUnwritableFile) {
    // A blank key after trimming keeps the prompt open with a hint and writes no file.
    LoginOutcome empty = loginWithApiKey(settings, "xai", " \t ", "");
    EXPECT_TRUE(empty.promptStaysOpen);
    EXPECT_EQ(empty.notes, std::vector<std::string>{"Enter the API key (Escape to cancel)"});
    EXPECT_FALSE(pathExists(agentDir + "/auth.json"));

    root.write("agent/auth.json", "{broken");
    Model model;
    model.provider = "xai";
    model.apiKey = "old";
    settings.models = {model};
    LoginOutcome failed = loginWithApiKey(settings, "xai", "k", "");
    EXPECT_FALSE(failed.saved);
    ASSERT_EQ(failed.notes.size(), 1u);
    // One note with two lines: what failed, then why, naming the file. The models keep their old
    // key.
    EXPECT_EQ(failed.notes[0],
              "failed to write auth.json\n" + agentDir + "/auth.json is not a JSON object");
    EXPECT_EQ(settings.models.size(), 1u);
    EXPECT_EQ(settings.models[0].apiKey, "old");

    // A write that fails says so on the first line and why on the second; the running keys stay.
    root.write("plain-file", "");
    // The agent folder path is an existing plain file, so nothing can be created inside it.
    settings.agentDir = root / "plain-file";
    LoginOutcome unwritable = loginWithApiKey(settings, "xai", "k", "");
    EXPECT_FALSE(unwritable.saved);
    ASSERT_EQ(unwritable.notes.size(), 1u);
    EXPECT_TRUE(unwritable.notes[0].starts_with("failed to write auth.json\n" + settings.agentDir))
        << unwritable.notes[0];
    EXPECT_NE(unwritable.notes[0].find(" could not be "), std::string::npos);
    EXPECT_EQ(settings.models[0].apiKey, "old");
}

TEST_F(AuthStoreTest, LoginToProviderWithoutModelsShowsNoDefaultNotice) {
    // A provider with no catalog models still gets its key saved, but the second note warns that
    // no default model exists, and no switch is proposed.
    LoginOutcome outcome = loginWithApiKey(settings, "custom-only", "k", "openai");
    ASSERT_EQ(outcome.notes.size(), 2u);
    EXPECT_EQ(outcome.notes[1],
              "\x1b[38;2;222;147;95mSaved API key for custom-only, but no default model is "
              "configured for that provider. Use /model to select a model.\x1b[0m");
    EXPECT_FALSE(outcome.switchTo.has_value());
}

TEST_F(AuthStoreTest, LogoutNotes) {
    Model model;
    model.provider = "anthropic";
    model.apiKey = "k";
    settings.models = {model};
    root.write("agent/auth.json", R"({"anthropic":{"type":"api_key","key":"k"}})");
    // Removing a stored key clears the key of every model for that provider and leaves an empty
    // object in the file.
    LogoutOutcome removed = logoutApiKey(settings, "anthropic");
    EXPECT_EQ(removed.note, "Removed stored API key for Anthropic. Environment variables and "
                            "models.json config are unchanged.");
    EXPECT_TRUE(removed.keysCleared);
    EXPECT_EQ(settings.models[0].apiKey, "");
    EXPECT_EQ(authText(), "{}");

    settings.models[0].apiKey = "env";
    // Even when no key was stored, the provider's model keys end up cleared, as the empty string
    // expected here shows.
    LogoutOutcome absent = logoutApiKey(settings, "anthropic");
    EXPECT_EQ(absent.note,
              "No stored API key for Anthropic was found in auth.json. Environment variables and "
              "models.json config are unchanged.");
    EXPECT_EQ(settings.models[0].apiKey, "");

    root.write("agent/auth.json", "not json");
    settings.models[0].apiKey = "stored";
    // An unreadable file makes logout fail, with a note saying the key was not removed; the
    // in-memory keys are kept.
    LogoutOutcome failed = logoutApiKey(settings, "anthropic");
    EXPECT_EQ(
        failed.note,
        "failed to update auth.json\n" + agentDir +
            "/auth.json is not a JSON object. The stored API key for Anthropic was not removed.");
    EXPECT_FALSE(failed.keysCleared);
    EXPECT_EQ(settings.models[0].apiKey, "stored");
}

TEST(LoginProviders, SortedByNameBytes) {
    auto providers = parseLoginProviders();
    // There are 23 built-in providers, and parsing keeps their listed order before any sort.
    ASSERT_EQ(providers.size(), 23u);
    EXPECT_EQ(providers[0].id, "ant-ling");
    EXPECT_EQ(providers[0].env, "ANT_LING_API_KEY");
    // The sort is by the bytes of the name, so "xAI" comes last after "Z.ai Coding CN" because
    // lowercase x (0x78) sorts after uppercase Z (0x5A); "MiniMax" comes before "MiniMax CN"
    // because it is a prefix of it.
    sortLoginProviders(providers);
    EXPECT_EQ(providers.back().name, "xAI");
    EXPECT_EQ(providers[providers.size() - 2].name, "Z.ai Coding CN");
    auto minimax = std::find_if(providers.begin(), providers.end(),
                                [](auto& p) { return p.name == "MiniMax"; });
    ASSERT_NE(minimax, providers.end());
    EXPECT_EQ((minimax + 1)->name, "MiniMax CN");
    EXPECT_EQ(providerDisplayName("moonshotai-cn"), "Moonshot AI CN");
    // An unknown id is shown as the id itself.
    EXPECT_EQ(providerDisplayName("mine"), "mine");
}

TEST(LoginProviders, RowsForTheArgument) {
    auto names = [](const std::vector<LoginProvider>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows)
            out.push_back(row.id);
        return out;
    };
    // The argument matches an id or a display name, ignoring case and surrounding spaces; a
    // partial name such as "anthro" matches nothing.
    EXPECT_EQ(names(loginProviderRows("anthropic")), std::vector<std::string>{"anthropic"});
    EXPECT_EQ(names(loginProviderRows(" ANTHROPIC ")), std::vector<std::string>{"anthropic"});
    EXPECT_EQ(names(loginProviderRows("moonshot ai cn")),
              std::vector<std::string>{"moonshotai-cn"});
    EXPECT_TRUE(loginProviderRows("anthro").empty());
    // A blank argument returns all 23 rows, sorted so that xai is last.
    auto all = loginProviderRows("   ");
    ASSERT_EQ(all.size(), 23u);
    EXPECT_EQ(all.back().id, "xai");
}

TEST_F(AuthStoreTest, LogoutRowsFollowAuthJson) {
    // With no file there is nothing to log out of.
    EXPECT_TRUE(logoutProviderRows(agentDir).empty());
    root.write("agent/auth.json",
               R"({"zai":{"type":"api_key","key":"k"},"mine":1,"anthropic":{}})");
    // Every top-level member becomes a row, whatever its value. The rows come back as anthropic,
    // mine, zai, not in file order; an unknown id keeps the id as its name, and the zai row has an
    // empty env.
    auto rows = logoutProviderRows(agentDir);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "anthropic");
    EXPECT_EQ(rows[0].name, "Anthropic");
    EXPECT_EQ(rows[1].id, "mine");
    EXPECT_EQ(rows[1].name, "mine");
    EXPECT_EQ(rows[2].name, "Z.ai");
    EXPECT_EQ(rows[2].env, "");
}

} // namespace
} // namespace vesk
