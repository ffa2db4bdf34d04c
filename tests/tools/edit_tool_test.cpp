/*
 * Drives the edit tool end to end: each test builds JSON arguments, passes them to executeEdit
 * through the fixture's run, then checks both the returned ToolResult and the bytes left on disk
 * in a temporary directory. The cases cover argument and file-read errors, failed matches that
 * must leave the file as it was, the success summary with its diff, byte order mark and
 * line-ending handling, replacement through a symlink keeping the mode, tolerant matches, and
 * files of fifty thousand lines. Within one test every call shares the fixture's single tool
 * definition and context, so the large-file cases run one after another on the same tool.
 */
#include "tools/edit_tool.h"

#include "base/json/json_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

// A JSON object of string members, in the given order.
std::string object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    // The comma goes in only once out holds more than the opening brace, so it comes before every
    // member but the first.
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (out.size() > 1)
            out += ',';
        // Keys and values are both written as JSON strings, so a value such as an edits array
        // reaches the tool as a string that must be parsed again, the form the edits-as-string
        // cases need.
        writeJsonString(out, key, kSessionJson);
        out += ':';
        writeJsonString(out, value, kSessionJson);
    }
    return out + "}";
}

// gtest builds a new fixture for each TEST_F, so every test starts with an empty temporary
// directory and a freshly made tool.
class EditToolTest : public ::testing::Test {
protected:
    // executeEdit fills the result in place; wrapping it lets each case read the answer as a
    // value.
    ToolResult run(std::string_view args) {
        ToolResult out;
        executeEdit(out, tool, args, context);
        return out;
    }
    // The older argument form, with oldText and newText at the top level instead of an edits list.
    ToolResult legacy(const std::string& path, std::string_view oldText, std::string_view newText) {
        return run(object({{"path", path}, {"oldText", oldText}, {"newText", newText}}));
    }
    // Checks the error flag and the exact message text, so a different error that merely shares a
    // prefix still fails.
    void expectError(const ToolResult& r, std::string_view text) {
        EXPECT_TRUE(r.isError) << r.text;
        EXPECT_EQ(r.text, text);
    }

    test::TempDir dir;
    ToolDefinition tool = makeEditTool();
    ToolContext context;
};

// The parameters schema is checked only at its start and end, which pins the property order and
// keeps the middle free to change.
TEST_F(EditToolTest, RecordMatchesTheOfferedSchema) {
    EXPECT_EQ(tool.name, "edit");
    EXPECT_EQ(tool.exposure, "direct");
    EXPECT_TRUE(tool.active);
    EXPECT_TRUE(tool.description.starts_with("Edit a single file using exact text replacement."));
    EXPECT_TRUE(tool.parameters.starts_with(
        R"({"type":"object","properties":{"path":{"type":"string","description":"Path to the text file to edit."},"edits":{"type":"array",)"));
    EXPECT_TRUE(tool.parameters.ends_with(
        R"("newText":{"type":"string","description":"Legacy: replacement text"}},"required":["path"]})"));
    // No space may follow the required list, so the schema stays compact right to its end.
    EXPECT_EQ(tool.parameters.find(' ', tool.parameters.find("\"required\":[\"path\"]")),
              std::string::npos);
}

