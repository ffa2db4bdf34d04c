// The bash tool: runs one command line through the shell in the working directory, streams what
// it prints to the interface while it runs, and answers with the tail of standard output and
// standard error together. A long output is cut to its last 2000 lines and 51,200 bytes; the
// whole output is then kept in a private temporary file that the answer names. The answer ends
// with a note when the command timed out, was aborted, or did not exit with 0.
#pragma once

#include "agent/tool.h"
#include "tools/output_limits.h"
#include "tools/shell_runner.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr uint64_t kBashMaxLines = 2000;

// While a command runs, at most about this much of its output is held in memory; beyond it the
// older part goes straight to the full-output file. The tail kept is larger than the cut needs
// (51,200 bytes plus a line break and one byte to show the line before does not fit).
inline constexpr size_t kBashOutputHighWater = 256 * 1024;
inline constexpr size_t kBashOutputKeep = 64 * 1024;

struct BashToolOptions {
    ShellSpec shell = defaultShellSpec();
    // Where full outputs are saved; absent: this user's private temporary folder.
    std::optional<std::string> outputFolder;
};

// What a command printed, with its memory bounded: past kBashOutputHighWater the older part goes
// to a full-output file in `folder` as the command runs.
struct CapturedShellOutput {
    ShellRunResult run;
    // The whole output, or when it was cut, its tail as the tool's answer has it (at most the
    // last 2000 lines and 51,200 bytes).
    std::string output;
    // When it was cut: the notice that says so and names the full-output file; else empty.
    std::string notice;
    // The output as a user's own command records it: the notice follows after a blank line.
    std::string recorded() && {
        return notice.empty() ? std::move(output) : std::move(output) + "\n\n" + notice;
    }
};
enum class OutputCut : uint8_t {
    Always,      // the tool's answer: every output over the tool's limits is cut
    WhenSpilled, // a command the user runs: kept whole unless it outgrew what memory holds
};
// `run` without its spill, which this sets. SpawnFailed when the shell cannot be started.
Result<CapturedShellOutput> runShellCapturingOutput(const ShellSpec& shell,
                                                    std::string_view command, ShellRunOptions run,
                                                    const std::string& folder, OutputCut when);

// The "bash" tool record: direct, active, its execute bound to the options.
ToolDefinition makeBashTool(BashToolOptions options = {});

// The execute operation with explicit options; never fails as a call.
void executeBash(ToolResult& out, std::string_view argumentsJson, const ToolContext& context,
                 const BashToolOptions& options);

// "\n\nCommand exited with code " + code.
std::string formatExitCodeNote(uint8_t code);
// "\n\nCommand timed out after " + seconds in the shortest plain decimal that reads back the same
// (30, 2.5, 0.1; never an exponent) + " seconds".
std::string formatTimeoutNote(double seconds);

// The tail cut of a whole output: at most 2000 lines and 51,200 bytes, whole lines from the end,
// or the last 51,200 bytes of a last line longer than that (lastLinePartial).
TruncationResult truncateTail(std::string_view output);
// The same cut when only the end of the output is at hand: `tail` is the whole output or its last
// bytes (at least kMaxOutputBytes + 2 of them), `totalLines` and `totalBytes` describe the whole.
TruncationResult truncateTail(std::string_view tail, uint64_t totalLines, uint64_t totalBytes);

// "[Showing lines 1001-3000 of 3000. Full output: PATH]" and its other forms; the form without a
// path when `path` is absent.
std::string formatTruncationNotice(const TruncationResult& cut,
                                   const std::optional<std::string>& path);

// A full-output file being written: created on the first append in `folder` (private, O_EXCL,
// named "vesk-bash-" + counter + "-" + random + ".txt"). A failed create or write discards the
// file; finish() then gives nothing.
class BashOutputFile {
public:
    explicit BashOutputFile(std::string folder);
    ~BashOutputFile();
    BashOutputFile(const BashOutputFile&) = delete;
    BashOutputFile& operator=(const BashOutputFile&) = delete;

    void append(std::string_view data);
    // Closes the file and gives its path, or nothing when it could not be written whole.
    std::optional<std::string> finish();

private:
    void discard();

    std::string folder_;
    std::string path_;
    int fd_ = -1;
    bool failed_ = false;
};

// Saves a whole output to a new full-output file; nothing when it cannot be written.
std::optional<std::string> saveFullBashOutput(std::string_view output, const std::string& folder);

} // namespace vesk
