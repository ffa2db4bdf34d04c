// The command loop and its reply lines as a client sees them: input bytes in, output lines out,
// compared byte for byte.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cpu_clock.h"
#include "support/sanitizer.h"

#include "modes/rpc_command.h"
#include "modes/rpc_line_splitter.h"
#include "modes/rpc_reply.h"
#include "modes/rpc_tree_text.h"
#include "rpc_fixture.h"
#include "session/session_header_event.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vesk::testing {
namespace {

struct ReplyCase {
    const char* name;
    std::string input;
    std::vector<std::string> output;
};

const std::string kInvalid =
    R"x({"type":"response","command":"parse","success":false,"error":"failed to parse command (invalid JSON)"})x";

TEST(RpcLoop, EachInputLineGetsItsReplyLineByteForByte) {
    const std::vector<ReplyCase> cases = {
        {"empty line", "\n", {kInvalid}},
        {"only carriage returns", "\r\r\n", {kInvalid}},
        {"not JSON, id ignored", "{\"id\":\"a\",\n", {kInvalid}},
        {"array",
         "[1,2]\n",
         {R"({"type":"response","command":"parse","success":false,"error":"command must be a JSON object"})"}},
        {"numeric type",
         R"({"type":5,"id":"x"})"
         "\n",
         {R"({"type":"response","command":"parse","success":false,"error":"command is missing \"type\""})"}},
        {"empty type",
         R"({"type":""})"
         "\n",
         {R"({"type":"response","command":"","success":false,"error":"unknown command"})"}},
        {"type in other letter case",
         R"({"type":"Get_State","id":"a"})"
         "\n",
         {R"({"type":"response","id":"a","command":"Get_State","success":false,"error":"unknown command"})"}},
        {"numeric id not echoed",
         R"({"type":"nope","id":7})"
         "\n",
         {R"({"type":"response","command":"nope","success":false,"error":"unknown command"})"}},
        {"empty id echoed",
         R"({"type":"nope","id":""})"
         "\n",
         {R"({"type":"response","id":"","command":"nope","success":false,"error":"unknown command"})"}},
        {"control bytes in upper-case escapes",
         R"({"type":"x\u001b\t","id":"a\u0001\n\"\\é"})"
         "\n",
         {R"({"type":"response","id":"a\u0001\u000A\"\\é","command":"x\u001B\u0009","success":false,"error":"unknown command"})"}},
        {"CR LF and a CR inside the line",
         "{\"type\":\"get_avail\rable_thinking_levels\",\"id\":\"t\"}\r\n",
         {R"({"type":"response","id":"t","command":"get_available_thinking_levels","success":true,"data":{"levels":["off","low","medium","high","xhigh","max"]}})"}},
        {"last line without LF",
         R"({"type":"abort"})",
         {R"({"type":"response","command":"abort","success":true})"}},
        {"missing message",
         R"({"type":"steer","id":"s","message":""})"
         "\n",
         {R"({"type":"response","id":"s","command":"steer","success":false,"error":"missing \"message\""})"}},
        {"all queued commands answered in order after input ended",
         R"({"type":"set_thinking_level","level":"High"})"
         "\n"
         R"({"type":"set_steering_mode","mode":"All"})"
         "\n"
         R"({"type":"set_follow_up_mode"})"
         "\n",
         {R"({"type":"response","command":"set_thinking_level","success":false,"error":"unknown level: High"})",
          R"({"type":"response","command":"set_steering_mode","success":false,"error":"mode must be all or one-at-a-time"})",
          R"({"type":"response","command":"set_follow_up_mode","success":false,"error":"missing \"mode\""})"}},
        {"no input: nothing", "", {}},
        // Read like all outside JSON: nothing may follow the object, a NUL byte neither.
        {"NUL and garbage after the command",
         std::string("{\"type\":\"abort\"}\0{]garbage\n", 27),
         {kInvalid}},
        {"nesting at the bound",
         R"({"type":"abort","x":)" + std::string(511, '[') + std::string(511, ']') + "}\n",
         {R"({"type":"response","command":"abort","success":true})"}},
        {"nesting past the bound",
         R"({"type":"abort","x":)" + std::string(512, '[') + std::string(512, ']') + "}\n",
         {kInvalid}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        RpcHarness h;
        EXPECT_EQ(h.run(c.input), c.output);
    }
}

