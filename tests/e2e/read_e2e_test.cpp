// The read tool called by a model through the real binary: `vesk --mode json` against the fake
// provider, which asks for one read and then answers; the tool's result is checked in the JSON
// event line and in the next request the server received.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/utf8.h"
#include "image/png_encoder.h"
#include "json_tool_round_fixture.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"

namespace vesk {
namespace {

using test::ToolRound;

// Runs one round of the shared fixture, in which the fake provider asks for a single "read" call
// with the given arguments and then answers; the returned round carries the run's exit code, its
// output, the tool result from the event lines and the body of the request that followed.
class ReadToolE2E : public test::JsonToolRoundFixture {
protected:
    ToolRound readThroughTheModel(const std::string& arguments) {
        return callThroughTheModel("read", arguments);
    }
};

TEST_F(ReadToolE2E, TextWindowsAndTheirNoticesReachTheModel) {
    std::string numbered;
    // 2001 numbered lines are one more than the window a read without offset or limit shows, so
    // the result ends with the notice that points at offset=2001.
    for (int i = 1; i <= 2001; ++i)
        numbered += std::to_string(i) + "\n";
    ASSERT_TRUE(writeFileAtomic(home + "/long.txt", numbered));
    ASSERT_TRUE(writeFileAtomic(home + "/notes.txt", "one\ntwo\nthree\n"));

    struct Case {
        std::string arguments;
        std::string tail; // the end of the result text
        bool isError;
    };
    // Cases: "limit":1 on the three-line file leaves two lines and points at offset=2; offset 9 is
    // past those three lines; a missing file gives an error result.
    const Case cases[] = {
        {R"({"path":"notes.txt","limit":1})",
         "one\n\n[2 more lines in file. Use offset=2 to continue.]", false},
        {R"({"path":"notes.txt","offset":9})", "Offset 9 is beyond end of file (3 lines total)",
         true},
        {R"({"path":"long.txt"})",
         "\n1999\n2000\n\n[Showing lines 1-2000 of 2001. Use offset=2001 to continue.]", false},
        {R"({"path":"missing.txt"})", "error: missing.txt: FileNotFound", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // A failed read is still a tool result, so the run itself exits with 0 in every case.
        ToolRound round = readThroughTheModel(c.arguments);
        EXPECT_EQ(round.exitCode, 0) << round.err;
        ASSERT_TRUE(round.result);
        // Only the tail is compared, because the long file's full text would make the expectation
        // unwieldy.
        std::string text = (*round.result)["content"];
        EXPECT_TRUE(text.ends_with(c.tail)) << text.substr(0, 200);
        EXPECT_EQ((*round.result)["isError"], c.isError);
        // The text the model gets back in the next request must match the text in the event line.
        EXPECT_EQ(toolMessage(round.nextBody)["content"], text);
    }
}

// A Latin-1 file read or printed by a tool: every event line is valid UTF-8, each stray byte a
// U+FFFD, so a client that reads standard output as text can read it (the bash tool's streamed
// "partialResult" used to carry the raw byte).
TEST_F(ReadToolE2E, EventLinesAreValidUtf8WhateverTheFileHolds) {
    // The lone byte after "caf" is not valid UTF-8 on its own.
    ASSERT_TRUE(writeFileAtomic(home + "/latin1.txt", "caf\xe9 au lait\n"));
    for (const auto& [tool, arguments] :
         {std::pair<std::string, std::string>{"read", R"({"path":"latin1.txt"})"},
          {"bash", R"({"command":"cat latin1.txt"})"}}) {
        SCOPED_TRACE(tool);
        ToolRound round = callThroughTheModel(tool, arguments);
        EXPECT_EQ(round.exitCode, 0) << round.err;
        EXPECT_TRUE(isValidUtf8(round.out));
        ASSERT_TRUE(round.result);
        // "\xEF\xBF\xBD" is U+FFFD in UTF-8, which stands in for the stray byte.
        EXPECT_NE(std::string((*round.result)["content"]).find("caf\xEF\xBF\xBD au lait"),
                  std::string::npos);
        if (tool == "bash")
            EXPECT_NE(round.out.find(R"("partialResult":"caf)"
                                     "\xEF\xBF\xBD"),
                      std::string::npos)
                << round.out;
    }
}

TEST_F(ReadToolE2E, WhatIsNotARegularFileIsRefused) {
    // A named pipe and an endless device are both refused before any of their data is read.
    ASSERT_EQ(::mkfifo((home + "/pipe").c_str(), 0600), 0);
    for (const char* path : {"pipe", "/dev/zero"}) {
        ToolRound round = readThroughTheModel(R"({"path":")" + std::string(path) + "\"}");
        EXPECT_EQ(round.exitCode, 0) << round.err;
        ASSERT_TRUE(round.result);
        EXPECT_EQ((*round.result)["content"], "error: " + std::string(path) + ": NotRegularFile");
        EXPECT_EQ((*round.result)["isError"], true);
    }
}

TEST_F(ReadToolE2E, AnImageGoesToTheModelWithItsNote) {
    RgbaImage img;
    img.width = 8;
    img.height = 4;
    // 8 by 4 pixels at 4 bytes each is 128 bytes; value() throws if encoding fails.
    img.pixels.assign(8 * 4 * 4, 200);
    std::string png = encodePng(img).value();
    ASSERT_TRUE(writeFileAtomic(home + "/shot.png", png));

    ToolRound round = readThroughTheModel(R"({"path":"shot.png"})");
    EXPECT_EQ(round.exitCode, 0) << round.err;
    ASSERT_TRUE(round.result);
    EXPECT_EQ((*round.result)["content"], "Read image file [image/png]");
    EXPECT_EQ((*round.result)["isError"], false);
    // The note is the text of the tool message, while the image itself travels as a base64 data
    // URL in the same request.
    EXPECT_EQ(toolMessage(round.nextBody)["content"], "Read image file [image/png]");
    EXPECT_NE(round.nextBody.find("\"data:image/png;base64," + base64Encode(png) + "\""),
              std::string::npos)
        << round.nextBody.substr(0, 2000);
}

TEST_F(ReadToolE2E, AutoResizeFollowsTheSetting) {
    RgbaImage img;
    img.width = 2100;
    img.height = 10;
    // An image 2100 pixels wide is resized under the default settings, so the note names its
    // original 2100x10 size.
    img.pixels.assign(size_t{2100} * 10 * 4, 90);
    ASSERT_TRUE(writeFileAtomic(home + "/wide.png", encodePng(img).value()));

    ToolRound fitted = readThroughTheModel(R"({"path":"wide.png"})");
    ASSERT_TRUE(fitted.result);
    EXPECT_TRUE((*fitted.result)["content"].get<std::string>().starts_with(
        "Read image file [image/png]\n[Image: original 2100x10"))
        << (*fitted.result)["content"];

    // Each run reads settings.json afresh, so turning autoResize off here leaves only the plain
    // note for the same file.
    ASSERT_TRUE(writeFileAtomic(agentDir + "/settings.json", R"({"images":{"autoResize":false}})"));
    ToolRound stored = readThroughTheModel(R"({"path":"wide.png"})");
    ASSERT_TRUE(stored.result);
    EXPECT_EQ((*stored.result)["content"], "Read image file [image/png]");
}

} // namespace
} // namespace vesk
