/*
 * Tests the bash tool that makeBashTool builds. It covers argument checks, the text and error flag
 * for exit codes, signals, time-outs and aborts, and chunk streaming through onUpdate. It also
 * covers the tail cut to the last 2000 lines or 51,200 bytes, with a notice that names a private
 * full-output file. The fixture builds a new tool for each run over one shared ScratchFolder, so
 * every save in a test lands in a run folder under outputFolder. noticePath and numberedLines
 * parse the notice and build the expected text. The last tests call truncateTail and the note
 * formatters directly, including a cut worked out from only the end of the output plus its totals.
 */
#include "tools/bash_tool.h"

#include "platform/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace vesk {
namespace {

// Each command is passed as the single argument after -c, so it runs as a bash script; the
// $((6*7)) case depends on this.
const ShellSpec kBash{"/bin/bash", {"-c"}};

// Runs the tool the way the agent does, saving full outputs in a scratch folder made inside a
// folder of the test's own (`outputFolder`, which a test may point elsewhere).
class BashTool : public ::testing::Test {
protected:
    test::TempDir dir;
    // Tests may reassign this before running; scratchFolder() sees the change and makes a new
    // ScratchFolder there.
    std::string outputFolder = dir / "out";
    // The folder the current scratch was made for, kept apart from outputFolder so that a
    // reassignment of outputFolder can be detected.
    std::string scratchParent;
    // Passed to every tool built by run(); FullOutputFileIsCapped lowers it to force the capped
    // file form.
    uint64_t fileCap = kFullOutputFileCap;
    // Shared with each tool that run() builds; that tool is a local, so after run() returns the
    // fixture holds the last reference, and TheRunFolderIsRemovedWithItsOwner resets it to see the
    // run folder go.
    std::shared_ptr<ScratchFolder> scratch;

    // Made before any run: the parallel case runs the tool on two threads at once.
    void SetUp() override { scratchFolder(); }

    // Makes a new folder object when none exists or outputFolder has changed; otherwise it returns
    // the same one, so repeated and parallel runs share one run folder.
    ScratchFolder& scratchFolder() {
        if (!scratch || scratchParent != outputFolder) {
            scratch = std::make_shared<ScratchFolder>(outputFolder);
            scratchParent = outputFolder;
        }
        return *scratch;
    }

    // Text is preset to "stale" so that any execute path that leaves the text unset fails the text
    // checks instead of passing on an empty default.
    ToolResult run(std::string_view args, const ToolContext& context = {}) {
        scratchFolder();
        ToolDefinition tool = makeBashTool({kBash, scratch, fileCap});
        ToolResult result;
        result.text = "stale";
        tool.execute(result, tool, args, context);
        return result;
    }
    // Only quote and backslash are escaped, so commands must not hold raw control characters; the
    // tests write line breaks as printf escapes, which reach the shell as backslash and n.
    ToolResult runCommand(std::string_view command, const ToolContext& context = {}) {
        std::string args = R"({"command":")";
        for (char c : command) {
            if (c == '"' || c == '\\')
                args += '\\';
            args += c;
        }
        return run(args + "\"}", context);
    }
};

// The path a notice names after "Full output: " (or "Full output (first ...): ").
std::string noticePath(const std::string& text) {
    // rfind picks the last "Full output", so command output that contains the phrase earlier is
    // ignored. For "[... Full output: /a/f.txt]" this yields "/a/f.txt", and for the unsaved form
    // it yields "(not saved)"; with no notice it returns an empty string.
    auto at = text.rfind("Full output");
    if (at == std::string::npos)
        return {};
    at = text.find(": ", at) + 2;
    return text.substr(at, text.find(']', at) - at);
}

// n lines "line 1" .. "line n", each ended by a line break.
std::string numberedLines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