// A string cut inside a character (half a surrogate pair, as a client that shortened a text by
// UTF-16 index writes it; a stray byte) costs that character, not the command: the command gets
// its reply with its id, and the model the text with U+FFFD in the character's place.
TEST(RpcLoop, ABrokenCharacterCostsThatCharacterNotTheCommand) {
    struct Case {
        const char* name;
        std::string message; // as written in the line
        std::string received;
    };
    const Case cases[] = {
        {"a lone high surrogate", R"(broken \ud83d here)", "broken \uFFFD here"},
        {"a lone low surrogate", R"(broken \ude00 here)", "broken \uFFFD here"},
        {"a high surrogate ending the string", R"(cut \ud83d)", "cut \uFFFD"},
        {"a proper pair", R"(whole \ud83d\ude00)", "whole \U0001F600"},
        {"a raw invalid byte", "stray \xff byte", "stray \uFFFD byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RpcHarness h;
        h.script.push_back({{text("ok")}});
        const auto out =
            h.run(R"({"type":"prompt","message":")" + c.message + R"(","id":"req-42"})" + "\n");
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(),
                  R"({"type":"response","id":"req-42","command":"prompt","success":true})");
        ASSERT_EQ(h.seen.size(), 1u);
        EXPECT_EQ(h.seen[0].texts.back(), c.received);
    }
}

// A client whose output cannot be written to has gone, whatever its input does: what it sent is
// aborted, nothing more runs, and the mode ends with the reason at once, its input still open,
// whether an event line of a prompt failed or a reply of the reader thread.
TEST(RpcLoop, AnOutputThatCannotBeWrittenEndsTheModeWithItsInputOpen) {
    struct Case {
        const char* name;
        std::string input;
        std::string failingLine; // the first line written that holds this fails
        int error;
        size_t requests;
    };
    const Case cases[] = {
        {"an event line of a prompt",
         R"({"type":"prompt","message":"one","id":"p1"})"
         "\n"
         R"({"type":"prompt","message":"two","id":"p2"})"
         "\n",
         "text_delta", EPIPE, 1},
        {"a parse reply of the reader", "not json\n", R"("parse")", ENOSPC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RpcHarness h;
        h.script.push_back({{text("answer")}});
        h.script.push_back({{text("answer")}});
        h.agent.output = [&h, &c](std::string_view bytes) {
            if (bytes.find(c.failingLine) != std::string_view::npos)
                return WriteOutcome{c.error};
            h.output.append(bytes);
            return WriteOutcome{};
        };
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        h.state.inputFd = fds[0];
        // Should the mode wait for the end of its input after all, it gets it, late, and the
        // test fails instead of hanging.
        std::atomic<bool> returned{false};
        bool closedLate = false;
        std::thread closer([&] {
            closedLate = !test::waitUntil([&] { return returned.load(); }, 20000);
            if (closedLate)
                ::close(fds[1]);
        });
        const int end = runRpcMode(h.state);
        returned = true;
        closer.join();
        EXPECT_EQ(end, c.error);
        EXPECT_EQ(h.seen.size(), c.requests);
        EXPECT_TRUE(isAbortRequested(h.agent));
        if (!closedLate)
            ::close(fds[1]);
        (void)h.state.reader.join();
        ::close(fds[0]);
    }
}

// A line of nothing but opening brackets is refused at the first one too deep, not after the
// parser built millions of nested arrays (seconds and hundreds of megabytes). Under
// ThreadSanitizer the early refusal of the 4 MiB line itself took 1 to 2 s and went over the bound
// beside other jobs, so there the line holds a quarter of the brackets, still two thousand times
// the depth allowed.
TEST(RpcLoop, DeeplyNestedLineIsRefusedEarly) {
    RpcHarness h;
    const size_t brackets = test::kThreadSanitizerBuild ? 1 << 20 : 4 << 20;
    const std::string line = R"({"type":"abort","x":)" + std::string(brackets, '[') + "\n";
    const auto start = test::ProcessCpuClock::now();
    EXPECT_EQ(h.run(line + R"({"type":"abort"})"),
              (std::vector<std::string>{
                  kInvalid, R"({"type":"response","command":"abort","success":true})"}));
    // Processor time, generous under the sanitizers.
    EXPECT_LT(test::ProcessCpuClock::now() - start, std::chrono::seconds(2));
}

TEST(RpcLoop, LongMessagesFallBackToTheShortTexts) {
    RpcHarness h;
    const std::string longLevel(130, 'x');
    auto out = h.run(R"({"type":"set_thinking_level","level":")" + longLevel + "\"}\n" +
                     R"({"type":"set_thinking_level","level":")" + std::string(113, 'y') + "\"}\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], R"({"type":"response","command":"set_thinking_level","success":false,"error":"unknown level"})");
    // "unknown level: " and 113 bytes make 128: still whole.
    EXPECT_EQ(out[1], R"({"type":"response","command":"set_thinking_level","success":false,"error":"unknown level: )" +
                          std::string(113, 'y') + "\"}");
}

