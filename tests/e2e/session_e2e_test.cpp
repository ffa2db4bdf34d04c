// Sessions as a user meets them through the real binary: --list-sessions, and (once a run can
// talk to a model) what -p leaves on disk.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "agent/message.h"
#include "agent/message_json.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/process.h"
#include "session/session_entries.h"
#include "session/session_store.h"
#include "support/fake_provider.h"
#include "vesk_run.h"

namespace vesk {
namespace test {
inline std::string readFileOr(const std::string& path) {
    auto r = readFile(path);
    return r ? *r : std::string("<missing>");
}
} // namespace test
namespace {

using test::runVesk;
using test::VeskRun;

class SessionE2E : public testing::Test {
protected:
    std::string home;
    std::string agentDir;
    std::vector<std::string> env;

    void SetUp() override {
        home = test::freshTestHome("e2e-session");
        agentDir = home + "/agent";
        // Start-up reaches the session phase only with a model when standard input is no
        // terminal. Its port is one no URL parser accepts, so a run ends at its first request.
        EXPECT_TRUE(writeFileAtomic(agentDir + "/models.json",
                                    R"({"providers":{"local":{"baseUrl":"http://127.0.0.1:99999",)"
                                    R"("apiKey":"k","api":"openai-completions",)"
                                    R"("models":[{"id":"m"}]}}})"));
        env = test::veskEnv(home, agentDir);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    VeskRun vesk(const std::vector<std::string>& args) {
        return runVesk(args, env, home, 60'000'000'000);
    }

    // A session of the home folder with one exchange; returns its path.
    std::string makeSession(FakeIo& io, const std::string& root, std::optional<std::string> name) {
        auto store = createSession(io, root, home);
        EXPECT_TRUE(store);
        if (name)
            appendSessionInfoEntry(**store, *name);
        for (auto role : {MessageRole::User, MessageRole::Assistant}) {
            Message m;
            m.role = role;
            m.timestamp = io.wallMs;
            m.content.push_back(TextBlock{role == MessageRole::User ? "question" : "answer"});
            std::string json;
            writeMessageJson(json, m);
            appendMessageJsonEntry(**store, json);
        }
        io.wallMs += 1000;
        return (*store)->path();
    }
};

TEST_F(SessionE2E, ListSessionsPrintsTheFolderNewestFirst) {
    VeskRun empty = vesk({"--list-sessions", "--no-session"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.out, "sessions for " + home + " (0):\n");

    FakeIo io;
    std::string root = agentDir + "/sessions";
    std::string older = makeSession(io, root, std::nullopt);
    std::string newer = makeSession(io, root, "work");
    VeskRun listed = vesk({"--list-sessions", "--continue"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, "sessions for " + home + " (2):\n  work  2 msgs  " + newer +
                              "\n  (unnamed)  2 msgs  " + older + "\n");

    std::string other = home + "/elsewhere";
    std::string moved = makeSession(io, other, std::nullopt);
    VeskRun dir = vesk({"--session-dir", other, "--list-sessions"});
    EXPECT_EQ(dir.out, "sessions for " + home + " (1):\n  (unnamed)  2 msgs  " + moved + "\n");
}

// A device named as the session file is refused at once instead of read without end.
TEST_F(SessionE2E, SessionThatIsNoRegularFileCannotBeOpened) {
    VeskRun run = vesk({"-p", "--session", "/dev/zero"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "[session: cannot open /dev/zero]\nerror: CannotRead\n");
}

// -p without a prompt runs nothing and prints the last answer of the conversation it continued.
TEST_F(SessionE2E, ContinueReportsTheSessionAndPrintsItsLastAnswer) {
    VeskRun none = vesk({"-p", "--continue"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.err, "[session: no previous session for " + home + "]\n");
    EXPECT_EQ(none.out, "");

    FakeIo io;
    std::string root = agentDir + "/sessions";
    makeSession(io, root, std::nullopt);
    std::string newest = makeSession(io, root, "work");
    const std::string bytes = test::readFileOr(newest);
    std::string id = newest.substr(newest.rfind('_') + 1, 36);
    for (const char* flag : {"--continue", "-c", "--resume", "-r"}) {
        VeskRun r = vesk({"-p", flag});
        EXPECT_EQ(r.exitCode, 0) << flag;
        EXPECT_EQ(r.err, "[session: work (" + id + ")]\n") << flag;
        EXPECT_EQ(r.out, "answer\n") << flag;
    }
    EXPECT_EQ(test::readFileOr(newest), bytes); // nothing was said: nothing written

    VeskRun json = vesk({"--mode", "json", "--continue"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out, "{\"type\":\"session\",\"id\":\"" + id + "\",\"cwd\":\"" + home + "\"}\n");
    VeskRun bare = vesk({"--mode", "json", "--no-session"});
    EXPECT_EQ(bare.out, "");

    // --name on a resumed session is recorded in it.
    VeskRun named = vesk({"-p", "--continue", "--name", "renamed"});
    EXPECT_EQ(named.exitCode, 0);
    EXPECT_NE(test::readFileOr(newest).find("\"type\":\"session_info\""), std::string::npos);
    EXPECT_TRUE(test::readFileOr(newest).starts_with(bytes));
}

// A prompt run that fails before the model answers writes no answer: the last one of the session
// it continued is not this prompt's. Without a prompt, that one is still written.
TEST_F(SessionE2E, FailedPromptRunWritesNoEarlierAnswer) {
    FakeIo io;
    makeSession(io, agentDir + "/sessions", std::nullopt);
    VeskRun failed = vesk({"-p", "--continue", "question"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("[error: "), std::string::npos) << failed.err;
    VeskRun restored = vesk({"-p", "--continue"});
    EXPECT_EQ(restored.exitCode, 0);
    EXPECT_EQ(restored.out, "answer\n");
}

// A prompt run records the prompt at once, in one private file of the working directory's folder,
// whether or not the model answers; --no-session writes nothing.
TEST_F(SessionE2E, PromptRunWritesOneSessionFile) {
    (void)vesk({"-p", "--no-session", "hi"});
    EXPECT_FALSE(std::filesystem::exists(agentDir + "/sessions"));

    VeskRun run = vesk({"-p", "hi"});
    (void)run; // the model's address does not parse: no answer
    std::string folder = agentDir + "/sessions/" + "--" + sessionDirName(home) + "--";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.push_back(e.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    const std::string& name = files[0];
    ASSERT_EQ(name.size(), 24u + 1 + 36 + 6) << name;
    std::string id = name.substr(25, 36);
    EXPECT_TRUE(isSessionIdForm(id)) << name;
    EXPECT_EQ(name[4], '-');
    EXPECT_EQ(name.substr(23, 2), "Z_");
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(folder + "/" + name).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::string text = test::readFileOr(folder + "/" + name);
    std::string stamp = name.substr(0, 24);
    stamp[13] = ':';
    stamp[16] = ':';
    stamp[19] = '.';
    EXPECT_TRUE(text.starts_with("{\"type\":\"session\",\"version\":3,\"id\":\"" + id +
                                 "\",\"timestamp\":\"" + stamp + "\",\"cwd\":\"" + home +
                                 "\"}\n{\"type\":\"message\",\"id\":\""))
        << text;
    EXPECT_NE(text.find("\",\"parentId\":null,\"timestamp\":\""), std::string::npos);
    EXPECT_NE(
        text.find(
            "\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]"),
        std::string::npos);
    auto store = loadSessionStore(systemIo(), folder + "/" + name);
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->id(), id);
    EXPECT_GE((*store)->entryCount(), 1u);
}

// A session the command line names that cannot be had ends the run with its line before the
// prompt is sent: answered without its conversation, the prompt would be saved nowhere.
TEST_F(SessionE2E, NamedSessionsThatCannotBeHadEndTheRun) {
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"fresh"}))});
    ASSERT_TRUE(writeFileAtomic(agentDir + "/models.json",
                                R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                                    R"(/v1","apiKey":"k","api":"openai-completions",)"
                                    R"("models":[{"id":"m"}]}}})"));
    FakeIo io;
    std::string root = agentDir + "/sessions";
    std::string path = makeSession(io, root, std::nullopt);
    std::string id = path.substr(path.rfind('_') + 1, 36);
    const std::string sessionBytes = test::readFileOr(path);
    ASSERT_TRUE(writeFileAtomic(home + "/README.md", "# read me\n"));

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case& c : {
             Case{{"--session", "deadbeef"},
                  "[session: cannot find 'deadbeef']\nerror: NotFound\n"},
             Case{{"--fork", "relative/thing"},
                  "[session: no session matching 'relative/thing']\nerror: NotFound\n"},
             Case{{"--fork", home + "/gone.jsonl"},
                  "[session: cannot open " + home + "/gone.jsonl]\nerror: CannotRead\n"},
             Case{{"--session", "README.md"},
                  "[session: not a session file: README.md]\nerror: UnsupportedFormat\n"},
         }) {
        std::vector<std::string> args = {"-p", "--no-tools"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("hi");
        VeskRun run = vesk(args);
        EXPECT_EQ(run.exitCode, 1) << c.args[1];
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(test::readFileOr(home + "/README.md"), "# read me\n");
    // Nothing but the one session made here.
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    VeskRun byPiece = vesk({"-p", "--session", id.substr(9, 9)});
    EXPECT_EQ(byPiece.err, "");
    EXPECT_EQ(byPiece.out, "answer\n");

    VeskRun forked = vesk({"-p", "--fork", path});
    EXPECT_EQ(forked.err, "");
    EXPECT_EQ(forked.out, "answer\n");
    EXPECT_EQ(test::readFileOr(path), sessionBytes);

    // --session-id names the id of a new session when no session has it.
    std::string unknown = "00000000-0000-4000-8000-000000000000";
    VeskRun byId = vesk({"-p", "--session-id", unknown});
    EXPECT_EQ(byId.exitCode, 0);
    EXPECT_EQ(byId.err, "[session: no session matching id '" + unknown + "']\n");
    VeskRun exact = vesk({"-p", "--session-id", id});
    EXPECT_EQ(exact.err, "");
    EXPECT_EQ(exact.out, "answer\n");
}

// Three print runs on one session at once, each answered slowly: every prompt and every answer
// is in the file afterwards, none written over by another run.
TEST_F(SessionE2E, ParallelRunsOnOneSessionLoseNoEntry) {
    test::FakeProvider server;
    std::vector<test::FakeChunk> slow = test::chatCompletionsTextStream({"answer"});
    slow.front().pauseBeforeMs = 300; // the runs' prompts are all written before any answer
    server.setScript({test::sseResponse(slow)});
    ASSERT_TRUE(writeFileAtomic(agentDir + "/models.json",
                                R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                                    R"(/v1","apiKey":"k","api":"openai-completions",)"
                                    R"("models":[{"id":"m"}]}}})"));
    FakeIo io;
    const std::string path = makeSession(io, agentDir + "/sessions", std::nullopt);

    std::vector<VeskRun> runs(3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] {
            runs[i] = vesk({"-p", "--no-tools", "--session", path, "prompt " + std::to_string(i)});
        });
    for (auto& t : threads)
        t.join();
    for (const VeskRun& run : runs)
        EXPECT_EQ(run.out, "answer\n") << run.err;

    auto store = loadSessionStore(systemIo(), path);
    ASSERT_TRUE(store);
    std::string image = (*store)->fileImage();
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_NE(image.find("\"text\":\"prompt " + std::to_string(i) + "\""), std::string::npos)
            << image;
    size_t answers = 0;
    for (size_t at = image.find("\"role\":\"assistant\""); at != std::string::npos;
         at = image.find("\"role\":\"assistant\"", at + 1))
        ++answers;
    EXPECT_EQ(answers, 1u + runs.size()) << image; // the one made here and one per run
}

} // namespace
} // namespace vesk
