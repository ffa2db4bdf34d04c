// The bash tool as a model meets it through the real binary: `vesk -p` against the fake provider,
// which asks for a bash call and then answers; the tool result is checked in the second request
// exactly as the server received it.
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/process.h"
#include "session/session_context.h"
#include "support/fake_provider.h"
#include "support/test_folder.h"
#include "support/wait.h"
#include "vesk_run.h"

namespace vesk {
namespace {

using test::FakeProvider;

class BashE2E : public testing::Test {
protected:
    std::string home;
    std::string tmp;
    std::vector<std::string> env;
    FakeProvider server;

    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        home = test::runFolder() + "/e2e-bash/" + info->name();
        std::filesystem::remove_all(home);
        std::string agentDir = home + "/agent";
        tmp = home + "/tmp";
        std::filesystem::create_directories(agentDir);
        std::filesystem::create_directories(tmp);
        ASSERT_TRUE(writeFileAtomic(agentDir + "/models.json",
                                    R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                                        R"(/v1","apiKey":"sk-test-key","api":"openai-completions",)"
                                        R"("models":[{"id":"fake-model"}]}}})"));
        env = test::veskEnv(home, agentDir);
        env.push_back("TMPDIR=" + tmp);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    // One print run in which the model calls bash with these arguments, then says "done"; gives
    // the tool result text the second request carried back to the model.
    std::string toolResultOf(std::string_view arguments) {
        // The script is indexed by request number from the server's start.
        const size_t before = server.requestCount();
        std::vector<test::FakeResponse> script(before, test::errorResponse(500, "stale"));
        script.push_back(test::sseResponse(
            test::chatCompletionsToolCallStream("call_1", "bash", {std::string(arguments)})));
        script.push_back(test::sseResponse(test::chatCompletionsTextStream({"do", "ne"})));
        server.setScript(std::move(script));
        ProcessSpec spec;
        spec.argv = {VESK_BINARY, "-p", "--no-session", "--no-context-files", "run it"};
        spec.env = env;
        spec.cwd = home;
        spec.timeoutNs = 90'000'000'000;
        auto run = runProcess(spec);
        EXPECT_TRUE(run);
        if (!run)
            return "<no run>";
        EXPECT_EQ(run->exitCode, 0) << run->err;
        EXPECT_EQ(run->out, "done\n");

        auto requests = server.requests();
        if (requests.size() != before + 2)
            return "<" + std::to_string(requests.size() - before) + " requests>";
        auto body = nlohmann::json::parse(requests.back().body, nullptr, false);
        if (body.is_discarded())
            return "<second body is not JSON>";
        for (const auto& m : body["messages"])
            if (m.value("role", "") == "tool") {
                EXPECT_EQ(m.value("tool_call_id", ""), "call_1");
                return m.value("content", "<no content>");
            }
        return "<no tool message>";
    }
};

TEST_F(BashE2E, OutputAndExitCodeLine) {
    EXPECT_EQ(toolResultOf(R"({"command":"printf 'one\\n'; echo two >&2; exit 3"})"),
              "one\ntwo\n\n\nCommand exited with code 3");
    EXPECT_EQ(toolResultOf(R"({"command":"true"})"), "(no output)");
}

TEST_F(BashE2E, RunsInTheWorkingDirectory) {
    EXPECT_EQ(toolResultOf(R"({"command":"pwd"})"), home + "\n");
}

// The full output is kept in the run's own private folder while vesk runs (the model reads it
// with its tools then) and that folder goes when vesk exits: full-output files used to pile up.
TEST_F(BashE2E, CutNoticeNamesThePrivateFullOutputFile) {
    std::string text = toolResultOf(R"({"command":"seq 3000"})");
    std::string kept;
    for (int i = 1001; i <= 3000; ++i)
        kept += std::to_string(i) + (i == 3000 ? "" : "\n");
    std::string folder = tmp + "/vesk-" + std::to_string(::getuid());
    std::string prefix =
        kept + "\n\n[Showing lines 1001-3000 of 3000. Full output: " + folder + "/run-";
    ASSERT_TRUE(text.starts_with(prefix)) << text.substr(text.size() - 120);
    ASSERT_TRUE(text.ends_with(".txt]"));
    std::string path = text.substr(text.rfind("Full output: ") + 13);
    path.pop_back();
    EXPECT_FALSE(pathExists(path));
    EXPECT_FALSE(pathExists(path.substr(0, path.rfind('/'))));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BashE2E, TimeoutText) {
    EXPECT_EQ(toolResultOf(R"({"command":"echo before; sleep 30","timeout":0.5})"),
              "before\n\n\nCommand timed out after 0.5 seconds");
}

// The state letter of a process from /proc, or 0 when it is gone.
char processState(pid_t pid, pid_t* parent = nullptr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size())
        return 0;
    if (parent)
        *parent = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
    return line[close + 2];
}

