/*
 * Checks startup helpers: parsing timeout text into milliseconds, the startup timer's stderr lines
 * for each lap, and picking the print-mode answer out of the message list.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "app/non_interactive.h"
#include "app/startup_timer.h"
#include "platform/io.h"

namespace vesk {
namespace {

TEST(Startup, TimeoutVariables) {
    // Underscores are allowed only between digits.
    EXPECT_EQ(parseTimeoutMs("1_000"), 1000);
    // A leading '+' is accepted, and '-' only in front of zero.
    EXPECT_EQ(parseTimeoutMs("+25"), 25);
    EXPECT_EQ(parseTimeoutMs("0"), 0);
    EXPECT_EQ(parseTimeoutMs("-0"), 0);
    // INT64_MAX is the largest accepted value; one more fails instead of wrapping. Surrounding
    // spaces are rejected.
    EXPECT_EQ(parseTimeoutMs("9223372036854775807"), INT64_MAX);
    for (const char* bad : {"-5", "1__0", "_5", "5_", "abc", "", "+", "+_1", "9223372036854775808",
                            "99999999999999999999999", " 5", "5 "})
        EXPECT_EQ(parseTimeoutMs(bad), std::nullopt) << bad;
}

TEST(Startup, LapsCountFromThePreviousLap) {
    FakeIo io;
    // When enabled, each lap prints the io.wallMs difference since construction or the previous
    // lap.
    StartupTimer timer(io, true);
    io.wallMs += 7;
    ::testing::internal::CaptureStderr();
    timer.lap("argparse+config");
    io.wallMs += 3;
    timer.lap("replay session");
    io.wallMs -= 2;
    // A clock that moved backwards is printed as a negative count, not clamped.
    timer.lap("back");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[startup] argparse+config: 7 ms\n[startup] replay session: 3 ms\n"
              "[startup] back: -2 ms\n");

    StartupTimer off(io, false);
    ::testing::internal::CaptureStderr();
    // A disabled timer writes nothing.
    off.lap("x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Startup, PrintModeAnswerIsTheLastAssistantText) {
    auto assistant = [](std::vector<ContentBlock> blocks) {
        Message m;
        m.role = MessageRole::Assistant;
        m.content = std::move(blocks);
        return m;
    };
    std::vector<Message> messages;
    EXPECT_EQ(lastAssistantText(messages), std::nullopt);
    messages.push_back(makeUserTextMessage("question"));
    EXPECT_EQ(lastAssistantText(messages), std::nullopt);
    messages.push_back(assistant({TextBlock{"first"}, TextBlock{"second"}}));
    messages.push_back(assistant({ToolCall{}}));
    messages.push_back(makeUserTextMessage("later user text"));
    // The search walks back past later user messages and assistant messages that hold no text.
    // Within the chosen message it takes the last text block.
    EXPECT_EQ(lastAssistantText(messages), "second");
}

} // namespace
} // namespace vesk
