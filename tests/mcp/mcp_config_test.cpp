/*
 * Checks the reading of mcpServers files and the rewriting of single entries in them and in the
 * token file. Loading merges a user and a project file, keeps entries in order and drops members
 * of the wrong type. Rewriting changes one server's entry or one member and keeps every other
 * member as it was. It creates missing files and their directories, and leaves a file untouched
 * when it cannot be read as expected or the new text is not UTF-8. The token file is left with
 * mode 0600 after the saves and removals checked here.
 */
#include "mcp/mcp_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

// Only the permission bits are returned; st starts zeroed, so a failed stat gives 0.
mode_t fileMode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Project b takes user b's position, index 1, rather than being appended, and replaces it whole:
// no command is left from the user entry.
TEST(McpConfigLoad, ProjectDeclarationsReplaceUserOnesInPlace) {
    TempDir dir;
    dir.write("user.json", R"({"mcpServers":{"a":{"command":"x"},"b":{"command":"user-b"}}})");
    dir.write("project.json", R"({"mcpServers":{"b":{"url":"http://h/mcp"},"c":{"command":"z"}}})");
    auto list = loadMcpConfigs(dir / "user.json", dir / "project.json");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[0].scope, "user");
    EXPECT_EQ(list[1].name, "b");
    EXPECT_EQ(list[1].scope, "project");
    EXPECT_TRUE(list[1].isHttp);
    EXPECT_FALSE(list[1].command);
    EXPECT_EQ(list[2].name, "c");
}

TEST(McpConfigLoad, MembersOfAnotherTypeCountAsAbsent) {
    TempDir dir;
    // Wrong types are dropped one by one: the number in args, env B, the null header, and enabled
    // "no", which leaves the default true. "num" is not an object and gives no entry, so four
    // remain.
    dir.write("mcp.json", R"({"other":1,"mcpServers":{
        "s":{"command":"cmd","args":["x",1,"y"],"env":{"A":"1","B":2},"enabled":"no",
             "headers":{"H":"v","N":null},"cwd":"/w","description":"","exposure":"direct"},
        "off":{"command":"c","enabled":false},
        "http":{"url":"","command":"ignored"},
        "bare":{},
        "num":5}})");
    auto list = loadMcpConfigs(dir / "mcp.json", std::string(kNoProjectMcpJson));
    ASSERT_EQ(list.size(), 4u);
    const auto& s = list[0];
    EXPECT_EQ(s.command, "cmd");
    EXPECT_EQ(s.args, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(s.env, (StringPairs{{"A", "1"}}));
    EXPECT_EQ(s.headers, (StringPairs{{"H", "v"}}));
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.cwd, "/w");
    EXPECT_EQ(s.description, ""); // present and empty
    EXPECT_EQ(s.exposure, "direct");
    EXPECT_FALSE(list[1].enabled);
    // A url, even an empty one, makes the entry HTTP, and its command is ignored.
    EXPECT_TRUE(list[2].isHttp);
    EXPECT_EQ(list[2].url, "");
    // The bare entry has neither url nor command.
    EXPECT_FALSE(list[3].isHttp);
    EXPECT_FALSE(list[3].command);
}

TEST(McpConfigLoad, UnusableFilesContributeNothing) {
    TempDir dir;
    dir.write("array.json", R"({"mcpServers":[{"command":"x"}]})");
    dir.write("bad.json", R"({"mcpServers":{"a":{"command":"x"}})");
    std::string big = R"({"mcpServers":{"a":{"command":"x"}}})";
    // Padded with spaces, the text is still sound JSON; only its size, one byte over the limit,
    // rejects it.
    big.resize(kMcpFileLimit + 1, ' ');
    dir.write("big.json", big);
    for (const char* name : {"array.json", "bad.json", "big.json", "missing.json"})
        EXPECT_TRUE(loadMcpConfigs(dir / name, std::string(kNoProjectMcpJson)).empty()) << name;
}

TEST(McpConfigRewrite, SettingAnEntryKeepsEverythingElse) {
    TempDir dir;
    dir.write(
        "mcp.json",
        R"({"first":true,"mcpServers":{"a":{"command":"a"},"b":{"command":"old","enabled":false},"x":5},"last":[1]})");
    // Replacing b moves it to the end of mcpServers, after the non-object x, which is kept; true
    // means an entry was replaced.
    auto replaced = saveMcpServerEntry(dir / "mcp.json", "b", R"({"command":"new"})");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(*replaced);
    EXPECT_EQ(
        dir.read("mcp.json"),
        R"({"first":true,"mcpServers":{"a":{"command":"a"},"x":5,"b":{"command":"new"}},"last":[1]})");

    // true means the entry was there.
    auto removed = removeMcpServerEntry(dir / "mcp.json", "a");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(dir.read("mcp.json"),
              R"({"first":true,"mcpServers":{"x":5,"b":{"command":"new"}},"last":[1]})");
}

