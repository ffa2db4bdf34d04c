/*
 * Checks how settings JSON is read into a Settings record and how saveSettings writes the user's
 * file back. Reading clamps numbers and ignores values of the wrong type, lets a later file
 * overlay an earlier one, and merges command tools by name. Files that are missing, not an object,
 * broken, too big or too deeply nested are skipped. Writing keeps unknown keys and the file mode,
 * and refuses to touch a file it cannot parse. It also leaves out values that came only from a
 * project overlay. loadSettings is checked end to end through a FakeIo environment.
 */
#include "app/settings.h"

#include "agent/agent.h" // the agent and the settings share QueueMode

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/io.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// A command tool whose schema nests arrays far deeper than any real file.
std::string deeplyNested() {
    // There are 100000 opening and 100000 closing brackets, so a reader or writer that recursed
    // once per level would exhaust the stack.
    const size_t depth = 100000;
    return R"({"theme":"deep","commandTools":[{"name":"a","command":"b","schema":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}]}";
}

// Parses one JSON text into a fresh record. Whether the parse succeeded is ignored, so a rejected
// text simply leaves the defaults.
Settings parsed(std::string_view json) {
    Settings s;
    parseSettingsJson(s, json);
    return s;
}

TEST(SettingsReader, DefaultsOfAFreshRecord) {
    Settings s;
    EXPECT_EQ(s.compaction.reserveTokens, 16384u);
    EXPECT_EQ(s.compaction.keepRecentTokens, 20000u);
    EXPECT_TRUE(s.compaction.enabled);
    EXPECT_EQ(s.httpIdleTimeoutMs, 300000u);
    EXPECT_EQ(s.imageWidthCells, 60u);
    EXPECT_EQ(s.autocompleteMaxVisible, 5);
    EXPECT_EQ(s.tuiMode, TuiMode::Fullscreen);
    EXPECT_EQ(s.cacheWarming, CacheWarmingMode::Idle);
    EXPECT_EQ(s.markdown.mermaid, MermaidMode::Streaming);
    EXPECT_TRUE(s.outputPad);
    // The optional fields start empty, which is distinct from present but empty.
    EXPECT_FALSE(s.fullscreenWheelScrollLines);
    EXPECT_FALSE(s.defaultTools);
}

TEST(SettingsReader, NumbersAreClamped) {
    struct Case {
        const char* json;
        int padding, visible;
        uint32_t timeout;
    };
    for (const Case& c : {
             // editorPaddingX of 7 is capped at 3. autocompleteMaxVisible of 1 rises to the
             // minimum of 3. A timeout of 9000000 is capped at 3600000 ms.
             Case{R"({"editorPaddingX":7,"autocompleteMaxVisible":1,"httpIdleTimeoutMs":9000000})",
                  3, 3, 3600000},
             Case{R"({"editorPaddingX":-1,"autocompleteMaxVisible":50,"httpIdleTimeoutMs":0})", 3,
                  20, 0},
             Case{R"({"editorPaddingX":2.9,"autocompleteMaxVisible":-4})", 2, 20, 300000},
             Case{R"({"editorPaddingX":"2","autocompleteMaxVisible":true})", 0, 5, 300000},
         }) {
        Settings s = parsed(c.json);
        EXPECT_EQ(s.editorPaddingX, c.padding) << c.json;
        EXPECT_EQ(s.autocompleteMaxVisible, c.visible) << c.json;
        EXPECT_EQ(s.httpIdleTimeoutMs, c.timeout) << c.json;
    }
    // A width of 0 is ignored and the default of 60 stays. A reserve of 0 is accepted, and enabled
    // keeps its default.
    EXPECT_EQ(parsed(R"({"imageWidthCells":0})").imageWidthCells, 60u);
    EXPECT_EQ(parsed(R"({"imageWidthCells":80})").imageWidthCells, 80u);
    EXPECT_EQ(parsed(R"({"compaction":{"reserveTokens":0,"keepRecentTokens":5}})").compaction,
              (CompactionSettings{0, 5, true}));
}

