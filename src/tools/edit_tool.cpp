#include "tools/edit_tool.h"

#include "base/json/json_document.h"
#include "platform/files.h"
#include "tools/buffer_pool.h"
#include "tools/edit_diff.h"
#include "tools/edit_matching.h"
#include "tools/line_endings.h"

#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kEditDescription =
    "Edit a single file using exact text replacement. Every edits[].oldText must match a unique, "
    "non-overlapping region of the original file. Fuzzy matching (whitespace/quote normalization) "
    "applies as a fallback. All edits are matched against the same original content, not "
    "incrementally.";

constexpr std::string_view kEditParameters =
    R"J({"type":"object","properties":{"path":{"type":"string","description":"Path to the text file to edit."},)J"
    R"J("edits":{"type":"array","description":"One or more targeted replacements. Each edit is matched against the original file, not incrementally. Do not include overlapping or nested edits. If two changes touch the same block or nearby lines, merge them into one edit instead.",)J"
    R"J("items":{"type":"object","required":["oldText","newText"],"properties":{"oldText":{"type":"string","description":"Exact text for one targeted replacement. It must be unique in the original file and must not overlap with any other edits[].oldText in the same call."},)J"
    R"J("newText":{"type":"string","description":"Replacement text for this targeted edit."}}}},)J"
    R"J("oldText":{"type":"string","description":"Legacy: exact text to find (use edits for multiple)"},)J"
    R"J("newText":{"type":"string","description":"Legacy: replacement text"}},"required":["path"]})J";

std::string_view editErrorMessage(Error error) {
    switch (error) {
    case Error::NoEdits:
        return "no edits specified";
    case Error::EmptyOldText:
        return "oldText is empty";
    case Error::Duplicate:
        return "oldText not unique (multiple occurrences)";
    case Error::Overlap:
        return "edits overlap";
    case Error::NoChange:
        return "no changes made (oldText == newText)";
    case Error::OutOfMemory:
        return "out of memory";
    default:
        return "oldText not found";
    }
}

// The edit list of the arguments, or the error text that refuses them.
using EditList = std::variant<std::vector<TextEdit>, std::string_view>;

EditList editsFromArray(const Json& array) {
    if (array.empty())
        return std::string_view("error: no edits specified");
    std::vector<TextEdit> edits;
    edits.reserve(array.size());
    for (const auto& element : array) {
        if (!element.is_object())
            return std::string_view("error: each edit must be an object");
        auto oldIt = element.find("oldText");
        if (oldIt == element.end() || !oldIt->is_string())
            return std::string_view("error: edit missing oldText");
        auto newIt = element.find("newText");
        if (newIt == element.end() || !newIt->is_string())
            return std::string_view("error: edit missing newText");
        edits.push_back({oldIt->get<std::string>(), newIt->get<std::string>()});
    }
    return edits;
}

EditList editsFromArguments(const Json& args) {
    if (auto it = args.find("edits"); it != args.end()) {
        if (it->is_string()) {
            Json parsed = parseJsonDocument(it->get_ref<const std::string&>());
            if (parsed.is_discarded())
                return std::string_view("error: edits string is not valid JSON");
            if (!parsed.is_array())
                return std::string_view("error: edits string must be a JSON array");
            return editsFromArray(parsed);
        }
        if (it->is_array())
            return editsFromArray(*it);
        return std::string_view("error: edits must be an array");
    }
    auto oldIt = args.find("oldText");
    if (oldIt == args.end() || !oldIt->is_string())
        return std::string_view("error: missing oldText or edits");
    auto newIt = args.find("newText");
    if (newIt == args.end() || !newIt->is_string())
        return std::string_view("error: missing newText");
    return std::vector<TextEdit>{{oldIt->get<std::string>(), newIt->get<std::string>()}};
}

void setError(ToolResult& out, std::string text) {
    out.text = std::move(text);
    out.isError = true;
}