// The record's fixed name, description, JSON schema, exposure and active flag, built with default
// options.
TEST(BashToolRecord, IsTheDirectActiveBashTool) {
    ToolDefinition tool = makeBashTool();
    EXPECT_EQ(tool.name, "bash");
    EXPECT_EQ(tool.description,
              "Execute a shell command in the current working directory. Returns stdout and "
              "stderr. Output is truncated to last 2000 lines or 50KB (whichever is hit first). If "
              "truncated, full output is saved to a temp file. Optionally provide a timeout in "
              "seconds.");
    EXPECT_EQ(
        tool.parameters,
        R"json({"type":"object","properties":{"command":{"type":"string","description":"Shell command to execute"},"timeout":{"type":"number","description":"Timeout in seconds (optional, no default timeout)"}},"required":["command"]})json");
    EXPECT_EQ(tool.exposure, "direct");
    EXPECT_TRUE(tool.active);
    ASSERT_TRUE(tool.execute);
}

// Bytes that are not one whole JSON value are "invalid JSON". Valid JSON without a string command
// (no field, an array, a bare string, a number, null) is "missing command". An empty string gets
// its own error.
TEST_F(BashTool, BadArguments) {
    // The JSON library alone would stop at the NUL and run the first command.
    const std::string afterNul =
        R"({"command":"echo hi"})" + std::string(1, '\0') + R"({"command":"echo no"})";
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "error: invalid JSON"},
        {afterNul, "error: invalid JSON"},
        {"{\"command\":", "error: invalid JSON"},
        {"{}", "error: missing command"},
        {"[]", "error: missing command"},
        {"\"echo hi\"", "error: missing command"},
        {R"({"command":5})", "error: missing command"},
        {R"({"command":null})", "error: missing command"},
        {R"({"command":""})", "error: empty command"},
    };
    // Each case is checked for both text and error flag, and the argument text is printed when a
    // check fails.
    for (auto [args, text] : cases) {
        ToolResult r = run(args);
        EXPECT_EQ(r.text, text) << args;
        EXPECT_TRUE(r.isError) << args;
    }
}

TEST_F(BashTool, OutputAndExitCodes) {
    struct Case {
        std::string_view command;
        std::string_view text;
        bool isError;
    };
    // A silent command shows "(no output)". Any nonzero status appends a note after a blank line
    // and marks an error. exit 256 wraps to status 0 and counts as success, and exit -1 becomes
    // 255. Carriage returns are kept, and stderr joins stdout in one text.
    const Case cases[] = {
        {"true", "(no output)", false},
        {"exit 1", "(no output)\n\nCommand exited with code 1", true},
        {"exit 256", "(no output)", false},
        {"exit -1", "(no output)\n\nCommand exited with code 255", true},
        {"printf 'a\\r\\n'", "a\r\n", false},
        {"echo out; echo err >&2", "out\nerr\n", false},
        {"echo partial; exit 3", "partial\n\n\nCommand exited with code 3", true},
        {"echo $((6*7))", "42\n", false}, // run by bash, not a plainer shell
    };
    for (const auto& c : cases) {
        ToolResult r = runCommand(c.command);
        EXPECT_EQ(r.text, c.text) << c.command;
        EXPECT_EQ(r.isError, c.isError) << c.command;
        // The tool leaves durationMs at zero and sets no image data for plain command output.
        EXPECT_EQ(r.durationMs, 0u);
        EXPECT_FALSE(r.imageData);
    }
}

// A signal death is reported as 128 plus the signal number, so SIGKILL (9) gives 137 and SIGSEGV
// (11) gives 139, with the signal name added. Output printed before the death is kept.
TEST_F(BashTool, KilledBySignalIsAFailure) {
    ToolResult r = runCommand("echo dying; kill -KILL $$");
    EXPECT_EQ(r.text, "dying\n\n\nCommand exited with code 137 (killed by signal SIGKILL)");
    EXPECT_TRUE(r.isError);

    r = runCommand("kill -SEGV $$");
    EXPECT_EQ(r.text, "(no output)\n\nCommand exited with code 139 (killed by signal SIGSEGV)");
    EXPECT_TRUE(r.isError);
}