TEST(SettingsReader, WordsAndBooleans) {
    Settings s = parsed(R"({"steeringMode":"all","followUpMode":"ALL","treeFilterMode":"all",
        "outputPad":false,"quietStartup":true,"fullscreenScrollbar":"hidden","tuiMode":"bogus",
        "transport":"websocket-cached","defaultProjectTrust":"never","hideThinkingBlock":1,
        "markdown":{"mermaid":"off"},"images":{"blockImages":true,"autoResize":"no"},
        "warnings":{"anthropicExtraUsage":false},"notices":{"reasoningDrops":true}})");
    EXPECT_EQ(s.steeringMode, QueueMode::All);
    // Words are case-sensitive: "ALL" is not recognised and the default stays, as it does for the
    // unknown tuiMode and autoResize values.
    EXPECT_EQ(s.followUpMode, QueueMode::OneAtATime);
    // The word "all" selects the enum's value 4.
    EXPECT_EQ(static_cast<int>(s.treeFilterMode), 4);
    EXPECT_TRUE(s.outputPad); // a JSON boolean is not a number
    EXPECT_EQ(s.quietStartup, QuietStartup::True);
    EXPECT_EQ(s.fullscreenScrollbar, FullscreenScrollbar::Hidden);
    EXPECT_EQ(s.tuiMode, TuiMode::Fullscreen);
    EXPECT_EQ(s.transport, ProviderTransport::WebsocketCached);
    EXPECT_EQ(s.defaultProjectTrust, ProjectTrustMode::Never);
    // The number 1 is not a boolean, so hideThinkingBlock stays false. outputPad works the other
    // way: it takes numbers but not booleans.
    EXPECT_FALSE(s.hideThinkingBlock);
    EXPECT_EQ(s.markdown.mermaid, MermaidMode::Off);
    EXPECT_TRUE(s.images.blockImages);
    EXPECT_TRUE(s.images.autoResize);
    EXPECT_FALSE(s.warnings.anthropicExtraUsage);
    EXPECT_TRUE(s.notices.reasoningDrops);

    EXPECT_FALSE(parsed(R"({"outputPad":0})").outputPad);
    // Any unknown quietStartup word falls back to False instead of keeping the prior value.
    EXPECT_EQ(parsed(R"({"quietStartup":"loud"})").quietStartup, QuietStartup::False);
    EXPECT_EQ(parsed(R"({"quietStartup":"header"})").quietStartup, QuietStartup::Header);
}

TEST(SettingsReader, SecondFileOverlaysTheFirst) {
    Settings s;
    parseSettingsJson(s, R"({"fullscreenWheelScrollLines":3,"defaultThinkingLevel":"high",
        "enabledModels":["a/*"],"theme":"dark"})");
    EXPECT_EQ(s.fullscreenWheelScrollLines, 3u);
    EXPECT_EQ(s.defaultThinkingLevel, ThinkingLevel::High);
    parseSettingsJson(s, R"({"fullscreenWheelScrollLines":"auto","defaultThinkingLevel":"High",
        "enabledModels":null,"theme":null})");
    EXPECT_FALSE(s.fullscreenWheelScrollLines);
    // Unlike an unknown queue mode, an unrecognised level such as "High" clears the previous one.
    // null clears an optional list.
    EXPECT_FALSE(s.defaultThinkingLevel);
    EXPECT_FALSE(s.enabledModels);
    EXPECT_EQ(s.theme, "dark"); // null never clears a text
    // Empty arrays give lists that are present but empty, which is not the same as absent.
    parseSettingsJson(s, R"({"enabledModels":[],"defaultTools":[]})");
    ASSERT_TRUE(s.enabledModels);
    EXPECT_TRUE(s.enabledModels->empty());
    ASSERT_TRUE(s.defaultTools);
    EXPECT_TRUE(s.defaultTools->empty());
}

TEST(SettingsReader, MalformedDefaultToolsOrCompactionEndsTheFile) {
    Settings s = parsed(R"({"defaultModel":"m","defaultTools":"read","theme":"t",
        "compaction":{"reserveTokens":1},"showImages":false})");
    // Reading stops at the malformed defaultTools. theme, compaction and showImages, checked after
    // it, keep their defaults.
    EXPECT_EQ(s.defaultModel, "m"); // read before defaultTools
    EXPECT_FALSE(s.theme);
    EXPECT_EQ(s.compaction.reserveTokens, 16384u);
    EXPECT_TRUE(s.showImages);

    // The stop follows the reader's own key order, not the file's. defaultTools, written last, is
    // still applied, while defaultThinkingLevel after the broken compaction is not.
    Settings c = parsed(R"({"compaction":[],"defaultThinkingLevel":"low","defaultTools":["a"]})");
    EXPECT_FALSE(c.defaultThinkingLevel);
    EXPECT_EQ(c.defaultTools, std::vector<std::string>{"a"});
}

