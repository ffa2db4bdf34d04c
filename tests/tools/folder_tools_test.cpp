// The find and ls tools against real folders.
#include "tools/find_tool.h"
#include "tools/ls_tool.h"
#include "tools/output_limits.h"

#include "platform/files.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Drives the find and ls tools end to end against folders built on disk for each test. SetUp gives
// every test its own empty folder under the run folder, and TearDown deletes it. The file, folder
// and args helpers build the tree and the JSON arguments. find and ls call the tool's execute
// function with a fresh definition and context and return the ToolResult. Most tests then compare
// the result text exactly, including the notice added after a blank line when a count or byte
// limit cuts the output.
class FolderToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the folder after the running test keeps different tests from sharing files.
        dir = fs::path(test::runFolder()) /
              ("folder-tools-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clearing first removes anything left by an earlier run that stopped before TearDown, so
        // each test starts from an empty folder.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Creates any missing parent folders, then writes a one-byte file. A failed write returns from
    // this helper only, but gtest still marks the test failed.
    void file(std::string_view rel) {
        fs::path p = dir / rel;
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(writeFileAtomic(p.string(), "x"));
    }
    void folder(std::string_view rel) { fs::create_directories(dir / rel); }

    // Arguments with "path" set to the test folder (or a path below it) unless given.
    std::string args(std::string_view members, std::string_view sub = "") {
        // The path is spliced into the JSON text as is, and members, when given, follow it after a
        // comma. For example, args(R"("limit":2)") gives {"path":"<dir>","limit":2}.
        std::string path = (dir / sub).string();
        std::string a = "{\"path\":\"" + path + "\"";
        if (!members.empty())
            a += "," + std::string(members);
        return a + "}";
    }

    // An empty abort callback is passed through unchanged; only FindAbortDropsTheResults supplies
    // one.
    ToolResult find(std::string_view argumentsJson, std::function<bool()> aborted = {}) {
        ToolContext context;
        context.isAborted = std::move(aborted);
        ToolResult r;
        executeFind(r, makeFindTool(), argumentsJson, context);
        return r;
    }
    ToolResult ls(std::string_view argumentsJson) {
        ToolResult r;
        executeLs(r, makeLsTool(), argumentsJson, ToolContext{});
        return r;
    }

    fs::path dir;
};

// Sorting makes the comparison independent of the order find emits paths in; only
// FindListsAFoldersFilesRightAfterTheFolder checks that order.
std::vector<std::string> sortedLines(std::string_view text) {
    auto views = splitLines(text);
    std::vector<std::string> lines(views.begin(), views.end());
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The description and JSON schema are compared byte for byte, so any wording change in the tool
// must be mirrored here.
TEST_F(FolderToolsTest, FindDefinition) {
    auto d = makeFindTool();
    EXPECT_EQ(d.name, "find");
    EXPECT_EQ(d.description,
              "Find files by glob pattern (*, **, ?, [...]). Returns matching file paths relative "
              "to the search directory (skips node_modules/.git/etc). Truncated to 1000 results or "
              "50KB (whichever first).");
    EXPECT_EQ(
        d.parameters,
        R"json({"type":"object","properties":{"pattern":{"type":"string","description":"Glob pattern to match files, e.g. '*.ts', '**/*.json', or 'src/**/*.spec.ts'"},"path":{"type":"string","description":"Directory to search in (default: current directory)"},"limit":{"type":"number","description":"Maximum number of results (default: 1000)"}},"required":["pattern"]})json");
    EXPECT_EQ(d.exposure, "direct");
    EXPECT_TRUE(d.active);
}

TEST_F(FolderToolsTest, FindMatchesNamesOrRelativePathsAndSkipsListedFolders) {
    for (auto f : {"a.ts", "src/b.ts", "src/x/c.ts", "node_modules/m.ts", ".git/g.ts", "src/build",
                   "deep/vendor/v.ts", "notes.md"})
        file(f);
    // A folder whose name matches *.ts must not appear: only files are results.
    folder("folder.ts");
    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {"*.ts", {"a.ts", "src/b.ts", "src/x/c.ts"}},          {"src/*.ts", {"src/b.ts"}},
        {"src/**/*.ts", {"src/b.ts", "src/x/c.ts"}},           {"build", {}},
        {"*", {"a.ts", "notes.md", "src/b.ts", "src/x/c.ts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto r = find(args("\"pattern\":\"" + c.pattern + "\""));
        EXPECT_FALSE(r.isError);
        // Finding nothing is not an error: the text is the fixed notice and isError stays false.
        if (c.expected.empty())
            EXPECT_EQ(r.text, "No files found matching pattern");
        else
            EXPECT_EQ(sortedLines(r.text), c.expected);
    }
}

