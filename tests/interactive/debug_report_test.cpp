/*
 * Checks the debug report. buildDebugReport turns the terminal size, the rendered transcript rows
 * and the agent messages into one text. writeDebugReport stores that text in a fresh private file
 * and reports its progress as notes. bugReportNote builds the line that asks for a bug report. The
 * tests build DebugReportInput by hand, using the two helpers below to make an assistant message
 * and the JSONL line the report should hold for it.
 */
#include "interactive/commands/debug_report.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent/message_json.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// Builds an assistant message holding one text block, the shape the report's JSONL section is
// expected to carry.
Message assistantText(std::string_view text) {
    Message m;
    m.role = MessageRole::Assistant;
    m.content.push_back(TextBlock{std::string(text)});
    return m;
}

// The expected JSONL line for one message: the same writer the report uses, plus the newline that
// ends each line.
std::string jsonLine(const Message& m) {
    std::string out;
    writeMessageJson(out, m);
    return out + "\n";
}

TEST(DebugReport, ListsRowsWithWidthsThenMessages) {
    const std::vector<std::string> rows = {
        "hello",
        "\x1b[90mab\x1b[0m", // the printable bytes of the escapes count
        "wide \xe6\x97\xa5\xe6\x9c\xac\nnext",
    };
    Message system;
    system.role = MessageRole::System;
    const std::vector<Message> messages = {makeUserTextMessage("hi"), system,
                                           assistantText("there")};
    DebugReportInput input;
    input.terminalColumns = 120;
    input.terminalRows = 40;
    input.transcriptTexts = rows;
    input.messages = messages;
    // Widths: "hello" is 5. In row 1 the ESC bytes do not count but the rest of each escape does,
    // so [90m (4) + ab (2) + [0m (3) gives 9. The newline inside row 2 is kept as it is. The
    // system message gets no JSONL line, so only messages 0 and 2 appear.
    EXPECT_EQ(buildDebugReport(input), "Debug output\nTerminal: 120x40\nTotal rows: 3\n\n"
                                       "=== All rendered rows with visible widths ===\n"
                                       "[0] (w=5) hello\n"
                                       "[1] (w=9) \x1b[90mab\x1b[0m\n"
                                       "[2] (w=13) wide \xe6\x97\xa5\xe6\x9c\xac\nnext\n"
                                       "\n=== Agent messages (JSONL) ===\n" +
                                           jsonLine(messages[0]) + jsonLine(messages[2]));

    // With nothing set, the header still prints a 0x0 terminal and both section titles, with
    // nothing under them.
    EXPECT_EQ(buildDebugReport(DebugReportInput{}),
              "Debug output\nTerminal: 0x0\nTotal rows: 0\n\n"
              "=== All rendered rows with visible widths ===\n"
              "\n=== Agent messages (JSONL) ===\n");
}

TEST(DebugReport, MaskedTextNeverReachesTheReport) {
    // The key mixes a quote, a backslash and a two-byte UTF-8 character, so its JSON-escaped form
    // differs from the raw one.
    const std::string key = "sk-\"s\\ecret\xc3\xa9";
    const std::vector<std::string> rows = {"typed " + key};
    const std::vector<Message> messages = {makeUserTextMessage("my key is " + key)};
    DebugReportInput input;
    input.transcriptTexts = rows;
    input.messages = messages;
    // An empty mask sits beside the key, and the checks below still find the words around the key
    // intact.
    input.maskedTexts = {key, ""};
    std::string report = buildDebugReport(input);
    EXPECT_EQ(report.find("s\\ecret"), std::string::npos) << report;
    // Searching only for the tail catches the key in raw and JSON-escaped form alike, since
    // escaping doubles the backslash in front of it.
    EXPECT_EQ(report.find("ecret"), std::string::npos) << report;
    // One dot per character of the key: 11 single-byte characters plus the two-byte one make 12.
    const std::string dots = [] {
        std::string d;
        for (int i = 0; i < 12; ++i)
            d += "\xe2\x80\xa2";
        return d;
    }();
    EXPECT_NE(report.find("typed " + dots + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("my key is " + dots), std::string::npos) << report;
}

TEST(DebugReport, WritesANewPrivateFileEachTime) {
    test::TempDir dir;
    const std::vector<std::string> rows = {"row"};
    DebugReportInput input;
    input.transcriptTexts = rows;
    const std::string folder = dir / "private";
    DebugReportOutcome first = writeDebugReport(input, folder, 1700000000123);
    // Two writes in the same millisecond must still give two distinct files.
    DebugReportOutcome second = writeDebugReport(input, folder, 1700000000123);
    ASSERT_FALSE(first.path.empty());
    EXPECT_NE(first.path, second.path); // the same millisecond never overwrites
    EXPECT_TRUE(first.path.starts_with(folder + "/vesk-debug-1700000000123-"));
    EXPECT_TRUE(first.path.ends_with(".log"));
    const std::string report = buildDebugReport(input);
    EXPECT_EQ(test::TempDir::readOr(first.path), report);
    struct stat st {};
    ASSERT_EQ(::stat(first.path.c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(first.notes,
              (std::vector<std::string>{"debug: writing " + std::to_string(report.size()) +
                                            " bytes to " + first.path,
                                        "debug log written"}));

    // A plain file where the folder should be makes the write fail, leaving one failure note and
    // an empty path.
    dir.write("file", "");
    DebugReportOutcome failed = writeDebugReport(input, dir / "file", 1);
    EXPECT_EQ(failed.notes, std::vector<std::string>{"debug log write failed"});
    EXPECT_TRUE(failed.path.empty());
}

TEST(DebugReport, BugNoteNamesLinux) {
    // An empty description is shown as (no description), and the version comes from the
    // VESK_VERSION macro.
    EXPECT_EQ(bugReportNote(""), "bug report: please include vesk v" +
                                     std::string(VESK_VERSION) +
                                     " (linux), the command you ran, and this description:\n"
                                     "  (no description)");
    EXPECT_TRUE(
        bugReportNote("tree loses rows")
            .ends_with("(linux), the command you ran, and this description:\n  tree loses rows"));
}

} // namespace
} // namespace vesk