TEST(RpcLoop, AnOverLongLineIsRefusedAndTheNextLineStillServed) {
    RpcHarness h;
    h.state.lineCap = 64;
    std::string huge = R"({"type":"get_commands","pad":")" + std::string(5000, 'p') + "\"}";
    auto out = h.run(huge + "\n" + R"({"type":"abort","id":"after"})" + "\n" + huge);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], kInvalid);
    EXPECT_EQ(out[1], R"({"type":"response","id":"after","command":"abort","success":true})");
    EXPECT_EQ(out[2], kInvalid); // the last line, over the cap and without a line feed
}

TEST(RpcLoop, LinesCutAnywhereIntoBlocksComeOutTheSame) {
    const std::string input = "{\"a\":1}\r\n\n\r{\"b\"\r:2}\n" + std::string(300, 'z') + "\nend";
    auto split = [&](size_t blockSize, size_t cap) {
        RpcLineSplitter splitter(cap);
        std::vector<std::string> lines;
        auto onLine = [&](std::string_view bytes, bool overLong) {
            lines.push_back(overLong ? "<long>" : std::string(bytes));
        };
        for (size_t i = 0; i < input.size(); i += blockSize)
            splitter.feed(std::string_view(input).substr(i, blockSize), onLine);
        splitter.finish(onLine);
        return lines;
    };
    const std::vector<std::string> expected = {"{\"a\":1}", "", "{\"b\":2}", std::string(300, 'z'),
                                               "end"};
    const std::vector<std::string> capped = {"{\"a\":1}", "", "{\"b\":2}", "<long>", "end"};
    for (size_t block : {1, 2, 3, 7, 64, 1000}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(split(block, kRpcLineCap), expected);
        EXPECT_EQ(split(block, 299), capped);
        EXPECT_EQ(split(block, 300), expected); // a line exactly at the cap is kept
    }
}

TEST(RpcLoop, TheCommandFieldsFollowTheirMemberRules) {
    auto parsed = parseRpcCommandLine(
        R"({"type":"bash","message":"","command":"ls","name":"n","modelId":"","provider":7,)"
        R"("mode":"all","level":"low","enabled":"false","excludeFromContext":1,"id":"i"})");
    ASSERT_TRUE(std::holds_alternative<RpcCommand>(parsed));
    const RpcCommand& c = std::get<RpcCommand>(parsed);
    EXPECT_EQ(c.text, "ls"); // the first non-empty of the five text members
    EXPECT_FALSE(c.modelId);
    EXPECT_FALSE(c.provider);
    EXPECT_EQ(c.mode, "all");
    EXPECT_EQ(c.level, "low");
    EXPECT_FALSE(c.enabled); // only a JSON boolean counts
    EXPECT_FALSE(c.excludeFromContext);
    EXPECT_EQ(c.id, "i");
}

