// What the real binary does with an output nobody can read: a full disk or a closed descriptor is
// an error that says so, a reader that leaves ends the run (and vesk) as it ends any command of a
// pipeline, with what the run had kept for --continue; and an answer printed on a terminal
// reaches it without the control bytes the model wrote.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"
#include "support/tmux.h"
#include "support/wait.h"
#include "vesk_run.h"

extern char** environ;

namespace vesk {
namespace {

using test::VeskRun;

// vesk started with the given descriptors as its standard input and output and a file as its
// standard error; its pid, or -1.
pid_t spawnVesk(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::string& cwd, int in, int out, const std::string& errPath) {
    std::vector<std::string> argv = {VESK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (auto& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    if (::posix_spawn(&pid, VESK_BINARY, &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// How the child ended (its wait status), once it has; none when it runs on past the wait.
std::optional<int> waitForEnd(pid_t pid, int timeoutMs = 30000) {
    int status = 0;
    if (!test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return status;
}

bool diedOfSigpipe(std::optional<int> status) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE;
}

// Reads the pipe until a line holding `marker` has arrived.
bool readUntil(int fd, const std::string& marker) {
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(n));
        const size_t lineEnd = seen.rfind('\n');
        if (lineEnd == std::string::npos)
            continue;
        if (seen.substr(0, lineEnd).find(marker) != std::string::npos)
            return true;
    }
}

// A bash call that waits until the test has closed its end of vesk's output, then writes a line
// (whose report vesk can no longer write) and would go on for half a minute before leaving a
// mark; a later round would leave a mark at once.
std::string bashArguments(const std::string& command) {
    return nlohmann::json{{"command", command}}.dump();
}
const std::string kHeldRound =
    "while [ ! -e reader-gone ]; do sleep 0.02; done; echo r1; sleep 30; touch r1-finished";
const std::string kLaterRound = "touch round2-started";

class OutputEdgesE2E : public testing::Test {
protected:
    std::string home;
    std::string agentDir;
    std::vector<std::string> env;
    test::FakeProvider server;

    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        server.setStrict(true);
        home = test::freshTestHome();
        agentDir = home + "/agent";
        env = test::veskEnv(home, agentDir);
        ASSERT_TRUE(writeFileAtomic(
            agentDir + "/models.json",
            R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                R"(/v1","apiKey":"sk-test","api":"openai-completions",)"
                R"("models":[{"id":"fake-model","maxTokens":4096}]}}})"));
    }
    void TearDown() override {
        if (!HasFailure())
            std::filesystem::remove_all(home);
    }

    // The responses given here answer the next requests.
    void scriptNext(std::vector<test::FakeResponse> responses) {
        std::vector<test::FakeResponse> script(server.requestCount(),
                                               test::errorResponse(500, "stale"));
        script.insert(script.end(), responses.begin(), responses.end());
        server.setScript(std::move(script));
    }
    // Three rounds: the held bash call, a later one, an answer.
    void scriptRounds() {
        scriptNext({test::sseResponse(test::chatCompletionsToolCallStream(
                        "call_1", "bash", {bashArguments(kHeldRound)})),
                    test::sseResponse(test::chatCompletionsToolCallStream(
                        "call_2", "bash", {bashArguments(kLaterRound)})),
                    test::sseResponse(test::chatCompletionsTextStream({"all done"}))});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(home + "/" + name); }
};

// Every output a run or a printer writes: a full disk and a closed descriptor end it with status
// 1 and the reason in the system's words; nothing that vesk opens takes the closed descriptor's
// place. A JSON run whose first line cannot be written sends no request.
TEST_F(OutputEdgesE2E, AnOutputThatCannotBeWrittenIsAnError) {
    struct Target {
        const char* redirect;
        const char* reason;
    };
    const Target targets[] = {{">/dev/full", "No space left on device"},
                              {">&-", "Bad file descriptor"}};
    struct Case {
        std::vector<std::string> args;
        bool asksTheModel;
    };
    const Case cases[] = {
        {{"-p", "--no-context-files", "hi"}, true},
        {{"--mode", "json", "--no-context-files", "hi"}, false},
        {{"--help"}, false},
        {{"--version"}, false},
        {{"--list-models"}, false},
        {{"--list-sessions"}, false},
        {{"mcp", "list"}, false},
        {{"mcp", "help"}, false},
    };
    for (const Target& target : targets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(target.redirect) + " " + c.args[0]);
            scriptNext({test::sseResponse(test::chatCompletionsTextStream({"hello"}))});
            const size_t before = server.requestCount();
            std::vector<std::string> args = {"/bin/sh", "-c",
                                             std::string("exec \"$0\" \"$@\" ") + target.redirect,
                                             VESK_BINARY};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ProcessSpec spec;
            spec.argv = args;
            spec.env = env;
            spec.cwd = home;
            spec.timeoutNs = 60'000'000'000;
            auto run = runProcess(spec);
            ASSERT_TRUE(run);
            EXPECT_EQ(run->exitCode, 1) << run->err;
            EXPECT_NE(run->err.find(std::string("error: standard output could not be written: ") +
                                    target.reason + "\n"),
                      std::string::npos)
                << run->err;
            EXPECT_EQ(server.requestCount(), before + (c.asksTheModel ? 1 : 0));
        }
    }
}

// A reader that has gone before anything was asked of a printer: vesk ends by SIGPIPE, as every
// command of a pipeline whose reader left, and says nothing.
TEST_F(OutputEdgesE2E, APrinterWhoseReaderHasGoneEndsBySigpipe) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"--version"}, {"--list-models"}, {"mcp", "list"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ::close(out[0]);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t pid = spawnVesk(args, env, home, in, out[1], home + "/err.txt");
        ::close(in);
        ::close(out[1]);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(diedOfSigpipe(waitForEnd(pid)));
        EXPECT_EQ(readFile(home + "/err.txt").value_or("?"), "");
    }
}

