// "/login" and "/logout" driven by their keys: the provider lists, the masked key prompt, what a
// saved or removed key changes in the running program, and the files they leave behind.
#include "interactive/commands/login_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "interactive/commands/slash_commands.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "interactive/prompt_run.h"
#include "models/provider.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "views/screen.h"

namespace vesk {
namespace {

// The whole note a logout leaves, compared as is: unlike the grey "Saved API key" note it carries
// no escape sequences.
constexpr std::string_view kRemovedNote =
    "Removed stored API key for Anthropic. Environment variables and models.json config are "
    "unchanged.";

// Returns only the permission bits, so 0600 compares without the file-type bits; a failed stat is
// reported with its path and then yields the bits of the zeroed struct.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Adds to the interactive record a temporary agent directory, two models and a saved starting
// provider; it holds the loop thread's role from construction to destruction, like its base.
struct SCOPED_CAPABILITY LoginFixture : test::InteractiveFixture {
    test::TempDir dir;
    ModelSettings ms;
    // The provider the agent used right after the last successful switchTo, kept so a test can see
    // it still holds its old key once a login has built a new one.
    std::shared_ptr<Provider> startProvider;

    // The current model is Anthropic's, holding the key "sk-old"; "q" is a models.json provider.
    LoginFixture() ACQUIRE(ia.app.loopThread) {
        // auth.json is read and written under this temporary directory, so each fixture starts
        // with no file at all ("<missing>").
        ms.agentDir = dir.path();
        Model current;
        current.provider = "anthropic";
        current.id = "claude-fable-5";
        current.name = "Claude Fable 5";
        current.api = "anthropic-messages";
        current.apiKey = "sk-old";
        // A copy of the Anthropic model, so both share its api; only the provider, id, name and
        // key differ.
        Model other = current;
        other.provider = "q";
        other.id = "q-model";
        other.name = "Q Model";
        other.apiKey = "sk-q";
        ms.models = {current, other};
        ViewSettings view;
        view.models = ms.models;
        // The view gets its own copy of the list; the login tests compare the two lists' sizes
        // after a key is saved.
        ia.app.view.settings = view;
        ia.settings.modelSettings = &ms;
        // Selects the Anthropic model, so the current key is "sk-old" and startProvider holds it.
        EXPECT_TRUE(switchTo(0));
    }
    bool switchTo(uint64_t index) REQUIRES(ia.app.loopThread) {
        // On a failed switch startProvider keeps the provider from the earlier switch.
        if (!switchModelByIndex(ia, index))
            return false;
        startProvider = agentSelection(agent).provider;
        return true;
    }
    std::string authPath() const { return dir.path() + "/auth.json"; }
    // "<missing>" whenever readFile yields no value, so a test can tell that no file was written.
    std::string auth() const { return readFile(authPath()).value_or("<missing>"); }
    void press(KeyEvent key) REQUIRES(ia.app.loopThread) {
        // The key is wrapped in a loop event with nothing else and dispatched as the loop would,
        // and each dispatch must report true.
        LoopEvent event{key, {}};
        EXPECT_TRUE(dispatchEvent(ia, event));
    }
    void type(std::string_view text) REQUIRES(ia.app.loopThread) {
        for (char c : text)
            press(KeyEvent::key(c));
    }
    std::vector<std::string> rowIds() REQUIRES(ia.app.loopThread) {
        std::vector<std::string> ids;
        // Ids of the rows that pass the current filter, in the filtered order; the full row list
        // is left as it is.
        for (uint64_t i : ia.app.overlay.selectors.providers.filtered)
            ids.push_back(ia.app.overlay.selectors.providers.rows[i].id);
        return ids;
    }
    std::string frame() REQUIRES(ia.app.loopThread) {
        std::string all;
        // Joins the composed screen's rows with newlines so text anywhere in the frame can be
        // searched, such as the prompt's title or the mask.
        for (const std::string& row : composeScreen(ia.app).rows)
            all.append(row).append("\n");
        return all;
    }
    // The key of the provider the agent uses now; after a login it is a new provider, so this and
    // startProvider->apiKey can differ.
    std::string currentKey() { return agentSelection(agent).provider->apiKey; }
    ~LoginFixture() RELEASE() {}
};

// An argument naming one provider (its id or display name, ASCII case ignored) opens that
// provider's key prompt, so the key typed next is masked; any other is the list's filter.
TEST(LoginList, AnArgumentNamingAProviderAsksForItsKeyAndTypingFiltersFuzzily) {
    // Any ASCII case and extra spaces around the argument still name Anthropic and open its key
    // prompt.
    for (std::string_view line :
         {"/login anthropic", "/login ANTHROPIC", "/login Anthropic", "/login   anthropic "}) {
        LoginFixture t;
        EXPECT_FALSE(runSlashCommand(t.ia, line));
        EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::ApiKeyInput) << line;
        EXPECT_EQ(t.ia.app.overlay.selectors.providers.pendingId, "anthropic") << line;
        EXPECT_EQ(t.editorText(), "") << line;
        EXPECT_NE(t.frame().find("Enter ANTHROPIC_API_KEY"), std::string::npos) << line;
    }
    LoginFixture partial;
    // "anthro" names no provider, so it stays in the editor as the list's filter; the test expects
    // it to match no row.
    EXPECT_FALSE(runSlashCommand(partial.ia, "/login anthro"));
    EXPECT_EQ(partial.ia.app.overlay.overlayKind, OverlayKind::LoginProviders);
    EXPECT_TRUE(partial.rowIds().empty());
    EXPECT_EQ(partial.editorText(), "anthro");

