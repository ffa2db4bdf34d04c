// The write and edit tools called by a model through the real binary: `vesk --mode json` against
// the fake provider, which asks for one call and then answers; the result is checked in the JSON
// event line and in the next request, and the file on disk afterwards.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json_tool_round_fixture.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"

namespace vesk {
namespace {

using test::ToolRound;

class EditWriteE2E : public test::JsonToolRoundFixture {};

TEST_F(EditWriteE2E, WriteThenEditAnswerWithTheirSummaries) {
    ToolRound wrote = callThroughTheModel("write", R"({"path":"f.txt","content":"a\nb\nc\n"})");
    EXPECT_EQ(wrote.exitCode, 0) << wrote.err;
    ASSERT_TRUE(wrote.result);
    EXPECT_EQ((*wrote.result)["content"], "Successfully wrote 6 bytes to f.txt");
    EXPECT_EQ(toolMessage(wrote.nextBody)["content"], (*wrote.result)["content"]);

    ToolRound edited =
        callThroughTheModel("edit", R"({"path":"f.txt","edits":[{"oldText":"b","newText":"B"}]})");
    EXPECT_EQ(edited.exitCode, 0) << edited.err;
    ASSERT_TRUE(edited.result);
    EXPECT_EQ((*edited.result)["content"],
              "Successfully applied 1 edit(s) to f.txt\n\n 1 a\n-2 b\n+2 B\n 3 c\n");
    EXPECT_EQ((*edited.result)["isError"], false);
    EXPECT_EQ(toolMessage(edited.nextBody)["content"], (*edited.result)["content"]);
    EXPECT_EQ(readFile(home + "/f.txt").value_or("<missing>"), "a\nB\nc\n");
}

TEST_F(EditWriteE2E, AnAmbiguousEditLeavesTheFileAlone) {
    const std::string original = "\xEF\xBB\xBFone\r\ntwo\r\none\r\n";
    ASSERT_TRUE(writeFileAtomic(home + "/crlf.txt", original));
    ToolRound round =
        callThroughTheModel("edit", R"({"path":"crlf.txt","oldText":"one","newText":"1"})");
    EXPECT_EQ(round.exitCode, 0) << round.err;
    ASSERT_TRUE(round.result);
    EXPECT_EQ((*round.result)["content"],
              "error: oldText not unique (multiple occurrences) in crlf.txt");
    EXPECT_EQ((*round.result)["isError"], true);
    EXPECT_EQ(readFile(home + "/crlf.txt").value_or("<missing>"), original);
}

} // namespace
} // namespace vesk
