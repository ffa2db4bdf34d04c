// Every configuration file that cannot be used, or a part of one, is named with its path and what
// is wrong, the file is left as it was, and its reader does what it always did with the bad
// content: each of the six files of the agent directory broken in each of ten ways.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/trust_store.h"
#include "base/json/config_file.h"
#include "mcp/mcp_config.h"
#include "platform/io.h"
#include "support/no_file_override.h"
#include "support/temp_dir.h"
#include "terminal/key_bindings.h"

namespace vesk {
namespace {

// The size limit for every file except keybindings.json, shown as "1 MiB" in the over-the-limit
// message.
constexpr size_t kMiB = 1024 * 1024;
// Put in front of valid content to check that a leading byte-order mark does not stop the file
// from being read normally.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Each test gets a fresh temporary directory. The loaders read their files from it, and the files
// are written and read back through dir.
class ConfigProblemsTest : public testing::Test {
protected:
    test::TempDir dir;
    // The environment the loaders see through io. Tests add variables to io.env before loading.
    FakeIo io;
    // A project path under the temporary directory, used as the key of trust.json entries.
    std::string project = dir.path() + "/project";

    // Loaders that take io find the agent directory here, so each test's files come from its own
    // temporary directory.
    ConfigProblemsTest() { io.env["MIVO_CODING_AGENT_DIR"] = dir.path(); }

    // One file: its name, the largest size its reader takes, a content that sets what `probe`
    // reports as "used", a content with values of the wrong types with the problems named for it
    // and what it leaves, and how the file is loaded (the problems found, and the probe).
    struct File {
        std::string name;
        // Byte size beyond which the reader rejects the file. The over-the-limit break writes this
        // many spaces before valid content.
        size_t limit;
        std::string valid;
        std::string wrongTypes;
        // The problems expected for wrongTypes, in the order the reader reports them, without the
        // "<path>: " prefix.
        std::vector<std::string> wrongTypeProblems;
        // What load returns for wrongTypes. The readers keep the well-typed parts, so for some
        // files this differs from the answer when the file is ignored.
        std::string wrongTypesLeave;
        std::function<std::string(ConfigProblems&)> load; // the probe's answer
    };