// The shell of a command that writes its process id to command.pid and then runs on.
constexpr std::string_view kRecordPid =
    "echo $$ > command.pid.tmp && mv command.pid.tmp command.pid";

struct SignalledRun {
    std::optional<ProcessResult> run;
    pid_t command = 0; // the command's shell, 0 when it never started
};

// A print run (with these arguments) in `home` whose model calls bash as the script says; once a
// command has recorded its process id, vesk (its parent) gets the signal.
SignalledRun signalVeskWhileTheCommandRuns(
    const std::string& home, const std::vector<std::string>& env, int signal,
    const std::vector<std::string>& args = {"-p", "--no-session", "--no-context-files", "run it"}) {
    ProcessSpec spec;
    spec.argv = {VESK_BINARY};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env;
    spec.cwd = home;
    spec.timeoutNs = 60'000'000'000;
    SignalledRun result;
    spec.isAborted = [&] {
        if (result.command != 0)
            return false;
        auto text = readFile(home + "/command.pid");
        if (!text || text->empty())
            return false;
        result.command = static_cast<pid_t>(std::atol(text->c_str()));
        pid_t vesk = 0;
        if (processState(result.command, &vesk) != 0 && vesk > 1)
            ::kill(vesk, signal);
        return false;
    };
    if (auto run = runProcess(spec))
        result.run = std::move(*run);
    return result;
}

// Waits (bounded) until the process is gone, or a zombie waiting for the reaper of orphans, and
// `alsoDone` holds; kills it when it is still running then. The commands run a minute when nothing
// ends them, so twenty seconds tell the two apart even on a machine busy with other builds.
bool endsSoon(
    pid_t pid, const std::function<bool()>& alsoDone = [] { return true; }) {
    const auto gone = [&] {
        const char state = processState(pid);
        return state == 0 || state == 'Z';
    };
    test::waitUntil([&] { return gone() && alsoDone(); }, 20000);
    if (!gone()) {
        ::kill(pid, SIGKILL);
        return false;
    }
    return true;
}

// A command runs in its own process group, out of reach of the terminal's Ctrl+C; interrupting
// vesk must still end it instead of leaving it running after vesk is gone.
TEST_F(BashE2E, InterruptEndsTheRunningCommand) {
    server.setScript({test::sseResponse(test::chatCompletionsToolCallStream(
        "call_1", "bash",
        {R"({"command":")" + std::string(kRecordPid) + R"( && exec sleep 60"})"}))});
    SignalledRun signalled = signalVeskWhileTheCommandRuns(home, env, SIGINT);
    ASSERT_TRUE(signalled.run);
    ASSERT_GT(signalled.command, 0) << "the command never started: " << signalled.run->err;
    EXPECT_FALSE(signalled.run->timedOut);
    EXPECT_EQ(signalled.run->signal, SIGINT) << signalled.run->err;
    EXPECT_TRUE(endsSoon(signalled.command));
}