// A shell that cannot be started yields an error text in place of an exit note; this tool is built
// without the fixture's scratch folder.
TEST_F(BashTool, MissingShellIsReported) {
    BashToolOptions options;
    options.shell = ShellSpec{"/no/such/shell", {"-c"}};
    ToolDefinition tool = makeBashTool(options);
    ToolResult r;
    tool.execute(r, tool, R"({"command":"true"})", {});
    EXPECT_EQ(r.text, "error: SpawnFailed");
    EXPECT_TRUE(r.isError);
}

TEST_F(BashTool, StreamsChunksWhileRunning) {
    std::mutex m;
    std::string seen;
    ToolContext context;
    // The lock lets onUpdate run on a thread other than the test's; the chunks joined in order
    // must equal the final text, stderr included.
    context.onUpdate = [&](std::string_view chunk) {
        std::lock_guard lock(m);
        seen += chunk;
    };
    ToolResult r = runCommand("echo one; sleep 0.05; echo two >&2", context);
    EXPECT_EQ(r.text, "one\ntwo\n");
    EXPECT_EQ(seen, "one\ntwo\n");
}

TEST_F(BashTool, LineLimitCutSavesThePrivateFullOutput) {
    // Exactly 2000 lines is at the limit and is not cut; the output folder is still absent
    // afterwards, so it is made only when a save happens.
    ToolResult exact = runCommand("seq -f 'line %g' 2000");
    EXPECT_EQ(exact.text, numberedLines(2000));
    EXPECT_FALSE(pathExists(outputFolder)); // nothing saved when nothing is cut

    ToolResult r = runCommand("seq -f 'line %g' 2001");
    EXPECT_FALSE(r.isError);
    std::string path = noticePath(r.text);
    std::string kept = numberedLines(2001).substr(7); // without "line 1\n"
    kept.pop_back();
    EXPECT_EQ(r.text, kept + "\n\n[Showing lines 2-2001 of 2001. Full output: " + path + "]");

    // In the run's own folder inside the private one.
    std::smatch m;
    // The save sits in a run folder named run-<digits>-<16 hex> and is itself named
    // vesk-bash-<digits>-<16 hex>.txt.
    EXPECT_TRUE(std::regex_match(
        path, m,
        std::regex(outputFolder + "/run-[0-9]+-[0-9a-f]{16}/vesk-bash-[0-9]+-[0-9a-f]{16}\\.txt")))
        << path;
    EXPECT_EQ(*readFile(path), numberedLines(2001));

    // The saved file must be readable only by its owner (0600), and both the output folder and the
    // run folder must be 0700.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const std::string& folder : {outputFolder, path.substr(0, path.rfind('/'))}) {
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }

    // Every save gets a name of its own: nothing is replaced.
    std::string second = noticePath(runCommand("seq -f 'line %g' 2001").text);
    // The second 2001-line run gets a new file, and the first file still holds its full output.
    EXPECT_NE(second, path);
    EXPECT_EQ(*readFile(path), numberedLines(2001));
}

