/*
 * Exercises the grep tool end to end through its JSON arguments and, for walk-level checks,
 * through the folder walker, matcher and searchFolder directly. The grep helper runs one call and
 * returns its ToolResult. The args helper splices a path and extra members into one JSON object.
 * The tests cover argument errors, output line format, binary skipping, skip lists and globs,
 * links and FIFOs, line endings and case, the match limit, the byte cap with whole-line cuts, and
 * aborts. They also cover unlistable folders, and check that a multithreaded search reproduces the
 * single-threaded text exactly.
 */
#include "tools/grep_tool.h"

#include "platform/files.h"
#include "support/temp_dir.h"
#include "tools/grep_output.h"
#include "tools/grep_walk.h"
#include "tools/output_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

using test::TempDir;

// Runs one call the way a caller would: execute fills the ToolResult passed to it rather than
// returning one. The only context field set is the abort check, so every other field keeps its
// default.
ToolResult grep(const std::string& args, std::function<bool()> aborted = {}) {
    ToolContext context;
    context.isAborted = std::move(aborted);
    ToolResult out;
    ToolDefinition tool = makeGrepTool();
    tool.execute(out, tool, args, context);
    return out;
}

// Arguments with `path` set to the folder (or file) of the test.
std::string args(const std::string& path, const std::string& rest) {
    // The path is pasted in without JSON escaping, so it must hold no quote or backslash. For
    // example, args("/tmp/x", "\"pattern\":\"a\"") gives {"path":"/tmp/x","pattern":"a"}, and an
    // empty rest gives just {"path":"/tmp/x"}.
    std::string s = R"({"path":")" + path + "\"";
    if (!rest.empty())
        s += "," + rest;
    return s + "}";
}

std::string limitNotice(uint64_t limit) {
    // The suggested larger limit is twice the one reached, so limitNotice(25) reads "25 matches
    // limit reached. Use limit=50 for more, or refine pattern".
    return fmtGrepLimit(limit, limit * 2);
}

// Pins the record and notice texts byte for byte. The figures in the description (100 matches,
// 50KB, 500 chars) are the same ones the MatchLimit, OutputCap and LongLinesAreCut tests check.
TEST(GrepTool, Record) {
    ToolDefinition tool = makeGrepTool();
    EXPECT_EQ(tool.name, "grep");
    EXPECT_EQ(tool.exposure, "direct");
    EXPECT_TRUE(tool.active);
    EXPECT_EQ(tool.description,
              "Search file contents for a pattern (basic regex: . * + ? [...] ^ $, or literal). "
              "Returns matching lines as path:line: text. Skips node_modules/.git/etc. Truncated "
              "to 100 matches or 50KB (whichever first); long lines cut to 500 chars.");
    EXPECT_EQ(
        tool.parameters,
        R"json({"type":"object","properties":{"pattern":{"type":"string","description":"Search pattern (basic regex or literal string)"},"path":{"type":"string","description":"Directory or file to search (default: current directory)"},"glob":{"type":"string","description":"Filter files by glob pattern, e.g. '*.ts'"},"ignore_case":{"type":"boolean","description":"Case-insensitive search (default: false)"},"literal":{"type":"boolean","description":"Treat pattern as literal string instead of regex (default: false)"},"limit":{"type":"number","description":"Maximum number of matches to return (default: 100)"}},"required":["pattern"]})json");
    EXPECT_EQ(fmtGrepLimit(100, 200),
              "100 matches limit reached. Use limit=200 for more, or refine pattern");
    EXPECT_EQ(fmtLinesCutNotice(),
              "Some lines truncated to 500 chars. Use read tool to see full lines");
}

// Each malformed call must give an error result with exactly this text. Valid JSON followed by a
// NUL counts as invalid JSON. A top-level array, an absent pattern and a non-string pattern all
// count as a missing pattern. A path that does not exist reports the error's name.
TEST(GrepTool, ArgumentErrors) {
    struct Case {
        std::string args;
        std::string text;
    } cases[] = {
        {"{not json", "error: invalid JSON"},
        {R"({"pattern":"x"})" + std::string(1, '\0'), "error: invalid JSON"},
        {"[1,2]", "error: missing pattern"},
        {R"({"path":"."})", "error: missing pattern"},
        {R"({"pattern":5})", "error: missing pattern"},
        {R"({"pattern":"x","path":"/nonexistent/grep/folder"})", "error: FileNotFound"},
    };
    for (const auto& c : cases) {
        ToolResult r = grep(c.args);
        EXPECT_EQ(r.text, c.text) << c.args;
        EXPECT_TRUE(r.isError) << c.args;
    }
}