TEST(McpConfigRewrite, UpdatingOneMemberKeepsItsPlaceAndEverythingElse) {
    TempDir dir;
    const std::string before =
        R"({"first":true,"mcpServers":{"a":{"command":"a","enabled":true,"x":[1]},"b":{"url":"u"}},"last":[1]})";
    struct Case {
        const char* server;
        const char* member;
        const char* value;
        const char* after;
    } cases[] = {
        {"a", "enabled", "false",
         R"({"first":true,"mcpServers":{"a":{"command":"a","enabled":false,"x":[1]},"b":{"url":"u"}},"last":[1]})"},
        {"b", "exposure", R"("hidden")",
         R"({"first":true,"mcpServers":{"a":{"command":"a","enabled":true,"x":[1]},"b":{"url":"u","exposure":"hidden"}},"last":[1]})"},
    };
    for (const auto& c : cases) {
        dir.write("mcp.json", before);
        // An updated member keeps its place, and a new one goes at the end of its entry.
        auto updated = updateMcpServerConfig(dir / "mcp.json", c.server, c.member, c.value);
        ASSERT_TRUE(updated);
        EXPECT_TRUE(*updated);
        EXPECT_EQ(dir.read("mcp.json"), c.after);
    }

    // Nothing to update, or nothing sound to write: the file stays as it was.
    dir.write("mcp.json", R"({"mcpServers":{"a":{"command":"a"},"odd":5}})");
    // A missing server is not a failure; it gives false, and nothing is written.
    auto missing = updateMcpServerConfig(dir / "mcp.json", "zz", "enabled", "true");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    // odd is not an object, so the result is InvalidEntry; below, tru is no JSON value, so the
    // result is InvalidValue.
    auto odd = updateMcpServerConfig(dir / "mcp.json", "odd", "enabled", "true");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), Error::InvalidEntry);
    auto bad = updateMcpServerConfig(dir / "mcp.json", "a", "enabled", "tru");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::InvalidValue);
    EXPECT_EQ(dir.read("mcp.json"), R"({"mcpServers":{"a":{"command":"a"},"odd":5}})");
    dir.write("mcp.json", R"({"mcpServers":{"a":)");
    // A file that is not sound JSON is refused and left as it was.
    EXPECT_FALSE(updateMcpServerConfig(dir / "mcp.json", "a", "enabled", "true"));
    EXPECT_EQ(dir.read("mcp.json"), R"({"mcpServers":{"a":)");
}

TEST(McpConfigRewrite, MissingFilesAreCreated) {
    TempDir dir;
    // Removing from a missing file creates it and its directories with an empty mcpServers and
    // gives false.
    auto removed = removeMcpServerEntry(dir / "a/b/mcp.json", "x");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_EQ(dir.read("a/b/mcp.json"), R"({"mcpServers":{}})");
    // The result is false here because nothing was replaced.
    auto added = saveMcpServerEntry(dir / "c/mcp.json", "s", R"({"url":"u"})");
    ASSERT_TRUE(added);
    EXPECT_FALSE(*added);
    EXPECT_EQ(dir.read("c/mcp.json"), R"({"mcpServers":{"s":{"url":"u"}}})");
}

TEST(McpConfigRewrite, FilesThatCannotBeReadAsExpectedAreNeverReplaced) {
    TempDir dir;
    std::string big = R"({"mcpServers":{}})";
    big.resize(kMcpFileLimit + 1, ' ');
    // Writing the other members back would recurse once per level.
    const std::string deep = R"({"mcpServers":{},"deep":)" + std::string(30000, '[') +
                             std::string(30000, ']') + "}";
    struct Case {
        const char* text;
        Error error;
        bool tokenFileRefuses; // a top-level "mcpServers" array is fine in the token file
    } cases[] = {
        {R"({"mcpServers":{"a":)", Error::InvalidJson, true},
        {R"([1,2])", Error::InvalidJson, true},
        {R"({"mcpServers":[]})", Error::InvalidJson, false},
        {big.c_str(), Error::FileTooBig, true},
        {deep.c_str(), Error::InvalidJson, true},
    };
    // Every refusal leaves the file's text unchanged; the deep case nests 30000 levels.
    for (const auto& c : cases) {
        dir.write("mcp.json", c.text);
        auto saved = saveMcpServerEntry(dir / "mcp.json", "s", "{}");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
        EXPECT_FALSE(removeMcpServerEntry(dir / "mcp.json", "s"));
        EXPECT_EQ(dir.read("mcp.json"), c.text);
        // Reading the raw entries refuses the same files.
        EXPECT_FALSE(readMcpServerEntriesRaw(dir / "mcp.json"));
        dir.write("mcp-auth.json", c.text);
        if (c.tokenFileRefuses) {
            EXPECT_FALSE(saveMcpAuthToken(dir / "mcp-auth.json", "s", "t"));
            EXPECT_EQ(dir.read("mcp-auth.json"), c.text);
        }
    }
}

