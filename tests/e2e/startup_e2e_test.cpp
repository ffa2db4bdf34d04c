// The real binary from the outside: texts, exit codes and what it creates.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"
#include "support/sanitizer.h"
#include "support/test_folder.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class VeskBinary : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = test::runFolder() + "/e2e-startup/" + info->name();
        fs::remove_all(root);
        fs::create_directories(root + "/home");
        fs::create_directories(root + "/work");
        env = {"HOME=" + root + "/home", "MIVO_CODING_AGENT_DIR=" + root + "/agent",
               "PATH=/usr/bin:/bin"};
        for (std::string& option : test::sanitizerEnv())
            env.push_back(std::move(option));
    }
    void TearDown() override { fs::remove_all(root); }

    ProcessResult run(std::vector<std::string> args) {
        std::vector<std::string> argv = {VESK_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(std::move(argv));
    }
    ProcessResult runCommand(std::vector<std::string> argv, std::string cwd = {}) {
        ProcessSpec spec;
        spec.argv = std::move(argv);
        spec.env = env;
        spec.cwd = cwd.empty() ? root + "/work" : cwd;
        spec.timeoutNs = 60'000'000'000;
        auto r = runProcess(spec);
        EXPECT_TRUE(r);
        return r ? *r : ProcessResult{};
    }
    // The one model "local/m", served by the fake provider.
    void useProvider(const test::FakeProvider& server) {
        fs::create_directories(root + "/agent");
        std::ofstream(root + "/agent/models.json")
            << R"({"providers":{"local":{"baseUrl":")" + server.baseUrl() +
                   R"(/v1","apiKey":"k","api":"openai-completions","models":[{"id":"m"}]}}})";
    }

    static std::string golden(const char* name) {
        auto text = readFile(std::string(VESK_SOURCE_DIR) + "/tests/e2e/" + name);
        return text ? *text : "<missing golden file>";
    }

    std::string root;
    std::vector<std::string> env;
};

// The commit and date of the source tree the binary was built from; with no history to ask, the
// release alone.
TEST_F(VeskBinary, VersionNamesTheCommitItWasBuiltFromAndCreatesNothing) {
    env = {"HOME=" + root + "/home", "PATH=/usr/bin:/bin"}; // the agent directory below HOME
    auto r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        r.out, m, std::regex(R"(vesk v0\.1\.0(?: \(([0-9a-f]{7,}), ([0-9-]{10})\))?\n)")))
        << r.out;
    auto git = [&](std::vector<std::string> words) {
        std::vector<std::string> argv = {"git", "-C", VESK_SOURCE_DIR};
        argv.insert(argv.end(), words.begin(), words.end());
        return runCommand(argv);
    };
    if (m[1].matched) {
        auto date = git({"show", "-s", "--format=%cd", "--date=short", m[1].str() + "^{commit}"});
        EXPECT_EQ(date.exitCode, 0) << m[1] << " is no commit of the source tree";
        EXPECT_EQ(date.out, m[2].str() + "\n");
    } else {
        EXPECT_NE(git({"log", "-1"}).exitCode, 0) << "the source tree has history to name";
    }
    EXPECT_TRUE(fs::is_empty(root + "/home"));
    EXPECT_TRUE(fs::is_empty(root + "/work"));
}

