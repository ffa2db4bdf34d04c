// `vesk mcp list|add|remove|login|logout`: the listing and the usage asked for on standard
// output, every message on standard error, the exit codes, and the bytes of the files written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"
#include "vesk_run.h"

namespace vesk::test {
namespace {

// Gives each test a fresh home that holds an agent folder and a project folder, and runs vesk from
// the project folder, so the project file's place follows from it. Teardown removes the whole
// home, so no file written by one test is seen by the next.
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

    // Appends the words to `vesk mcp` and runs it in the project folder with the test home's
    // environment. Any given input is fed to standard input; without it the input is empty, so a
    // login reads no token. A run that could not start comes back as a default VeskRun.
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
        // An exit with no code, such as an ended or timed-out process, is recorded as -1, so it
        // matches neither 0 nor 1.
        run.exitCode = r->exitCode ? *r->exitCode : -1;
        run.out = r->out;
        run.err = r->err;
        return run;
    }
    // The user file (global servers) and the token file live in the agent folder; the project file
    // lives under the project's .mivo folder.
    std::string userFile() const { return agentDir + "/mcp.json"; }
    std::string projectFile() const { return project + "/.mivo/mcp.json"; }
    std::string authFile() const { return agentDir + "/mcp-auth.json"; }
    // Parent folders are created first because SetUp makes neither the agent folder nor .mivo. The
    // helper returns void because ASSERT_TRUE can only be used in a function returning void.
    void write(const std::string& path, std::string_view text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(writeFileAtomic(path, text));
    }
};

// The tests compare only the start of standard output against this line; later lines are checked
// form by form.
std::string usageFirstLine = "usage: vesk mcp <list|add|remove|login|logout>\n";