TEST(SettingsReader, CommandToolsMergeByName) {
    Settings s = parsed(R"({"commandTools":[{"name":"fmt","command":"x"},
        {"name":"bad-name","command":"y"},{"name":"fmt","command":"z"},
        {"name":"lint","command":"l","description":"d","schema":{"type":"object","b":[1,2.5]}},
        {"name":"q","command":"q","schema":"s"},{"name":"","command":"e"},{"command":"c"},3]})");
    // "bad-name", the empty name, the missing name and the bare number are dropped. The second
    // "fmt" replaces the first in its original place.
    ASSERT_EQ(s.commandTools.size(), 3u);
    EXPECT_EQ(s.commandTools[0].name, "fmt");
    EXPECT_EQ(s.commandTools[0].command, "z");
    // A tool without a schema gets an empty-object schema of 62 bytes. Schemas are re-serialised
    // compactly, and a string schema is kept as its JSON text.
    EXPECT_EQ(s.commandTools[0].schema,
              R"({"type":"object","properties":{},"additionalProperties":false})");
    EXPECT_EQ(s.commandTools[0].schema.size(), 62u);
    EXPECT_EQ(s.commandTools[1].schema, R"({"type":"object","b":[1,2.5]})");
    EXPECT_EQ(s.commandTools[2].schema, R"("s")");

    parseSettingsJson(s, R"({"commandTools":[{"name":"new","command":"n"},
        {"name":"fmt","command":"p","description":"proj"}]})");
    // A later file merges by name: "fmt" is updated in place and the new tool is appended at the
    // end.
    ASSERT_EQ(s.commandTools.size(), 4u);
    EXPECT_EQ(s.commandTools[0].command, "p");
    EXPECT_EQ(s.commandTools[0].description, "proj");
    EXPECT_EQ(s.commandTools[3].name, "new");
}

TEST(SettingsReader, FilesThatCannotBeUsedAreSkipped) {
    test::TempDir dir;
    Settings s;
    EXPECT_FALSE(applySettingsFile(s, dir / "missing.json"));
    dir.write("array.json", "[1]");
    EXPECT_FALSE(applySettingsFile(s, dir / "array.json"));
    dir.write("broken.json", "{\"theme\":");
    EXPECT_FALSE(applySettingsFile(s, dir / "broken.json"));
    // A pad of more than 2 MiB pushes the file past the size the reader accepts.
    std::string big = "{\"theme\":\"big\",\"pad\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
    dir.write("big.json", big);
    EXPECT_FALSE(applySettingsFile(s, dir / "big.json"));
    // Writing this schema back would recurse once per level and end the program on its stack.
    dir.write("deep.json", deeplyNested());
    EXPECT_FALSE(applySettingsFile(s, dir / "deep.json"));
    parseSettingsJson(s, deeplyNested());
    // The deep text is rejected as a whole, so even "theme", which comes before the deep schema,
    // is not applied.
    EXPECT_FALSE(s.theme);
    EXPECT_TRUE(s.commandTools.empty());
}

TEST(SettingsReader, ModelThinkingLevels) {
    test::TempDir dir;
    // Keys split at the first slash, so "openrouter/vendor/model" matches provider "openrouter"
    // with id "vendor/model". "noslash", an unknown word and a number match nothing.
    dir.write("settings.json", R"({"modelThinkingLevels":{"openrouter/vendor/model":"high",
        "noslash":"low","p/a":"bogus","p/b":3,"p/c":"max"}})");
    Settings s;
    for (auto [provider, id] :
         {std::pair{"openrouter", "vendor/model"}, {"p", "a"}, {"p", "b"}, {"p", "c"}}) {
        Model m;
        m.provider = provider;
        m.id = id;
        s.models.push_back(m);
    }
    lookupModelThinkingLevel(s, dir.path());
    EXPECT_EQ(s.models[0].savedThinkingLevel, ThinkingLevel::High);
    EXPECT_FALSE(s.models[1].savedThinkingLevel);
    EXPECT_FALSE(s.models[2].savedThinkingLevel);
    EXPECT_EQ(s.models[3].savedThinkingLevel, ThinkingLevel::Max);
}

