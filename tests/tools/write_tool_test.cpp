/*
 * Tests the write tool through executeWrite with JSON arguments in a temporary directory: its
 * definition, creating parent folders, the byte count it reports, argument errors, how filesystem
 * failures are named, and that overwriting follows symlinks and keeps the file's mode.
 */
#include "tools/write_tool.h"

#include "base/json/json_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vesk {
namespace {

class WriteToolTest : public ::testing::Test {
protected:
    ToolResult run(std::string_view args) {
        ToolResult out;
        executeWrite(out, tool, args, context);
        return out;
    }
    // Both values go through writeJsonString, so paths and content with any bytes reach the tool
    // as valid JSON strings.
    ToolResult write(const std::string& path, std::string_view content) {
        std::string args = "{\"path\":";
        writeJsonString(args, path, kSessionJson);
        args += ",\"content\":";
        writeJsonString(args, content, kSessionJson);
        return run(args + "}");
    }

    test::TempDir dir;
    ToolDefinition tool = makeWriteTool();
    ToolContext context;
};

TEST_F(WriteToolTest, Record) {
    EXPECT_EQ(tool.name, "write");
    EXPECT_EQ(tool.description, "Write content to a file. Creates the file if it doesn't exist, "
                                "overwrites if it does. Automatically creates parent directories.");
    EXPECT_EQ(
        tool.parameters,
        R"({"type":"object","properties":{"path":{"type":"string","description":"File path to write"},"content":{"type":"string","description":"Content to write to the file"}},"required":["path","content"]})");
    EXPECT_EQ(tool.exposure, "direct");
    EXPECT_TRUE(tool.active);
}

// Two missing parent folders are created; the reply counts the bytes written and repeats the path
// as given.
TEST_F(WriteToolTest, CreatesFoldersAndCountsBytes) {
    std::string p = dir / "notes/deeper/a.txt";
    auto r = write(p, "hello");
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.text, "Successfully wrote 5 bytes to " + p);
    EXPECT_EQ(dir.read("notes/deeper/a.txt"), "hello");

    // Bytes, not characters; overwriting answers the same way.
    EXPECT_EQ(write(p, "\xC3\xA9t\xC3\xA9").text, "Successfully wrote 5 bytes to " + p);
    EXPECT_EQ(write(p, "").text, "Successfully wrote 0 bytes to " + p);
    EXPECT_EQ(dir.read("notes/deeper/a.txt"), "");
    // The doubled slash is echoed as given in the reply, yet the file still lands at
    // "trailing/b.txt".
    EXPECT_EQ(write(dir / "trailing//b.txt", "x").text,
              "Successfully wrote 1 bytes to " + (dir / "trailing//b.txt"));
    EXPECT_EQ(dir.read("trailing/b.txt"), "x");
}

TEST_F(WriteToolTest, ArgumentErrors) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view args;
        std::string_view text;
    };
    // A NUL after the object makes the JSON invalid; an array, or a path or content that is
    // missing or not a string, is reported by the first field that fails, path before content.
    const Case cases[] = {
        {"not json", "error: invalid JSON"},
        {"{\"path\":\"x.txt\",\"content\":\"x\"}\0"sv, "error: invalid JSON"},
        {R"(["x"])", "error: missing path"},
        {R"({"content":"x"})", "error: missing path"},
        {R"({"path":1,"content":1})", "error: missing path"},
        {R"({"path":"x.txt"})", "error: missing content"},
        {R"({"path":"x.txt","content":5})", "error: missing content"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.text, c.text);
    }
    // No case gets far enough to create "x.txt" in the working directory.
    EXPECT_FALSE(pathExists("x.txt"));
}

TEST_F(WriteToolTest, WriteFailuresNameTheError) {
    // The error text is "error: write", the path as given and a short error name; here the path is
    // the directory itself.
    auto folder = write(dir.path(), "x");
    EXPECT_TRUE(folder.isError);
    EXPECT_EQ(folder.text, "error: write " + dir.path() + ": IsDir");

    dir.write("file", "keep");
    auto underFile = write(dir / "file/child.txt", "x");
    EXPECT_TRUE(underFile.isError);
    EXPECT_EQ(underFile.text, "error: write " + (dir / "file/child.txt") + ": NotDir");

    // A FIFO is refused rather than replaced by a plain file or waited on.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(write(dir / "fifo", "x").text, "error: write " + (dir / "fifo") + ": NotRegularFile");
    // lstat confirms the FIFO is still in place as a FIFO.
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(WriteToolTest, OverwriteKeepsModeAndFollowsLinks) {
    dir.write("tool.sh", "old");
    ASSERT_EQ(::chmod((dir / "tool.sh").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("tool.sh", (dir / "alias").c_str()), 0);
    // Writing through the symlink changes the target's content while the link stays a link and the
    // target keeps mode 0700; the mask 07777 compares permission and special bits together.
    EXPECT_FALSE(write(dir / "alias", "#!/bin/sh\n").isError);
    EXPECT_EQ(dir.read("tool.sh"), "#!/bin/sh\n");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "alias").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat((dir / "tool.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

} // namespace
} // namespace vesk