    LoginFixture t;
    // An argument of spaces alone counts as none: the whole list opens and the editor stays empty.
    EXPECT_FALSE(runSlashCommand(t.ia, "/login    "));
    const size_t all = t.rowIds().size();
    EXPECT_GT(all, 5u);
    EXPECT_EQ(t.editorText(), "");
    EXPECT_NE(t.frame().find("Select provider to configure:"), std::string::npos);
    // Since each candidate ends in " api_key", the filter "key" keeps every row.
    t.type("key"); // every candidate ends in " api_key"
    EXPECT_EQ(t.rowIds().size(), all);
    // Three Backspaces take "key" back out before "oai" is typed.
    for (int i = 0; i < 3; ++i)
        t.press(KeyEvent::of(KeyCode::Backspace));
    t.type("oai");
    const auto kept = t.rowIds();
    EXPECT_NE(std::find(kept.begin(), kept.end(), "openai"), kept.end());
    EXPECT_LT(kept.size(), all);
    // Escape in the list closes it and leaves the editor empty.
    t.press(KeyEvent::of(KeyCode::Escape));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_EQ(t.editorText(), "");
}

TEST(LoginFlow, TheKeyIsMaskedSavedPrivatelyAndTheCurrentProviderRebuilt) {
    LoginFixture t;
    // An earlier entry for "q"; the saved file must keep it and add Anthropic's after it.
    ASSERT_TRUE(writeFileAtomic(t.authPath(), R"({"q":{"type":"api_key","key":"sk-q"}})"));
    EXPECT_FALSE(runSlashCommand(t.ia, "/login anthropic"));
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::ApiKeyInput);
    EXPECT_EQ(t.editorText(), "");

    // An empty key keeps the prompt open and writes nothing.
    t.type("  ");
    // Two spaces make a blank key: Enter only repeats the prompt's note and the overlay stays
    // open.
    t.press(KeyEvent::of(KeyCode::Enter));
    EXPECT_EQ(t.transcript().back(), "Enter the API key (Escape to cancel)");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::ApiKeyInput);

    // A quote inside and a trailing space: the saved key is expected without the space and with
    // the quote escaped in the JSON.
    t.type("sk-new\"secret ");
    const std::string shown = t.frame();
    EXPECT_EQ(shown.find("sk-new"), std::string::npos) << shown;
    // The typed characters show as the mask glyph, here four of them in a row.
    EXPECT_NE(shown.find("\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"), std::string::npos);
    EXPECT_NE(shown.find("Enter ANTHROPIC_API_KEY"), std::string::npos) << shown;
    t.press(KeyEvent::of(KeyCode::Enter));

    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_EQ(t.editorText(), "");
    EXPECT_EQ(t.auth(), R"({"q":{"type":"api_key","key":"sk-q"},)"
                        R"("anthropic":{"type":"api_key","key":"sk-new\"secret"}})");
    // Readable and writable by the owner only.
    EXPECT_EQ(modeOf(t.authPath()), 0600u);
    EXPECT_EQ(t.transcript().back(), "\x1b[90mSaved API key for Anthropic. Credentials saved to " +
                                         t.dir.path() + "/auth.json\x1b[0m");
    // The model of the provider keeps running, now with a provider holding the new key; the
    // provider a request in flight may hold still has its own copy of the old one.
    EXPECT_EQ(agentSelection(t.agent).model->id, "claude-fable-5");
    EXPECT_EQ(t.currentKey(), "sk-new\"secret");
    // The provider captured at start-up still has the old key, as a request already in flight
    // would.
    EXPECT_EQ(t.startProvider->apiKey, "sk-old");
    // The catalog's other Anthropic models joined both lists with the key.
    ASSERT_GT(t.ia.app.view.settings->models.size(), 3u);
    EXPECT_EQ(t.ia.app.view.settings->models.size(), t.ms.models.size());
    for (const Model& m : t.ia.app.view.settings->models) {
        if (m.provider == "anthropic") {
            EXPECT_EQ(m.apiKey, "sk-new\"secret") << m.id;
        }
    }
}

TEST(LoginFlow, ALoginToAnotherProviderSwitchesToItsDefaultModel) {
    LoginFixture t;
    // Start on the "q" model, so a login to Anthropic also has to switch to Anthropic's model.
    ASSERT_TRUE(t.switchTo(1));
    EXPECT_FALSE(runSlashCommand(t.ia, "/login anthropic"));
    t.type("sk-a");
    t.press(KeyEvent::of(KeyCode::Enter));
    const auto notes = t.transcript();
    ASSERT_GE(notes.size(), 2u);
    // The saved note comes first and the switch note last.
    EXPECT_TRUE(notes[notes.size() - 2].starts_with("\x1b[90mSaved API key for Anthropic."));
    EXPECT_EQ(notes.back(), "\x1b[90mSwitched to Claude Fable 5\x1b[0m");
    EXPECT_EQ(agentSelection(t.agent).model->provider, "anthropic");
    EXPECT_EQ(t.currentKey(), "sk-a");
}

