/*
 * Runs the bash tool. executeBash resets the result to an error and catches allocation failures,
 * and runBash reads the command and optional timeout from the JSON arguments.
 * runShellCapturingOutput runs the shell while a BashOutputFile receives older output once memory
 * holds too much. After the run, truncateTail keeps whole lines from the end within the line and
 * byte limits, and formatTruncationNotice names the full-output file. Closing notes for time-out,
 * abort, signal or exit code are appended, and any of them sets isError.
 */
#include "tools/bash_tool.h"

#include "base/json/json_document.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stdio.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

constexpr std::string_view kBashDescription =
    "Execute a shell command in the current working directory. Returns stdout and stderr. Output "
    "is truncated to last 2000 lines or 50KB (whichever is hit first). If truncated, full output "
    "is saved to a temp file. Optionally provide a timeout in seconds.";

constexpr std::string_view kBashParameters =
    R"json({"type":"object","properties":{"command":{"type":"string","description":"Shell command to execute"},"timeout":{"type":"number","description":"Timeout in seconds (optional, no default timeout)"}},"required":["command"]})json";

// A number of any JSON numeric form; anything else (and an integer beyond the signed 64-bit
// range) counts as absent.
std::optional<double> readTimeout(const nlohmann::ordered_json& args) {
    auto it = args.find("timeout");
    if (it == args.end())
        return std::nullopt;
    // An unsigned value above INT64_MAX counts as absent; zero and negative integers pass through
    // unchanged.
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<double>(v);
    }
    if (it->is_number_integer())
        return static_cast<double>(it->get<int64_t>());
    if (it->is_number_float()) {
        double v = it->get<double>();
        if (!std::isfinite(v))
            return std::nullopt;
        return v;
    }
    return std::nullopt;
}

// A child that a signal ended is a failure even though it has no exit code; it is reported
// the way shells report it (128 + the signal) and named.
std::string formatSignalNote(int signal) {
    // Signal 9, for example, reads as code 137, followed by the signal's name.
    return formatExitCodeNote(static_cast<uint8_t>(128 + signal)) + " (killed by signal " +
           signalName(signal) + ")";
}

void runBash(ToolResult& out, std::string_view argumentsJson, const ToolContext& context,
             const BashToolOptions& options) {
    // Each early return keeps the isError = true that executeBash set, so every message here is an
    // error result.
    auto args = parseJsonDocument(argumentsJson);
    if (args.is_discarded()) {
        out.text = "error: invalid JSON";
        return;
    }
    // find is called only on an object, so an array or a number as the arguments also gives
    // "missing command".
    auto command = args.is_object() ? args.find("command") : args.end();
    if (!args.is_object() || command == args.end() || !command->is_string()) {
        out.text = "error: missing command";
        return;
    }
    const std::string& commandText = command->get_ref<const std::string&>();
    if (commandText.empty()) {
        out.text = "error: empty command";
        return;
    }
    const std::optional<double> timeout = readTimeout(args);

    ShellRunOptions run;
    run.timeoutSeconds = timeout;
    run.onChunk = context.onUpdate;
    run.isAborted = context.isAborted;
    auto captured =
        runShellCapturingOutput(options.shell, commandText, std::move(run), *options.outputFolder,
                                OutputCut::Always, options.outputFileCap);
    if (!captured) {
        out.text = fmtToolError(captured.error());
        return;
    }
    const ShellRunResult& result = captured->run;
    std::string text =
        captured->output.empty() ? std::string("(no output)") : std::move(captured->output);
    if (!captured->notice.empty())
        text += "\n\n" + captured->notice;

    const bool failedBySignal = result.signal.has_value();
    const bool failedByCode = result.exitCode && *result.exitCode != 0;
    // Only one note is added, in this order. The time-out note needs a timeout from the caller,
    // and a run that both timed out and aborted reads as timed out.
    if (result.timedOut && timeout)
        text += formatTimeoutNote(*timeout);
    else if (result.aborted)
        text += "\n\nCommand aborted";
    else if (failedBySignal)
        text += formatSignalNote(*result.signal);
    else if (failedByCode)
        text += formatExitCodeNote(*result.exitCode);

    out.text = std::move(text);
    // An abort or time-out is an error even when the exit code is 0.
    out.isError = result.timedOut || result.aborted || failedBySignal || failedByCode;
}

} // namespace

