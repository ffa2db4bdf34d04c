// The bash tool: runs one command line through the shell in the working directory, streams what
// it prints to the interface while it runs, and answers with the tail of standard output and
// standard error together. A long output is cut to its last 2000 lines and 51,200 bytes; the
// whole output is then kept in a private temporary file that the answer names. The answer ends
// with a note when the command timed out, was aborted, or did not exit with 0.
#pragma once

#include "agent/tool.h"
#include "platform/files.h"
#include "tools/output_limits.h"
#include "tools/shell_runner.h"

#include <atomic>
#include <cstdint>
#include <memory>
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

// The most of one command's output a full-output file holds: an endless printer ("yes" under a
// time-out) must not fill the disk. What comes after is counted, not saved, and the file and the
// notice both say so.
inline constexpr uint64_t kFullOutputFileCap = uint64_t{256} << 20;

struct BashToolOptions {
    ShellSpec shell = defaultShellSpec();
    // Where full outputs are saved; absent: a scratch folder of the tool's own in this user's
    // private temporary folder.
    std::shared_ptr<ScratchFolder> outputFolder;
    uint64_t outputFileCap = kFullOutputFileCap;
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
                                                    ScratchFolder& folder, OutputCut when,
                                                    uint64_t fileCap = kFullOutputFileCap);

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

// A saved full output: the file's path, and the size it was cut at when it holds only the first
// part of the output.
struct SavedOutput {
    std::string path;
    std::optional<uint64_t> cutAt;
};

// "[Showing lines 1001-3000 of 3000. Full output: PATH]" and its other forms ("Full output (first
// 256MB): PATH" for a cut file); the form without a path when `saved` is absent.
std::string formatTruncationNotice(const TruncationResult& cut,
                                   const std::optional<SavedOutput>& saved);

// The text of a notice that names a full-output file: ". Full output: " or, for a cut file,
// ". Full output (first 256.0MB): ".
std::string fullOutputLabel(const SavedOutput& saved);

// A full-output file being written: created on the first append in the folder (private, O_EXCL,
// named `namePrefix` ("vesk-bash-") + counter + "-" + random + ".txt"). Past `cap` bytes the rest
// is only counted, and finish() ends the file with a line that says how much was left out. A
// failed create or write discards the file; finish() then gives nothing.
class BashOutputFile {
public:
    explicit BashOutputFile(ScratchFolder& folder, uint64_t cap = kFullOutputFileCap,
                            std::string namePrefix = "vesk-bash-");
    ~BashOutputFile();
    BashOutputFile(const BashOutputFile&) = delete;
    BashOutputFile& operator=(const BashOutputFile&) = delete;

    void append(std::string_view data);
    // Closes the file and gives its path, or nothing when it could not be written.
    std::optional<SavedOutput> finish();

private:
    void write(std::string_view data);
    void discard();

    ScratchFolder& folder_;
    uint64_t cap_;
    std::string namePrefix_;
    std::string path_;
    int fd_ = -1;
    bool failed_ = false;
    uint64_t written_ = 0;
    uint64_t leftOut_ = 0;
};

// Saves a whole output to a new full-output file; nothing when it cannot be written.
std::optional<SavedOutput> saveFullBashOutput(std::string_view output, ScratchFolder& folder,
                                              uint64_t cap = kFullOutputFileCap,
                                              std::string namePrefix = "vesk-bash-");

} // namespace vesk