TEST(GrepTool, FolderSearchShowsRelativePathsAndLineNumbers) {
    TempDir dir;
    dir.write("src/app/main.c", "int main() {\n  return helper();\n}\n");
    dir.write("src/lib.c", "int helper() { return 1; }\n");
    dir.write("notes.txt", "nothing here\n");
    // Each output line is the path relative to the searched folder, the 1-based line number, ": ",
    // then the line as it stands.
    ToolResult r = grep(args(dir.path(), R"("pattern":"helper")"));
    EXPECT_FALSE(r.isError);
    // Walk order is the file system's; compare as a set of lines.
    auto lines = splitLines(r.text);
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 2u) << r.text;
    // The source line starts with two spaces, which follow the space after the colon, giving three
    // in a row.
    EXPECT_EQ(lines[0], "src/app/main.c:2:   return helper();");
    EXPECT_EQ(lines[1], "src/lib.c:1: int helper() { return 1; }");

    // Finding nothing is not an error: the text is a plain message and isError stays false.
    ToolResult none = grep(args(dir.path(), R"("pattern":"absent")"));
    EXPECT_EQ(none.text, "No matches found");
    EXPECT_FALSE(none.isError);
}

TEST(GrepTool, SingleFileShowsItsLastComponentAndIgnoresTheGlob) {
    TempDir dir;
    dir.write("a/b/c.txt", "one\ntwo\nthree two\n");
    // When path names a file, output uses only its last component ("c.txt", not "a/b/c.txt"). The
    // glob is not applied, although "*.md" would otherwise exclude the file.
    ToolResult r = grep(args(dir / "a/b/c.txt", R"("pattern":"two","glob":"*.md")"));
    EXPECT_EQ(r.text, "c.txt:2: two\nc.txt:3: three two");
    EXPECT_FALSE(r.isError);
}

// A compiled program holds the words of its source among NUL bytes: found by a folder search, it
// is passed over (its "match line" is NULs and replacement characters); named, it is searched.
TEST(GrepTool, BinaryFilesAreSkippedUnlessNamed) {
    TempDir dir;
    std::string program("\x7f"
                        "ELF\x02\x01",
                        6);
    // The NUL bytes sit at the very start of the file, well inside the probed prefix, so the walk
    // treats it as binary.
    program += std::string(404, '\0') + "add\n";
    dir.write("calc", program);
    dir.write("calc.c", "int add(int a, int b);\n");
    // A NUL only after the first 8 KB does not make a file binary.
    dir.write("late.txt",
              std::string(kBinaryProbeBytes, 'x') + "\n" + std::string(1, '\0') + "add\n");
    // Drives searchFolder directly with one and with four threads, so that both the serial and the
    // threaded paths apply the binary check. grepResultText then renders the gathered state with
    // the same limit of 100.
    for (unsigned threads : {1u, 4u}) {
        auto listing = listFolderEntries(dir.path());
        ASSERT_TRUE(listing.has_value());
        FolderWalker walker(dir.path(), std::move(listing->entries), std::nullopt);
        GrepMatcher matcher("add", false, false);
        GrepState state;
        searchFolder(walker, matcher, 100, {}, state, threads);
        const std::string text = grepResultText(state, 100);
        auto lines = splitLines(text);
        std::sort(lines.begin(), lines.end());
        ASSERT_EQ(lines.size(), 2u) << threads;
        EXPECT_EQ(lines[0], "calc.c:1: int add(int a, int b);");
        // The NUL inside late.txt's second line is printed as it stands.
        EXPECT_EQ(lines[1], std::string("late.txt:2: ") + '\0' + "add");
    }
    // A glob that matches both calc and calc.c still leaves the binary out: passing the glob does
    // not make a file count as named.
    EXPECT_EQ(grep(args(dir.path(), R"("pattern":"add","glob":"calc*")")).text,
              "calc.c:1: int add(int a, int b);");
    // Named directly, the binary is searched. Its one line is the whole file except the final
    // newline, NULs included.
    EXPECT_EQ(grep(args(dir / "calc", R"("pattern":"add")")).text,
              "calc:1: " + program.substr(0, program.size() - 1));
}