TEST(RpcLoop, AReaderThatCannotStartIsAnsweredAndNothingRuns) {
    RpcHarness h;
    h.io.refuseThreads = true;
    EXPECT_EQ(h.run(R"({"type":"abort"})"
                    "\n"),
              std::vector<std::string>{
                  R"({"type":"response","command":"init","success":false,"error":"failed to spawn stdin reader"})"});
}

TEST(RpcLoop, TheSessionHeaderComesFirstAndEscapesItsValues) {
    test::TempDir dir;
    RpcHarness h;
    auto created = createSession(h.io, dir.path(), "/work/a\"b\\c\nd\x01");
    ASSERT_TRUE(created);
    h.session = std::move(*created);
    h.agent.conversationLog = h.session.get();
    auto out = h.run(R"({"type":"abort"})"
                     "\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], R"({"type":"session","id":")" + h.session->id() +
                          R"(","cwd":"/work/a\"b\\c\nd\u0001"})");
    EXPECT_EQ(out[1], R"({"type":"response","command":"abort","success":true})");
}

TEST(RpcTreeText, LabelsFollowTheEntryAndCutAtACharacter) {
    const std::string sixty(60, 'a');
    // 47 ASCII bytes then a two-byte character across the 48-byte cut.
    const std::string straddle = std::string(47, 'b') + "\xc3\xa9" + "tail";
    struct Case {
        std::string line;
        std::string label;
    };
    const std::vector<Case> cases = {
        {R"({"type":"message","message":{"role":"user","content":")" + sixty + R"("}})",
         "user " + std::string(48, 'a')},
        {R"({"type":"message","message":{"role":"user","content":")" + straddle + R"("}})",
         "user " + std::string(47, 'b')},
        {R"({"type":"message","message":{"role":"assistant","content":[{"type":"text","text":"hi"}]}})",
         "assistant hi"},
        {R"({"type":"message","message":{"role":"assistant","content":["x"]}})", "assistant "},
        {R"({"type":"message","message":{"role":5,"content":"t"}})", "? t"},
        {R"({"type":"message","message":{"content":"t"}})", ""},
        {R"({"type":"message","message":"m"})", ""},
        {R"({"type":"model_change","provider":"p"})", "model_change"},
        {R"({"type":7})", "?"},
        {R"({"id":"x"})", ""},
        {R"([1])", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(rpcTreeLabel(c.line), c.label);
    }
}

TEST(RpcTreeText, IndentsByParentStepsAndStopsOnCycles) {
    std::vector<SessionEntryRef> refs = {
        {"r", std::nullopt, R"({"type":"session_info"})", SessionEntryKind::SessionInfo},
        {"c", "r", R"({"type":"message","message":{"role":"user","content":"q"}})",
         SessionEntryKind::Message},
        {"g", "c", R"({"type":"custom"})", SessionEntryKind::Custom},
        {"o", "missing", R"({"type":"custom"})", SessionEntryKind::Custom},
        {"x", "y", R"({"type":"custom"})", SessionEntryKind::Custom},
        {"y", "x", R"({"type":"custom"})", SessionEntryKind::Custom},
    };
    std::vector<const SessionEntryRef*> entries;
    for (const auto& r : refs)
        entries.push_back(&r);
    // Six entries: a cycle walks entries + 2 = 8 steps.
    EXPECT_EQ(formatRpcTreeText(entries),
              "\x1b[90msession_info\x1b[0m\n"
              "  \x1b[96muser q\x1b[0m\n"
              "    \x1b[90mcustom\x1b[0m\n"
              "  \x1b[90mcustom\x1b[0m\n"
              "                \x1b[90mcustom\x1b[0m\n"
              "                \x1b[90mcustom\x1b[0m\n");
}

} // namespace
} // namespace vesk::testing