    std::vector<File> files() {
        // The project path as a quoted JSON key. It appears as-is in trust.json and in the problem
        // line, which quotes the key.
        const std::string trustKey = "\"" + project + "\"";
        return {
            {"settings.json",
             kMiB,
             R"({"hideThinkingBlock":true})",
             R"({"hideThinkingBlock":"yes","compaction":{"reserveTokens":"many"},)"
             R"("enabledModels":["a",3]})",
             {"hideThinkingBlock: expected true or false, found a string",
              "compaction.reserveTokens: expected a number, found a string",
              "enabledModels[1]: expected a string, found a number"},
             "defaults",
             [&](ConfigProblems& problems) {
                 auto settings = loadSettings(io, &problems);
                 EXPECT_TRUE(settings);
                 // Only a true hideThinkingBlock shows the file was read. The wrong-types content
                 // leaves the default, so it answers "defaults".
                 return settings && settings->hideThinkingBlock ? "used" : "defaults";
             }},
            {"auth.json",
             kMiB,
             R"({"openai":{"type":"api_key","key":"stored"}})",
             R"({"openai":{"type":"api_key","key":5},"xai":"k"})",
             {"openai.key: expected a string, found a number",
              "xai: expected an object, found a string"},
             "no key",
             [&](ConfigProblems& problems) {
                 auto settings = loadSettings(io, &problems);
                 EXPECT_TRUE(settings);
                 // auth.json is seen only through the models, so "used" means some loaded model
                 // carries the stored key.
                 for (const Model& m : settings->models)
                     if (m.apiKey == "stored")
                         return "used";
                 return "no key";
             }},
            {"models.json",
             kMiB,
             R"({"providers":{"local":{"baseUrl":"http://127.0.0.1:9/v1","models":[{"id":"m1"}]}}})",
             R"({"providers":{"local":{"baseUrl":"http://127.0.0.1:9/v1","models":[)"
             R"({"id":"m1","contextWindow":"big"},{"id":7},{"name":"n"}]},"other":[]}})",
             {"providers.local.models[0].contextWindow: expected a number, found a string",
              "providers.local.models[1].id: expected a string, found a number; the model is "
              "skipped",
              "providers.local.models[2]: no \"id\"; the model is skipped",
              "providers.other: expected an object, found an array; the provider is skipped"},
             "used",
             [&](ConfigProblems& problems) -> std::string {
                 auto settings = loadSettings(io, &problems);
                 EXPECT_TRUE(settings);
                 if (!settings || settings->models.empty())
                     return "no models";
                 // A value of the wrong type falls back to its default.
                 const Model& m = settings->models.front();
                 // With wrongTypes, models[1] and models[2] are skipped, and m1's string
                 // contextWindow falls back to 128000. That leaves m1 alone, so the answer is
                 // still "used".
                 return settings->models.size() == 1 && m.id == "m1" && m.contextWindow == 128000
                            ? "used"
                            : "other models";
             }},
            {"trust.json",
             kMiB,
             "{" + trustKey + ":true}",
             "{" + trustKey + ":\"yes\"}",
             {trustKey + ": expected true, false or null, found a string"},
             "no decision",
             [&](ConfigProblems& problems) {
                 TrustStore store = initTrustStore(dir.path());
                 // With no command-line decision and Ask mode, a stored decision can come only
                 // from trust.json. A string value gives none.
                 auto d = decideProjectTrust(std::nullopt, &store, project, std::nullopt,
                                             ProjectTrustMode::Ask, &problems);
                 return d.storedDecision ? "used" : "no decision";
             }},
            {"mcp.json",
             kMiB,
             R"({"mcpServers":{"s":{"command":"x"}}})",
             R"({"mcpServers":{"s":{"command":["x"],"args":["a",1],"enabled":"no"},"t":5}})",
             {"mcpServers.s.command: expected a string, found an array",
              "mcpServers.s.enabled: expected true or false, found a string",
              "mcpServers.s.args[1]: expected a string, found a number",
              "mcpServers.t: expected an object, found a number; the server is skipped"},
             "s without a command, enabled",
             [&](ConfigProblems& problems) -> std::string {
                 // Passing kNoProjectMcpJson as the project file makes the global mcp.json the
                 // only source.
                 auto configs = loadMcpConfigs(globalMcpJsonPath(dir.path()),
                                               std::string(kNoProjectMcpJson), &problems);
                 if (configs.empty())
                     return "no servers";
                 if (configs.size() == 1 && configs[0].command == "x")
                     return "used";
                 // Describes the first server left. For wrongTypes, s loses its array command and
                 // keeps the default enabled instead of the string "no", and t is skipped, giving
                 // "s without a command, enabled".
                 return configs[0].name + (configs[0].command ? " with" : " without") +
                        " a command" + (configs[0].enabled ? ", enabled" : ", disabled");
             }},
            {"keybindings.json",
             64 * 1024,
             R"({"submit":"ctrl+s"})",
             R"({"submit":"ctrl+nonsense","newline":5,"menu_up":["up",true]})",
             {"submit: \"ctrl+nonsense\" is not a key; submit keeps enter",
              "newline: expected a key or an array of keys, found a number; newline has no key "
              "now",
              "menu_up[1]: expected a string, found a boolean"},
             "defaults",
             [&](ConfigProblems& problems) {
                 KeyBindings keys = loadKeyBindings(dir.path(), &problems);
                 // ctrl+s on Submit means the file was read, enter on Submit means defaults, and
                 // neither means the file left Submit with no key.
                 if (matchKeyAction(keys, *parseKeySpec("ctrl+s"), KeyAction::Submit))
                     return "used";
                 if (matchKeyAction(keys, *parseKeySpec("enter"), KeyAction::Submit))
                     return "defaults";
                 return "submit unbound";
             }},
        };
    }
};

// What a file's reader gives when the file is not used at all.
std::string unusedProbe(const std::string& name) {
    // Gives each probe's answer when its file is ignored. The settings and keybindings probes fall
    // to "defaults"; the others report the absence of what they look for.
    if (name == "auth.json")
        return "no key";
    if (name == "models.json")
        return "no models";
    if (name == "trust.json")
        return "no decision";
    if (name == "mcp.json")
        return "no servers";
    return "defaults";
}

TEST_F(ConfigProblemsTest, EachFileBrokenInEachWayIsNamedAndLeftAsItWas) {
    // Folder puts a directory where the file belongs. Unreadable writes the content and then
    // removes every permission.
    enum class Shape { Text, Folder, Unreadable };
    struct Break {
        std::string label;
        // Builds the file's bytes, from its valid or wrongTypes content where the break needs
        // them.
        std::function<std::string(const File&)> content;
        // The problem after "<path>: "; none when the file is read as if it were valid.
        std::function<std::vector<std::string>(const File&)> problems;
        Shape shape = Shape::Text;
    };
    // Turns a fixed problem into a one-element list, the same for every file.
    auto one = [](std::string what) {
        return [what](const File&) {
            return std::vector<std::string>{what};
        };
    };
    // Returns fixed content, the same for every file.
    auto text = [](std::string content) {
        return [content](const File&) {
            return content;
        };
    };
    const Break breaks[] = {
        {"syntax error", text("{\n  \"a\" 1\n}"),
         one("invalid JSON at line 2, column 7: unexpected number literal; expected ':'; the "
             "file is ignored")},
        {"trailing comma", text("{\"a\": 1,\n}"),
         one("invalid JSON at line 2, column 1: a comma before '}'; the file is ignored")},
        {"comment", text("// mine\n{}"),
         one("invalid JSON at line 1, column 1: a comment (JSON has none); the file is ignored")},
        {"invalid UTF-8", text("{\"a\": \"caf\xE9\"}"),
         one("invalid JSON at line 1, column 11: invalid string: ill-formed UTF-8 byte; the "
             "file is ignored")},
        {"byte-order mark", [](const File& f) { return std::string(kBom) + f.valid; },
         [](const File&) {
             // An empty list marks the file as read normally, so the probe must answer "used".
             return std::vector<std::string>{};
         }},
        {"empty", text(""), one("empty; the file is ignored")},
        {"folder", text(""), one("cannot be read (IsDir); the file is ignored"), Shape::Folder},
        {"over the limit", [](const File& f) { return std::string(f.limit, ' ') + f.valid; },
         [](const File& f) {
             // The spaces alone reach the limit, so the valid content after them crosses it. The
             // message names the limit in the unit that fits it.
             return std::vector<std::string>{std::string("larger than ") +
                                             (f.limit == kMiB ? "1 MiB" : "64 KiB") +
                                             "; the file is ignored"};
         }},
        {"unreadable", [](const File& f) { return f.valid; },
         one("cannot be read (AccessDenied); the file is ignored"), Shape::Unreadable},
        {"wrong types", [](const File& f) { return f.wrongTypes; },
         [](const File& f) {
             return f.wrongTypeProblems;
         }},
    };
    for (const File& file : files()) {
        // Every expected problem line starts with this exact path.
        const std::string path = dir / file.name;
        for (const Break& b : breaks) {
            SCOPED_TRACE(file.name + ", " + b.label);
            // Clears whatever the previous break left, which may be a directory, so every break
            // starts from nothing.
            std::filesystem::remove_all(path);
            const std::string content = b.content(file);
            // The folder break ignores its empty content and makes a directory with the file's
            // name.
            if (b.shape == Shape::Folder)
                std::filesystem::create_directory(path);
            else
                dir.write(file.name, content);
            ConfigProblems problems;
            std::string probe;
            // Permissions are dropped only for the unreadable break. The probe then runs while
            // noOverride is in scope, and only after its set() has succeeded.
            if (b.shape == Shape::Unreadable) {
                ::chmod(path.c_str(), 0);
                test::NoFileOverride noOverride;
                ASSERT_TRUE(noOverride.set());
                probe = file.load(problems);
            } else {
                probe = file.load(problems);
            }

            std::vector<std::string> expected;
            for (const std::string& what : b.problems(file))
                expected.push_back(path + ": " + what);
            EXPECT_EQ(problems.lines, expected);
            // A break with no expected problems counts as read normally, so the probe must say
            // "used".
            const bool used = b.problems(file).empty();
            // Only wrong types leaves part of the file in use. Every other failing break must
            // leave the reader as if the file were absent.
            const bool partlyUsed = b.label == "wrong types";
            EXPECT_EQ(probe, used         ? "used"
                             : partlyUsed ? file.wrongTypesLeave
                                          : unusedProbe(file.name));
            // Nothing is rewritten, whatever was wrong.
            if (b.shape == Shape::Folder) {
                // A folder must still be a folder afterwards.
                EXPECT_TRUE(std::filesystem::is_directory(path));
            } else {
                ::chmod(path.c_str(), 0644);
                EXPECT_EQ(dir.read(file.name), content);
            }
        }
        // Removed after the last break so that later probes calling loadSettings, which reads
        // settings.json, do not also meet this file.
        std::filesystem::remove_all(path);
    }
}

// Each whole-file problem is named once however often the file is read: the readers that read a
// file again later (the thinking levels of settings.json, a trust lookup) report nothing.
TEST_F(ConfigProblemsTest, AFileReadTwiceIsNamedOnce) {
    // The input ends right after "theme": — it is 41 characters long, so the end falls at column
    // 42. Only one line is expected, although the reader reads the file again for thinking levels.
    dir.write("settings.json", R"({"modelThinkingLevels":{"a/b":3},"theme":)");
    ConfigProblems problems;
    ASSERT_TRUE(loadSettings(io, &problems));
    EXPECT_EQ(problems.lines, std::vector<std::string>{dir / "settings.json" +
                                                       ": invalid JSON at line 1, column 42: "
                                                       "unexpected end of input; expected '[', "
                                                       "'{', or a literal; the file is ignored"});

    // Valid JSON with a wrongly typed level: the entry's problem must also appear once, not once
    // per read.
    dir.write("settings.json", R"({"modelThinkingLevels":{"a/b":3}})");
    problems.lines.clear();
    ASSERT_TRUE(loadSettings(io, &problems));
    EXPECT_EQ(problems.lines,
              std::vector<std::string>{dir / "settings.json" +
                                       ": modelThinkingLevels.\"a/b\": expected a string, found a "
                                       "number"});
}

// A malformed defaultTools or compaction ends the reading of settings.json, as it always did; the
// warning names what is therefore not read.
TEST_F(ConfigProblemsTest, SettingsThatEndTheReadingNameWhatIsNotRead) {
    // defaultTools is a string where an array is wanted. theme and commandTools go unread and are
    // listed, while hideThinkingBlock is still read.
    dir.write("settings.json", R"({"theme":"x","defaultTools":"read","commandTools":[],)"
                               R"("hideThinkingBlock":true})");
    ConfigProblems problems;
    auto settings = loadSettings(io, &problems);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->hideThinkingBlock);
    EXPECT_FALSE(settings->theme);
    EXPECT_EQ(problems.lines, std::vector<std::string>{
                                  dir / "settings.json" +
                                  ": defaultTools: expected an array of strings, found a string; "
                                  "not read because of it: theme, commandTools"});

