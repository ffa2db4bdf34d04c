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

constexpr size_t kMiB = 1024 * 1024;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

class ConfigProblemsTest : public testing::Test {
protected:
    test::TempDir dir;
    FakeIo io;
    std::string project = dir.path() + "/project";

    ConfigProblemsTest() { io.env["MIVO_CODING_AGENT_DIR"] = dir.path(); }

    // One file: its name, the largest size its reader takes, a content that sets what `probe`
    // reports as "used", a content with values of the wrong types with the problems named for it
    // and what it leaves, and how the file is loaded (the problems found, and the probe).
    struct File {
        std::string name;
        size_t limit;
        std::string valid;
        std::string wrongTypes;
        std::vector<std::string> wrongTypeProblems;
        std::string wrongTypesLeave;
        std::function<std::string(ConfigProblems&)> load; // the probe's answer
    };

    std::vector<File> files() {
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
                 auto configs = loadMcpConfigs(globalMcpJsonPath(dir.path()),
                                               std::string(kNoProjectMcpJson), &problems);
                 if (configs.empty())
                     return "no servers";
                 if (configs.size() == 1 && configs[0].command == "x")
                     return "used";
                 return configs[0].name + (configs[0].command ? " with" : " without") +
                        " a command" + (configs[0].enabled ? ", enabled" : ", disabled");
             }},
            {"keybindings.json",
             64 * 1024,
             R"({"submit":"ctrl+s"})",
             R"({"submit":"ctrl+nonsense","newline":5,"menu_up":["up",true]})",
             {"submit: \"ctrl+nonsense\" is not a key; submit has no key now",
              "newline: expected a key or an array of keys, found a number; newline has no key "
              "now",
              "menu_up[1]: expected a string, found a boolean"},
             "submit unbound",
             [&](ConfigProblems& problems) {
                 KeyBindings keys = loadKeyBindings(dir.path(), &problems);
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
    enum class Shape { Text, Folder, Unreadable };
    struct Break {
        std::string label;
        std::function<std::string(const File&)> content;
        // The problem after "<path>: "; none when the file is read as if it were valid.
        std::function<std::vector<std::string>(const File&)> problems;
        Shape shape = Shape::Text;
    };
    auto one = [](std::string what) {
        return [what](const File&) {
            return std::vector<std::string>{what};
        };
    };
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
             return std::vector<std::string>{};
         }},
        {"empty", text(""), one("empty; the file is ignored")},
        {"folder", text(""), one("cannot be read (IsDir); the file is ignored"), Shape::Folder},
        {"over the limit", [](const File& f) { return std::string(f.limit, ' ') + f.valid; },
         [](const File& f) {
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
        const std::string path = dir / file.name;
        for (const Break& b : breaks) {
            SCOPED_TRACE(file.name + ", " + b.label);
            std::filesystem::remove_all(path);
            const std::string content = b.content(file);
            if (b.shape == Shape::Folder)
                std::filesystem::create_directory(path);
            else
                dir.write(file.name, content);
            ConfigProblems problems;
            std::string probe;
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
            const bool used = b.problems(file).empty();
            const bool partlyUsed = b.label == "wrong types";
            EXPECT_EQ(probe, used         ? "used"
                             : partlyUsed ? file.wrongTypesLeave
                                          : unusedProbe(file.name));
            // Nothing is rewritten, whatever was wrong.
            if (b.shape == Shape::Folder) {
                EXPECT_TRUE(std::filesystem::is_directory(path));
            } else {
                ::chmod(path.c_str(), 0644);
                EXPECT_EQ(dir.read(file.name), content);
            }
        }
        std::filesystem::remove_all(path);
    }
}

// Each whole-file problem is named once however often the file is read: the readers that read a
// file again later (the thinking levels of settings.json, a trust lookup) report nothing.
TEST_F(ConfigProblemsTest, AFileReadTwiceIsNamedOnce) {
    dir.write("settings.json", R"({"modelThinkingLevels":{"a/b":3},"theme":)");
    ConfigProblems problems;
    ASSERT_TRUE(loadSettings(io, &problems));
    EXPECT_EQ(problems.lines, std::vector<std::string>{dir / "settings.json" +
                                                       ": invalid JSON at line 1, column 42: "
                                                       "unexpected end of input; expected '[', "
                                                       "'{', or a literal; the file is ignored"});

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

// A name from the file reaches the message only escaped: it may hold control bytes.
TEST_F(ConfigProblemsTest, NamesFromTheFileAreEscaped) {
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
