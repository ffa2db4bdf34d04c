/*
 * Builds the /debug report as one string and writes it to a new private file, and composes the
 * /bug note. buildDebugReport lists each transcript row with its measured width, then each message
 * as a JSON line, and only then masks secrets, so both sections are covered by one pass.
 * writeDebugReport turns the build and the file steps into transcript notes and returns a path
 * only when the whole file was written and closed.
 */
#include "interactive/commands/debug_report.h"

#include "agent/message_json.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "render/styled_text.h"

namespace vesk {

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    // Moving `at` past the inserted text keeps a replacement from being scanned again: replacing
    // "a" with "aa" in "aaa" would otherwise never end, and an empty `from` would match forever.
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// A masked text leaves no trace: neither as typed (transcript rows) nor as the JSON of a
// message writes it.
void maskTexts(std::string& report, const std::vector<std::string>& masked) {
    for (const std::string& secret : masked) {
        if (secret.empty())
            continue;
        std::string dots;
        // One mask per UTF-8 sequence rather than per byte, so a 6-byte "héllo" becomes 5 marks,
        // as on the screen.
        for (size_t i = 0; i < secret.size(); i += utf8SequenceLength(secret, i))
            dots += "\xe2\x80\xa2";
        replaceAll(report, secret, dots);
        // A secret containing a quote or backslash appears escaped in the JSON lines, so the raw
        // pass alone would leave that form readable.
        replaceAll(report, jsonEscaped(secret, kSessionJson), dots);
    }
}

} // namespace

std::string buildDebugReport(const DebugReportInput& input) {
    std::string report = "Debug output\nTerminal: " + std::to_string(input.terminalColumns) + "x" +
                         std::to_string(input.terminalRows) +
                         "\nTotal rows: " + std::to_string(input.transcriptTexts.size()) +
                         "\n\n=== All rendered rows with visible widths ===\n";
    for (size_t i = 0; i < input.transcriptTexts.size(); ++i) {
        // Widths are measured on the row with its fills expanded, so they match what the terminal
        // drew.
        const std::string text = expandRowFills(input.transcriptTexts[i]); // as drawn
        report += concat({"[", std::to_string(i), "] (w=",
                          std::to_string(measureDisplayWidth(text, input.widths)), ") "});
        report += text;
        report += '\n';
    }
    report += "\n=== Agent messages (JSONL) ===\n";
    for (const Message& message : input.messages) {
        const size_t before = report.size();
        writeMessageJson(report, message);
        // writeMessageJson may append nothing, so the newline is added only when the report grew.
        if (report.size() != before) // a system message has no line of its own
            report += '\n';
    }
    // Masking runs last, after the rows and the JSON lines have both been appended.
    maskTexts(report, input.maskedTexts);
    return report;
}

DebugReportOutcome writeDebugReport(const DebugReportInput& input, const std::string& folder,
                                    int64_t nowMs) {
    DebugReportOutcome outcome;
    const std::string report = buildDebugReport(input);
    Result<TempFile> file =
        createPrivateFile(folder, "vesk-debug-" + std::to_string(nowMs) + "-", ".log");
    if (!file) {
        outcome.notes.emplace_back("debug log write failed");
        return outcome;
    }
    // This note is added before the write, so a failed write leaves it followed by the failure
    // note.
    outcome.notes.push_back("debug: writing " + std::to_string(report.size()) + " bytes to " +
                            file->path);
    const bool written = static_cast<bool>(writeAllFd(file->fd, report));
    // The file is closed even when the write failed, and a partly written file is removed, so
    // `path` stays empty whenever a failure is noted.
    if (!closeFile(file->fd) || !written) {
        (void)removeFile(file->path);
        outcome.notes.emplace_back("debug log write failed");
        return outcome;
    }
    outcome.path = std::move(file->path);
    outcome.notes.emplace_back("debug log written");
    return outcome;
}

std::string bugReportNote(std::string_view description) {
    // vesk has no public issue tracker: the note names what a report needs, not where it goes.
    std::string note = "bug report: please include vesk v" VESK_VERSION
                       " (linux), the command you ran, and this description:\n  ";
    note += description.empty() ? std::string_view("(no description)") : description;
    return note;
}

} // namespace vesk
