/*
 * The tool_search tool checks the model's query and limit, then ranks the inactive deferred and
 * codemode tools with buildSearchDocuments and bm25Search. It switches the hits on and lists each
 * with a one-line summary. makeToolSearchTool creates one SearchState per definition, and the
 * execute lambda captures it, so every call of that definition shares one server lookup and one
 * lock. Bad input and out-of-memory both come back as results with isError set.
 */
#include "tools/tool_search_tool.h"

#include "base/json/json_document.h"
#include "base/json/json_scan.h"
#include "base/mutex.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr uint64_t kDefaultLimit = 8;
// A limit above this is clamped to it, not refused.
constexpr uint64_t kMaxLimit = 1000;

constexpr std::string_view kDescription =
    "# Tool discovery\n\nSearches over deferred tool metadata with BM25 and exposes matching tools "
    "for the next model call.\n\nSome of the tools, such as tools of MCP servers, may not have "
    "been provided to you upfront, and you should use this tool (`tool_search`) to search for the "
    "required tools. For MCP tool discovery, always use `tool_search`.";

constexpr std::string_view kParameters =
    R"({"type":"object","properties":{"query":{"type":"string","description":"Search query for deferred tools."},"limit":{"type":"number","description":"Maximum number of tools to return. Defaults to 8."}},"required":["query"]})";

// What every call of one tool_search definition shares. Two calls of one answer run on different
// threads and both read and set active flags, so they take turns; the agent reads the flags only
// after joining its tool workers.
struct SearchState {
    ServerDescriptionLookup servers; // set once, before the first call
    Mutex activation; // guards the registry's active flags during a search; leaf lock
};

ToolResult errorResult(std::string_view text) {
    ToolResult r;
    r.text = text;
    r.isError = true;
    return r;
}

bool isBlankByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The JSON reader keeps an integer beyond 64 bits as a float, which may look whole; such a limit
// is refused like any number that is not a 64-bit integer, so the raw member tells them apart.
bool isIntegerLiteral(std::string_view raw) {
    // Without '.', 'e' or 'E' the literal was written as an integer, so a float value behind it
    // means it overflowed 64 bits. For example, 99999999999999999999999 is refused while 1e20 is
    // clamped to 1000.
    return raw.find_first_of(".eE") == std::string_view::npos;
}

// Absent: the error. A floating number counts only when it is whole.
std::optional<uint64_t> readLimit(const Json& args, std::string_view argumentsJson) {
    auto l = args.find("limit");
    if (l == args.end())
        return kDefaultLimit;
    if (l->is_number_unsigned()) {
        uint64_t u = l->get<uint64_t>();
        if (u == 0)
            return std::nullopt;
        return std::min(u, kMaxLimit);
    }
    if (l->is_number_integer()) {
        int64_t i = l->get<int64_t>();
        if (i <= 0)
            return std::nullopt;
        return std::min<uint64_t>(static_cast<uint64_t>(i), kMaxLimit);
    }
    if (l->is_number_float()) {
        double f = l->get<double>();
        // Written as !(f > 0) so that NaN fails too; 2.5 fails the trunc check while 2.0 passes.
        if (!(f > 0) || !std::isfinite(f) || f != std::trunc(f))
            return std::nullopt;
        auto raw = findJsonMember(argumentsJson, "limit");
        if (!raw || isIntegerLiteral(*raw))
            return std::nullopt;
        // 2.0 gives 2, and 5e3 gives kMaxLimit.
        return f >= static_cast<double>(kMaxLimit) ? kMaxLimit : static_cast<uint64_t>(f);
    }
    return std::nullopt;
}

ToolResult runToolSearch(std::string_view argumentsJson, ToolRegistry* registry,
                         SearchState& state) {
    if (!registry)
        return errorResult("error: tool_search not available");
    Json args = parseJsonDocument(argumentsJson);
    if (args.is_discarded() || !args.is_object())
        return errorResult("error: invalid arguments");
    auto q = args.find("query");
    if (q == args.end() || !q->is_string())
        return errorResult("error: query must not be empty");
    const std::string& query = q->get_ref<const std::string&>();
    if (std::all_of(query.begin(), query.end(), isBlankByte))
        return errorResult("error: query must not be empty");
    auto limit = readLimit(args, argumentsJson);
    if (!limit)
        return errorResult("error: limit must be a positive integer");

    // Held through building, ranking and activating, because building reads the active flags that
    // activation writes; a concurrent search therefore sees either none or all of this one's
    // activations.
    MutexLock lock(state.activation);
    auto docs = buildSearchDocuments(*registry, state.servers);
    auto hits = bm25Search(query, docs, *limit);
    // Once activated, a hit drops out of later searches, since only inactive tools become
    // documents.
    for (const auto& hit : hits)
        if (auto* tool = registry->find(hit.name))
            tool->active = true;
    if (hits.empty()) {
        ToolResult r;
        r.text = "No matching tools found.";
        return r;
    }
    ToolResult r;
    // One hit reads "Loaded 1 tool."; three hits read "Loaded 3 tools.".
    r.text = formatLoadedMessage(hits.size(), hits.size() == 1 ? "" : "s");
    for (const auto& hit : hits) {
        r.text += "\n- ";
        r.text += hit.name;
        r.text += ": ";
        // If the name no longer resolves, the line ends after ": " with no summary.
        if (const auto* tool = registry->find(hit.name))
            r.text += formatToolSummary(tool->description);
    }
    return r;
}

} // namespace

ToolDefinition makeToolSearchTool(ServerDescriptionLookup servers) {
    auto state = std::make_shared<SearchState>();
    state->servers = std::move(servers);
    ToolDefinition d;
    d.name = "tool_search";
    d.description = kDescription;
    d.parameters = kParameters;
    // The shared pointer keeps the state alive as long as any copy of the definition exists.
    d.execute = [state](ToolResult& out, const ToolDefinition&, std::string_view argumentsJson,
                        const ToolContext& context) {
        try {
            out = runToolSearch(argumentsJson, context.registry, *state);
        } catch (const std::bad_alloc&) {
            out = errorResult("error: out of memory");
        }
    };
    d.exposure = "model-only";
    // Starts off; only start-up decides whether it is offered.
    d.active = false;
    return d;
}

std::string formatLoadedMessage(uint64_t count, std::string_view suffix) {
    std::string s = "Loaded " + std::to_string(count) + " tool";
    s += suffix;
    s += ". They are available from your next call:";
    return s;
}

std::string formatToolSummary(std::string_view description) {
    // An all-blank input gives an empty view rather than a reversed range.
    auto trim = [](std::string_view s, std::string_view blanks) {
        size_t b = s.find_first_not_of(blanks);
        if (b == std::string_view::npos)
            return std::string_view{};
        size_t e = s.find_last_not_of(blanks);
        return s.substr(b, e - b + 1);
    };
    // Newlines count as blanks here so that leading blank lines are skipped. For example, "\n
    // Read a file.\nMore" becomes "Read a file.".
    std::string_view s = trim(description, " \t\n\r");
    s = s.substr(0, s.find('\n'));
    // The second trim drops the '\r' of a CRLF line and blanks before the line feed.
    return std::string(trim(s, " \t\r"));
}

} // namespace vesk