TEST(GrepTool, UnreadableSingleFileIsNoMatches) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempDir dir;
    dir.write("secret.txt", "match\n");
    ::chmod((dir / "secret.txt").c_str(), 0);
    ToolResult r = grep(args(dir / "secret.txt", R"("pattern":"match")"));
    EXPECT_EQ(r.text, "No matches found");
    EXPECT_FALSE(r.isError);
}

TEST(GrepTool, SkipListAndGlobs) {
    TempDir dir;
    dir.write("build", "hit\n");
    dir.write("node_modules/pkg/index.js", "hit\n");
    dir.write("sub/.git/config", "hit\n");
    dir.write("vendor.c", "hit\n");
    dir.write("src/a.c", "hit\n");
    dir.write("src/deep/b.c", "hit\n");
    dir.write("src/a.h", "hit\n");
    auto sorted = [](const ToolResult& r) {
        auto lines = splitLines(r.text);
        std::vector<std::string> out(lines.begin(), lines.end());
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(sorted(grep(args(dir.path(), R"("pattern":"hit")"))),
              (V{"src/a.c:1: hit", "src/a.h:1: hit", "src/deep/b.c:1: hit", "vendor.c:1: hit"}));
    EXPECT_EQ(sorted(grep(args(dir.path(), R"("pattern":"hit","glob":"*.c")"))),
              (V{"src/a.c:1: hit", "src/deep/b.c:1: hit", "vendor.c:1: hit"}));
    EXPECT_EQ(sorted(grep(args(dir.path(), R"("pattern":"hit","glob":"src/*.c")"))),
              (V{"src/a.c:1: hit"}));
}

// Neither the directory link nor the file link is followed, so the single hit comes only from
// real/. The FIFO in the folder must be passed over, since reading one that has no writer would
// block.
TEST(GrepTool, LinksAreNotFollowedAndSpecialFilesDoNotHang) {
    TempDir dir;
    dir.write("real/file.txt", "hit\n");
    std::filesystem::create_directory_symlink(dir / "real", dir / "linkdir");
    std::filesystem::create_symlink(dir / "real/file.txt", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    ToolResult r = grep(args(dir.path(), R"("pattern":"hit")"));
    EXPECT_EQ(r.text, "real/file.txt:1: hit");
    // A FIFO named directly is not a folder either.
    ToolResult fifo = grep(args(dir / "pipe", R"("pattern":"hit")"));
    EXPECT_EQ(fifo.text, "error: NotDir");
    EXPECT_TRUE(fifo.isError);
}

TEST(GrepTool, CrlfLinesAndIgnoreCase) {
    TempDir dir;
    dir.write("f.txt", "Alpha End\r\nbeta\r\r\nGAMMA end\n");
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"end$")")).text, "f.txt:3: GAMMA end");
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"end$","ignore_case":true)")).text,
              "f.txt:1: Alpha End\nf.txt:3: GAMMA end");
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"a$")")).text, "f.txt:2: beta");
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"gamma","ignore_case":1)")).text,
              "No matches found"); // only the JSON value true switches it on
    // With literal on, "a." is searched for as those two characters, and no line holds them.
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"a.","literal":true)")).text,
              "No matches found");
}

TEST(GrepTool, LongLinesAreCut) {
    TempDir dir;
    // A 2000-byte line prints as its first 500 bytes, and the cut-lines notice follows after a
    // blank line, in brackets.
    std::string line = "match" + std::string(1995, 'x');
    dir.write("long.txt", line + "\n");
    ToolResult r = grep(args(dir / "long.txt", R"("pattern":"match")"));
    EXPECT_EQ(r.text, "long.txt:1: " + line.substr(0, 500) + "\n\n[" + fmtLinesCutNotice() + "]");
}

// 101 matching lines against the default limit stop at 100 and add the limit notice.
TEST(GrepTool, MatchLimit) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 101; ++i)
        text += "hit\n";
    dir.write("f.txt", text);
    std::string hundred;
    for (int i = 1; i <= 100; ++i)
        hundred += (i > 1 ? "\n" : "") + std::string("f.txt:") + std::to_string(i) + ": hit";
    std::string notice = "\n\n[" + limitNotice(100) + "]";
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"hit")")).text, hundred + notice);
    // Limits of 0, 0.5 and the string "3" are all ignored and fall back to 100, while 2.9 is
    // truncated to 2.
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"hit","limit":0)")).text, hundred + notice);
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"hit","limit":0.5)")).text, hundred + notice);
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"hit","limit":"3")")).text, hundred + notice);
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"hit","limit":2.9)")).text,
              "f.txt:1: hit\nf.txt:2: hit\n\n[" + limitNotice(2) + "]");
    // Exactly the limit still says so.
    dir.write("g.txt", "hit\nhit\n");
    EXPECT_EQ(grep(args(dir / "g.txt", R"("pattern":"hit","limit":2)")).text,
              "g.txt:1: hit\ng.txt:2: hit\n\n[" + limitNotice(2) + "]");
    // A negative limit wraps to a very large one.
    EXPECT_EQ(grep(args(dir / "g.txt", R"("pattern":"hit","limit":-1)")).text,
              "g.txt:1: hit\ng.txt:2: hit");
}

// 30 files of 10 hits each are spread over three folders. The limit of 25 counts across files, so
// the body holds exactly 25 lines whichever files the walk reaches first.
TEST(GrepTool, LimitAcrossFilesOfAFolder) {
    TempDir dir;
    for (int f = 0; f < 30; ++f) {
        std::string text;
        for (int i = 0; i < 10; ++i)
            text += "hit " + std::to_string(f) + "\n";
        dir.write("d" + std::to_string(f % 3) + "/f" + std::to_string(f) + ".txt", text);
    }
    ToolResult r = grep(args(dir.path(), R"("pattern":"hit","limit":25)"));
    // Everything before the first "\n\n[" is match lines; the notice starts there.
    auto body = r.text.substr(0, r.text.find("\n\n["));
    EXPECT_EQ(splitLines(body).size(), 25u);
    EXPECT_TRUE(r.text.ends_with("\n\n[" + limitNotice(25) + "]"));
}

// 200 lines of 410 to 412 bytes (for example "big.txt:1: " is 11 bytes, plus 399) come to 82,491
// bytes with separators, far past the 51,200-byte cap. 200 matches stays under the limit of 1000,
// so only the byte cap cuts.
TEST(GrepTool, OutputCapKeepsWholeLinesAndNamesTheWholeSize) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += std::string(399, 'm') + "\n";
    dir.write("big.txt", text);
    ToolResult r = grep(args(dir / "big.txt", R"("pattern":"m","limit":1000)"));
    // Each match line is "big.txt:N: " + 399 bytes; compare with the shared head cut.
    std::string all;
    for (int i = 1; i <= 200; ++i)
        all +=
            (i > 1 ? "\n" : "") + ("big.txt:" + std::to_string(i) + ": ") + std::string(399, 'm');
    // The expected text comes from truncateHead over the full output, so the tool must drop whole
    // lines the same way and name the uncut size.
    TruncationResult cut = truncateHead(all, kNoLineLimit);
    ASSERT_TRUE(cut.truncated);
    EXPECT_EQ(r.text, cut.content + "\n\n[" + fmtLimitReached(fmtByteSize(all.size())) + "]");

    // Limit and cut lines together: the notices in order.
    std::string longLines;
    for (int i = 0; i < 150; ++i)
        longLines += std::string(600, 'z') + "\n";
    dir.write("wide.txt", longLines);
    ToolResult both = grep(args(dir / "wide.txt", R"("pattern":"z")"));
    // whole counts only the first 100 lines, each cut to 500 bytes, plus the 99 newlines between
    // them: 51,391 bytes, just over the 51,200 cap. The size named is therefore that of the text
    // after the limit and line cuts, not of all 150 lines.
    uint64_t whole = 99; // separators
    for (int i = 1; i <= 100; ++i)
        whole += std::string("wide.txt:" + std::to_string(i) + ": ").size() + 500;
    // All three notices share one bracket, in the order match limit, byte cap, cut lines, joined
    // by ". ".
    EXPECT_TRUE(both.text.ends_with("\n\n[" + limitNotice(100) + ". " +
                                    fmtLimitReached(fmtByteSize(whole)) + ". " +
                                    fmtLinesCutNotice() + "]"))
        << both.text.substr(both.text.size() - 200);
}

TEST(GrepTool, EmptyPatternMatchesEveryLine) {
    TempDir dir;
    dir.write("f.txt", "a\n\nb");
    EXPECT_EQ(grep(args(dir / "f.txt", R"("pattern":"")")).text,
              "f.txt:1: a\nf.txt:2: \nf.txt:3: b");
}

TEST(GrepTool, AbortBeforeAFileOfAFolderDropsEverything) {
    TempDir dir;
    for (int f = 0; f < 20; ++f)
        dir.write("f" + std::to_string(f) + ".txt", "hit\n");
    std::atomic<int> calls{0};
    // The callback turns true from its fourth call on. calls is atomic so the count stays exact if
    // search threads call it. Once the folder search is aborted, matches already found are dropped
    // and an error is returned.
    ToolResult r = grep(args(dir.path(), R"("pattern":"hit")"), [&] { return ++calls > 3; });
    EXPECT_EQ(r.text, "Operation aborted");
    EXPECT_TRUE(r.isError);
}

TEST(GrepTool, AbortInsideASingleFileKeepsWhatWasFound) {
    TempDir dir;
    std::string text = "hit\n";
    text += std::string(4 << 20, 'a') + "hit\nhit\n";
    dir.write("f.txt", text);
    // The abort comes while the long second line is being matched.
    std::atomic<int> calls{0};
    ToolResult r = grep(args(dir / "f.txt", R"("pattern":"a*hit")"), [&] { return ++calls >= 2; });
    EXPECT_EQ(r.text, "f.txt:1: hit");
    EXPECT_FALSE(r.isError);
}

// A subfolder that cannot be listed (here its path is longer than the system allows, which
// stops root as well) is passed over; the folders after it are still searched.
TEST(GrepTool, UnlistableSubfolderIsPassedOver) {
    TempDir dir;
    for (int i = 0; i < 12; ++i)
        dir.write("s" + std::to_string(i) + "/f.txt", "hit\n");
    const std::string name(250, 'd');
    // 18 nested folders with 250-byte names make a path of over 4,500 bytes. Each is made and
    // opened through its parent's handle because the full path is too long to pass to mkdir or
    // open.
    const int depth = 18;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::vector<int> fds{fd};
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fds.back(), name.c_str(), 0755), 0);
        int next = ::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(next, 0);
        fds.push_back(next);
    }
    int file = ::openat(fds.back(), "deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "hit\n", 4), 4);
    ::close(file);

    ToolResult r = grep(args(dir.path(), R"("pattern":"hit")"));

    ::unlinkat(fds.back(), "deep.txt", 0);
    // fds[i] is closed, then its folder is removed through the parent handle fds[i - 1], innermost
    // first, so each folder is already empty when it is removed.
    for (int i = depth; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);

    auto lines = splitLines(r.text);
    // The 12 shallow hits all appear; the deep file's hit is absent and no error replaces the
    // output.
    ASSERT_EQ(lines.size(), 12u) << r.text;
    for (auto line : lines)
        EXPECT_TRUE(line.starts_with("s") && line.ends_with("/f.txt:1: hit")) << line;
}

// The threaded search must give exactly what one thread gives: the same lines in walk order, the
// same limit cut and the same output cap, over many files.
TEST(GrepTool, ThreadedSearchKeepsWalkOrder) {
    TempDir dir;
    for (int f = 0; f < 300; ++f) {
        std::string text;
        // File f holds (f * 7) % 23 lines, every third one a match line. For example f = 5 gets 12
        // lines, of which i = 0, 3, 6 and 9 match. The files are spread over 21 folders.
        for (int i = 0; i < (f * 7) % 23; ++i)
            text += (i % 3 == 0 ? "match " : "other ") + std::to_string(f * 100 + i) + "\n";
        dir.write("t" + std::to_string(f % 7) + "/s" + std::to_string(f % 3) + "/f" +
                      std::to_string(f) + ".txt",
                  text);
    }
    // A limit of 1 cuts at the first match, 57 cuts partway, and 100000 exceeds the total number
    // of matches.
    for (uint64_t limit : {uint64_t{1}, uint64_t{57}, uint64_t{100000}}) {
        auto run = [&](unsigned threads) {
            auto listing = listFolderEntries(dir.path());
            EXPECT_TRUE(listing.has_value());
            FolderWalker walker(dir.path(), std::move(listing->entries), std::nullopt);
            GrepMatcher matcher("match [0-9]+", false, false);
            GrepState state;
            EXPECT_EQ(searchFolder(walker, matcher, limit, {}, state, threads),
                      FolderSearchEnd::Finished);
            return grepResultText(state, limit);
        };
        std::string one = run(1);
        EXPECT_FALSE(one.empty());
        // Six threads are run five times so that an order depending on scheduling would likely
        // show; each run must equal the single-thread text.
        for (int repeat = 0; repeat < 5; ++repeat)
            ASSERT_EQ(run(6), one) << "limit " << limit;
    }
}

} // namespace
} // namespace vesk