// Asked for, the usage is a result; after a wrong use it follows the line that says what is wrong.
// Either way it shows each form of add, and vesk's own options are never read from the words.
TEST_F(McpCli, UsageAskedForOrAfterAWrongUse) {
    // Top-level help words, --help after a subcommand, and -h among add's words before "--" all
    // count as asking for usage. Each gives exit 0, empty standard error and the usage on standard
    // output.
    for (auto words : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                       std::vector<std::string>{"help"}, std::vector<std::string>{"add", "--help"},
                       std::vector<std::string>{"list", "--help"},
                       std::vector<std::string>{"add", "x", "-h", "--", "cmd"}}) {
        VeskRun run = mcp(words);
        EXPECT_EQ(run.exitCode, 0) << testing::PrintToString(words);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with(usageFirstLine)) << run.out;
        for (const char* form : {"vesk mcp add NAME -- CMD ARGS...", "vesk mcp add NAME --url URL",
                                 "vesk mcp remove NAME", "vesk mcp login NAME",
                                 "vesk mcp logout NAME", "vesk mcp list"})
            EXPECT_NE(run.out.find(form), std::string::npos) << form;
    }
    // The full usage is captured once so that each wrong use can be compared against the whole of
    // standard error: the error line followed by exactly this text.
    const std::string usage = mcp({"--help"}).out;

    struct Case {
        std::vector<std::string> words;
        std::string line;
    } wrong[] = {
        {{}, "vesk mcp needs a command: list, add, remove, login or logout"},
        {{"bogus"}, "unknown command 'bogus' for vesk mcp: use list, add, remove, login or logout"},
        {{"--version"},
         "unknown command '--version' for vesk mcp: use list, add, remove, login or logout"},
        {{"list", "extra"}, "vesk mcp list takes no other words; 'extra' is one too many"},
    };
    // A wrong use gives exit 1 and nothing on standard output. "--version" is reported as an
    // unknown command, which shows that vesk's own options are not read here.
    for (const auto& c : wrong) {
        VeskRun run = mcp(c.words);
        EXPECT_EQ(run.exitCode, 1) << testing::PrintToString(c.words);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "error: " + c.line + "\n" + usage);
    }

    // After "--" the words are the server's, --help and --version among them.
    VeskRun added = mcp({"add", "fs", "--", "npx", "-y", "@scope/server", "--help", "--version",
                         "--mode", "bogus"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    // Every word after "--" is stored as an argument of the command, even words that look like
    // options, and the file is written as compact JSON.
    EXPECT_EQ(
        readOr(userFile()),
        R"({"mcpServers":{"fs":{"command":"npx","args":["-y","@scope/server","--help","--version","--mode","bogus"]}}})");
}

TEST_F(McpCli, AddWritesTheEntryOrNamesWhatIsWrong) {
    const std::string usage = mcp({"--help"}).out;
    struct Case {
        std::vector<std::string> words;
        std::string line;
    } errors[] = {
        {{}, "vesk mcp add needs the server's name"},
        {{"--url", "u"}, "vesk mcp add needs the server's name"},
        {{"x"}, "vesk mcp add needs the server's command after -- or its address with --url"},
        {{"x", "--url", "u", "--", "cmd"},
         "give the server's command after -- or its address with --url, not both"},
        {{"x", "--url"}, "--url needs a value"},
        {{"x", "y", "--url", "u"},
         "unexpected word 'y' after the server's name: its command goes after --"},
        {{"x", "y"}, "unexpected word 'y' after the server's name: its command goes after --"},
        {{"x", "--urll", "u"}, "unknown option '--urll' for vesk mcp add"},
        {{"--bogus", "x", "--url", "u"}, "unknown option '--bogus' for vesk mcp add"},
        {{"x", "--env", "A", "--", "cmd"}, "--env takes NAME=VALUE; 'A' has no '='"},
    };
    // "add" is placed before each case's words. The user file is checked after every case, so no
    // refused add may leave a file behind.
    for (const auto& c : errors) {
        VeskRun run = mcp([&] {
            std::vector<std::string> w{"add"};
            w.insert(w.end(), c.words.begin(), c.words.end());
            return w;
        }());
        EXPECT_EQ(run.exitCode, 1) << testing::PrintToString(c.words);
        EXPECT_EQ(run.err, "error: " + c.line + "\n" + usage);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(pathExists(userFile()));
    }

    // -l selects the project file. --env splits at the first '=': "=v" gives an empty name, and
    // "B=b=c" gives B the value "b=c". Names keep the order in which they were given.
    VeskRun added = mcp({"add", "files", "-l", "--env", "LOG=1", "--env", "=v", "--env", "B=b=c",
                         "--", "node", "server.js"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.err, "Added project MCP server \"files\" in " + projectFile() +
                             ".\nCheck it with: vesk mcp list\n");
    EXPECT_EQ(
        readOr(projectFile()),
        R"({"mcpServers":{"files":{"command":"node","args":["server.js"],"env":{"LOG":"1","":"v","B":"b=c"}}}})");

    // Replacing x keeps the unknown key "keep" in place, but moves x after y and keeps only the
    // new fields, so its command and enabled flag go. The fields are written as url, cwd,
    // description, exposure, whatever order the options came in. The quote in the description is
    // escaped.
    write(userFile(), R"({"keep":1,"mcpServers":{"x":{"command":"c","enabled":false},"y":{}}})");
    VeskRun replaced = mcp({"add", "x", "--url", "http://h/mcp", "--exposure", "direct",
                            "--description", "d\"q", "--cwd", "rel"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(replaced.err, "Replaced global MCP server \"x\" in " + userFile() +
                                ".\nCheck it with: vesk mcp list\n");
    EXPECT_EQ(
        readOr(userFile()),
        R"({"keep":1,"mcpServers":{"y":{},"x":{"url":"http://h/mcp","cwd":"rel","description":"d\"q","exposure":"direct"}}})");

    // After "--", "--url" is the server's command rather than the option.
    VeskRun dashes = mcp({"add", "z", "--", "--url", "u"});
    EXPECT_EQ(dashes.exitCode, 0) << dashes.err;
    EXPECT_NE(readOr(userFile()).find(R"("z":{"command":"--url","args":["u"]})"),
              std::string::npos);
}

// A word that is not UTF-8 would make the file unreadable, and every server in it disappear.
TEST_F(McpCli, WordsThatAreNotUtf8AreRefused) {
    // A valid file is written first, so the test can show that every refusal leaves it byte for
    // byte unchanged.
    write(userFile(), R"({"mcpServers":{"a":{"command":"x"}}})");
    // The refusal has no usage text. It is the message followed by two error lines, and it is the
    // same wherever the bad word appears.
    const std::string refused = "the word \"b\xEF\xBF\xBD\" is not valid UTF-8; the MCP files hold "
                                "only UTF-8 text\nerror: InvalidUtf8\nerror: McpCli\n";
    // The bad byte is tried in the server's name, in a description and in a command argument.
    for (auto words : {std::vector<std::string>{"add", "b\xFF", "--url", "u"},
                       std::vector<std::string>{"add", "a", "--description", "b\xFF", "--url", "u"},
                       std::vector<std::string>{"add", "a", "--", "x", "b\xFF"}}) {
        VeskRun run = mcp(words);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, refused);
    }
    EXPECT_EQ(readOr(userFile()), R"({"mcpServers":{"a":{"command":"x"}}})");
    EXPECT_EQ(mcp({"list"}).out, "MCP servers:\n  a [stdio]\n");

    // Standard error is exactly the refusal, with no prompt before it, so a bad name is refused
    // before any token is asked for.
    VeskRun name = mcp({"login", "b\xFF"}, "token\n");
    EXPECT_EQ(name.err, refused);
    // The literal is split so that the escape ends at \xFF; written as one literal, the following
    // 'e' would be read as another hex digit.
    VeskRun token = mcp({"login", "web"}, "tok\xFF"
                                          "en\n");
    EXPECT_EQ(token.exitCode, 1);
    // Here the prompt is written first; then comes a newline, then the refusal, and no token file
    // is created.
    EXPECT_EQ(token.err, "Paste the bearer token for MCP server \"web\" (empty to cancel): \nthe "
                         "token is not valid UTF-8; the MCP files hold only UTF-8 text\nerror: "
                         "InvalidUtf8\nerror: McpCli\n");
    EXPECT_FALSE(pathExists(authFile()));
}

TEST_F(McpCli, ABrokenFileIsLeftAlone) {
    // The file's JSON is cut off mid-object. Both add and remove must refuse it, name the file,
    // and leave its bytes as they were.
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

// A project's servers are used once it is trusted: until then the list names them apart and says
// so, and what `mcp add -l` said to check is there.
TEST_F(McpCli, ListShowsTheProjectOnlyWhenTrusted) {
    // This header introduces the project's servers while the project is not trusted.
    const std::string waiting = "This project's MCP servers (" + projectFile() +
                                "), loaded once the project is trusted (/trust in vesk):\n";
    VeskRun added = mcp({"add", "files", "-l", "--", "node", "server.js"});
    EXPECT_NE(added.err.find("Check it with: vesk mcp list"), std::string::npos) << added.err;
    // With no user file, the list holds only the project section, without the "MCP servers:"
    // header.
    EXPECT_EQ(mcp({"list"}).out, waiting + "  files [stdio]\n");

    // A description is shown on an indented line of its own, and an empty description shows none.
    // A disabled server is marked. The project's b and d are listed apart from the global b.
    write(userFile(), R"({"mcpServers":{"a":{"command":"x","description":"the a"},)"
                      R"("b":{"url":"u","enabled":false},"c":{"command":"y","description":""}}})");
    write(projectFile(), R"({"mcpServers":{"b":{"command":"p"},"d":{"url":"v"}}})");
    VeskRun untrusted = mcp({"list"});
    EXPECT_EQ(untrusted.exitCode, 0);
    EXPECT_EQ(untrusted.err, "");
    EXPECT_EQ(untrusted.out, "MCP servers:\n  a [stdio]\n    the a\n  b [http] (disabled)\n  c "
                             "[stdio]\n" +
                                 waiting + "  b [stdio]\n  d [http]\n");
    // Distrusted, the same.
    write(agentDir + "/trust.json", "{\"" + home + "\":false}");
    // The trust entry is keyed by the home, the folder above the project. An entry of false lists
    // the same as having no entry.
    EXPECT_EQ(mcp({"list"}).out, untrusted.out);

    write(agentDir + "/trust.json", "{\"" + home + "\":true}");
    // Once trusted, the project's b (stdio) takes the place of the disabled global b, d is added
    // at the end, and only one list is shown.
    VeskRun trusted = mcp({"list"});
    EXPECT_EQ(trusted.out,
              "MCP servers:\n  a [stdio]\n    the a\n  b [stdio]\n  c [stdio]\n  d [http]\n");

    std::filesystem::remove_all(agentDir);
    std::filesystem::remove_all(project + "/.mivo");
    // With both files gone, the message goes to standard output.
    EXPECT_EQ(mcp({"list"}).out, "no MCP servers configured\n");
}

TEST_F(McpCli, RemoveRewritesTheChosenFile) {
    // Removing a name that is not there still exits 0 and writes a user file with an empty server
    // map.
    VeskRun none = mcp({"remove", "x"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.err, "No global MCP server named \"x\" in " + userFile() + ".\n");
    EXPECT_EQ(readOr(userFile()), R"({"mcpServers":{}})");

    write(projectFile(), R"({"other":true,"mcpServers":{"a\"b":{"command":"x"},"c":{}}})");
    // --local selects the project file. The quoted name is matched after JSON unescaping and is
    // shown without escapes, and the other top-level key is kept.
    VeskRun removed = mcp({"remove", "--local", "a\"b"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.err, "Removed project MCP server \"a\"b\" from " + projectFile() + ".\n");
    EXPECT_EQ(readOr(projectFile()), R"({"other":true,"mcpServers":{"c":{}}})");

    const std::string usage = mcp({"--help"}).out;
    EXPECT_EQ(mcp({"remove"}).err, "error: vesk mcp remove needs the server's name\n" + usage);
    VeskRun extra = mcp({"remove", "a", "b"});
    EXPECT_EQ(extra.exitCode, 1);
    EXPECT_EQ(extra.err,
              "error: vesk mcp remove takes one server name; 'b' is one too many\n" + usage);
    EXPECT_EQ(mcp({"remove", "--locla", "a"}).err,
              "error: unknown option '--locla' for vesk mcp remove\n" + usage);
}

TEST_F(McpCli, LoginStoresATrimmedTokenPrivatelyAndLogoutRemovesIt) {
    // The prompt ends with no newline. Input holding only spaces cancels with exit 0, and no token
    // file is created.
    const std::string prompt = "Paste the bearer token for MCP server \"web\" (empty to cancel): ";
    VeskRun cancelled = mcp({"login", "web"}, "   \n");
    EXPECT_EQ(cancelled.exitCode, 0);
    EXPECT_EQ(cancelled.err, prompt + "\ncancelled\n");
    EXPECT_FALSE(pathExists(authFile()));

    write(authFile(), R"({"other":{"token":"o","extra":1}})");
    // Only the first line of input is read, and its spaces and carriage return are trimmed. The
    // stored token never appears on standard error, and the other entry, with its extra field, is
    // kept.
    VeskRun stored = mcp({"login", "-l", "web"}, "  secret-token \r\nignored\n");
    EXPECT_EQ(stored.exitCode, 0);
    EXPECT_EQ(stored.err, prompt + "Stored token for MCP server \"web\".\n");
    EXPECT_EQ(stored.err.find("secret-token"), std::string::npos);
    EXPECT_EQ(readOr(authFile()),
              R"({"other":{"token":"o","extra":1},"web":{"token":"secret-token"}})");
    // The token file is checked to be readable and writable by its owner only.
    struct stat st {};
    ASSERT_EQ(::stat(authFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Input with no trailing newline is still taken as the token, and it replaces the stored one.
    EXPECT_EQ(mcp({"login", "web"}, "next").err,
              prompt + "Replaced token for MCP server \"web\".\n");
    const std::string usage = mcp({"--help"}).out;
    EXPECT_EQ(mcp({"login", "a", "b"}).err,
              "error: vesk mcp login takes one server name; 'b' is one too many\n" + usage);

    // Logout removes only the web entry; the other entry keeps its extra field.
    VeskRun out = mcp({"logout", "web"});
    EXPECT_EQ(out.err, "Removed token for MCP server \"web\".\n");
    EXPECT_EQ(readOr(authFile()), R"({"other":{"token":"o","extra":1}})");
    EXPECT_EQ(mcp({"logout", "web"}).err, "No stored token for MCP server \"web\".\n");
    EXPECT_EQ(mcp({"logout"}).err, "error: vesk mcp logout needs the server's name\n" + usage);
}

} // namespace
} // namespace vesk::test
