/*
 * Lists the files below a folder whose name, or whose relative path when the pattern holds a "/",
 * matches a glob. runFind reads the JSON arguments and walks the folder with FolderWalk, feeding
 * each match into a Listing until the result limit is reached or the call is aborted. It then cuts
 * the listing to the byte limit and appends notices for the count limit and the cut. executeFind
 * wraps runFind so that running out of memory becomes an error result instead of an exception.
 */
#include "tools/find_tool.h"

#include "base/json/json_document.h"
#include "platform/folder_walk.h"
#include "tools/glob_matcher.h"
#include "tools/output_limits.h"

#include <new>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kDescription =
    "Find files by glob pattern (*, **, ?, [...]). Returns matching file paths relative to the "
    "search directory (skips node_modules/.git/etc). Truncated to 1000 results or 50KB (whichever "
    "first).";

constexpr std::string_view kParameters =
    R"json({"type":"object","properties":{"pattern":{"type":"string","description":"Glob pattern to match files, e.g. '*.ts', '**/*.json', or 'src/**/*.spec.ts'"},"path":{"type":"string","description":"Directory to search in (default: current directory)"},"limit":{"type":"number","description":"Maximum number of results (default: 1000)"}},"required":["pattern"]})json";

ToolResult errorResult(std::string text) {
    ToolResult r;
    r.text = std::move(text);
    r.isError = true;
    return r;
}

// The listing grows only until it passes the byte limit; past that, paths are counted but not
// kept, so a huge limit on a huge tree costs no more memory than the text the model can receive.
struct Listing {
    std::string kept;
    uint64_t totalBytes = 0;
    bool overflowed = false;

    void add(std::string_view path) {
        // Each path after the first also counts its separating LF: "a/b" then "c" gives 3 + 2 = 5
        // bytes. The total grows even after overflow, so the notice can report the size of the
        // full listing.
        uint64_t extra = path.size() + (totalBytes ? 1 : 0);
        totalBytes += extra;
        if (overflowed)
            return;
        if (!kept.empty())
            kept += '\n';
        kept += path;
        // The path that crosses the limit is still kept, so truncateHead sees text past the limit
        // and marks the result as truncated.
        overflowed = kept.size() > kMaxOutputBytes;
    }
};

ToolResult runFind(std::string_view argumentsJson, const ToolContext& context) {
    Json args = parseJsonDocument(argumentsJson);
    if (args.is_discarded())
        return errorResult("error: invalid JSON");
    if (!args.is_object())
        return errorResult("error: missing pattern");
    auto pat = args.find("pattern");
    if (pat == args.end() || !pat->is_string())
        return errorResult("error: missing pattern");
    const std::string pattern = pat->get<std::string>();

    std::string path = ".";
    if (auto p = args.find("path"); p != args.end() && p->is_string())
        path = p->get<std::string>();
    // A path cut short at a NUL byte would name another folder than the one asked for.
    if (path.find('\0') != std::string::npos)
        return errorResult(fmtToolError(Error::FileNotFound));
    auto limitMember = args.find("limit");
    const uint64_t limit =
        countArgument(limitMember == args.end() ? nullptr : &*limitMember, kFindDefaultLimit);
    const bool matchPaths = pattern.find('/') != std::string::npos;

    auto walk = FolderWalk::open(path);
    if (!walk)
        return errorResult(fmtToolError(walk.error()));

    Listing listing;
    uint64_t count = 0;
    bool limitReached = false;
    bool aborted = false;
    // A failure below the root ends the walk like its end: the results so far are the answer.
    (void)walk->run([&](const WalkEntry& entry) {
        // Abort is checked only here, on file entries outside skipped folders, so folders and
        // skipped entries pass without checking it.
        if (entry.kind != EntryKind::File || isSkippedDir(entry.relativePath))
            return WalkStep::Continue;
        if (context.aborted()) {
            aborted = true;
            return WalkStep::Stop;
        }
        if (!matchGlob(pattern, matchPaths ? entry.relativePath : entry.name))
            return WalkStep::Continue;
        listing.add(entry.relativePath);
        if (++count >= limit) {
            limitReached = true;
            return WalkStep::Stop;
        }
        return WalkStep::Continue;
    });

    // An aborted walk discards the paths found so far.
    if (aborted)
        return errorResult(msgOperationAborted());
    ToolResult r;
    if (count == 0) {
        r.text = kMsgNoFilesFound;
        return r;
    }
    // The cut uses bytes only; the count of results was already bounded by the walk.
    TruncationResult cut = truncateHead(listing.kept, kNoLineLimit);
    r.text = std::move(cut.content);
    bool first = true;
    // The notice suggests twice the limit, e.g. 1000 gives "Use limit=2000".
    if (limitReached)
        appendNotice(r.text, first, fmtResultsLimit(limit, limit * 2));
    if (cut.truncated)
        appendNotice(r.text, first, fmtLimitReached(fmtByteSize(listing.totalBytes)));
    // first stays true until a notice has been appended; only then is the closing bracket added.
    if (!first)
        r.text += ']';
    return r;
}

} // namespace

std::string fmtResultsLimit(uint64_t shown, uint64_t next) {
    return std::to_string(shown) + " results limit reached. Use limit=" + std::to_string(next) +
           " for more, or refine pattern";
}

ToolDefinition makeFindTool() {
    ToolDefinition d;
    d.name = "find";
    d.description = kDescription;
    d.parameters = kParameters;
    d.execute = executeFind;
    d.exposure = "direct";
    d.active = true;
    return d;
}

void executeFind(ToolResult& out, const ToolDefinition&, std::string_view argumentsJson,
                 const ToolContext& context) {
    try {
        out = runFind(argumentsJson, context);
    } catch (const std::bad_alloc&) {
        out = errorResult("error: oom");
    }
}

} // namespace vesk
