// The /debug report: a plain-text picture of what the interface holds (terminal size, every
// transcript entry's text with its measured width, the conversation as session JSON lines),
// written to a new private file for diagnosing layout problems; and the /bug note.
#pragma once

#include "agent/message.h"
#include "base/display_width.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// What the report reads. The caller fills it from the application under the interface lock and
// takes the messages only between turns, so the report never reads what another thread changes.
struct DebugReportInput {
    uint16_t terminalColumns = 0;
    uint16_t terminalRows = 0;
    std::span<const std::string> transcriptTexts;
    std::span<const Message> messages;
    AmbiguousWidths widths;
    // Texts the screen shows masked (an API key being typed): each occurrence in the report is
    // replaced by one "•" per character, as on the screen.
    std::vector<std::string> maskedTexts;
};

// The report text: "Debug output", the terminal size, the rendered rows with their widths, then
// the agent's messages as JSON lines.
std::string buildDebugReport(const DebugReportInput& input);

// The transcript notes of one /debug, in order.
struct DebugReportOutcome {
    std::vector<std::string> notes;
    std::string path; // the file written; empty when none was
};

// Builds the report and writes it to a new file of mode 0600 with an unpredictable name,
// folder + "/vesk-debug-" + the wall-clock milliseconds + "-" + random + ".log" (the folder is
// this user's own under $TMPDIR in the application). Notes "debug: writing N bytes to PATH" and
// then "debug log written", or "debug log write failed" (alone when no file could be created).
DebugReportOutcome writeDebugReport(const DebugReportInput& input, const std::string& folder,
                                    int64_t nowMs);

// The /bug note, naming this program's version and the operating system ("linux"), with the
// description or "(no description)".
std::string bugReportNote(std::string_view description);

} // namespace vesk