// The build's script that names the commit: the tree's own history or none, and the header
// rewritten only when its text changes, so that an unchanged commit rebuilds nothing.
TEST_F(VeskBinary, BuildIdComesFromTheTreesOwnHistory) {
    const std::string tree = root + "/tree";
    const std::string header = root + "/build_id.h";
    fs::create_directories(tree + "/sub");
    auto buildId = [&](const std::string& dir) {
        auto r = runCommand({"cmake", "-DSOURCE_DIR=" + dir, "-DOUTPUT=" + header, "-P",
                             std::string(VESK_SOURCE_DIR) + "/cmake/build_id.cmake"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto text = readFile(header);
        return text ? *text : std::string("<missing>");
    };
    const std::string none = "#define VESK_BUILD_COMMIT \"\"\n#define VESK_BUILD_DATE \"\"\n";
    EXPECT_TRUE(buildId(tree).ends_with(none)) << readFile(header).value_or("");

    env.push_back("GIT_COMMITTER_DATE=2031-02-03T04:05:06+00:00");
    env.push_back("GIT_AUTHOR_DATE=2031-02-03T04:05:06+00:00");
    for (std::vector<std::string> words : {std::vector<std::string>{"init", "-q"},
                                           {"-c", "user.name=t", "-c", "user.email=t@t", "commit",
                                            "-q", "--allow-empty", "-m", "first"}}) {
        words.insert(words.begin(), {"git", "-C", tree});
        ASSERT_EQ(runCommand(words).exitCode, 0);
    }
    std::string commit = runCommand({"git", "-C", tree, "log", "-1", "--format=%h"}).out;
    commit.pop_back();
    EXPECT_TRUE(buildId(tree).ends_with("#define VESK_BUILD_COMMIT \"" + commit +
                                        "\"\n#define VESK_BUILD_DATE \"2031-02-03\"\n"));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(header, old);
    (void)buildId(tree);
    EXPECT_EQ(fs::last_write_time(header), old) << "rewritten without a change";

    // A folder inside another tree's history (an unpacked archive, say) has none of its own.
    EXPECT_TRUE(buildId(tree + "/sub").ends_with(none));
}

// The HTTP library and the thirty libraries it needs are opened by the first request, not by
// the loader at every start.
TEST_F(VeskBinary, StartsWithoutLoadingTheHttpLibrary) {
    env.push_back("LD_DEBUG=files");
    auto r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_NE(r.err.find("libc.so"), std::string::npos) << "the loader's trace is missing";
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << r.err;
}

TEST_F(VeskBinary, HelpIsByteExactOnStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        auto r = run({flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, golden("help.golden"));
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(fs::exists(root + "/agent"));

    // A reader that stops early is no failure.
    auto head = runCommand(
        {"/bin/sh", "-c",
         "{ '" + std::string(VESK_BINARY) + "' --help; echo \"exit $?\" >&2; } | head -1"});
    EXPECT_EQ(head.out, "vesk \xe2\x80\x94 mivo coding agent\n");
    EXPECT_EQ(head.err, "exit 0\n");
}

TEST_F(VeskBinary, BadModeIsBadUsage) {
    auto r = run({"--mode", "bogus"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error: unknown --mode 'bogus' (text|json|rpc)\nerror: BadUsage\n");
    EXPECT_FALSE(fs::exists(root + "/agent"));
}

TEST_F(VeskBinary, WhateverComesFirstDecides) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string outStart; // the help or the version, else nothing
        std::string errStart;
    };
    const std::string help = "vesk \xe2\x80\x94 mivo coding agent\n";
    for (const Case& c : {
             Case{{"--help", "--mode", "bogus"}, 0, help, ""},
             Case{{"--version", "--mode", "bogus"}, 0, "vesk v0.1.0", ""},
             Case{{"--mode", "bogus", "--help"}, 1, "", "error: unknown --mode 'bogus'"},
             Case{{"--mode", "bogus", "--version"}, 1, "", "error: unknown --mode 'bogus'"},
             Case{{"--model", "x", "--version"}, 0, "vesk v0.1.0", ""},
             Case{{"--name", "--help", "--version"}, 0, "vesk v0.1.0", ""},
             Case{{"--help", "--bogus"}, 0, help, ""},
             Case{{"--bogus", "--help"}, 1, "", "error: unknown option '--bogus'"},
         }) {
        auto r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(r.out.starts_with(c.outStart)) << r.out;
        EXPECT_TRUE(c.outStart.empty() ? r.out.empty() : r.err.empty()) << r.out << r.err;
        EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    }
}

// Every word of the command line is used or named: a mistake ends the run before the
// configuration is read or anything is sent, and what is right reaches the model whole.
TEST_F(VeskBinary, CommandLineMistakesEndTheRunBeforeAnythingIsSent) {
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"ok"}))});
    useProvider(server);
    const std::string onePrompt =
        "error: the prompt is one argument: quote it, as in vesk -p \"explain the build\"\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case& c : {
             Case{{"-p", "a", "b"}, onePrompt},
             Case{{"-p", "explain", "the", "build"}, onePrompt},
             Case{{"--bogus", "-p", "hi"}, "error: unknown option '--bogus' (see vesk --help)\n"},
             Case{{"-p", "hi", "--model"}, "error: --model needs a value (see vesk --help)\n"},
             Case{{"--modle=local/m", "-p", "hi"},
                  "error: unknown option '--modle=local/m' (see vesk --help)\n"},
         }) {
        auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err + "error: BadUsage\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(root + "/agent/sessions"));

    // The "=" forms, and a prompt that looks like an option after "--".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--model=local/m", "--name=demo", "-p", "--no-tools", "hi"},
          std::vector<std::string>{"-p", "--no-tools", "--model", "local/m", "--", "--hi"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "ok\n");
    }
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].body.find(R"("content":"hi")"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find(R"("model":"m")"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[1].body.find(R"("content":"--hi")"), std::string::npos) << sent[1].body;
}