class SettingsWriter : public ::testing::Test {
protected:
    // The record's agentDir points at the temporary folder, so saveSettings writes
    // dir/settings.json there.
    Settings settings() {
        Settings s;
        s.agentDir = dir.path();
        return s;
    }
    test::TempDir dir;
};

TEST_F(SettingsWriter, FreshFileHoldsOnlyTheAlwaysKeysAndChanges) {
    Settings s = settings();
    s.steeringMode = QueueMode::All;
    s.defaultModel = "m";
    ASSERT_TRUE(saveSettings(s));
    // Keys left at their defaults, such as outputPad, are not written. The compaction block,
    // showImages, imageWidthCells and tuiMode are always written.
    EXPECT_EQ(dir.read("settings.json"),
              R"({"compaction":{"enabled":true,"reserveTokens":16384,"keepRecentTokens":20000},)"
              R"("defaultModel":"m","showImages":true,"imageWidthCells":60,"tuiMode":"fullscreen",)"
              R"("steeringMode":"all"})");
}

TEST_F(SettingsWriter, UnknownKeysAndListsSurviveInPlace) {
    dir.write(
        "settings.json",
        R"({"zeta":{"x":[1,2.5,-3,1e30,"\u00e9\n"]},"commandTools":[{"name":"a","command":"b"}],
        "steeringMode":"all","modelThinkingLevels":{"p/m":"low"},
        "compaction":{"extra":true,"enabled":false},"markdown":{"other":1},
        "images":{"mine":"keep","blockImages":true},"warnings":{"w":1},"notices":{"n":2,"cacheMisses":false}})");
    Settings s = settings();
    applySettingsFile(s, dir / "settings.json");
    // The file already holds steeringMode, so it is rewritten in place with the new word.
    s.steeringMode = QueueMode::OneAtATime;
    s.images.blockImages = false;
    s.warnings.anthropicExtraUsage = false;
    ASSERT_TRUE(saveSettings(s));
    EXPECT_EQ(
        dir.read("settings.json"),
        R"({"zeta":{"x":[1,2.5,-3,1e+30,"é\n"]},"commandTools":[{"name":"a","command":"b"}],)"
        R"("steeringMode":"one-at-a-time","modelThinkingLevels":{"p/m":"low"},)"
        R"("compaction":{"enabled":false,"reserveTokens":16384,"keepRecentTokens":20000,"extra":true},)"
        R"("markdown":{"other":1},"images":{"blockImages":false,"mine":"keep"},)"
        R"("warnings":{"anthropicExtraUsage":false,"w":1},"notices":{"cacheMisses":false,"n":2},)"
        R"("showImages":true,"imageWidthCells":60,"tuiMode":"fullscreen"})");
    // What was written reads back as what was saved.
    Settings back = settings();
    ASSERT_TRUE(applySettingsFile(back, dir / "settings.json"));
    EXPECT_EQ(back.steeringMode, QueueMode::OneAtATime);
    EXPECT_FALSE(back.compaction.enabled);
    EXPECT_FALSE(back.warnings.anthropicExtraUsage);
}

TEST_F(SettingsWriter, EnumerationsAndSpecialForms) {
    Settings s = settings();
    s.quietStartup = QuietStartup::Header;
    s.outputPad = false;
    s.fullscreenWheelScrollLines = 4;
    s.defaultThinkingLevel = ThinkingLevel::XHigh;
    s.enabledModels = std::vector<std::string>{};
    s.images.blockImages = true;
    ASSERT_TRUE(saveSettings(s));
    std::string text = dir.read("settings.json");
    EXPECT_NE(text.find(R"("quietStartup":"header")"), std::string::npos) << text;
    // outputPad false is written as the number 0, the form the reader accepts. An unset wheel
    // scroll count is written as "auto".
    EXPECT_NE(text.find(R"("outputPad":0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("fullscreenWheelScrollLines":4)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("defaultThinkingLevel":"xhigh")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("enabledModels":[])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("images":{"blockImages":true})"), std::string::npos) << text;

    s.fullscreenWheelScrollLines.reset();
    // No model list is every model: the list the file held must go with it.
    s.enabledModels.reset();
    ASSERT_TRUE(saveSettings(s));
    text = dir.read("settings.json");
    EXPECT_NE(text.find(R"("fullscreenWheelScrollLines":"auto")"), std::string::npos) << text;
    EXPECT_EQ(text.find("enabledModels"), std::string::npos) << text;
}

