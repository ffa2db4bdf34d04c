/*
 * Checks the path helpers. It covers finding the home and agent folders from environment variables
 * held in a FakeIo, putting absolute paths in normal form, joining path pieces, writing a file
 * after creating its parent folders, and shortening a path under home to a tilde form.
 */
#include "app/paths.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/io.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

TEST(Paths, AgentDirectorySources) {
    FakeIo io;
    // With an empty environment no home is found, so the agent folder fails with NoHome instead of
    // falling back to some default.
    EXPECT_EQ(resolveAgentDir(io), fail(Error::NoHome));
    io.env["USERPROFILE"] = "/users/ana/";
    EXPECT_EQ(resolveAgentDir(io), "/users/ana/.mivo/agent");
    // A 3000-character HOME is skipped as if unset, so USERPROFILE still decides both the agent
    // folder and the home folder.
    io.env["HOME"] = std::string(3000, 'h'); // too long: counts as unset
    EXPECT_EQ(resolveAgentDir(io), "/users/ana/.mivo/agent");
    EXPECT_EQ(resolveHomeDir(io), "/users/ana/");
    io.env["HOME"] = "";
    // An empty HOME counts as set, wins over USERPROFILE, and leaves a relative agent folder.
    EXPECT_EQ(resolveAgentDir(io), ".mivo/agent");
    io.env["HOME"] = "/home/ana";
    EXPECT_EQ(resolveAgentDir(io), "/home/ana/.mivo/agent");
    io.env["RMIVO_CODING_AGENT_DIR"] = "/r";
    io.env["MIVO_CODING_AGENT_DIR"] = std::string(2049, 'x');
    // The 2049-character MIVO_CODING_AGENT_DIR is skipped, so RMIVO_CODING_AGENT_DIR is used. Once
    // MIVO_CODING_AGENT_DIR is empty it wins instead, and the agent folder becomes empty.
    EXPECT_EQ(resolveAgentDir(io), "/r");
    io.env["MIVO_CODING_AGENT_DIR"] = "";
    EXPECT_EQ(resolveAgentDir(io), "");
}

TEST(Paths, AbsoluteForm) {
    EXPECT_EQ(resolveAbsolutePath("/a/./b/../c//d/"), "/a/c/d");
    EXPECT_EQ(resolveAbsolutePath("/.."), "/");
    EXPECT_EQ(resolveAbsolutePath("/"), "/");
    // A backslash is an ordinary byte here, not a separator.
    EXPECT_EQ(resolveAbsolutePath("/a\\b/c"), "/a\\b/c");
    auto cwd = currentDirectory();
    ASSERT_TRUE(cwd);
    // A relative path resolves against the current working directory.
    EXPECT_EQ(resolveAbsolutePath("x/y"), *resolveAbsolutePath(*cwd + "/x/y"));
    // Any depth the system accepts (a working directory of a few hundred folders is one).
    std::string deep;
    for (int i = 0; i < 500; ++i)
        deep += "/d";
    // The path is 500 levels and about 1000 bytes deep, and it is still resolved.
    EXPECT_EQ(resolveAbsolutePath(deep + "/e"), deep + "/e");
    EXPECT_EQ(resolveAbsolutePath(deep + "/e/.."), deep);
}

TEST(Paths, Joins) {
    // No separators are merged, and an empty left part still gets the separator.
    EXPECT_EQ(joinPath("a/", "b"), "a//b");
    EXPECT_EQ(joinPath("", "x"), "/x");
    EXPECT_EQ(projectConfigDir("/p"), "/p/.mivo");
    EXPECT_EQ(agentsSkillsDir("/p"), "/p/.agents/skills");
}

TEST(Paths, WriteFileMakePath) {
    test::TempDir dir;
    ASSERT_TRUE(writeFileMakePath(dir / "a/b/c.json", "{}"));
    EXPECT_EQ(dir.read("a/b/c.json"), "{}");
    // A path whose parent is a regular file cannot be created, and fails with WriteFailed.
    EXPECT_EQ(writeFileMakePath(dir / "a/b/c.json/d", "x"), fail(Error::WriteFailed));
}

TEST(Paths, TildeOnlyAtAFolderBoundary) {
    EXPECT_EQ(tildeHomePath("/home/ana", "/home/ana"), "~");
    EXPECT_EQ(tildeHomePath("/home/ana/src", "/home/ana"), "~/src");
    // "/home/anabel" starts with the home text, but the next byte is not '/', so it is left whole.
    // An empty home turns shortening off.
    EXPECT_EQ(tildeHomePath("/home/anabel", "/home/ana"), "/home/anabel");
    EXPECT_EQ(tildeHomePath("/srv", "/home/ana"), "/srv");
    EXPECT_EQ(tildeHomePath("/home/ana", ""), "/home/ana");
}

} // namespace
} // namespace vesk