// `vesk --mode json … | head` while the model asks for round after round of commands: once the
// reader has gone, the running command is stopped, no request and no command of a later
// round follows, and vesk dies by SIGPIPE, silently. The session keeps the interrupted call with
// its answer, so --continue sends a request the service accepts.
TEST_F(OutputEdgesE2E, AJsonRunWhoseReaderLeavesEndsThereAndCanBeContinued) {
    scriptRounds();
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawnVesk({"--mode", "json", "--no-context-files", "go"}, env, home, in,
                                out[1], home + "/err.txt");
    ::close(in);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    // The reader stops once the first call has streamed: its command is about to run.
    EXPECT_TRUE(readUntil(out[0], "toolcall_start"));
    ::close(out[0]);
    ASSERT_TRUE(writeFileAtomic(home + "/reader-gone", ""));

    EXPECT_TRUE(diedOfSigpipe(waitForEnd(pid)));
    EXPECT_EQ(readFile(home + "/err.txt").value_or("?"), "");
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(exists("r1-finished"));
    EXPECT_FALSE(exists("round2-started"));

    scriptNext({test::sseResponse(test::chatCompletionsTextStream({"continued"}))});
    const VeskRun next = test::runVesk({"-c", "-p", "--no-context-files", "go on"}, env, home);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out, "continued\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The call has its answer, as after Escape: the stopped command's, or, when the reader left
    // before the call had streamed whole, the answer of a call that never ran.
    std::string answer;
    const auto body = nlohmann::json::parse(requests[1].body, nullptr, false);
    for (const auto& message : body.value("messages", nlohmann::json::array()))
        if (message.value("tool_call_id", "") == "call_1")
            answer = message.value("content", "");
    EXPECT_TRUE(answer.ends_with("Command aborted") || answer == "aborted by user")
        << requests[1].body;
}

// An RPC client that stops reading in the middle of a prompt, its end of vesk's input still
// open: vesk stops the prompt and ends at once, by SIGPIPE, instead of waiting for an input that
// may never end.
TEST_F(OutputEdgesE2E, AnRpcClientThatStopsReadingEndsTheModeWithItsInputOpen) {
    scriptRounds();
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = spawnVesk({"--mode", "rpc", "--no-context-files"}, env, home, in[0],
                                out[1], home + "/err.txt");
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    const std::string prompt = R"({"type":"prompt","message":"go","id":"p1"})"
                               "\n";
    ASSERT_EQ(::write(in[1], prompt.data(), prompt.size()), static_cast<ssize_t>(prompt.size()));
    EXPECT_TRUE(readUntil(out[0], "toolcall_start"));
    ::close(out[0]);
    ASSERT_TRUE(writeFileAtomic(home + "/reader-gone", ""));

    EXPECT_TRUE(diedOfSigpipe(waitForEnd(pid)));
    ::close(in[1]);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(exists("r1-finished"));
    EXPECT_FALSE(exists("round2-started"));
}

// The answer of a print run reaches a terminal as the words it shows: a title, a clearing of the
// screen, a clipboard write, a bell and C1 controls are dropped, and a sequence that never ends
// loses only its opening. Redirected to a file, the same answer is written byte for byte.
TEST_F(OutputEdgesE2E, APrintedAnswerReachesATerminalWithoutItsControls) {
    const std::string answer = "one \x1b]0;pwned\x07two \x1b[2Jthree \x1b]52;c;aGk=\x1b\\four\x07 "
                               "\xc2\x9d" "five \x1b]8;;http://x seven";
    scriptNext({test::sseResponse(test::chatCompletionsTextStream({answer})),
                test::sseResponse(test::chatCompletionsTextStream({answer}))});
    const std::string vesk = std::string("'") + VESK_BINARY + "' -p --no-session --no-context-files hi";
    test::TmuxOptions options;
    options.env = env;
    options.recordPath = home + "/terminal.out";
    options.command = "cd '" + home + "' && " + vesk + "; " + vesk +
                      " > answer.txt; echo $? > status; read -r _";
    test::TmuxTerminal terminal(options);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(test::waitUntil([&] { return exists("status"); }, 60000)) << terminal.screen();
    EXPECT_EQ(readFile(home + "/status").value_or(""), "0\n");
    std::string shown;
    ASSERT_TRUE(test::waitUntil([&] {
        shown = readFile(home + "/terminal.out").value_or("");
        return shown.find("seven") != std::string::npos;
    })) << shown;
    std::erase(shown, '\r'); // the terminal's own line ends
    EXPECT_EQ(shown, "one two three four five 8;;http://x seven\n");
    EXPECT_EQ(readFile(home + "/answer.txt").value_or(""), answer + "\n");
}

} // namespace
} // namespace vesk
