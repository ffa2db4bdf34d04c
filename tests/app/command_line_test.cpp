/*
 * Tests parseCommandLine by feeding it argument lists behind a fixed program name and checking
 * three things: the outcome, the CommandLineOptions it filled, and exactly what it wrote to
 * standard output and standard error. The cases cover value options, grouped short flags,
 * attachments marked with "@", the single prompt, "=" forms, "--", modes, warnings, and the usage
 * errors and early exits that stop parsing where they occur.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Everything one parse produces, so a test can check the options and also that nothing unexpected
// was printed on either stream.
struct Parsed {
    Result<CommandLineOutcome> outcome;
    CommandLineOptions options;
    std::string stdoutText;
    std::string stderrText;
};

// Puts "vesk" in front as the program name, so any index the parser reports counts it: the first
// word of rest is index 1. Both streams are captured only around the call.
Parsed parse(std::vector<std::string_view> rest) {
    std::vector<std::string_view> args{"vesk"};
    args.insert(args.end(), rest.begin(), rest.end());
    // The Run here is overwritten by the call below. The options start default-constructed, so any
    // non-default field a test sees was set by the parser.
    Parsed p{CommandLineOutcome::Run, {}, {}, {}};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    p.outcome = parseCommandLine(args, p.options);
    p.stderrText = ::testing::internal::GetCapturedStderr();
    p.stdoutText = ::testing::internal::GetCapturedStdout();
    return p;
}

TEST(CommandLine, ValuesFlagsAndPositionals) {
    // "-xt" takes the next word as its value, while "-nbt" only sets a flag, so "read,bash" stays
    // the tools value. The two "@" words are attachments, not prompts.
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
                    "@a.png",
                    "hello",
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
    EXPECT_EQ(o.prompt, "hello");
    // The index counts the program name: "hello" is the eighteenth word after "vesk", so its index
    // is 18.
    EXPECT_EQ(o.promptIndex, 18u);
    // Attachment words lose their "@", keep their order and are not taken as the prompt.
    EXPECT_EQ(o.attachmentPaths, (std::vector<std::string>{"a.png", "b.txt"}));
    EXPECT_EQ(o.cwd, "-weird"); // a value is taken whatever it looks like
    EXPECT_FALSE(o.print);
    EXPECT_EQ(p.stderrText, "");
}

TEST(CommandLine, EdgeCases) {
    // --session takes the next word as its value even though it looks like an option, so --fork is
    // never seen as a flag.
    auto fork = parse({"--session", "--fork"});
    EXPECT_EQ(fork.options.sessionRef, "--fork");
    EXPECT_FALSE(fork.options.forkRef);
    // A lone "@" names no file, so it is kept as the prompt.
    EXPECT_EQ(parse({"@"}).options.prompt, "@");
    // Of -a and -na, the last one given wins. With neither, approve stays false.
    EXPECT_EQ(parse({"-a", "-na"}).options.approve, false);
    EXPECT_EQ(parse({"-na", "--approve"}).options.approve, true);
    EXPECT_FALSE(parse({}).options.approve);
}

// A word that would be dropped or sent in place of the prompt ends the run with its line.
TEST(CommandLine, MistakesEndTheRunBeforeAnythingIsDone) {
    // Several positional words would make a second prompt. After "--", "-p" and "-x" are
    // positional too. All of these cases share this message.
    const std::string onePrompt =
        "error: the prompt is one argument: quote it, as in vesk -p \"explain the build\"\n";
    struct Case {
        std::vector<std::string_view> args;
        std::string line;
    } cases[] = {
        {{"-p", "explain", "the", "build"}, onePrompt},
        {{"hello", "@a.txt", "world"}, onePrompt},
        {{"--", "-p", "-x"}, onePrompt},
        {{"--bogus", "-p", "hi"}, "error: unknown option '--bogus' (see vesk --help)\n"},
        {{"-p", "hi", "-x"}, "error: unknown option '-x' (see vesk --help)\n"},
        {{"-p", "-"}, "error: unknown option '-' (see vesk --help)\n"},
        {{"-m=local/x"}, "error: unknown option '-m=local/x' (see vesk --help)\n"},
        {{"--modle=x"}, "error: unknown option '--modle=x' (see vesk --help)\n"},
        {{"--print=yes"}, "error: --print takes no value (see vesk --help)\n"},
        {{"-p", "hi", "--model"}, "error: --model needs a value (see vesk --help)\n"},
        {{"--bogus", "--help"}, "error: unknown option '--bogus' (see vesk --help)\n"},
    };
    // Every case must fail with BadUsage, print exactly its one line to standard error and print
    // nothing to standard output. An unknown option is reported even when --help comes later,
    // because the error ends parsing first.
    for (const auto& c : cases) {
        auto p = parse(c.args);
        EXPECT_EQ(p.outcome, fail(Error::BadUsage)) << testing::PrintToString(c.args);
        EXPECT_EQ(p.stderrText, c.line);
        EXPECT_EQ(p.stdoutText, "");
    }
}

TEST(CommandLine, EqualsFormsDashDashAndStandardInput) {
    // Long options accept "name=value". An empty value after "=" is still a value, so systemPrompt
    // is set to the empty string.
    auto eq = parse({"--model=local/x", "--name=a=b", "--thinking=high", "--mode=json",
                     "--system-prompt=", "-p", "hi"});
    ASSERT_EQ(eq.outcome, CommandLineOutcome::Run) << eq.stderrText;
    EXPECT_EQ(eq.options.modelRef, "local/x");
    EXPECT_EQ(eq.options.sessionName, "a=b"); // split at the first "="
    EXPECT_EQ(eq.options.thinkingLevel, ThinkingLevel::High);
    EXPECT_TRUE(eq.options.jsonMode);
    EXPECT_EQ(eq.options.systemPrompt, "");
    EXPECT_EQ(eq.options.prompt, "hi");

    // The "=" form of --mode rejects an unknown word just as the separate form does.
    EXPECT_EQ(parse({"--mode=bogus"}).outcome, fail(Error::BadUsage));

    // After "--" every word is positional, so "--help" becomes the prompt and no help is printed.
    auto ended = parse({"-p", "--", "--help"});
    ASSERT_EQ(ended.outcome, CommandLineOutcome::Run);
    EXPECT_EQ(ended.options.prompt, "--help");
    EXPECT_EQ(ended.stdoutText, "");
    EXPECT_EQ(parse({"--", "-"}).options.prompt, "-");
    // After "--" an "@" word is still an attachment, and "x" is the prompt.
    EXPECT_EQ(parse({"--", "@a", "x"}).options.attachmentPaths, std::vector<std::string>{"a"});
}

TEST(CommandLine, InvalidThinkingLevelWarnsAndKeepsTheEarlierOne) {
    // Levels are matched case-sensitively: "High" is rejected with a warning and the earlier
    // Medium stays.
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
    // Modes accumulate: the later "text" clears none of jsonMode, rpcMode or print.
    auto both = parse({"--mode", "json", "--mode", "rpc", "--mode", "text"});
    EXPECT_TRUE(both.options.jsonMode);
    EXPECT_TRUE(both.options.rpcMode);
    EXPECT_TRUE(both.options.print);

    // The bad mode comes before --help, so the error ends parsing and help is never printed.
    auto bad = parse({"--mode", "bogus", "--help"});
    EXPECT_EQ(bad.outcome, fail(Error::BadUsage));
    EXPECT_EQ(bad.stderrText, "error: unknown --mode 'bogus' (text|json|rpc)\n");
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputAndEndTheLoopWhereTheyAre) {
    // --help stops parsing at once, so the bogus mode after it is never checked and standard error
    // stays empty.
    auto help = parse({"--help", "--mode", "bogus"});
    EXPECT_EQ(help.outcome, CommandLineOutcome::Done);
    EXPECT_EQ(help.stdoutText, helpText());
    EXPECT_EQ(help.stderrText, "");
    EXPECT_TRUE(help.stdoutText.starts_with("vesk \xe2\x80\x94 mivo coding agent\n\nUsage: vesk "));
    EXPECT_TRUE(help.stdoutText.ends_with("sessions/     transcripts\n"));

    // --model is consumed before --version stops the loop. The invalid thinking level after it is
    // never parsed, so no warning appears.
    auto version = parse({"--model", "x", "--version", "--thinking", "bogus"});
    EXPECT_EQ(version.outcome, CommandLineOutcome::Done);
    EXPECT_EQ(version.stdoutText, versionLine());
    EXPECT_EQ(version.stderrText, "");

    // The value of a value option is never an option.
    auto value = parse({"--name", "--help"});
    EXPECT_EQ(value.outcome, CommandLineOutcome::Run);
    EXPECT_EQ(value.options.sessionName, "--help");
}

} // namespace
} // namespace vesk