Result<CapturedShellOutput> runShellCapturingOutput(const ShellSpec& shell,
                                                    std::string_view command, ShellRunOptions run,
                                                    ScratchFolder& folder, OutputCut when,
                                                    uint64_t fileCap) {
    // If spillFile is never finished, as after a failed spawn, its destructor removes the partial
    // file.
    BashOutputFile spillFile(folder, fileCap);
    uint64_t spilledBytes = 0;
    uint64_t spilledLineFeeds = 0;
    // The runner hands over older output past kBashOutputHighWater. Counting it here lets the
    // totals below cover bytes no longer in memory.
    run.spill = ShellRunOptions::Spill{
        kBashOutputHighWater, kBashOutputKeep, [&](std::string_view older) {
            spillFile.append(older);
            spilledBytes += older.size();
            spilledLineFeeds += static_cast<uint64_t>(std::count(older.begin(), older.end(), '\n'));
        }};

    CapturedShellOutput captured;
    std::string output;
    auto result = spawnShellProcess(shell, command, run, output);
    if (!result)
        return fail(result.error());
    captured.run = *result;
    // A user's command that never spilled keeps its whole output, with no cut and no notice.
    if (when == OutputCut::WhenSpilled && spilledBytes == 0) {
        captured.output = std::move(output);
        return captured;
    }

    // With "a\nb" held and nothing spilled, one line feed plus the unfinished last line make 2
    // lines.
    const uint64_t totalBytes = spilledBytes + output.size();
    uint64_t totalLines =
        spilledLineFeeds + static_cast<uint64_t>(std::count(output.begin(), output.end(), '\n'));
    if (!output.empty() && output.back() != '\n')
        ++totalLines; // a last line without its line break
    // truncateTail copies what it keeps, so output still holds the whole held text for saving
    // below.
    TruncationResult cut = truncateTail(output, totalLines, totalBytes);
    captured.output = std::move(cut.content);
    if (cut.truncated) {
        std::optional<SavedOutput> saved;
        // The spill file already holds the older part, so appending the held rest completes it in
        // order.
        if (spilledBytes > 0) {
            spillFile.append(output);
            saved = spillFile.finish();
        } else {
            saved = saveFullBashOutput(output, folder, fileCap);
        }
        captured.notice = formatTruncationNotice(cut, saved);
    }
    return captured;
}

ToolDefinition makeBashTool(BashToolOptions options) {
    // Every call shares this folder through the options' shared pointer.
    if (!options.outputFolder)
        options.outputFolder = std::make_shared<ScratchFolder>();
    ToolDefinition tool;
    tool.name = "bash";
    tool.description = std::string(kBashDescription);
    tool.parameters = std::string(kBashParameters);
    tool.execute = [options = std::move(options)](ToolResult& out, const ToolDefinition&,
                                                  std::string_view argumentsJson,
                                                  const ToolContext& context) {
        executeBash(out, argumentsJson, context, options);
    };
    tool.exposure = "direct";
    tool.active = true;
    return tool;
}

void executeBash(ToolResult& out, std::string_view argumentsJson, const ToolContext& context,
                 const BashToolOptions& options) {
    // Starting as an error means a runBash that sets only text, or an exception, still yields an
    // error result.
    out = ToolResult{};
    out.isError = true;
    try {
        runBash(out, argumentsJson, context, options);
    } catch (const std::bad_alloc&) {
        out.isError = true;
        // Assigning the message may itself allocate; the inner catch leaves empty text instead of
        // letting the exception escape.
        try {
            out.text = "error: oom";
        } catch (const std::bad_alloc&) {
            out.text.clear();
        }
    } catch (const std::length_error&) {
        out.isError = true;
        out.text = "error: oom";
    }
}