TEST_F(VeskBinary, DebugLapsAndTheAgentDirectory) {
    env.push_back("VESK_DEBUG="); // an empty value is set
    auto r = run({"-p", "hello"});
    std::regex lap(R"(^\[startup\] argparse\+config: -?[0-9]+ ms\n)");
    EXPECT_TRUE(std::regex_search(r.err, lap)) << r.err;
    // Created after the configuration was read.
    EXPECT_TRUE(fs::is_directory(root + "/agent"));

    env.pop_back();
    r = run({"-p", "hello"});
    EXPECT_EQ(r.err.find("[startup]"), std::string::npos);
}

TEST_F(VeskBinary, UnusableWorkingDirectoryIsAnError) {
    auto r = run({"--cwd", root + "/missing", "-p", "x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error: cannot change to --cwd '" + root +
                         "/missing': FileNotFound\nerror: FileNotFound\n");
    std::ofstream(root + "/work/file") << "x";
    r = run({"--cwd", "file", "-p", "x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.ends_with("error: NotDir\n")) << r.err;
}

// A working directory deeper than any fixed count of folders is used like a shallow one.
TEST_F(VeskBinary, DeepWorkingDirectoryStarts) {
    std::string deep = root + "/work";
    for (int i = 0; i < 100; ++i)
        deep += "/d";
    fs::create_directories(deep);
    auto r = run({"--cwd", deep, "--list-models"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

// Neither side a terminal and no -p: the interface is not started into a file or a pipe, and no
// session is made.
TEST_F(VeskBinary, NoTerminalAtAllAsksForPrintMode) {
    fs::create_directories(root + "/agent");
    std::ofstream(root + "/agent/models.json")
        << R"({"providers":{"local":{"baseUrl":"http://127.0.0.1:9","apiKey":"k","api":"openai-completions","models":[{"id":"m"}]}}})";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--mode", "text", "hello"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "vesk: no terminal; use -p for print mode\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(root + "/agent/sessions"));
}

TEST_F(VeskBinary, MissingAttachmentNamesItsPath) {
    // A model must exist to get as far as the attachments.
    std::ofstream(root + "/home/models.json") << "";
    fs::create_directories(root + "/agent");
    std::ofstream(root + "/agent/models.json")
        << R"({"providers":{"local":{"baseUrl":"http://127.0.0.1:9","apiKey":"k","api":"openai-completions","models":[{"id":"m"}]}}})";
    fs::create_directories(root + "/work/sub");
    auto r = run({"--cwd", "sub", "-p", "x", "@missing.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "error: file not found: " + root + "/work/sub/missing.txt\nerror: FileNotFound\n");
}

} // namespace
} // namespace vesk