// Everything up to the applied outcome and the written file; the diff and the success text are
// built by the caller, whose failures no longer make the call an error. The whole-file texts go
// back to the buffer pool at the end of the call.
struct EditRun {
    explicit EditRun(BufferPool& pool) : pool(pool) {}
    EditRun(const EditRun&) = delete;
    EditRun& operator=(const EditRun&) = delete;
    ~EditRun() {
        pool.give(fileBytes);
        pool.give(lfText);
        pool.give(written);
    }

    BufferPool& pool;
    std::string path;
    std::string fileBytes;
    // The base text when the file holds CRs; otherwise the base text is the file's own bytes.
    std::string lfText;
    std::string_view baseText;
    EditOutcome outcome;
    // The bytes written back when they differ from the new text (a byte-order mark, CR LF).
    std::string written;
};

// The path (into run.path) and the edits of the call; none, with the error text set, when the
// arguments are refused.
std::optional<std::vector<TextEdit>> readEditArguments(ToolResult& out,
                                                       std::string_view argumentsJson,
                                                       EditRun& run) {
    Json args;
    try {
        args = parseJsonDocument(argumentsJson);
    } catch (const std::bad_alloc&) {
        setError(out, "error: invalid JSON");
        return std::nullopt;
    }
    if (args.is_discarded()) {
        setError(out, "error: invalid JSON");
        return std::nullopt;
    }
    if (!args.is_object()) {
        setError(out, "error: expected object");
        return std::nullopt;
    }
    auto pathIt = args.find("path");
    if (pathIt == args.end() || !pathIt->is_string()) {
        setError(out, "error: missing path");
        return std::nullopt;
    }
    run.path = pathIt->get<std::string>();
    // A path cut short at a NUL byte would name another file than the one asked for.
    if (run.path.find('\0') != std::string::npos) {
        setError(out, fmtReadError(run.path, errorName(Error::FileNotFound)));
        return std::nullopt;
    }

    EditList parsed;
    try {
        parsed = editsFromArguments(args);
    } catch (const std::bad_alloc&) {
        setError(out, "error: oom");
        return std::nullopt;
    }
    if (auto* refusal = std::get_if<std::string_view>(&parsed)) {
        setError(out, std::string(*refusal));
        return std::nullopt;
    }
    return std::move(std::get<std::vector<TextEdit>>(parsed));
}

// What the file's bytes have beyond the text the edits see, restored when it is written back.
struct FileShape {
    bool hasBom = false;
    std::string_view lineEnding = "\n";
};

// Reads the file and makes run.baseText: its text without a byte-order mark, with LF line
// endings. False, with the error text set, when that fails.
bool loadBaseText(ToolResult& out, EditRun& run, FileShape& shape) {
    // Only a regular file: a FIFO would hang the read and a device could fill memory.
    run.fileBytes = run.pool.takeLargest();
    auto read = readRegularFileInto(run.path, run.fileBytes);
    if (!read) {
        setError(out, fmtReadError(run.path, errorName(read.error())));
        return false;
    }
    if (run.fileBytes.empty()) {
        setError(out, "error: file is empty");
        return false;
    }

    std::string_view content = run.fileBytes;
    shape.hasBom = content.starts_with(kUtf8Bom);
    if (shape.hasBom)
        content.remove_prefix(kUtf8Bom.size());
    shape.lineEnding = detectLineEnding(content);

    try {
        // Most files have no CR at all: their bytes already are the base text.
        if (hasCarriageReturn(content)) {
            run.lfText = run.pool.take(content.size());
            appendNormalizedToLf(run.lfText, content);
            run.baseText = run.lfText;
        } else {
            run.baseText = content;
        }
    } catch (const std::bad_alloc&) {
        setError(out, "error: oom");
        return false;
    }
    return true;
}

// The bytes to write for the new text: the new text itself for an LF file without a mark, else
// run.written with the mark and the line endings put back. None, with the error text set, when
// memory runs out.
std::optional<std::string_view> bytesToWrite(ToolResult& out, EditRun& run,
                                             const FileShape& shape) {
    std::string_view newBytes = run.outcome.newText;
    if (!shape.hasBom && shape.lineEnding == "\n")
        return newBytes;
    try {
        run.written = run.pool.take(kUtf8Bom.size() + newBytes.size() +
                                    (shape.lineEnding != "\n" ? countLineFeeds(newBytes) : 0));
        if (shape.hasBom)
            run.written += kUtf8Bom;
        appendRestoredLineEndings(run.written, newBytes, shape.lineEnding);
    } catch (const std::bad_alloc&) {
        setError(out, "error: oom");
        return std::nullopt;
    }
    return std::string_view(run.written);
}

