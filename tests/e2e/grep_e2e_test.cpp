// The grep tool as a model meets it: `vesk -p` against the fake provider, which asks for grep
// calls; each next request must carry the exact result text.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"
#include "tool_e2e_fixture.h"

namespace vesk {
namespace {

using test::FakeProvider;
using test::FakeResponse;
using test::VeskRun;

class GrepE2E : public test::ToolE2EFixture {};

TEST_F(GrepE2E, MatchLinesAndNoticesReachTheNextRequest) {
    write(home + "/proj/src/a.c", "int main() {\n  return helper();\n}\n");
    write(home + "/proj/node_modules/x.js", "helper\n");
    write(home + "/proj/notes.txt", "HELPER one\nhelper two\n");
    scriptCalls(
        {{"grep", R"({"pattern":"help[a-z]+\\(","path":"proj/src"})"},
         {"grep", R"({"pattern":"helper","path":"proj/notes.txt","ignore_case":true,"limit":1})"},
         {"grep", R"({"pattern":"absent","path":"proj"})"},
         {"grep", R"({"pattern":"x","path":"proj/missing"})"}});

    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "--tools", "grep", "hi"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "done\n");
    ASSERT_EQ(server.requestCount(), 5u);
    EXPECT_EQ(lastToolResult(1), "a.c:2:   return helper();");
    EXPECT_EQ(lastToolResult(2), "notes.txt:1: HELPER one\n\n[1 matches limit reached. Use "
                                 "limit=2 for more, or refine pattern]");
    EXPECT_EQ(lastToolResult(3), "No matches found");
    EXPECT_EQ(lastToolResult(4), "error: FileNotFound");
}

} // namespace
} // namespace vesk
