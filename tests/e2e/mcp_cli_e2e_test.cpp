// `vesk mcp list|add|remove|login|logout`: every message on standard error, the exit codes, and
// the bytes of the files written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"
#include "vesk_run.h"

namespace vesk::test {
namespace {

class McpCli : public testing::Test {
protected:
    std::string home;
    std::string agentDir;
    std::string project;

    void SetUp() override {
        home = freshTestHome();
        agentDir = home + "/agent";
        project = home + "/proj";
        std::filesystem::create_directories(project);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    VeskRun mcp(std::vector<std::string> words, std::optional<std::string> input = {}) {
        ProcessSpec spec;
        spec.argv = {VESK_BINARY, "mcp"};
        spec.argv.insert(spec.argv.end(), words.begin(), words.end());
        spec.env = veskEnv(home, agentDir);
        spec.cwd = project;
        spec.stdinData = input ? *input : std::string();
        spec.timeoutNs = 30'000'000'000;
        auto r = runProcess(spec);
        VeskRun run;
        if (!r)
            return run;
        run.exitCode = r->exitCode ? *r->exitCode : -1;
        run.out = r->out;
        run.err = r->err;
        return run;
    }
    std::string userFile() const { return agentDir + "/mcp.json"; }
    std::string projectFile() const { return project + "/.mivo/mcp.json"; }
    std::string authFile() const { return agentDir + "/mcp-auth.json"; }
    void write(const std::string& path, std::string_view text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(writeFileAtomic(path, text));
    }
};

TEST_F(McpCli, UsageForNoOrAnUnknownVerb) {
    for (auto words : {std::vector<std::string>{}, std::vector<std::string>{"help"}}) {
        VeskRun run = mcp(words);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "usage: vesk mcp <list|add|remove|login|logout>\n");
    }
    VeskRun help = mcp({"list", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.err.find("Usage"), std::string::npos) << help.err;
}

TEST_F(McpCli, AddWritesTheEntryOrNamesWhatIsWrong) {
    struct Case {
        std::vector<std::string> words;
        std::string error; // empty: success
    } errors[] = {
        {{}, "MissingName"},
        {{"x"}, "NeedUrlOrCommand"},
        {{"x", "--url"}, "MissingValue"},
        {{"x", "y", "--url", "u"}, "UnknownOption"},
        {{"--url", "u"}, "MissingName"},
        {{"x", "--url", "u", "--", "cmd"}, "NeedUrlOrCommand"},
        {{"x", "--env", "A", "--", "cmd"}, "BadEnv"},
    };
    for (const auto& c : errors) {
        VeskRun run = mcp([&] {
            std::vector<std::string> w{"add"};
            w.insert(w.end(), c.words.begin(), c.words.end());
            return w;
        }());
        EXPECT_EQ(run.exitCode, 1) << testing::PrintToString(c.words);
        EXPECT_EQ(run.err, "error: " + c.error + "\nerror: McpCli\n");
        EXPECT_FALSE(pathExists(userFile()));
    }

    VeskRun added = mcp({"add", "files", "-l", "--env", "LOG=1", "--env", "=v", "--env", "B=b=c",
                         "--", "node", "server.js"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.err, "Added project MCP server \"files\" in " + projectFile() +
                             ".\nCheck it with: vesk mcp list\n");
    EXPECT_EQ(
        readOr(projectFile()),
        R"({"mcpServers":{"files":{"command":"node","args":["server.js"],"env":{"LOG":"1","":"v","B":"b=c"}}}})");

    write(userFile(), R"({"keep":1,"mcpServers":{"x":{"command":"c","enabled":false},"y":{}}})");
    VeskRun replaced = mcp({"add", "x", "--url", "http://h/mcp", "--exposure", "direct",
                            "--description", "d\"q", "--cwd", "rel"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(replaced.err, "Replaced global MCP server \"x\" in " + userFile() +
                                ".\nCheck it with: vesk mcp list\n");
    EXPECT_EQ(
        readOr(userFile()),
        R"({"keep":1,"mcpServers":{"y":{},"x":{"url":"http://h/mcp","cwd":"rel","description":"d\"q","exposure":"direct"}}})");

    VeskRun dashes = mcp({"add", "z", "--", "--url", "u"});
    EXPECT_EQ(dashes.exitCode, 0) << dashes.err;
    EXPECT_NE(readOr(userFile()).find(R"("z":{"command":"--url","args":["u"]})"),
              std::string::npos);
}

// A word that is not UTF-8 would make the file unreadable, and every server in it disappear.
TEST_F(McpCli, WordsThatAreNotUtf8AreRefused) {
    write(userFile(), R"({"mcpServers":{"a":{"command":"x"}}})");
    const std::string refused = "the word \"b\xEF\xBF\xBD\" is not valid UTF-8; the MCP files hold "
                                "only UTF-8 text\nerror: InvalidUtf8\nerror: McpCli\n";
    for (auto words : {std::vector<std::string>{"add", "b\xFF", "--url", "u"},
                       std::vector<std::string>{"add", "a", "--description", "b\xFF", "--url", "u"},
                       std::vector<std::string>{"add", "a", "--", "x", "b\xFF"}}) {
        VeskRun run = mcp(words);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, refused);
    }
    EXPECT_EQ(readOr(userFile()), R"({"mcpServers":{"a":{"command":"x"}}})");
    EXPECT_EQ(mcp({"list"}).err, "MCP servers:\n  a [stdio]\n");

    VeskRun name = mcp({"login", "b\xFF"}, "token\n");
    EXPECT_EQ(name.err, refused);
    VeskRun token = mcp({"login", "web"}, "tok\xFF" "en\n");
    EXPECT_EQ(token.exitCode, 1);
    EXPECT_EQ(token.err, "Paste the bearer token for MCP server \"web\" (empty to cancel): \nthe "
                         "token is not valid UTF-8; the MCP files hold only UTF-8 text\nerror: "
                         "InvalidUtf8\nerror: McpCli\n");
    EXPECT_FALSE(pathExists(authFile()));
}

TEST_F(McpCli, ABrokenFileIsLeftAlone) {
    write(userFile(), R"({"mcpServers":{"a":)");
    for (auto words : {std::vector<std::string>{"add", "b", "--url", "u"},
                       std::vector<std::string>{"remove", "a"}}) {
        VeskRun run = mcp(words);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(userFile() + " is not a JSON object"), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with("error: InvalidJson\nerror: McpCli\n")) << run.err;
        EXPECT_EQ(readOr(userFile()), R"({"mcpServers":{"a":)");
    }
}

TEST_F(McpCli, ListShowsTheProjectOnlyWhenTrusted) {
    write(userFile(), R"({"mcpServers":{"a":{"command":"x","description":"the a"},)"
                      R"("b":{"url":"u","enabled":false},"c":{"command":"y","description":""}}})");
    write(projectFile(), R"({"mcpServers":{"b":{"command":"p"},"d":{"url":"v"}}})");
    VeskRun untrusted = mcp({"list"});
    EXPECT_EQ(untrusted.exitCode, 0);
    EXPECT_EQ(untrusted.err,
              "MCP servers:\n  a [stdio]\n    the a\n  b [http] (disabled)\n  c [stdio]\n");

    write(agentDir + "/trust.json", "{\"" + home + "\":true}");
    VeskRun trusted = mcp({"list"});
    EXPECT_EQ(trusted.err,
              "MCP servers:\n  a [stdio]\n    the a\n  b [stdio]\n  c [stdio]\n  d [http]\n");

    std::filesystem::remove_all(agentDir);
    std::filesystem::remove_all(project + "/.mivo");
    EXPECT_EQ(mcp({"list"}).err, "no MCP servers configured\n");
}

TEST_F(McpCli, RemoveRewritesTheChosenFile) {
    VeskRun none = mcp({"remove", "x"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.err, "No global MCP server named \"x\" in " + userFile() + ".\n");
    EXPECT_EQ(readOr(userFile()), R"({"mcpServers":{}})");

    write(projectFile(), R"({"other":true,"mcpServers":{"a\"b":{"command":"x"},"c":{}}})");
    VeskRun removed = mcp({"remove", "--local", "a\"b"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.err, "Removed project MCP server \"a\"b\" from " + projectFile() + ".\n");
    EXPECT_EQ(readOr(projectFile()), R"({"other":true,"mcpServers":{"c":{}}})");

    EXPECT_EQ(mcp({"remove"}).err, "error: MissingName\nerror: McpCli\n");
    EXPECT_EQ(mcp({"remove", "a", "b"}).err, "error: ExtraArgs\nerror: McpCli\n");
}

TEST_F(McpCli, LoginStoresATrimmedTokenPrivatelyAndLogoutRemovesIt) {
    const std::string prompt = "Paste the bearer token for MCP server \"web\" (empty to cancel): ";
    VeskRun cancelled = mcp({"login", "web"}, "   \n");
    EXPECT_EQ(cancelled.exitCode, 0);
    EXPECT_EQ(cancelled.err, prompt + "\ncancelled\n");
    EXPECT_FALSE(pathExists(authFile()));

    write(authFile(), R"({"other":{"token":"o","extra":1}})");
    VeskRun stored = mcp({"login", "-l", "web"}, "  secret-token \r\nignored\n");
    EXPECT_EQ(stored.exitCode, 0);
    EXPECT_EQ(stored.err, prompt + "Stored token for MCP server \"web\".\n");
    EXPECT_EQ(stored.err.find("secret-token"), std::string::npos);
    EXPECT_EQ(readOr(authFile()),
              R"({"other":{"token":"o","extra":1},"web":{"token":"secret-token"}})");
    struct stat st {};
    ASSERT_EQ(::stat(authFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(mcp({"login", "web"}, "next").err,
              prompt + "Replaced token for MCP server \"web\".\n");
    EXPECT_EQ(mcp({"login", "a", "b"}).err, "error: ExtraArgs\nerror: McpCli\n");

    VeskRun out = mcp({"logout", "web"});
    EXPECT_EQ(out.err, "Removed token for MCP server \"web\".\n");
    EXPECT_EQ(readOr(authFile()), R"({"other":{"token":"o","extra":1}})");
    EXPECT_EQ(mcp({"logout", "web"}).err, "No stored token for MCP server \"web\".\n");
    EXPECT_EQ(mcp({"logout"}).err, "error: MissingName\nerror: McpCli\n");
}

} // namespace
} // namespace vesk::test