TEST_F(FolderToolsTest, FindListsAFoldersFilesRightAfterTheFolder) {
    for (auto f : {"a/1", "a/2", "a/b/3", "a/b/4", "c/5", "6", "7"})
        file(f);
    auto r = find(args(R"("pattern":"*")"));
    // Seven files across nested folders; each prefix's matches must sit at consecutive line
    // indices.
    auto lines = splitLines(r.text);
    ASSERT_EQ(lines.size(), 7u);
    // Every folder's results form one contiguous run.
    for (std::string_view prefix : {"a/", "a/b/", "c/"}) {
        std::vector<size_t> at;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].starts_with(prefix))
                at.push_back(i);
        ASSERT_FALSE(at.empty());
        // For a contiguous run the span from first to last index equals the count. For example, a/
        // covering indices 0 to 3 gives 3 - 0 + 1 = 4.
        EXPECT_EQ(at.back() - at.front() + 1, at.size()) << prefix << "\n" << r.text;
    }
}

// A folder link and a file link both point into real; only the real path may be reported, so
// neither link is entered nor listed.
TEST_F(FolderToolsTest, FindNeverFollowsLinks) {
    file("real/inner.txt");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_symlink(dir / "real/inner.txt", dir / "alias.txt");
    auto r = find(args(R"("pattern":"*.txt")"));
    EXPECT_EQ(r.text, "real/inner.txt");
}

