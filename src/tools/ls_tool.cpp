/*
 * Implements the ls tool: reads the path and limit arguments, lists one folder and sorts the
 * entries with nameLess. It joins the first limit names one per line, with "/" after folders, and
 * cuts the text to 50KB with truncateHead. Limit and byte notices share one bracketed block built
 * by appendNotice. executeLs, the function makeLsTool registers, turns an allocation failure into
 * an error result.
 */
#include "tools/ls_tool.h"

#include "base/json/json_document.h"
#include "platform/folder_walk.h"
#include "tools/output_limits.h"

#include <algorithm>
#include <new>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kDescription =
    "List directory contents, sorted alphabetically (case-insensitive), with '/' suffix for "
    "directories. Includes dotfiles. Truncated to 500 entries or 50KB (whichever first).";

constexpr std::string_view kParameters =
    R"json({"type":"object","properties":{"path":{"type":"string","description":"Directory to list (default: current directory)"},"limit":{"type":"number","description":"Maximum number of entries to return (default: 500)"}},"required":[]})json";

ToolResult errorResult(std::string text) {
    ToolResult r;
    r.text = std::move(text);
    r.isError = true;
    return r;
}

unsigned char foldAscii(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

// Only A–Z are folded and bytes compare unsigned, so "a" sorts before "B". A byte of 0x80 or above
// sorts after any ASCII byte at the same position. When one name is a prefix of the other, the
// shorter comes first.
bool nameLess(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = foldAscii(a[i]), y = foldAscii(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

ToolResult runLs(std::string_view argumentsJson) {
    Json args = parseJsonDocument(argumentsJson);
    if (args.is_discarded())
        return errorResult("error: invalid JSON");

    std::string path = ".";
    uint64_t limit = kLsDefaultLimit;
    // A valid JSON value that is not an object, such as an array, keeps the defaults "." and 500.
    if (args.is_object()) {
        if (auto p = args.find("path"); p != args.end() && p->is_string())
            path = p->get<std::string>();
        auto l = args.find("limit");
        // countArgument turns an absent, zero or non-numeric limit into 500, and a negative
        // integer into a huge count that shows every entry.
        limit = countArgument(l == args.end() ? nullptr : &*l, kLsDefaultLimit);
    }

    // A path cut short at a NUL byte would name another folder than the one asked for.
    if (path.find('\0') != std::string::npos)
        return errorResult(fmtToolError(Error::FileNotFound));
    auto listing = listFolderEntries(path);
    if (!listing)
        return errorResult(fmtToolError(listing.error()));
    // A read that fails part way leaves the entries read so far: they are the answer.
    std::vector<LsEntry> entries;
    entries.reserve(listing->entries.size());
    for (auto& item : listing->entries)
        entries.push_back({std::move(item.name), item.kind == EntryKind::Folder});
    sortLsEntries(entries);

    ToolResult r;
    if (entries.empty()) {
        r.text = kMsgEmptyDirectory;
        return r;
    }
    std::string text;
    // The limit is applied before joining, so the byte cut only sees names that would be shown.
    const size_t shown = static_cast<size_t>(std::min<uint64_t>(entries.size(), limit));
    for (size_t i = 0; i < shown; ++i) {
        if (i)
            text += '\n';
        text += entries[i].name;
        if (entries[i].isDir)
            text += '/';
    }
    // With no line limit only the 51,200-byte cap can cut here, and it cuts at a name boundary.
    TruncationResult cut = truncateHead(text, kNoLineLimit);
    r.text = std::move(cut.content);
    bool first = true;
    // With 600 entries and limit 500, the text ends "\n\n[500 entries limit reached. Use
    // limit=1000 for more]". A byte cut adds the joined text's full size, e.g. ". 60.0KB limit
    // reached" for 61,440 bytes, inside the same brackets.
    if (entries.size() > limit)
        appendNotice(r.text, first, fmtEntriesLimit(limit, limit * 2));
    if (cut.truncated)
        appendNotice(r.text, first, fmtLimitReached(fmtByteSize(cut.totalBytes)));
    if (!first)
        r.text += ']';
    return r;
}

} // namespace

void sortLsEntries(std::vector<LsEntry>& entries) {
    // Stable, so names that differ only in ASCII case keep the order the listing gave them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LsEntry& a, const LsEntry& b) { return nameLess(a.name, b.name); });
}

std::string fmtEntriesLimit(uint64_t shown, uint64_t next) {
    return std::to_string(shown) + " entries limit reached. Use limit=" + std::to_string(next) +
           " for more";
}

ToolDefinition makeLsTool() {
    ToolDefinition d;
    d.name = "ls";
    d.description = kDescription;
    d.parameters = kParameters;
    d.execute = executeLs;
    d.exposure = "direct";
    d.active = true;
    return d;
}

void executeLs(ToolResult& out, const ToolDefinition&, std::string_view argumentsJson,
               const ToolContext&) {
    try {
        out = runLs(argumentsJson);
    } catch (const std::bad_alloc&) {
        out = errorResult("error: oom");
    }
}

} // namespace vesk
