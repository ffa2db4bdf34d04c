/*
 * Runs the grep tool: parses the JSON arguments, builds one GrepMatcher, and searches either a
 * single regular file (shown under its last path component) or a folder tree through FolderWalker
 * and searchFolder. Both branches gather match lines into a GrepState, which is formatted as the
 * result text, or the no-matches text when it holds none. Argument and search failures become
 * error text in the ToolResult, and running out of memory anywhere inside runGrep becomes "error:
 * oom".
 */
#include "tools/grep_tool.h"

#include "base/json/json_document.h"
#include "platform/files.h"
#include "platform/folder_walk.h"
#include "tools/grep_matcher.h"
#include "tools/grep_output.h"
#include "tools/grep_search.h"
#include "tools/grep_walk.h"
#include "tools/output_limits.h"

#include <cmath>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {
namespace {

constexpr std::string_view kDescription =
    "Search file contents for a pattern (basic regex: . * + ? [...] ^ $, or literal). Returns "
    "matching lines as path:line: text. Skips node_modules/.git/etc. Truncated to 100 matches or "
    "50KB (whichever first); long lines cut to 500 chars.";

constexpr std::string_view kParameters =
    R"json({"type":"object","properties":{"pattern":{"type":"string","description":"Search pattern (basic regex or literal string)"},"path":{"type":"string","description":"Directory or file to search (default: current directory)"},"glob":{"type":"string","description":"Filter files by glob pattern, e.g. '*.ts'"},"ignore_case":{"type":"boolean","description":"Case-insensitive search (default: false)"},"literal":{"type":"boolean","description":"Treat pattern as literal string instead of regex (default: false)"},"limit":{"type":"number","description":"Maximum number of matches to return (default: 100)"}},"required":["pattern"]})json";

// Defaults used when a key is absent or has the wrong JSON type.
struct GrepArguments {
    std::string pattern;
    std::string path = ".";
    std::optional<std::string> glob;
    bool ignoreCase = false;
    bool literal = false;
    uint64_t limit = kGrepDefaultLimit;
};

// A JSON number as the unsigned limit: integers as they are (a negative one wraps), floats cut
// toward zero; 0 means the default.
uint64_t limitFrom(const nlohmann::ordered_json& value) {
    // Examples: -1 wraps to UINT64_MAX; 2.9 becomes 2; -3.7 truncates to -3 and wraps; 0 or 0.4
    // becomes kGrepDefaultLimit.
    uint64_t limit = 0;
    if (value.is_number_unsigned()) {
        limit = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        limit = static_cast<uint64_t>(value.get<int64_t>());
    } else {
        double d = std::trunc(value.get<double>());
        // 2^64 as a double; any float at or above it saturates instead of overflowing the
        // conversion.
        if (d >= 18446744073709551616.0)
            limit = UINT64_MAX;
        else if (d >= 0)
            limit = static_cast<uint64_t>(d);
        else if (d >= -9223372036854775808.0)
            limit = static_cast<uint64_t>(static_cast<int64_t>(d));
        else
            limit = uint64_t{1} << 63;
    }
    return limit == 0 ? kGrepDefaultLimit : limit;
}

void setError(ToolResult& out, std::string text) {
    out.text = std::move(text);
    out.isError = true;
}

// The display path of a searched file named directly: its last component.
std::string_view lastComponent(std::string_view path) {
    // Trailing slashes are removed but a lone "/" stays: "src/main.c/" gives "main.c", "/" gives
    // "/".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

void runGrep(ToolResult& out, std::string_view argumentsJson, const ToolContext& context) {
    nlohmann::ordered_json doc = parseJsonDocument(argumentsJson);
    if (doc.is_discarded())
        return setError(out, "error: invalid JSON");
    // A pattern of any other type is reported as missing.
    if (!doc.is_object() || !doc.contains("pattern") || !doc["pattern"].is_string())
        return setError(out, "error: missing pattern");

    GrepArguments args;
    args.pattern = doc["pattern"].get<std::string>();
    // The optional keys with a wrong type are ignored and keep their defaults, without an error.
    if (auto it = doc.find("path"); it != doc.end() && it->is_string())
        args.path = it->get<std::string>();
    if (auto it = doc.find("glob"); it != doc.end() && it->is_string())
        args.glob = it->get<std::string>();
    if (auto it = doc.find("ignore_case"); it != doc.end() && it->is_boolean())
        args.ignoreCase = it->get<bool>();
    if (auto it = doc.find("literal"); it != doc.end() && it->is_boolean())
        args.literal = it->get<bool>();
    if (auto it = doc.find("limit"); it != doc.end() && it->is_number())
        args.limit = limitFrom(*it);

    // A path cut short at a NUL byte would name another file than the one asked for.
    if (args.path.find('\0') != std::string::npos)
        return setError(out, fmtToolError(Error::FileNotFound));

    GrepMatcher matcher(args.pattern, args.literal, args.ignoreCase);
    GrepState state;
    // A named file gets no glob filter, and skipBinary keeps its false default, so binary files
    // are searched too.
    if (isRegularFile(args.path)) {
        FileSearch search{&matcher, args.limit, context.isAborted, nullptr};
        SearchBuffer buffer;
        FileMatches matches;
        // Any failure here, even one that cannot open the file, is reported as no matches rather
        // than an error.
        if (!searchFile(args.path, lastComponent(args.path), search, buffer, matches)) {
            out.text = fmtNoMatches();
            return;
        }
        addFileMatches(state, matches, args.limit);
    } else {
        // A path that is neither a regular file nor a listable folder ends here with the listing's
        // error.
        auto listing = listFolderEntries(args.path);
        if (!listing)
            return setError(out, fmtToolError(listing.error()));
        FolderWalker walker(args.path, std::move(listing->entries), args.glob);
        auto end = searchFolder(walker, matcher, args.limit, context.isAborted, state,
                                grepWorkerThreads());
        if (end == FolderSearchEnd::Aborted)
            return setError(out, msgOperationAborted());
    }
    // The limit is passed again so the output can say which match lines were left out.
    out.text = state.matchCount == 0 ? fmtNoMatches() : grepResultText(state, args.limit);
}

} // namespace

void executeGrep(ToolResult& out, const ToolDefinition&, std::string_view argumentsJson,
                 const ToolContext& context) {
    // Cleared first so no field from an earlier call remains.
    out = ToolResult{};
    try {
        runGrep(out, argumentsJson, context);
    } catch (const std::bad_alloc&) {
        // Cleared again to drop any partial text written before memory ran out.
        out = ToolResult{};
        setError(out, "error: oom");
    }
}

ToolDefinition makeGrepTool() {
    ToolDefinition tool;
    tool.name = "grep";
    tool.description = std::string(kDescription);
    tool.parameters = std::string(kParameters);
    tool.execute = executeGrep;
    tool.exposure = "direct";
    tool.active = true;
    return tool;
}

} // namespace vesk