TEST_F(FolderToolsTest, FindLimit) {
    for (auto f : {"1.txt", "2.txt", "3.txt"})
        file(f);
    // The notice suggests twice the limit, so limit 2 suggests limit=4, and 2.9 acts as 2. Zero,
    // 0.5, -1, a quoted string and a value past the signed 64-bit range all leave the three files
    // uncut with no notice.
    struct Case {
        std::string limit;
        size_t lines;
        std::string notice;
    } cases[] = {
        {"2", 2, "\n\n[2 results limit reached. Use limit=4 for more, or refine pattern]"},
        {"3", 3, "\n\n[3 results limit reached. Use limit=6 for more, or refine pattern]"},
        {"4", 3, ""},
        {"0", 3, ""},
        {"0.5", 3, ""},
        {"2.9", 2, "\n\n[2 results limit reached. Use limit=4 for more, or refine pattern]"},
        {"\"1\"", 3, ""},
        {"-1", 3, ""},
        {"9223372036854775808", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        auto r = find(args(R"("pattern":"*.txt","limit":)" + c.limit));
        EXPECT_FALSE(r.isError);
        // The expected notice's length marks where the path list ends; with no notice the whole
        // text is the list.
        size_t cut = c.notice.empty() ? r.text.size() : r.text.size() - c.notice.size();
        ASSERT_LE(cut, r.text.size());
        EXPECT_EQ(r.text.substr(cut), c.notice);
        EXPECT_EQ(splitLines(r.text.substr(0, cut)).size(), c.lines);
    }
}

TEST_F(FolderToolsTest, FindCutsAtTheByteLimitWithTheWholeListsSize) {
    // 1000 paths of 95 bytes: 95,999 bytes in all.
    for (int i = 0; i < 1000; ++i) {
        // Names 1000 to 1999 padded with 'f' are distinct, all 95 bytes long, and end in 'f'.
        std::string name = std::to_string(1000 + i);
        name += std::string(95 - name.size(), 'f');
        file(name);
    }
    auto r = find(args(R"("pattern":"*")"));
    EXPECT_FALSE(r.isError);
    // Both limits are named: all 1000 default results were found, and the whole list's 95,999
    // bytes / 1024 ≈ 93.7KB is reported, though only part is shown.
    const std::string notice = "\n\n[1000 results limit reached. Use limit=2000 for more, or "
                               "refine pattern. 93.7KB limit reached]";
    ASSERT_TRUE(r.text.ends_with(notice)) << r.text.substr(r.text.size() - 200);
    std::string body = r.text.substr(0, r.text.size() - notice.size());
    EXPECT_LE(body.size(), kMaxOutputBytes);
    // One more path would need 534 * 96 - 1 = 51,263 bytes, past the 50KB (51,200 bytes) of the
    // description.
    EXPECT_EQ(splitLines(body).size(), 533u); // 533 * 96 - 1 = 51,167 bytes
    // The cut falls after a whole path, with no trailing newline or partial name.
    EXPECT_EQ(body.back(), 'f');

    // With a limit above the file count, only the byte part of the notice remains.
    auto unlimited = find(args(R"("pattern":"*","limit":5000)"));
    EXPECT_TRUE(unlimited.text.ends_with("\n\n[93.7KB limit reached]"));
}

TEST_F(FolderToolsTest, FindErrors) {
    file("plain.txt");
    // Bytes after valid JSON, such as the trailing NUL, make the arguments invalid. A non-string
    // pattern counts as missing, and an empty path reports FileNotFound. args(...).replace(0, 1,
    // ...) swaps the opening brace for one that adds the pattern member.
    struct Case {
        std::string arguments;
        std::string text;
    } cases[] = {
        {"not json", "error: invalid JSON"},
        {R"({"pattern":"*"})" + std::string(1, '\0'), "error: invalid JSON"},
        {"[1]", "error: missing pattern"},
        {R"({"pattern":3})", "error: missing pattern"},
        {args("", "plain.txt").replace(0, 1, R"({"pattern":"*",)"), "error: NotDir"},
        {args("", "missing").replace(0, 1, R"({"pattern":"*",)"), "error: FileNotFound"},
        {R"({"pattern":"*","path":""})", "error: FileNotFound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto r = find(c.arguments);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.text, c.text);
    }
    // An empty pattern is accepted and simply matches nothing.
    auto empty = find(args(R"("pattern":"")"));
    EXPECT_FALSE(empty.isError);
    EXPECT_EQ(empty.text, "No files found matching pattern");
}

TEST_F(FolderToolsTest, FindAbortDropsTheResults) {
    file("a.txt");
    file("node_modules/b.txt");
    int asked = 0;
    // The callback answers "aborted" from its very first call.
    auto r = find(args(R"("pattern":"*")"), [&] { return ++asked > 0; });
    // An abort yields the error text instead of any list of paths.
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.text, "Operation aborted");
    EXPECT_EQ(asked, 1); // skipped files are passed over before asking
}

TEST_F(FolderToolsTest, LsDefinition) {
    auto d = makeLsTool();
    EXPECT_EQ(d.name, "ls");
    EXPECT_EQ(d.description,
              "List directory contents, sorted alphabetically (case-insensitive), with '/' suffix "
              "for directories. Includes dotfiles. Truncated to 500 entries or 50KB (whichever "
              "first).");
    EXPECT_EQ(
        d.parameters,
        R"json({"type":"object","properties":{"path":{"type":"string","description":"Directory to list (default: current directory)"},"limit":{"type":"number","description":"Maximum number of entries to return (default: 500)"}},"required":[]})json");
}

// Folder b is linked as blink to check how a link to a folder is shown.
TEST_F(FolderToolsTest, LsSortsCaseInsensitivelyWithSlashAfterFolders) {
    for (auto f : {"README.md", "apple", "_build", ".env", "10", "9", "Zeta", "a.txt", "\xc3\xa9t"})
        file(f);
    folder("a");
    folder("b");
    fs::create_directory_symlink(dir / "b", dir / "blink");
    auto r = ls(args(""));
    EXPECT_FALSE(r.isError);
    // Names compare bytewise after folding A-Z to lowercase. So '.', digits and '_' come before
    // letters, "10" precedes "9", README.md follows blink, and the name starting with a byte above
    // 0x7F comes last. Folders sort by name without their slash: a/ precedes a.txt, though '/' is
    // above '.'. The link blink gets no slash.
    EXPECT_EQ(r.text,
              ".env\n10\n9\n_build\na/\na.txt\napple\nb/\nblink\nREADME.md\nZeta\n\xc3\xa9t");
}

// An empty folder gives a fixed notice rather than empty text.
TEST_F(FolderToolsTest, LsLimitsAndEmptyFolders) {
    auto empty = ls(args(""));
    EXPECT_FALSE(empty.isError);
    EXPECT_EQ(empty.text, "(empty directory)");

    for (auto f : {"a", "b", "c"})
        file(f);
    struct Case {
        std::string limit;
        std::string text;
    } cases[] = {
        {"2", "a\nb\n\n[2 entries limit reached. Use limit=4 for more]"},
        {"3", "a\nb\nc"},
        {"2.9", "a\nb\n\n[2 entries limit reached. Use limit=4 for more]"},
        {"0", "a\nb\nc"},
        {"0.5", "a\nb\nc"},
        {"\"1\"", "a\nb\nc"},
        {"-1", "a\nb\nc"},
    };
    // As with find, the notice doubles the limit and 2.9 acts as 2. Zero, 0.5, a quoted string and
    // -1 list all three entries.
    for (const auto& c : cases)
        EXPECT_EQ(ls(args("\"limit\":" + c.limit)).text, c.text) << c.limit;
}

TEST_F(FolderToolsTest, LsArgumentsAndErrors) {
    file("plain");
    auto cwd = fs::current_path();
    // Non-object or null arguments fall back to the current directory. The working directory
    // therefore points at the test folder for just these two calls and is restored before any
    // check.
    fs::current_path(dir);
    auto nonObject = ls("[]");
    auto nullArgs = ls("null");
    fs::current_path(cwd);
    EXPECT_EQ(nonObject.text, "plain");
    EXPECT_EQ(nullArgs.text, "plain");

    EXPECT_EQ(ls("{").text, "error: invalid JSON");
    // A NUL after otherwise valid JSON is rejected like malformed text.
    EXPECT_EQ(ls(R"({"path":"."})" + std::string(1, '\0')).text, "error: invalid JSON");
    EXPECT_TRUE(ls("{").isError);
    auto notDir = ls(args("", "plain"));
    EXPECT_EQ(notDir.text, "error: NotDir");
    EXPECT_TRUE(notDir.isError);
    EXPECT_EQ(ls(args("", "missing")).text, "error: FileNotFound");
}

TEST_F(FolderToolsTest, LsCutsLongListingsAtAWholeName) {
    // 600 names of 100 bytes: 60,599 bytes, within the entries limit of 1000.
    for (int i = 0; i < 600; ++i) {
        std::string name = std::to_string(1000 + i);
        file(name + std::string(100 - name.size(), 'n'));
    }
    // 600 * 100 + 599 = 60,599 bytes, and 60,599 / 1024 ≈ 59.2KB, the size the notice reports.
    auto r = ls(args(R"("limit":1000)"));
    const std::string notice = "\n\n[59.2KB limit reached]";
    ASSERT_TRUE(r.text.ends_with(notice));
    // Only the byte limit fires. A 507th name would need 507 * 101 - 1 = 51,206 bytes, past
    // 51,200.
    auto body = r.text.substr(0, r.text.size() - notice.size());
    EXPECT_EQ(splitLines(body).size(), 506u); // 506 * 101 - 1 = 51,105 bytes
}

// Entries equal after folding keep their input order (b before B). The second field does not
// change the order here, and the byte 0x80 sorts after every ASCII byte.
TEST(LsSort, StableAndBytewiseAfterFoldingAsciiCapitals) {
    std::vector<LsEntry> entries{
        {"b", false}, {"B", true}, {"\x80x", false}, {"a.txt", false}, {"a", true}};
    sortLsEntries(entries);
    std::vector<std::string> names;
    for (auto& e : entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a.txt", "b", "B", "\x80x"}));
}

} // namespace
} // namespace vesk