// A kill -9 runs no clean-up in vesk itself: the command it was running (the shell and all it
// started) still ends with it, where it used to finish its work on its own, and the run's folder
// of full outputs goes too.
TEST_F(BashE2E, KillNineEndsTheRunningCommandAndRemovesTheRunFolder) {
    server.setScript(
        {test::sseResponse(
             test::chatCompletionsToolCallStream("call_1", "bash", {R"({"command":"seq 3000"})"})),
         test::sseResponse(test::chatCompletionsToolCallStream(
             "call_2", "bash",
             {R"({"command":")" + std::string(kRecordPid) + R"(; sleep 60; touch finished"})"})),
         test::sseResponse(test::chatCompletionsTextStream({"done"}))});
    SignalledRun signalled = signalVeskWhileTheCommandRuns(home, env, SIGKILL);
    ASSERT_TRUE(signalled.run);
    ASSERT_GT(signalled.command, 0) << "the command never started: " << signalled.run->err;
    EXPECT_EQ(signalled.run->signal, SIGKILL) << signalled.run->err;

    const std::string privateFolder = tmp + "/vesk-" + std::to_string(::getuid());
    auto noRunFolder = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(privateFolder, ec))
            if (entry.path().filename().string().starts_with("run-"))
                return false;
        return true;
    };
    EXPECT_TRUE(endsSoon(signalled.command, noRunFolder));
    EXPECT_TRUE(noRunFolder());
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t parentOfThis = 0;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (processState(pid, &parentOfThis) != 0 && parentOfThis == parent)
            children.push_back(pid);
    }
    return children;
}

// The vesk this test program started, 0 when none runs.
pid_t veskChild() {
    for (pid_t pid : childrenOf(::getpid())) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string command;
        if (std::getline(comm, command) && command == "vesk")
            return pid;
    }
    return 0;
}

// A kill -9 between the start of a command and its registration with the exit watcher (the window
// held open by the test switch) leaves nothing running: the command waits to be registered, and
// once vesk is gone it never runs at all.
TEST_F(BashE2E, KillNineBeforeTheCommandIsRegisteredLeavesNothingRunning) {
    server.setScript(
        {test::sseResponse(test::chatCompletionsToolCallStream(
             "call_1", "bash", {R"({"command":")" + std::string(kRecordPid) + R"(; sleep 60"})"})),
         test::sseResponse(test::chatCompletionsTextStream({"done"}))});
    env.push_back("VESK_TEST_SPAWN_REGISTRATION_DELAY_MS=60000");
    ProcessSpec spec;
    spec.argv = {VESK_BINARY, "-p", "--no-session", "--no-context-files", "run it"};
    spec.env = env;
    spec.cwd = home;
    spec.timeoutNs = 60'000'000'000;
    // Once the model asked for the command, vesk's second child (beside the exit watcher) is the
    // command's process, started and not yet registered.
    std::vector<pid_t> started;
    spec.isAborted = [&] {
        if (!started.empty() || server.requestCount() == 0)
            return false;
        const pid_t vesk = veskChild();
        std::vector<pid_t> children = vesk > 0 ? childrenOf(vesk) : std::vector<pid_t>{};
        if (children.size() >= 2 && ::kill(vesk, SIGKILL) == 0)
            started = std::move(children);
        return false;
    };
    auto run = runProcess(spec);
    ASSERT_TRUE(run);
    ASSERT_FALSE(started.empty()) << "vesk never started the command: " << run->err;
    EXPECT_EQ(run->signal, SIGKILL) << run->err;
    for (pid_t child : started)
        EXPECT_TRUE(endsSoon(child)) << child;
    EXPECT_FALSE(pathExists(home + "/command.pid"));
}