TEST(McpConfigRewrite, NamesAndTokensAreEscapedAndReadBack) {
    TempDir dir;
    std::string name = "a\"b\\c\x01\n";
    ASSERT_TRUE(saveMcpServerEntry(dir / "mcp.json", name, R"({"command":"x"})"));
    EXPECT_EQ(dir.read("mcp.json"),
              "{\"mcpServers\":{\"a\\\"b\\\\c\\u0001\\n\":{\"command\":\"x\"}}}");
    auto list = loadMcpConfigs(dir / "mcp.json", std::string(kNoProjectMcpJson));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, name);

    std::string token = "t\"o\\k\x1f";
    ASSERT_TRUE(saveMcpAuthToken(dir / "mcp-auth.json", name, token));
    // The 0x1f control byte in the token also survives the round trip.
    EXPECT_EQ(readMcpAuthToken(dir / "mcp-auth.json", name), token);
}

// The reader refuses a file that is not UTF-8, and every server in it: such a file is never
// written.
TEST(McpConfigRewrite, TextThatIsNotUtf8IsNeverWritten) {
    TempDir dir;
    const std::string servers = R"({"mcpServers":{"a":{"command":"x"}}})";
    const std::string tokens = R"({"a":{"token":"t"}})";
    dir.write("mcp.json", servers);
    dir.write("mcp-auth.json", tokens);
    // A name ending in 0xFF, a lone lead byte 0xC3 in an entry, and a token cut off inside a
    // three-byte sequence are all refused.
    EXPECT_EQ(saveMcpServerEntry(dir / "mcp.json", "b\xFF", R"({"command":"y"})").error(),
              Error::InvalidUtf8);
    EXPECT_EQ(saveMcpServerEntry(dir / "mcp.json", "b", "{\"command\":\"\xC3\"}").error(),
              Error::InvalidUtf8);
    EXPECT_EQ(saveMcpAuthToken(dir / "mcp-auth.json", "a", "t\xE2\x82").error(),
              Error::InvalidUtf8);
    EXPECT_EQ(dir.read("mcp.json"), servers);
    EXPECT_EQ(dir.read("mcp-auth.json"), tokens);
    // The file itself still loads with its one server.
    EXPECT_EQ(loadMcpConfigs(dir / "mcp.json", std::string(kNoProjectMcpJson)).size(), 1u);
}

TEST(McpAuthFile, RewritesKeepOtherServersAndStayPrivate) {
    TempDir dir;
    dir.write("mcp-auth.json", R"({"a":{"token":"ta","note":"keep"},"b":{"token":"old"}})");
    ::chmod((dir / "mcp-auth.json").c_str(), 0644);
    // The other server's extra note member is kept.
    auto replaced = saveMcpAuthToken(dir / "mcp-auth.json", "b", "new");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(*replaced);
    EXPECT_EQ(dir.read("mcp-auth.json"),
              R"({"a":{"token":"ta","note":"keep"},"b":{"token":"new"}})");
    EXPECT_EQ(fileMode(dir / "mcp-auth.json"), 0600u);

    auto found = removeMcpAuthToken(dir / "mcp-auth.json", "a");
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found);
    EXPECT_EQ(dir.read("mcp-auth.json"), R"({"b":{"token":"new"}})");
    EXPECT_EQ(fileMode(dir / "mcp-auth.json"), 0600u);

    // A fresh token file starts as an empty object, not an mcpServers wrapper, and is also
    // private.
    auto none = removeMcpAuthToken(dir / "fresh/mcp-auth.json", "x");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(dir.read("fresh/mcp-auth.json"), "{}");
    EXPECT_EQ(fileMode(dir / "fresh/mcp-auth.json"), 0600u);
}

} // namespace
} // namespace vesk