TEST(LoginFlow, AnUnusableAuthFileIsNeverReplacedAndNothingChanges) {
    struct Case {
        std::string_view name;
        std::function<void(const std::string&)> make;
    };
    // Three files a login must not overwrite; "unreadable" puts a directory where the file should
    // be.
    const Case cases[] = {
        {"not JSON", [](const std::string& p) { ASSERT_TRUE(writeFileAtomic(p, "{\"a\":")); }},
        {"not an object", [](const std::string& p) { ASSERT_TRUE(writeFileAtomic(p, "[1]")); }},
        {"unreadable", [](const std::string& p) { ASSERT_TRUE(makePath(p, 0700)); }},
    };
    for (const Case& c : cases) {
        LoginFixture t;
        c.make(t.authPath());
        const std::string before = t.auth();
        EXPECT_FALSE(runSlashCommand(t.ia, "/login anthropic"));
        t.type("sk-new");
        t.press(KeyEvent::of(KeyCode::Enter));
        // Each case must report the failure, leave the file as it was, close the prompt and keep
        // both the key and the two-model list.
        EXPECT_TRUE(t.transcript().back().starts_with("failed to write auth.json\n")) << c.name;
        EXPECT_EQ(t.auth(), before) << c.name;
        EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None) << c.name;
        EXPECT_EQ(t.currentKey(), "sk-old") << c.name;
        EXPECT_EQ(t.ia.app.view.settings->models.size(), 2u) << c.name;
    }
}

TEST(LogoutFlow, TheStoredKeyGoesAndIsNeverSentAgain) {
    LoginFixture t;
    EXPECT_FALSE(runSlashCommand(t.ia, "/logout"));
    // Longer than the width: wrapped, not cut.
    EXPECT_EQ(test::unwrappedNote(t.transcript().back(), 80),
              "No stored credentials to remove. /logout only removes credentials saved by "
              "/login; environment variables and models.json config are unchanged.");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);

    ASSERT_TRUE(writeFileAtomic(t.authPath(), R"({"q":{"type":"api_key","key":"sk-q"},)"
                                              R"("anthropic":{"type":"api_key","key":"sk-old"}})"));
    EXPECT_FALSE(runSlashCommand(t.ia, "/logout"));
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::LogoutProviders);
    // Expected as anthropic then q, although the file stores q first.
    EXPECT_EQ(t.rowIds(), (std::vector<std::string>{"anthropic", "q"}));
    EXPECT_NE(t.frame().find("Select provider to logout:"), std::string::npos);
    // Enter takes the first row, Anthropic.
    t.press(KeyEvent::of(KeyCode::Enter));

    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_EQ(t.auth(), R"({"q":{"type":"api_key","key":"sk-q"}})");
    EXPECT_EQ(modeOf(t.authPath()), 0600u);
    EXPECT_EQ(t.transcript().back(), kRemovedNote);
    // The key is gone from the running provider and from Anthropic's entry in the list, while q's
    // entry keeps its own.
    EXPECT_EQ(t.currentKey(), "");
    EXPECT_EQ(t.ia.app.view.settings->models[0].apiKey, "");
    EXPECT_EQ(t.ia.app.view.settings->models[1].apiKey, "sk-q");
}

TEST(LogoutFlow, AFailedUpdateKeepsTheKeyAndSaysSo) {
    LoginFixture t;
    ASSERT_TRUE(writeFileAtomic(t.authPath(), R"({"anthropic":{"type":"api_key","key":"sk-old"}})"));
    EXPECT_FALSE(runSlashCommand(t.ia, "/logout"));
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::LogoutProviders);
    // The file turns unusable between the list and the choice.
    ASSERT_TRUE(writeFileAtomic(t.authPath(), "{broken"));
    t.press(KeyEvent::of(KeyCode::Enter));
    EXPECT_TRUE(t.transcript().back().starts_with("failed to update auth.json\n"));
    EXPECT_EQ(t.auth(), "{broken");
    EXPECT_EQ(t.currentKey(), "sk-old");
}

TEST(LoginFlow, EscapeInThePromptReturnsToTheWholeListAndCtrlCClosesIt) {
    LoginFixture t;
    EXPECT_FALSE(runSlashCommand(t.ia, "/login anthropic"));
    t.type("sk-half");
    t.press(KeyEvent::of(KeyCode::Escape));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::LoginProviders);
    EXPECT_EQ(t.editorText(), "");
    EXPECT_GT(t.rowIds().size(), 1u);
    // Ctrl-C closes the list outright; nothing was saved, so auth.json still does not exist.
    t.press(KeyEvent::key('c', true));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_EQ(t.auth(), "<missing>");
}

} // namespace
} // namespace vesk