    // Of four tools, "a-b" breaks the name rule and the third has no name, so both are skipped.
    // The fourth is kept despite its numeric description, leaving fmt and ok.
    dir.write("settings.json",
              R"({"commandTools":[{"name":"fmt","command":"x"},{"name":"a-b","command":"y"},)"
              R"({"command":"z"},{"name":"ok","command":"c","description":7}]})");
    problems.lines.clear();
    settings = loadSettings(io, &problems);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->commandTools.size(), 2u);
    const std::string path = dir / "settings.json";
    EXPECT_EQ(problems.lines,
              (std::vector<std::string>{
                  path + ": commandTools[1].name: \"a-b\" is not made only of letters, digits and "
                         "_; the tool is skipped",
                  path + ": commandTools[2]: no \"name\"; the tool is skipped",
                  path + ": commandTools[3].description: expected a string, found a number"}));
}

// A word that names nothing (a theme, an enumeration's word, a thinking level) is named with what
// the reader uses instead, and the reader does with it what it always did; a key no reader knows
// stays silent.
TEST_F(ConfigProblemsTest, SettingsWordsThatNameNothing) {
    // A theme file holding only a name is not a usable theme, which gives the "broken" case its
    // message.
    dir.write("themes/broken.json", R"({"name":"broken"})");
    struct Case {
        std::string json;
        std::string problem; // after "<path>: "; empty: none
        std::function<bool(const Settings&)> kept;
    };
    const std::string levels = "off, low, medium, high, xhigh, max";
    // A misnamed theme is stored as written while the message says dark is used. The enumerations
    // store the fallback their message names.
    const Case cases[] = {
        {R"({"theme":"drak"})", "theme: no theme \"drak\"; using dark",
         [](const Settings& s) { return s.theme == "drak"; }},
        {R"({"theme":"broken"})",
         "theme: \"" + dir / "themes/broken.json" + "\" is not a valid theme file; using dark",
         [](const Settings& s) { return s.theme == "broken"; }},
        {R"({"theme":"../x"})", "theme: no theme \"../x\"; using dark",
         [](const Settings& s) { return s.theme == "../x"; }},
        {R"({"theme":"light"})", "", [](const Settings& s) { return s.theme == "light"; }},
        {R"({"tuiMode":"fulscreen"})",
         "tuiMode: \"fulscreen\" is not one of regular, fullscreen; using fullscreen",
         [](const Settings& s) { return s.tuiMode == TuiMode::Fullscreen; }},
        {R"({"tuiMode":"regular","doubleEscapeAction":"Fork"})",
         "doubleEscapeAction: \"Fork\" is not one of tree, fork, none; using tree",
         [](const Settings& s) {
             return s.tuiMode == TuiMode::Regular &&
                    s.doubleEscapeAction == DoubleEscapeAction::Tree;
         }},
        {R"({"steeringMode":"al"})",
         "steeringMode: \"al\" is not one of one-at-a-time, all; using one-at-a-time",
         [](const Settings& s) { return s.steeringMode == QueueMode::OneAtATime; }},
        {R"({"fullscreenScrollbar":"never"})",
         "fullscreenScrollbar: \"never\" is not one of auto, always, hidden; using auto",
         [](const Settings& s) { return s.fullscreenScrollbar == FullscreenScrollbar::Auto; }},
        {R"({"quietStartup":"true"})",
         "quietStartup: \"true\" is not one of true, false, \"header\"; using false",
         [](const Settings& s) { return s.quietStartup == QuietStartup::False; }},
        {R"({"defaultThinkingLevel":"hgh"})",
         "defaultThinkingLevel: \"hgh\" is not one of " + levels + "; no default level",
         [](const Settings& s) { return !s.defaultThinkingLevel; }},
        {R"({"markdown":{"mermaid":"live"}})",
         "markdown.mermaid: \"live\" is not one of off, final, streaming; using streaming",
         [](const Settings& s) { return s.markdown.mermaid == MermaidMode::Streaming; }},
        {R"({"modelThinkingLevels":{"a/b":"High"}})",
         "modelThinkingLevels.\"a/b\": \"High\" is not one of " + levels +
             "; the entry is skipped",
         [](const Settings&) { return true; }},
        {R"({"colour":"drak","steeringMode":"all"})", "",
         [](const Settings& s) { return s.steeringMode == QueueMode::All; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        dir.write("settings.json", c.json);
        ConfigProblems problems;
        auto settings = loadSettings(io, &problems);
        ASSERT_TRUE(settings);
        std::vector<std::string> expected;
        // An empty problem means no line at all, as for the valid light theme and for the key
        // colour that no reader knows.
        if (!c.problem.empty())
            expected.push_back(dir / "settings.json" + ": " + c.problem);
        EXPECT_EQ(problems.lines, expected);
        // kept checks what the reader did with the word after any warning.
        EXPECT_TRUE(c.kept(*settings));
    }
}

// models.json: a dialect word that names none falls back to chat completions; an "apiKey" that
// gives no key is named only when auth.json and the catalog's variable give none either, and never
// with a key or a command in the message.
TEST_F(ConfigProblemsTest, ModelsJsonWordsAndKeysThatNameNothing) {
    // The dialect words models.json accepts, in the order the message lists them.
    const std::string api = "openai-completions, anthropic-messages, openai-responses, "
                            "google-generative-ai";
    struct Case {
        std::string provider; // the provider's members, after "baseUrl"
        std::string model;    // the model's members, after "id"
        std::string problem;  // after "<path>: providers.local"; empty: none
        std::string key;      // the key the model gets
        std::string name = "local";
    };
    const Case cases[] = {
        {R"("api":"anthropic-message","apiKey":"k")", "",
         ".api: \"anthropic-message\" is not one of " + api + "; using openai-completions", "k"},
        {R"("apiKey":"k")", R"(,"api":"responses")",
         ".models[0].api: \"responses\" is not one of " + api + "; using openai-completions",
         "k"},
        {R"("apiKey":"k")", R"(,"reasoning":true,"thinkingLevel":"High")",
         ".models[0].thinkingLevel: \"High\" is not one of off, low, medium, high, xhigh, max; "
         "using high",
         "k"},
        {R"("apiKey":"k")", R"(,"compat":{"thinkingFormat":"qwen3"})",
         ".models[0].compat.thinkingFormat: \"qwen3\" is not one of zai, qwen, "
         "qwen-chat-template, deepseek; no thinking format",
         "k"},
        {R"("apiKey":"$MY_KEY")", "", ".apiKey: $MY_KEY is not set", ""},
        {R"("apiKey":"$EMPTY_KEY")", "", ".apiKey: $EMPTY_KEY is empty", ""},
        {R"("apiKey":"$SET_KEY")", "", "", "sk-set"},
        {R"("apiKey":"!printf 'sk-secret' >/dev/null; exit 3")", "",
         ".apiKey: the command printed nothing and exited with status 3", ""},
        {R"("apiKey":"!true")", "", ".apiKey: the command printed nothing", ""},
        {R"("apiKey":"!/nonexistent/program")", "",
         ".apiKey: the command printed nothing and exited with status 127", ""},
        // The fallbacks give a key: nothing to mend.
        {R"("apiKey":"$MY_KEY")", "", "", "stored", "stored"},
        {R"("apiKey":"!true")", "", "", "sk-env", "openai"},
        // No apiKey at all is a choice (a local server without keys).
        {"", "", "", ""},
    };
    // EMPTY_KEY is set but empty and SET_KEY resolves; MY_KEY is never set. OPENAI_API_KEY gives
    // the "openai" provider its key in the fallback case.
    io.env["EMPTY_KEY"] = "";
    io.env["SET_KEY"] = "sk-set";
    io.env["OPENAI_API_KEY"] = "sk-env";
    // auth.json holds a key only for a provider named "stored", which the first fallback case
    // uses.
    dir.write("auth.json", R"({"stored":{"type":"api_key","key":"stored"}})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + c.model);
        // The comma is added only when there are provider members, so the case without an apiKey
        // still writes valid JSON.
        const std::string members = c.provider.empty() ? "" : "," + c.provider;
        // Writes one provider named c.name with a baseUrl, the case's members and a single model
        // m1 followed by the case's model members.
        dir.write("models.json", R"({"providers":{")" + c.name +
                                     R"(":{"baseUrl":"http://127.0.0.1:9/v1")" + members +
                                     R"(,"models":[{"id":"m1")" + c.model + "}]}}}");
        ConfigProblems problems;
        auto settings = loadSettings(io, &problems);
        ASSERT_TRUE(settings);
        std::vector<std::string> expected;
        if (!c.problem.empty())
            expected.push_back(dir / "models.json" + ": providers." + c.name + c.problem);
        EXPECT_EQ(problems.lines, expected);
        ASSERT_FALSE(settings->models.empty());
        // The key m1 ends with. It is empty where the message names a failure, and comes from
        // auth.json or OPENAI_API_KEY in the fallback cases.
        EXPECT_EQ(settings->models.front().apiKey, c.key);
    }
}

// A name from the file reaches the message only escaped: it may hold control bytes.
TEST_F(ConfigProblemsTest, NamesFromTheFileAreEscaped) {
    // The JSON escape in the key becomes a control byte once parsed. The message must show it
    // escaped again, inside quotes.
    dir.write("mcp.json", "{\"mcpServers\":{\"a\\u001b[2Jb\":5}}");
    ConfigProblems problems;
    loadMcpConfigs(globalMcpJsonPath(dir.path()), std::string(kNoProjectMcpJson), &problems);
    EXPECT_EQ(problems.lines,
              std::vector<std::string>{dir / "mcp.json" +
                                       ": mcpServers.\"a\\u001b[2Jb\": expected an object, found "
                                       "a number; the server is skipped"});
}

} // namespace
} // namespace vesk
