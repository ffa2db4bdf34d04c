// What every built-in tool does with the arguments text before its own work: the project's
// document rules (a NUL byte ends nothing), and paths and commands that the system would take cut
// short at a NUL byte.
#include "agent/tool.h"
#include "base/json/json_writer.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "tools/bash_tool.h"
#include "tools/edit_tool.h"
#include "tools/find_tool.h"
#include "tools/ls_tool.h"
#include "tools/read_tool.h"
#include "tools/tool_search_tool.h"
#include "tools/write_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using namespace std::string_literals;

class ToolArgumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("f", "one\ntwo\n");
        for (ToolDefinition tool : {makeBashTool(), makeReadTool(), makeWriteTool(), makeEditTool(),
                                    makeFindTool(), makeLsTool(), makeToolSearchTool()})
            registry.tools.push_back(std::move(tool));
        context.registry = &registry;
    }

    ToolResult run(std::string_view name, std::string_view args) {
        const ToolDefinition* tool = registry.find(name);
        ToolResult out;
        tool->execute(out, *tool, args, context);
        return out;
    }
    // {"<key>":"<value>", then the other members}, the value written as JSON.
    static std::string withString(std::string_view key, std::string_view value,
                                  std::string_view rest) {
        std::string args = "{";
        writeJsonString(args, key, kSessionJson);
        args += ':';
        writeJsonString(args, value, kSessionJson);
        return args + std::string(rest) + "}";
    }

    test::TempDir dir;
    ToolRegistry registry;
    ToolContext context;
};

// One object followed by a NUL byte and more text is no JSON text: refused like any other, never
// read as the object before the NUL.
TEST_F(ToolArgumentsTest, TextAfterANulByteIsInvalid) {
    const std::string object = withString("path", dir / "f",
                                          R"(,"command":"true","content":"x","pattern":"*",)"
                                          R"("query":"read","oldText":"one","newText":"1")");
    for (std::string_view name : {"bash", "read", "write", "edit", "find", "ls", "tool_search"}) {
        const ToolResult r = run(name, object + '\0' + "{}");
        EXPECT_TRUE(r.isError) << name;
        EXPECT_EQ(r.text,
                  name == "tool_search" ? "error: invalid arguments" : "error: invalid JSON")
            << name;
    }
    EXPECT_EQ(dir.read("f"), "one\ntwo\n");
    // The same inside the legacy edits string.
    const ToolResult edit =
        run("edit", withString("path", dir / "f",
                               R"(,"edits":"[{\"oldText\":\"one\",\"newText\":\"1\"}]\u0000]")"));
    EXPECT_EQ(edit.text, "error: edits string is not valid JSON");
    EXPECT_EQ(dir.read("f"), "one\ntwo\n");
}

// Cut short at a NUL byte, a path would name another file and a command would be another command:
// a path is answered as naming no file, and a command is not started.
TEST_F(ToolArgumentsTest, PathOrCommandWithANulByteReachesNothing) {
    const std::string cut = dir / "f" + "\0.bak"s;
    struct Case {
        std::string_view tool;
        std::string args;
        std::string text;
    };
    const Case cases[] = {
        {"read", withString("path", cut, ""), "error: " + cut + ": FileNotFound"},
        {"write", withString("path", cut, R"(,"content":"lost")"),
         "error: write " + cut + ": FileNotFound"},
        {"edit", withString("path", cut, R"(,"oldText":"one","newText":"1")"),
         "error: read " + cut + ": FileNotFound"},
        {"find", withString("path", dir.path() + "\0/x"s, R"(,"pattern":"*")"),
         "error: FileNotFound"},
        {"ls", withString("path", dir.path() + "\0/x"s, ""), "error: FileNotFound"},
        {"bash", withString("command", "rm -f '" + dir / "f" + "'\0; true"s, ""),
         "error: SpawnFailed"},
    };
    for (const Case& c : cases) {
        const ToolResult r = run(c.tool, c.args);
        EXPECT_TRUE(r.isError) << c.tool;
        EXPECT_EQ(r.text, c.text) << c.tool;
        EXPECT_EQ(dir.read("f"), "one\ntwo\n") << c.tool;
    }
}

} // namespace
} // namespace vesk