// vesk stopped while its command runs (a kill -9, a kill, a closed terminal) leaves a session
// that --continue carries on with, against a provider that refuses a tool call without its
// result as the services do: a TERM or HUP records the call as aborted before vesk ends by that
// signal, and the call of a kill -9, which records nothing, is answered as interrupted when the
// session is read. The command ends with vesk each time.
TEST_F(BashE2E, ASessionStoppedDuringACommandCanBeContinued) {
    server.setStrict(true);
    const std::pair<int, std::string> cases[] = {
        {SIGKILL, std::string(kInterruptedToolResult)},
        {SIGTERM, "(no output)\n\nCommand aborted"},
        {SIGHUP, "(no output)\n\nCommand aborted"},
    };
    for (const auto& [signal, answer] : cases) {
        SCOPED_TRACE(strsignal(signal));
        const std::string cwd = home + "/w" + std::to_string(signal);
        std::filesystem::create_directories(cwd);
        std::vector<test::FakeResponse> script(server.requestCount(),
                                               test::errorResponse(500, "stale"));
        script.push_back(test::sseResponse(test::chatCompletionsToolCallStream(
            "call_1", "bash",
            {R"({"command":")" + std::string(kRecordPid) + R"( && exec sleep 60"})"})));
        script.push_back(test::sseResponse(test::chatCompletionsTextStream({"done"})));
        server.setScript(std::move(script));

        SignalledRun signalled =
            signalVeskWhileTheCommandRuns(cwd, env, signal, {"-p", "--no-context-files", "run it"});
        ASSERT_TRUE(signalled.run);
        ASSERT_GT(signalled.command, 0) << "the command never started: " << signalled.run->err;
        EXPECT_EQ(signalled.run->signal, signal) << signalled.run->err;
        EXPECT_TRUE(endsSoon(signalled.command));

        test::VeskRun next =
            test::runVesk({"-p", "--continue", "--no-context-files", "next"}, env, cwd);
        EXPECT_EQ(next.exitCode, 0) << next.err;
        EXPECT_EQ(next.out, "done\n");
        auto body = nlohmann::json::parse(server.requests().back().body, nullptr, false);
        ASSERT_FALSE(body.is_discarded());
        std::vector<std::string> answers;
        for (const auto& m : body["messages"])
            if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == "call_1")
                answers.push_back(m.value("content", ""));
        EXPECT_EQ(answers, std::vector<std::string>{answer});
    }
}

// A TERM while the answer streams keeps what the model had said, and not the tool call it had
// begun, whose arguments are cut short and which never ran; the session goes on from there.
TEST_F(BashE2E, ATerminatedAnswerKeepsItsTextButNotTheCallItBegan) {
    server.setStrict(true);
    std::vector<test::FakeChunk> chunks = test::chatCompletionsTextStream({"I will look"}, false);
    const auto call = test::chatCompletionsToolCallStream("call_1", "bash", {R"({"comm)"});
    chunks.insert(chunks.end(), call.begin(), call.begin() + 3); // the call's start and a piece
    test::FakeResponse held = test::sseResponse(std::move(chunks));
    held.holdOpen = true;
    server.setScript({held, test::sseResponse(test::chatCompletionsTextStream({"done"}))});

    ProcessSpec spec;
    spec.argv = {VESK_BINARY, "--mode", "json", "-p", "--no-context-files", "run it"};
    spec.env = env;
    spec.cwd = home;
    spec.timeoutNs = 60'000'000'000;
    std::string events;
    bool signalled = false;
    spec.onChunk = [&](ProcessStream stream, std::string_view chunk) {
        if (stream != ProcessStream::Stdout || signalled)
            return;
        events.append(chunk);
        if (events.find("toolcall_delta") == std::string::npos)
            return;
        if (pid_t vesk = veskChild(); vesk > 0)
            signalled = ::kill(vesk, SIGTERM) == 0;
    };
    auto run = runProcess(spec);
    ASSERT_TRUE(run);
    ASSERT_TRUE(signalled) << events << run->err;
    EXPECT_EQ(run->signal, SIGTERM) << run->err;

    test::VeskRun next =
        test::runVesk({"-p", "--continue", "--no-context-files", "next"}, env, home);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out, "done\n");
    auto body = nlohmann::json::parse(server.requests().back().body, nullptr, false);
    ASSERT_FALSE(body.is_discarded());
    std::vector<std::string> roles;
    for (const auto& m : body["messages"]) {
        roles.push_back(m.value("role", ""));
        if (roles.back() == "assistant") {
            EXPECT_EQ(m["content"], "I will look") << m.dump();
            EXPECT_FALSE(m.contains("tool_calls")) << m.dump();
        }
    }
    EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "user"}));
}

} // namespace
} // namespace vesk