std::string formatExitCodeNote(uint8_t code) {
    return "\n\nCommand exited with code " + std::to_string(code);
}

std::string formatTimeoutNote(double seconds) {
    // Fixed notation without a precision is the shortest form that reads back the same value;
    // the widest double in it (a tiny subnormal) needs about 1100 characters.
    char buf[1200];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    std::string number = ec == std::errc() ? std::string(buf, end) : std::to_string(seconds);
    return "\n\nCommand timed out after " + number + " seconds";
}

TruncationResult truncateTail(std::string_view output) {
    // A whole output is its own tail, so its size is also the total.
    uint64_t lines = static_cast<uint64_t>(std::count(output.begin(), output.end(), '\n'));
    if (!output.empty() && output.back() != '\n')
        ++lines;
    return truncateTail(output, lines, output.size());
}

TruncationResult truncateTail(std::string_view tail, uint64_t totalLines, uint64_t totalBytes) {
    TruncationResult r;
    r.totalLines = totalLines;
    r.totalBytes = totalBytes;
    const bool whole = totalBytes <= tail.size();
    if (whole && totalLines <= kBashMaxLines && totalBytes <= kMaxOutputBytes) {
        r.content = std::string(tail);
        r.outputLines = totalLines;
        r.outputBytes = totalBytes;
        return r;
    }

    // The final line break ends the last line; it is not a line of its own.
    std::string_view rest = tail;
    if (!rest.empty() && rest.back() == '\n')
        rest.remove_suffix(1);

    const uint64_t maxTake = std::min<uint64_t>(totalLines, kBashMaxLines);
    uint64_t taken = 0;
    uint64_t size = 0;
    size_t keptFrom = rest.size();
    size_t end = rest.size(); // end of the line looked at
    bool stoppedOnSize = false;
    // Walks back one line at a time; every kept line after the first adds its line break. With
    // rest "a\nbb\nccc", the sizes grow 3, 6, 8 and keptFrom moves to each line's start.
    while (taken < maxTake) {
        size_t lineFeed = end == 0 ? std::string_view::npos : rest.rfind('\n', end - 1);
        size_t begin = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
        // A line that starts before the tail is longer than anything the cut can keep.
        bool startsBefore = lineFeed == std::string_view::npos && !whole;
        uint64_t next = size + (end - begin) + (taken > 0 ? 1 : 0);
        if (startsBefore || next > kMaxOutputBytes) {
            stoppedOnSize = true;
            break;
        }
        size = next;
        ++taken;
        keptFrom = begin;
        if (lineFeed == std::string_view::npos)
            break;
        end = lineFeed;
    }

    r.truncated = true;
    // Here rest holds more than kMaxOutputBytes bytes, because the last line alone passed the
    // limit or the tail's length guarantees it, so the substr start is valid.
    if (taken == 0) {
        // The last line alone is over the limit: its last bytes, wherever they cut a character.
        r.content = std::string(rest.substr(rest.size() - kMaxOutputBytes));
        r.outputLines = 1;
        r.outputBytes = kMaxOutputBytes;
        r.lastLinePartial = true;
        r.truncatedBy = TruncationCause::Bytes;
        return r;
    }
    r.content = std::string(rest.substr(keptFrom));
    r.outputLines = taken;
    r.outputBytes = r.content.size();
    // Lines means the walk used its allowed count or reached the output's start.
    r.truncatedBy = stoppedOnSize ? TruncationCause::Bytes : TruncationCause::Lines;
    return r;
}

