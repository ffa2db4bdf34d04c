// The real binary from the outside: texts, exit codes and what it creates.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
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
        ProcessSpec spec;
        spec.argv = {VESK_BINARY};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.env = env;
        spec.cwd = root + "/work";
        spec.timeoutNs = 60'000'000'000;
        auto r = runProcess(spec);
        EXPECT_TRUE(r);
        return r ? *r : ProcessResult{};
    }

    static std::string golden(const char* name) {
        auto text = readFile(std::string(VESK_SOURCE_DIR) + "/tests/e2e/" + name);
        return text ? *text : "<missing golden file>";
    }

    std::string root;
    std::vector<std::string> env;
};

TEST_F(VeskBinary, VersionPrintsItsLineAndCreatesNothing) {
    env = {"HOME=" + root + "/home", "PATH=/usr/bin:/bin"}; // the agent directory below HOME
    auto r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "vesk v0.1.0 (12418df, 2026-12-04)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(root + "/home"));
    EXPECT_TRUE(fs::is_empty(root + "/work"));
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

TEST_F(VeskBinary, HelpIsByteExact) {
    for (const char* flag : {"--help", "-h"}) {
        auto r = run({flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, golden("help.golden"));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(root + "/agent"));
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
        std::string errStart;
    };
    for (const Case& c : {
             Case{{"--help", "--mode", "bogus"}, 0, "vesk \xe2\x80\x94 mivo coding agent\n"},
             Case{{"--version", "--mode", "bogus"}, 0, "vesk v0.1.0"},
             Case{{"--mode", "bogus", "--help"}, 1, "error: unknown --mode 'bogus'"},
             Case{{"--mode", "bogus", "--version"}, 1, "error: unknown --mode 'bogus'"},
             Case{{"--model", "x", "--version"}, 0, "vesk v0.1.0"},
             Case{{"mcp", "list", "--help"}, 0, "vesk \xe2\x80\x94 mivo coding agent\n"},
             Case{{"--name", "--help", "--version"}, 0, "vesk v0.1.0"},
         }) {
        auto r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    }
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
