#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct Parsed {
    Result<CommandLineOutcome> outcome;
    CommandLineOptions options;
    std::string stderrText;
};

Parsed parse(std::vector<std::string_view> rest) {
    std::vector<std::string_view> args{"vesk"};
    args.insert(args.end(), rest.begin(), rest.end());
    Parsed p{CommandLineOutcome::Run, {}, {}};
    ::testing::internal::CaptureStderr();
    p.outcome = parseCommandLine(args, p.options);
    p.stderrText = ::testing::internal::GetCapturedStderr();
    return p;
}

TEST(CommandLine, ValuesFlagsAndPositionals) {
    auto p = parse({"-m",
                    "anthropic/claude:high",
                    "--thinking",
                    "low",
                    "-t",
                    "read,bash",
                    "-xt",
                    "write",
                    "-nbt",
                    "--no-tui",
                    "-c",
                    "-r",
                    "--session-dir",
                    "/s",
                    "--name",
                    "n",
                    "--frobnicate",
                    "hello",
                    "@a.png",
                    "@",
                    "@b.txt",
                    "--cwd",
                    "-weird"});
    ASSERT_EQ(p.outcome, CommandLineOutcome::Run);
    const auto& o = p.options;
    EXPECT_EQ(o.modelRef, "anthropic/claude:high");
    EXPECT_EQ(o.thinkingLevel, ThinkingLevel::Low);
    EXPECT_EQ(o.tools, "read,bash");
    EXPECT_EQ(o.excludeTools, "write");
    EXPECT_TRUE(o.noBuiltinTools);
    EXPECT_TRUE(o.continueSession);
    EXPECT_TRUE(o.resume);
    EXPECT_EQ(o.sessionDir, "/s");
    EXPECT_EQ(o.sessionName, "n");
    EXPECT_EQ(o.prompt, "--frobnicate"); // an unknown option is a positional
    EXPECT_EQ(o.promptIndex, 17u);
    EXPECT_EQ(o.attachmentPaths, (std::vector<std::string>{"a.png", "b.txt"}));
    EXPECT_EQ(o.cwd, "-weird"); // a value is taken whatever it looks like
    EXPECT_FALSE(o.print);
    EXPECT_EQ(p.stderrText, "");
}

TEST(CommandLine, EdgeCases) {
    EXPECT_FALSE(parse({"--model"}).options.modelRef);
    auto fork = parse({"--session", "--fork"});
    EXPECT_EQ(fork.options.sessionRef, "--fork");
    EXPECT_FALSE(fork.options.forkRef);
    EXPECT_EQ(parse({"hello", "world"}).options.prompt, "hello");
    EXPECT_EQ(parse({"@"}).options.prompt, "@");
    EXPECT_EQ(parse({"-a", "-na"}).options.approve, false);
    EXPECT_EQ(parse({"-na", "--approve"}).options.approve, true);
    EXPECT_FALSE(parse({}).options.approve);
}

TEST(CommandLine, InvalidThinkingLevelWarnsAndKeepsTheEarlierOne) {
    auto p = parse({"--thinking", "medium", "--thinking", "High"});
    EXPECT_EQ(p.options.thinkingLevel, ThinkingLevel::Medium);
    EXPECT_EQ(
        p.stderrText,
        "warning: invalid thinking level \"High\" (valid: off, low, medium, high, xhigh, max)\n");
}

TEST(CommandLine, Modes) {
    auto text = parse({"--mode", "text"});
    EXPECT_FALSE(text.options.print);
    auto json = parse({"--mode", "json"});
    EXPECT_TRUE(json.options.print);
    EXPECT_TRUE(json.options.jsonMode);
    auto both = parse({"--mode", "json", "--mode", "rpc", "--mode", "text"});
    EXPECT_TRUE(both.options.jsonMode);
    EXPECT_TRUE(both.options.rpcMode);
    EXPECT_TRUE(both.options.print);

    auto bad = parse({"--mode", "bogus", "--help"});
    EXPECT_EQ(bad.outcome, fail(Error::BadUsage));
    EXPECT_EQ(bad.stderrText, "error: unknown --mode 'bogus' (text|json|rpc)\n");
}

TEST(CommandLine, HelpAndVersionEndTheLoopWhereTheyAre) {
    auto help = parse({"--help", "--mode", "bogus"});
    EXPECT_EQ(help.outcome, CommandLineOutcome::Done);
    EXPECT_EQ(help.stderrText, helpText());
    EXPECT_TRUE(help.stderrText.starts_with("vesk \xe2\x80\x94 mivo coding agent\n\nUsage: vesk "));
    EXPECT_TRUE(help.stderrText.ends_with("sessions/     transcripts\n"));

    auto version = parse({"--model", "x", "--version", "--thinking", "bogus"});
    EXPECT_EQ(version.outcome, CommandLineOutcome::Done);
    EXPECT_EQ(version.stderrText, "vesk v0.1.0 (12418df, 2026-12-04)\n");

    // The value of a value option is never an option.
    auto value = parse({"--name", "--help"});
    EXPECT_EQ(value.outcome, CommandLineOutcome::Run);
    EXPECT_EQ(value.options.sessionName, "--help");
}

} // namespace
} // namespace vesk