TEST_F(BashTool, ByteLimitCutAndPartialLine) {
    // Ten lines of 6000 bytes: eight fit in 51,200 bytes with their joining line breaks.
    ToolResult r = runCommand("for i in 0 1 2 3 4 5 6 7 8 9; do head -c 6000 /dev/zero | tr "
                              "'\\0' $i; echo; done");
    std::string path = noticePath(r.text);
    std::string kept;
    for (char c = '2'; c <= '9'; ++c)
        kept += std::string(6000, c) + (c == '9' ? "" : "\n");
    EXPECT_EQ(r.text,
              kept + "\n\n[Showing lines 3-10 of 10 (50KB limit). Full output: " + path + "]");

    r = runCommand("head -c 60000 /dev/zero | tr '\\0' x");
    path = noticePath(r.text);
    EXPECT_EQ(r.text, std::string(51'200, 'x') +
                          "\n\n[Showing last 50.0KB of line 1. Full output: " + path + "]");
    EXPECT_EQ(readFile(path)->size(), 60'000u);

    r = runCommand("head -c 60000 /dev/zero | tr '\\0' x; printf '\\n\\n'");
    path = noticePath(r.text);
    EXPECT_EQ(r.text,
              "(no output)\n\n[Showing lines 2-2 of 2 (50KB limit). Full output: " + path + "]");
}

TEST_F(BashTool, UnsavableOutputKeepsTheNoticeWithoutPath) {
    // /dev/null is not a folder, so nothing under it can be made and every save fails.
    outputFolder = "/dev/null/nowhere";
    ToolResult r = runCommand("head -c 60000 /dev/zero | tr '\\0' x");
    // A failed save keeps "(not saved)" in the partial-line form. The lines form drops the Full
    // output part entirely, and the exit note still follows the notice.
    EXPECT_EQ(r.text, std::string(51'200, 'x') +
                          "\n\n[Showing last 50.0KB of line 1. Full output: (not saved)]");
    r = runCommand("seq 2001; exit 2");
    EXPECT_TRUE(
        r.text.ends_with("2001\n\n[Showing lines 2-2001 of 2001]\n\nCommand exited with code 2"))
        << r.text.substr(r.text.size() - 80);
    EXPECT_TRUE(r.isError);
}

// A symbolic link placed at outputFolder makes the save fail rather than write into the link's
// target, which stays empty.
TEST_F(BashTool, RefusesALinkInPlaceOfTheOutputFolder) {
    // A link planted where the folder should be is not followed.
    std::string elsewhere = dir / "elsewhere";
    ASSERT_TRUE(makePath(elsewhere));
    ASSERT_EQ(::symlink(elsewhere.c_str(), outputFolder.c_str()), 0);
    ToolResult r = runCommand("seq 2001");
    EXPECT_TRUE(r.text.ends_with("[Showing lines 2-2001 of 2001]"))
        << r.text.substr(r.text.size() - 60);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(BashTool, LooseOutputFolderIsTightened) {
    ASSERT_TRUE(makePath(outputFolder, 0777));
    // setMode is called after makePath so that the folder really is 0777, whatever mode the
    // creation call left.
    ASSERT_TRUE(setMode(outputFolder, 0777));
    runCommand("seq 2001");
    struct stat st {};
    ASSERT_EQ(::stat(outputFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BashTool, LargeOutputSpillsToTheFileAndKeepsItsTail) {
    // About 7 MB: far beyond what the runner keeps in memory.
    ToolResult r = runCommand("seq -f 'line %g' 700000");
    std::string path = noticePath(r.text);
    std::string all = numberedLines(700'000);
    std::string kept = all.substr(numberedLines(698'000).size());
    kept.pop_back();
    EXPECT_EQ(r.text,
              kept + "\n\n[Showing lines 698001-700000 of 700000. Full output: " + path + "]");
    auto saved = readFile(path);
    ASSERT_TRUE(saved);
    // The saved file must equal the whole output even though most of it was written out while the
    // command ran.
    EXPECT_TRUE(*saved == all) << saved->size() << " of " << all.size();
}

// A full-output file holds at most its cap ("yes" under a time-out once left a 3.2 GB file): the
// rest is counted, the file's last line says how much is missing, and the notice says the file
// holds only the start. Both the file written as the output streams and the one written at the
// end are capped.
TEST_F(BashTool, FullOutputFileIsCapped) {
    const struct {
        int lines; // 200,000 lines pass what the runner holds in memory: written as they come
        uint64_t cap;
        std::string size;
    } cases[] = {{200'000, 100'000, "97.7KB"}, {2001, 10'000, "9.8KB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        fileCap = c.cap;
        ToolResult r = runCommand("seq -f 'line %g' " + std::to_string(c.lines));
        const std::string path = noticePath(r.text);
        const std::string whole = numberedLines(c.lines);
        EXPECT_TRUE(r.text.ends_with(". Full output (first " + c.size + "): " + path + "]"))
            << r.text.substr(r.text.size() - 200);
        EXPECT_EQ(*readFile(path), whole.substr(0, c.cap) + "\n[Output cut at " + c.size +
                                       ": the remaining " + std::to_string(whole.size() - c.cap) +
                                       " bytes were not saved]\n");
    }
}

// The saved outputs live in the run's own folder, which goes with the run.
TEST_F(BashTool, TheRunFolderIsRemovedWithItsOwner) {
    std::string path = noticePath(runCommand("seq 2001").text);
    ASSERT_TRUE(pathExists(path));
    std::string folder = path.substr(0, path.rfind('/'));
    scratch.reset();
    EXPECT_FALSE(pathExists(folder));
    EXPECT_TRUE(isDirectory(outputFolder));
}

TEST_F(BashTool, EndlessOutputEndsOnAbortWithItsTail) {
    std::atomic<uint64_t> seen{0};
    std::atomic<bool> abort{false};
    ToolContext context;
    context.onUpdate = [&](std::string_view chunk) {
        // The abort flag is raised once more than 20,000,000 bytes have streamed; isAborted reads
        // it, so the endless command ends only through the abort.
        if ((seen += chunk.size()) > 20'000'000)
            abort = true;
    };
    context.isAborted = [&] {
        return abort.load();
    };
    ToolResult r = runCommand("yes endless", context);
    EXPECT_TRUE(r.isError);
    // An abort still gives the tail cut, its notice with a saved path, and then "Command aborted"
    // at the very end.
    ASSERT_TRUE(r.text.ends_with("\n\nCommand aborted")) << r.text.substr(0, 200);
    std::string path = noticePath(r.text);
    ASSERT_FALSE(path.empty()) << r.text.substr(r.text.size() - 200);
    EXPECT_NE(r.text.find("[Showing lines "), std::string::npos);
    EXPECT_TRUE(r.text.starts_with("endless\nendless\n"));
    auto saved = readFile(path);
    ASSERT_TRUE(saved);
    EXPECT_GE(saved->size(), 20'000'000u);
    (void)removeFile(path);
}

TEST_F(BashTool, Timeouts) {
    // The time-out note repeats the given number of seconds, here 0.3, after whatever output came
    // before it.
    ToolResult r = run(R"({"command":"echo before; sleep 20","timeout":0.3})");
    EXPECT_EQ(r.text, "before\n\n\nCommand timed out after 0.3 seconds");
    EXPECT_TRUE(r.isError);

    // Reached at the first poll, even by a command that ends at once.
    r = run(R"({"command":"true","timeout":0})");
    EXPECT_EQ(r.text, "(no output)\n\nCommand timed out after 0 seconds");
    r = run(R"({"command":"true","timeout":-2})");
    EXPECT_EQ(r.text, "(no output)\n\nCommand timed out after -2 seconds");

    // Anything but a number, or an integer beyond 64 signed bits, is no time-out.
    for (std::string_view t : {R"("0")", "true", "null", "9223372036854775808"}) {
        r = run(std::string(R"({"command":"echo ran","timeout":)") + std::string(t) + "}");
        EXPECT_EQ(r.text, "ran\n") << t;
        EXPECT_FALSE(r.isError) << t;
    }
}

TEST_F(BashTool, TimeoutNoteWinsOverAbort) {
    ToolContext context;
    context.isAborted = [] {
        return true;
    };
    // Both an abort and a time-out hold from the start; the result must carry only the time-out
    // note.
    ToolResult r = run(R"({"command":"sleep 5","timeout":0})", context);
    EXPECT_EQ(r.text, "(no output)\n\nCommand timed out after 0 seconds");
}

// The background subshell writes its process ID and then, half a second later, a marker file. The
// abort is raised as soon as "started" streams.
TEST_F(BashTool, AbortStopsTheWholeProcessGroupAtOnce) {
    std::atomic<bool> abort{false};
    ToolContext context;
    context.onUpdate = [&](std::string_view chunk) {
        if (chunk.find("started") != std::string_view::npos)
            abort = true;
    };
    context.isAborted = [&] {
        return abort.load();
    };
    const std::string marker = dir / "late";
    const std::string pidFile = dir / "background.pid";
    auto start = std::chrono::steady_clock::now();
    ToolResult r = runCommand("(sleep 0.5; echo late > '" + marker + "') & echo $! > '" + pidFile +
                                  "'; echo started; sleep 30",
                              context);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.text, "started\n\n\nCommand aborted");
    EXPECT_TRUE(r.isError);
    // Finishing well under ten seconds shows that the 30-second sleep was stopped rather than
    // waited out.
    EXPECT_LT(took, std::chrono::seconds(10)); // the 30-second sleep did not run out
    // The background child of the shell was stopped with it: it ended without writing, which it
    // would have done half a second on.
    pid_t background = 0;
    std::ifstream(pidFile) >> background;
    ASSERT_GT(background, 0);
    // waitUntil gives the stopped child time to disappear; the marker's absence shows it died
    // before its delayed write.
    EXPECT_TRUE(test::waitUntil([&] { return test::processEnded(background); }));
    EXPECT_FALSE(pathExists(marker));
}

// Both threads use the fixture's one scratch folder, so their saves must get different names and
// both must survive.
TEST_F(BashTool, ParallelCallsSaveToDifferentFiles) {
    std::string texts[2];
    std::thread a([&] { texts[0] = runCommand("seq 3000").text; });
    std::thread b([&] { texts[1] = runCommand("seq 3000").text; });
    a.join();
    b.join();
    std::string p0 = noticePath(texts[0]), p1 = noticePath(texts[1]);
    EXPECT_NE(p0, p1);
    std::string expected;
    for (int i = 1; i <= 3000; ++i)
        expected += std::to_string(i) + "\n";
    for (const std::string& text : texts) {
        std::string path = noticePath(text);
        EXPECT_TRUE(text.ends_with("[Showing lines 1001-3000 of 3000. Full output: " + path + "]"));
        auto saved = readFile(path);
        ASSERT_TRUE(saved) << path; // gone if another run removed the folder under it
        EXPECT_EQ(*saved, expected);
    }
}

// Numbers are written in the shortest plain decimal with no exponent: 1e-7 becomes "0.0000001",
// and 1e21 is written out as 22 digits.
TEST(BashNotes, TimeoutNumberIsShortestPlainDecimal) {
    const std::pair<double, std::string_view> cases[] = {
        {30, "30"},           {2.5, "2.5"},        {0.1, "0.1"},
        {-1, "-1"},           {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
        {123.456, "123.456"},
    };
    for (auto [seconds, number] : cases)
        EXPECT_EQ(formatTimeoutNote(seconds),
                  "\n\nCommand timed out after " + std::string(number) + " seconds");
    EXPECT_EQ(formatExitCodeNote(255), "\n\nCommand exited with code 255");
}

// The tail cut on its own, including the case where only the end of the output is in memory.
TEST(TruncateTail, WithinLimitsIsUnchanged) {
    // A CRLF pair counts as one line break with the CR kept in the content, so "a\r\nb\n" is 2
    // lines and 5 bytes.
    auto r = truncateTail("a\r\nb\n");
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.content, "a\r\nb\n");
    EXPECT_EQ(r.totalLines, 2u);
    EXPECT_EQ(r.outputLines, 2u);
    EXPECT_EQ(r.outputBytes, 5u);
    EXPECT_FALSE(r.truncatedBy);

    auto empty = truncateTail("");
    EXPECT_FALSE(empty.truncated);
    EXPECT_EQ(empty.totalLines, 0u);
}

TEST(TruncateTail, LimitsAndTheirNotices) {
    struct Case {
        std::string output;
        std::string content;
        std::string notice;
    };
    std::string fits(51'200, 'f');
    std::string big(60'000, 'b');
    const Case cases[] = {
        // 51,201 bytes whose last is the line break: same lines, no final break, "lines" form.
        {std::string(51'199, 'a') + "\n" + "\n", std::string(51'199, 'a') + "\n",
         "[Showing lines 1-2 of 2. Full output: P]"},
        {std::string(100, 'x') + "\n" + fits, fits,
         "[Showing lines 2-2 of 2 (50KB limit). Full output: P]"},
        {big, big.substr(60'000 - 51'200), "[Showing last 50.0KB of line 1. Full output: P]"},
        {"head\n" + big + "\n", big.substr(60'000 - 51'200),
         "[Showing last 50.0KB of line 2. Full output: P]"},
        {big + "\n\n", "", "[Showing lines 2-2 of 2 (50KB limit). Full output: P]"},
    };
    for (const auto& c : cases) {
        auto r = truncateTail(c.output);
        EXPECT_TRUE(r.truncated);
        EXPECT_EQ(r.content, c.content);
        EXPECT_EQ(r.outputBytes, r.content.size());
        EXPECT_EQ(r.totalBytes, c.output.size());
        // The notice names the saved path P; the file-size check on the content confirms that
        // outputBytes matches what is kept.
        EXPECT_EQ(formatTruncationNotice(r, SavedOutput{"P", std::nullopt}), c.notice);
    }
    auto lines = truncateTail(numberedLines(3000));
    EXPECT_EQ(lines.truncatedBy, TruncationCause::Lines);
    // With no saved file, the lines and byte-limit forms simply drop the path, while the
    // partial-line form still ends with "(not saved)".
    EXPECT_EQ(formatTruncationNotice(lines, std::nullopt), "[Showing lines 1001-3000 of 3000]");
    auto bytes = truncateTail(std::string(100, 'x') + "\n" + fits);
    EXPECT_EQ(formatTruncationNotice(bytes, std::nullopt), "[Showing lines 2-2 of 2 (50KB limit)]");
    auto partial = truncateTail(big);
    EXPECT_EQ(formatTruncationNotice(partial, std::nullopt),
              "[Showing last 50.0KB of line 1. Full output: (not saved)]");
}

// Passing only the end of the output plus the totals taken from the whole must give the same cut.
// The outputs include many short lines, a long line before short ones, a long unended last line,
// and lines that cross where the kept tail begins.
TEST(TruncateTail, FromTheEndAloneAgreesWithTheWhole) {
    const std::string outputs[] = {
        numberedLines(50'000),
        std::string(70'000, 'x') + "\nend\n",
        "first\n" + std::string(200'000, 'y'),
        std::string(40'000, 'a') + "\n" + std::string(11'199, 'b') + "\n" +
            std::string(30'000, 'c'),
        std::string(30'000, 'a') + "\n" + std::string(30'000, 'b') + "\n",
    };
    for (const auto& output : outputs) {
        auto whole = truncateTail(output);
        // Two tail lengths are tried: just over the byte limit, and the in-memory keep size capped
        // at one byte less than the whole output.
        for (size_t keep : {kMaxOutputBytes + 2, std::min(kBashOutputKeep, output.size() - 1)}) {
            std::string_view tail = std::string_view(output).substr(output.size() - keep);
            auto r = truncateTail(tail, whole.totalLines, whole.totalBytes);
            EXPECT_EQ(r.content, whole.content) << keep;
            EXPECT_EQ(r.outputLines, whole.outputLines);
            EXPECT_EQ(r.truncatedBy, whole.truncatedBy);
            EXPECT_EQ(r.lastLinePartial, whole.lastLinePartial);
        }
    }
}

} // namespace
} // namespace vesk