bool runEdit(ToolResult& out, std::string_view argumentsJson, EditRun& run) {
    auto edits = readEditArguments(out, argumentsJson, run);
    if (!edits)
        return false;
    FileShape shape;
    if (!loadBaseText(out, run, shape))
        return false;
    auto outcome = applyEdits(run.baseText, *edits, &run.pool);
    if (!outcome) {
        setError(out, fmtEditError(run.path, outcome.error()));
        return false;
    }
    run.outcome = std::move(*outcome);
    auto newBytes = bytesToWrite(out, run, shape);
    if (!newBytes)
        return false;

    // Through a temporary file and a rename: an interrupted or failed write leaves the old file
    // whole, its mode is kept and a symlink's target is replaced, not the link.
    auto written = writeFileAtomic(run.path, *newBytes);
    if (!written) {
        setError(out, fmtWriteError(run.path, errorName(written.error())));
        return false;
    }
    return true;
}

} // namespace

std::string fmtEditError(std::string_view path, Error error) {
    std::string text = "error: ";
    text += editErrorMessage(error);
    text += " in ";
    text += path;
    return text;
}

namespace {

// "error: <verb> <path>: <error name>".
std::string fmtFileError(std::string_view verb, std::string_view path, std::string_view errorName) {
    std::string text = "error: ";
    text += verb;
    text += ' ';
    text += path;
    text += ": ";
    text += errorName;
    return text;
}

} // namespace

std::string fmtReadError(std::string_view path, std::string_view errorName) {
    return fmtFileError("read", path, errorName);
}

std::string fmtWriteError(std::string_view path, std::string_view errorName) {
    return fmtFileError("write", path, errorName);
}

std::string formatEditSuccess(uint64_t editCount, std::string_view path, std::string_view diff) {
    std::string text = "Successfully applied ";
    text += std::to_string(editCount);
    text += " edit(s) to ";
    text += path;
    text += "\n\n";
    text += diff;
    return text;
}

void executeEdit(ToolResult& out, const ToolDefinition& definition, std::string_view argumentsJson,
                 const ToolContext& context) {
    BufferPool pool; // one call's own: nothing is kept for the next
    executeEdit(out, definition, argumentsJson, context, pool);
}

void executeEdit(ToolResult& out, const ToolDefinition&, std::string_view argumentsJson,
                 const ToolContext&, BufferPool& pool) {
    out = ToolResult{};
    EditRun run(pool);
    try {
        if (!runEdit(out, argumentsJson, run))
            return;
    } catch (const std::bad_alloc&) {
        // Only the fixed texts remain possible; the file has not been touched before the write.
        out.text.clear();
        out.isError = true;
        return;
    }
    out.isError = false;
    std::string diff;
    try {
        diff = writeDiff(run.outcome);
    } catch (const std::bad_alloc&) {
        diff.clear();
    }
    try {
        out.text = formatEditSuccess(run.outcome.matches.size(), run.path, diff);
    } catch (const std::bad_alloc&) {
        out.text = "edited";
    }
}

ToolDefinition makeEditTool() {
    ToolDefinition d;
    d.name = "edit";
    d.description = std::string(kEditDescription);
    d.parameters = std::string(kEditParameters);
    // The tool owns the pool its calls share, so a later edit reuses the mapped buffers.
    d.execute = [pool = std::make_shared<BufferPool>()](
                    ToolResult& out, const ToolDefinition& definition,
                    std::string_view argumentsJson, const ToolContext& context) {
        executeEdit(out, definition, argumentsJson, context, *pool);
    };
    d.exposure = "direct";
    d.active = true;
    return d;
}

} // namespace vesk