std::string fullOutputLabel(const SavedOutput& saved) {
    return saved.cutAt ? ". Full output (first " + fmtByteSize(*saved.cutAt) + "): "
                       : ". Full output: ";
}

std::string formatTruncationNotice(const TruncationResult& cut,
                                   const std::optional<SavedOutput>& saved) {
    if (cut.lastLinePartial)
        return "[Showing last " + fmtByteSize(cut.outputBytes) + " of line " +
               std::to_string(cut.totalLines) +
               (saved ? fullOutputLabel(*saved) + saved->path : ". Full output: (not saved)") + "]";
    // The kept lines are the last ones: 3000 lines with 2000 kept start at 1001.
    const uint64_t start = cut.totalLines - cut.outputLines + 1;
    std::string notice = "[Showing lines " + std::to_string(start) + "-" +
                         std::to_string(cut.totalLines) + " of " + std::to_string(cut.totalLines);
    if (cut.truncatedBy == TruncationCause::Bytes)
        notice += " (50KB limit)";
    if (saved)
        notice += fullOutputLabel(*saved) + saved->path;
    notice += "]";
    return notice;
}

BashOutputFile::BashOutputFile(ScratchFolder& folder, uint64_t cap, std::string namePrefix)
    : folder_(folder), cap_(cap), namePrefix_(std::move(namePrefix)) {}

BashOutputFile::~BashOutputFile() {
    // A successful finish sets fd_ to -1, so only an unfinished file is removed.
    if (fd_ >= 0)
        discard(); // never finished: a partial output is no full output
}

void BashOutputFile::append(std::string_view data) {
    // With cap 10, 8 bytes written and 5 arriving, 2 are written and 3 are added to leftOut_.
    // written_ grows even after writing has failed.
    const uint64_t room = cap_ - std::min(written_, cap_);
    if (data.size() > room) {
        leftOut_ += data.size() - room;
        data = data.substr(0, room);
    }
    write(data);
    written_ += data.size();
}

void BashOutputFile::write(std::string_view data) {
    // failed_ is sticky: after a failed create or write, later data is dropped.
    if (failed_)
        return;
    if (fd_ < 0) {
        auto folder = folder_.path();
        if (!folder) {
            failed_ = true;
            return;
        }
        const uint32_t n = folder_.takeFileNumber();
        auto file = createPrivateFile(*folder, namePrefix_ + std::to_string(n) + "-", ".txt");
        if (!file) {
            failed_ = true;
            return;
        }
        path_ = std::move(file->path);
        fd_ = file->fd;
    }
    // A file missing part of the output is no full output, so it is removed.
    if (!writeAllFd(fd_, data))
        discard();
}

std::optional<SavedOutput> BashOutputFile::finish() {
    write({}); // an output never appended to still gets its (empty) file
    // The trailer is written past the cap and not counted, so a cut file ends a little over cap
    // bytes.
    if (leftOut_ > 0)
        write("\n[Output cut at " + fmtByteSize(cap_) + ": the remaining " +
              std::to_string(leftOut_) + " bytes were not saved]\n");
    if (failed_)
        return std::nullopt;
    int fd = std::exchange(fd_, -1);
    // When close fails, the file is removed and nothing is returned.
    if (!closeFile(fd)) {
        discard();
        return std::nullopt;
    }
    return SavedOutput{path_, leftOut_ > 0 ? std::optional<uint64_t>(cap_) : std::nullopt};
}

void BashOutputFile::discard() {
    if (fd_ >= 0)
        closeFile(std::exchange(fd_, -1));
    if (!path_.empty())
        (void)removeFile(path_);
    path_.clear();
    failed_ = true;
}

std::optional<SavedOutput> saveFullBashOutput(std::string_view output, ScratchFolder& folder,
                                              uint64_t cap, std::string namePrefix) {
    BashOutputFile file(folder, cap, std::move(namePrefix));
    file.append(output);
    return file.finish();
}

} // namespace vesk