TEST_F(SettingsWriter, ProjectOverlayIsNeverSavedIntoTheUsersFile) {
    dir.write("settings.json", R"({"hideThinkingBlock":false,"theme":"user"})");
    test::TempDir project("project");
    project.write(".mivo/settings.json",
                  R"({"hideThinkingBlock":true,"defaultProjectTrust":"always","theme":"proj",
                      "editorPaddingX":2})");
    Settings s = settings();
    applySettingsFile(s, dir / "settings.json");
    // The project file is layered over the user's values in memory only.
    applyProjectSettings(s, project.path());
    EXPECT_TRUE(s.hideThinkingBlock);
    EXPECT_EQ(s.defaultProjectTrust, ProjectTrustMode::Always);
    s.editorPaddingX = 1; // changed during the run: the user's choice is saved
    s.steeringMode = QueueMode::All;
    ASSERT_TRUE(saveSettings(s));
    Settings back = settings();
    applySettingsFile(back, dir / "settings.json");
    // Values that came only from the project are not saved, so the user's own values read back.
    // Changes made after the overlay, editorPaddingX and steeringMode, are saved.
    EXPECT_FALSE(back.hideThinkingBlock);
    EXPECT_EQ(back.defaultProjectTrust, ProjectTrustMode::Ask);
    EXPECT_EQ(back.theme, "user");
    EXPECT_EQ(back.editorPaddingX, 1);
    EXPECT_EQ(back.steeringMode, QueueMode::All);
    EXPECT_EQ(dir.read("settings.json").find("defaultProjectTrust"), std::string::npos);
}

TEST_F(SettingsWriter, UnusableFileIsLeftAlone) {
    for (const std::string& bad : {std::string("{\"theme\":"), std::string("[1,2]"),
                                   std::string("\"text\""), deeplyNested()}) {
        dir.write("settings.json", bad);
        Settings s = settings();
        s.steeringMode = QueueMode::All;
        EXPECT_EQ(saveSettings(s), fail(Error::InvalidJson)) << bad.substr(0, 40);
        EXPECT_EQ(dir.read("settings.json"), bad);
    }
}

TEST_F(SettingsWriter, KeepsTheModeAndFailsWithoutTheFolder) {
    dir.write("settings.json", "{}");
    ASSERT_EQ(::chmod((dir / "settings.json").c_str(), 0600), 0);
    ASSERT_TRUE(saveSettings(settings()));
    struct stat st;
    ASSERT_EQ(::stat((dir / "settings.json").c_str(), &st), 0);
    // Saving keeps the 0600 permission bits of the existing file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Settings s;
    s.agentDir = dir / "missing";
    // A missing agent folder is not created; the save fails with FileNotFound.
    EXPECT_EQ(saveSettings(s), fail(Error::FileNotFound));
}

TEST(LoadSettings, AppliesUserSettingsAndThinkingLevels) {
    test::TempDir dir;
    FakeIo io;
    // The overlong MIVO_CODING_AGENT_DIR is skipped, so the temporary folder set through
    // RMIVO_CODING_AGENT_DIR becomes agentDir.
    io.env["MIVO_CODING_AGENT_DIR"] = std::string(2049, 'x');
    io.env["RMIVO_CODING_AGENT_DIR"] = dir.path();
    dir.write("settings.json",
              R"({"defaultProvider":"xai","modelThinkingLevels":{"xai/grok-4.5":"low"}})");
    auto settings = loadSettings(io);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->agentDir, dir.path());
    ASSERT_EQ(settings->models.size(), 4u);
    EXPECT_EQ(settings->models[1].id, "grok-4.5");
    // The record comes with four models. The level stored under the second model's "provider/id"
    // key is applied to it.
    EXPECT_EQ(settings->models[1].savedThinkingLevel, std::optional(ThinkingLevel::Low));

    FakeIo noHome;
    // An empty environment gives no home, and loading fails with NoHome.
    EXPECT_EQ(loadSettings(noHome).error(), Error::NoHome);
}

} // namespace
} // namespace vesk
