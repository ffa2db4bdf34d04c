/*
 * Checks findGitBranch, which walks up from a folder to the nearest repository, follows a .git
 * link file to its git folder, and reads the branch from HEAD. It also checks readGitBranch, which
 * stores that result for the project's cwd in the app status. Each case writes a HEAD or link file
 * into a temporary tree and compares the optional branch that comes back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "interactive/git_branch.h"
#include "support/temp_dir.h"
#include "views/app_fixture.h"

namespace vesk {
namespace {

TEST(GitBranch, HeadTexts) {
    test::TempDir dir;
    struct Case {
        std::string head;
        std::optional<std::string> branch;
    };
    // A branch ref gives its short name once trimmed, and any other ref gives its full path. Text
    // that is not a ref gives detached, and a blank or empty HEAD gives no branch.
    const Case cases[] = {
        {"ref: refs/heads/main\n", "main"},
        {"  ref: refs/heads/feature/login-form \r\n", "feature/login-form"},
        {"ref: refs/heads/", ""},
        {"3f4e0c1d2b5a69788796a5b4c3d2e1f0a9b8c7d6\n", "detached"},
        {"ab\n", "detached"},
        {"ref: refs/remotes/origin/main\n", "refs/remotes/origin/main"},
        {"ref: \n", "detached"}, // "ref:" once trimmed is shorter than "ref: "
        {" \n\t", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        dir.write("repo/.git/HEAD", c.head);
        EXPECT_EQ(findGitBranch(dir / "repo"), c.branch) << c.head;
    }
    // Only the first 1024 bytes are read.
    dir.write("repo/.git/HEAD", "ref: refs/heads/" + std::string(2000, 'b'));
    // The 16 bytes of "ref: refs/heads/" leave 1024 - 16 = 1008 b's.
    EXPECT_EQ(findGitBranch(dir / "repo"), std::string(1024 - 16, 'b'));
}

TEST(GitBranch, RepositoryFoundAboveAndThroughLinkFiles) {
    test::TempDir dir;
    dir.write("repo/.git/HEAD", "ref: refs/heads/main\n");
    std::filesystem::create_directories(dir / "repo/src/deep");
    // Neither deep nor src holds a .git, so the search climbs to repo; a trailing slash makes no
    // difference.
    EXPECT_EQ(findGitBranch(dir / "repo/src/deep"), "main");
    EXPECT_EQ(findGitBranch(dir / "repo/src/deep/"), "main");

    // A worktree's ".git" is a file naming the git folder, absolute or relative to it.
    dir.write("repo/.git/worktrees/wt/HEAD", "ref: refs/heads/topic\n");
    dir.write("wt/.git", "gitdir: " + (dir / "repo/.git/worktrees/wt") + "\n");
    std::filesystem::create_directories(dir / "wt/sub");
    EXPECT_EQ(findGitBranch(dir / "wt/sub"), "topic");
    dir.write("repo/.git/modules/lib/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    // The relative path, with the tabs around it trimmed, is resolved from the folder that holds
    // the link file.
    dir.write("repo/lib/.git", "gitdir: \t../.git/modules/lib \t\n");
    EXPECT_EQ(findGitBranch(dir / "repo/lib"), "detached");

    // A link file that points nowhere, or is no link, ends the search: the repository above is
    // not used instead.
    dir.write("repo/broken/.git", "gitdir: ../nowhere\n");
    EXPECT_EQ(findGitBranch(dir / "repo/broken"), std::nullopt);
    dir.write("repo/odd/.git", "not a link\n");
    EXPECT_EQ(findGitBranch(dir / "repo/odd"), std::nullopt);
    dir.write("repo/short/.git", "gitdir: \n");
    EXPECT_EQ(findGitBranch(dir / "repo/short"), std::nullopt);

    // A ".git" folder without a readable HEAD is passed over.
    std::filesystem::create_directories(dir / "repo/nohead/.git/objects");
    // nohead/.git has no HEAD, so the search goes on up to repo.
    EXPECT_EQ(findGitBranch(dir / "repo/nohead"), "main");
}

TEST(GitBranch, NoRepositoryAndRelativeFolders) {
    // Outside any repository (the build folder lies in one).
    char name[] = "/tmp/vesk-git-branch-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string root = name;
    std::filesystem::create_directories(root + "/a/b");
    // If /tmp itself lies in a repository the checks below would prove nothing, so the folder is
    // removed and the test fails.
    if (findGitBranch("/tmp")) {
        std::filesystem::remove_all(root);
        GTEST_FAIL() << "/tmp lies inside a git repository on this machine";
    }
    EXPECT_EQ(findGitBranch(root + "/a/b"), std::nullopt);
    EXPECT_EQ(findGitBranch(root + "/missing"), std::nullopt);
    std::filesystem::remove_all(root);

    test::TempDir dir;
    dir.write("repo/.git/HEAD", "ref: refs/heads/main\n");
    // A relative folder and an empty string both give no branch.
    EXPECT_EQ(findGitBranch("repo"), std::nullopt);
    EXPECT_EQ(findGitBranch(""), std::nullopt);
}

TEST(GitBranch, StoredInTheAppAndClearedOutsideARepository) {
    test::TempDir dir;
    dir.write("repo/.git/HEAD", "ref: refs/heads/main\n");
    test::AppFixture fixture;
    fixture.app.project.cwd = dir / "repo";
    readGitBranch(fixture.app.project, fixture.app.status);
    EXPECT_EQ(fixture.app.status.gitBranch, "main");
    // Each call reads HEAD again, so a changed branch shows up.
    dir.write("repo/.git/HEAD", "ref: refs/heads/next\n");
    readGitBranch(fixture.app.project, fixture.app.status);
    EXPECT_EQ(fixture.app.status.gitBranch, "next");
    // A relative cwd clears the stored branch.
    fixture.app.project.cwd = "relative";
    readGitBranch(fixture.app.project, fixture.app.status);
    EXPECT_EQ(fixture.app.status.gitBranch, std::nullopt);
}

} // namespace
} // namespace vesk