TEST_F(EditToolTest, ArgumentErrors) {
    std::string p = dir / "f.txt";
    dir.write("f.txt", "alpha\nbeta\n");
    std::string path = "\"path\":\"" + p + "\"";
    struct Case {
        std::string args;
        std::string text;
    };
    // Order matters in some cases: a NUL byte after otherwise valid JSON is still invalid JSON,
    // and an edits string is parsed a second time, so its own syntax errors get their own message.
    const Case cases[] = {
        {"{nope", "error: invalid JSON"},
        {"{" + path + R"(,"oldText":"alpha","newText":"x"})" + std::string(1, '\0'),
         "error: invalid JSON"},
        {"[1]", "error: expected object"},
        {R"({"path":3})", "error: missing path"},
        {"{" + path + R"(,"edits":"[1")", "error: invalid JSON"},
        {"{" + path + R"(,"edits":"[1")" + "}", "error: edits string is not valid JSON"},
        {"{" + path + R"(,"edits":"{\"a\":1}"})", "error: edits string must be a JSON array"},
        {"{" + path + R"(,"edits":"[]"})", "error: no edits specified"},
        {"{" + path + R"(,"edits":[]})", "error: no edits specified"},
        {"{" + path + R"(,"edits":null})", "error: edits must be an array"},
        {"{" + path + R"(,"edits":[1]})", "error: each edit must be an object"},
        {"{" + path + R"(,"edits":[{"oldText":1,"newText":"x"}]})", "error: edit missing oldText"},
        {"{" + path + R"(,"edits":[{"oldText":"a"}]})", "error: edit missing newText"},
        {"{" + path + R"(,"oldText":"alpha"})", "error: missing newText"},
        {"{" + path + "}", "error: missing oldText or edits"},
        {"{" + path + R"(,"edits":[{"oldText":"","newText":"x"}]})",
         "error: oldText is empty in " + p},
    };
    for (const auto& c : cases)
        expectError(run(c.args), c.text);
    // None of the failing calls may have written the file.
    EXPECT_EQ(dir.read("f.txt"), "alpha\nbeta\n");
}

// Read failures are reported with the path and an error name; an empty file is refused before any
// matching, whereas a file holding only the UTF-8 mark is not empty and goes on to fail the match.
TEST_F(EditToolTest, FileErrors) {
    expectError(legacy(dir / "missing.txt", "a", "b"),
                "error: read " + (dir / "missing.txt") + ": FileNotFound");
    dir.write("empty.txt", "");
    expectError(legacy(dir / "empty.txt", "a", "b"), "error: file is empty");
    dir.write("bom.txt", "\xEF\xBB\xBF");
    expectError(legacy(dir / "bom.txt", "a", "b"),
                "error: oldText not found in " + (dir / "bom.txt"));
    expectError(legacy(dir.path(), "a", "b"), "error: read " + dir.path() + ": IsDir");
    // Neither hangs on a FIFO nobody writes to nor reads an endless device.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    expectError(legacy(dir / "fifo", "a", "b"),
                "error: read " + (dir / "fifo") + ": NotRegularFile");
    expectError(legacy("/dev/zero", "a", "b"), "error: read /dev/zero: NotRegularFile");
}

TEST_F(EditToolTest, FailedMatchesLeaveTheFileUntouched) {
    // CRLF breaks and trailing blanks make "one" occur twice and keep "two" from matching the
    // whole line exactly.
    const std::string original = "one\r\ntwo  \r\none\r\n";
    dir.write("f.txt", original);
    std::string p = dir / "f.txt";
    // The inode taken here is compared afterwards: an unchanged inode shows the file was neither
    // rewritten in place nor swapped for a new one.
    struct stat before {};
    ::stat(p.c_str(), &before);
    expectError(legacy(p, "one", "1"), "error: oldText not unique (multiple occurrences) in " + p);
    expectError(legacy(p, "three", "3"), "error: oldText not found in " + p);
    expectError(run(object({{"path", p},
                            {"edits", R"([{"oldText":"two","newText":"2"},)"
                                      R"({"oldText":"wo","newText":"W"}])"}})),
                "error: edits overlap in " + p);
    expectError(legacy(p, "two", "two"), "error: no changes made (oldText == newText) in " + p);
    EXPECT_EQ(dir.read("f.txt"), original);
    struct stat after {};
    ::stat(p.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// The answer is a summary line, a blank line, then the diff; with three lines the number column is
// one digit wide.
TEST_F(EditToolTest, LegacyEditAnswersWithSummaryAndDiff) {
    dir.write("f.txt", "a\nb\nc\n");
    std::string p = dir / "f.txt";
    auto r = legacy(p, "b", "B");
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.text, "Successfully applied 1 edit(s) to " + p + "\n\n 1 a\n-2 b\n+2 B\n 3 c\n");
    EXPECT_EQ(dir.read("f.txt"), "a\nB\nc\n");
    EXPECT_FALSE(r.imageData);
    EXPECT_EQ(r.durationMs, 0u);
}

// On its own, the legacy oldText "zzz" would fail as not found, so success shows the edits list is
// used and the legacy keys are ignored; the unknown "extra" key is ignored as well.
TEST_F(EditToolTest, EditsListWinsOverLegacyKeysAndCountsAllEdits) {
    dir.write("f.txt", "a\nb\nc\n");
    std::string p = dir / "f.txt";
    std::string args = R"({"oldText":"zzz","newText":"y","path":")" + p +
                       R"(","edits":[{"oldText":"a","newText":"A"},{"oldText":"c","newText":"C"},)"
                       R"({"oldText":"b","newText":"B"}],"extra":true})";
    auto r = run(args);
    EXPECT_FALSE(r.isError) << r.text;
    EXPECT_TRUE(r.text.starts_with("Successfully applied 3 edit(s) to " + p + "\n\n")) << r.text;
    EXPECT_EQ(dir.read("f.txt"), "A\nB\nC\n");

    // The same list given as a JSON string.
    auto again = run(object({{"path", p}, {"edits", R"([{"oldText":"A\nB","newText":"ab"}])"}}));
    EXPECT_FALSE(again.isError) << again.text;
    EXPECT_EQ(dir.read("f.txt"), "ab\nC\n");
}

// The first break is CRLF, so every LF in the result is written back as CRLF, including the ones
// in the new text and the bare LF after "two"; the mark is kept in front.
TEST_F(EditToolTest, KeepsByteOrderMarkAndCrLf) {
    dir.write("f.txt", "\xEF\xBB\xBFone\r\ntwo\ntail\r\n");
    auto r = legacy(dir / "f.txt", "two\n", "2a\n2b\n");
    EXPECT_FALSE(r.isError) << r.text;
    EXPECT_EQ(dir.read("f.txt"), "\xEF\xBB\xBFone\r\n2a\r\n2b\r\ntail\r\n");
    // A file whose first break is LF comes back with LF everywhere and no mark added.
    dir.write("g.txt", "x\ny\r\nz\rw");
    EXPECT_FALSE(legacy(dir / "g.txt", "w", "W").isError);
    EXPECT_EQ(dir.read("g.txt"), "x\ny\nz\nW");
    // Only the UTF-8 mark is recognised; a UTF-16 one is content.
    dir.write("h.txt", "\xFF\xFEhi\n");
    EXPECT_FALSE(legacy(dir / "h.txt", "hi", "ho").isError);
    EXPECT_EQ(dir.read("h.txt"), "\xFF\xFEho\n");
}

// The edit goes through a symlink; afterwards the target holds the new text, the link is still a
// link, and the target's permission bits are still 0751.
TEST_F(EditToolTest, ReplacesAtomicallyKeepingModeAndLinks) {
    dir.write("run.sh", "echo old\n");
    std::string p = dir / "run.sh";
    ASSERT_EQ(::chmod(p.c_str(), 0751), 0);
    ASSERT_EQ(::symlink("run.sh", (dir / "link.sh").c_str()), 0);
    EXPECT_FALSE(legacy(dir / "link.sh", "old", "new").isError);
    EXPECT_EQ(dir.read("run.sh"), "echo new\n");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "link.sh").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // No temporary file is left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

// "x = 1 \n" matches only once trailing blanks are folded; the typographic quotes and dash on the
// line before it must come through byte for byte.
TEST_F(EditToolTest, FuzzyEditAfterTypographicLine) {
    dir.write("f.txt", "He said \xE2\x80\x9Chi\xE2\x80\x9D \xE2\x80\x94 twice\nx = 1   \ny\n");
    auto r = legacy(dir / "f.txt", "x = 1 \n", "x = 2\n");
    EXPECT_FALSE(r.isError) << r.text;
    EXPECT_EQ(dir.read("f.txt"),
              "He said \xE2\x80\x9Chi\xE2\x80\x9D \xE2\x80\x94 twice\nx = 2\ny\n");
}

// Lines "line 1" to "line n", each ended by `eol` except, when `lastEol` is false, the last.
std::string numbered(size_t from, size_t to, std::string_view eol = "\n", bool lastEol = true) {
    std::string out;
    for (size_t i = from; i <= to; ++i) {
        out += "line " + std::to_string(i);
        if (i < to || lastEol)
            out += eol;
    }
    return out;
}

// One diff row of a file of 5-digit line count.
std::string row(char prefix, size_t number, std::string_view text) {
    std::string digits = std::to_string(number);
    return prefix + std::string(5 - digits.size(), ' ') + digits + " " + std::string(text) + "\n";
}

TEST_F(EditToolTest, LargeFilesChangeOnlyTheEditedPlaces) {
    // Far larger than the pieces the tool works through at a time; the cases run one after
    // another, so buffers kept from one edit serve the next, larger or smaller.
    constexpr size_t n = 50'000;
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string before;
        std::string edits; // the JSON array
        std::string after;
        std::string diff;
    };
    // Each diff numbers its rows by their place in the shown excerpt rather than by file line, and
    // the closing ellipsis row carries 0.
    const Case cases[] = {
        {"first line", numbered(1, n), R"([{"oldText":"line 1\n","newText":"first\n"}])",
         "first\n" + numbered(2, n),
         row('-', 1, "line 1") + row('+', 1, "first") + row(' ', 2, "line 2") +
             row(' ', 3, "line 3") + row(' ', 4, "line 4") + row(' ', 5, "line 5") +
             row(' ', 0, "...")},
        {"last line without LF", numbered(1, n, "\n", false),
         R"([{"oldText":"line 50000","newText":"last"}])", numbered(1, n - 1) + "last",
         row(' ', 1, "line 49996") + row(' ', 2, "line 49997") + row(' ', 3, "line 49998") +
             row(' ', 4, "line 49999") + row('-', 5, "line 50000") + row('+', 5, "last")},
        {"edits near both ends", numbered(1, n),
         R"([{"oldText":"line 49999\n","newText":"x\ny\n"},{"oldText":"line 3\n","newText":""}])",
         numbered(1, 2) + numbered(4, n - 2) + "x\ny\n" + numbered(n, n),
         row(' ', 1, "line 1") + row(' ', 2, "line 2") + row('-', 3, "line 3") +
             row(' ', 4, "line 49995") + row(' ', 5, "line 49996") + row(' ', 6, "line 49997") +
             row(' ', 7, "line 49998") + row('-', 8, "line 49999") + row('+', 7, "x") +
             row('+', 8, "y") + row(' ', 9, "line 50000")},
        {"CR LF with a mark", bom + numbered(1, n, "\r\n"),
         R"([{"oldText":"line 25000\r\nline 25001","newText":"mid\nmore"}])",
         bom + numbered(1, 24'999, "\r\n") + "mid\r\nmore\r\n" + numbered(25'002, n, "\r\n"),
         row(' ', 1, "line 24996") + row(' ', 2, "line 24997") + row(' ', 3, "line 24998") +
             row(' ', 4, "line 24999") + row('-', 5, "line 25000") + row('-', 6, "line 25001") +
             row('+', 5, "mid") + row('+', 6, "more") + row(' ', 7, "line 25002") +
             row(' ', 8, "line 25003") + row(' ', 9, "line 25004") + row(' ', 10, "line 25005") +
             row(' ', 0, "...")},
        {"tolerant match",
         numbered(1, 9) + "a \xE2\x80\x94 b  \n" + numbered(11, 39'999) + "line 40000   \n" +
             numbered(40'001, n),
         R"([{"oldText":"line 40000 \nline 40001","newText":"L\nM"}])",
         numbered(1, 9) + "a \xE2\x80\x94 b  \n" + numbered(11, 39'999) + "L\nM\n" +
             numbered(40'002, n),
         row(' ', 1, "line 39996") + row(' ', 2, "line 39997") + row(' ', 3, "line 39998") +
             row(' ', 4, "line 39999") + row('-', 5, "line 40000") + row('-', 6, "line 40001") +
             row('+', 5, "L") + row('+', 6, "M") + row(' ', 7, "line 40002") +
             row(' ', 8, "line 40003") + row(' ', 9, "line 40004") + row(' ', 10, "line 40005") +
             row(' ', 0, "...")},
    };
    for (const auto& c : cases) {
        dir.write("big.txt", c.before);
        std::string p = dir / "big.txt";
        // The edits array is spliced in as raw JSON, not as a string.
        std::string args = R"({"path":")" + p + R"(","edits":)" + c.edits + "}";
        auto r = run(args);
        ASSERT_FALSE(r.isError) << c.name << ": " << r.text;
        // Only the part after the blank line that ends the summary is compared, which is the diff
        // itself.
        EXPECT_EQ(r.text.substr(r.text.find("\n\n") + 2), c.diff) << c.name;
        // The file contents are compared with == inside EXPECT_TRUE, so a failure does not print
        // both multi-megabyte strings.
        EXPECT_TRUE(dir.read("big.txt") == c.after) << c.name;
    }
    // A small file after the large ones gets nothing of their bytes.
    dir.write("small.txt", "a\nb\n");
    EXPECT_FALSE(legacy(dir / "small.txt", "b", "B").isError);
    EXPECT_EQ(dir.read("small.txt"), "a\nB\n");
    // A duplicate that only the tolerant form shows, far from the first occurrence.
    dir.write("dup.txt", numbered(1, n) + "line 7  \n");
    std::string before = dir.read("dup.txt");
    expectError(legacy(dir / "dup.txt", "line 7 \nline 9", "x"),
                "error: oldText not found in " + (dir / "dup.txt"));
    expectError(legacy(dir / "dup.txt", "line 7\n", "x"),
                "error: oldText not unique (multiple occurrences) in " + (dir / "dup.txt"));
    EXPECT_TRUE(dir.read("dup.txt") == before);
}

} // namespace
} // namespace vesk
