/*
 * Turns the tool options and the defaultTools setting into a ToolSelection. selectActiveTools
 * first builds a base list from the setting or the built-in defaults, then lets --tools replace or
 * adjust it, strips the exclusions, and decides the MCP include filter and whether tool_search is
 * offered. applyActiveTools then sets the registry's active flags, which toolSearchShouldBeActive
 * reads, so it must come after.
 */
#include "tools/tool_registry.h"

#include "tools/glob_matcher.h"

#include <algorithm>

namespace vesk {
namespace {

bool isSigned(std::string_view entry) {
    return !entry.empty() && (entry[0] == '+' || entry[0] == '-');
}

bool contains(std::span<const std::string> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> copyNames(std::span<const std::string_view> names) {
    return {names.begin(), names.end()};
}

} // namespace

std::vector<std::string_view> parseCommaList(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // `<=` lets the loop see the piece after the last comma: "a, ,b," yields "a" and "b", with the
    // blank and the trailing empty piece dropped.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view piece = text.substr(start, end - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        if (!piece.empty())
            pieces.push_back(piece);
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string> applyToolsOption(std::span<const std::string> base,
                                          std::span<const std::string_view> entries) {
    std::vector<std::string> names(base.begin(), base.end());
    for (std::string_view entry : entries) {
        if (!isSigned(entry))
            continue;
        std::string_view name = entry.substr(1);
        if (entry[0] == '-') {
            auto it = std::find(names.begin(), names.end(), name);
            if (it != names.end()) {
                *it = std::move(names.back());
                names.pop_back();
            }
        } else if (!contains(names, name)) {
            names.emplace_back(name);
        }
    }
    return names;
}

bool toolNameMatches(std::string_view entry, std::string_view name) {
    // Only '*' switches to glob matching; an entry without it is compared for equality, whatever
    // other characters it holds.
    if (entry.find('*') != std::string_view::npos)
        return matchGlob(entry, name);
    return entry == name;
}

Result<ToolSelection> selectActiveTools(const ToolOptionInputs& in, std::string& message) {
    std::optional<std::vector<std::string_view>> t;
    if (in.tools)
        t = parseCommaList(*in.tools);
    std::vector<std::string_view> x;
    if (in.excludeTools)
        x = parseCommaList(*in.excludeTools);

    // Checks on --tools only: a signed list is applied to the defaults, a plain list replaces them,
    // and the two readings cannot be combined.
    bool tSigned = t && std::any_of(t->begin(), t->end(), isSigned);
    // One signed entry makes the whole list signed, so "+grep,-bash" is accepted but "+grep,read"
    // fails.
    if (tSigned) {
        if (std::any_of(t->begin(), t->end(), [](auto e) { return !isSigned(e); })) {
            message = "error: --tools: tool names cannot be mixed with +name or -name entries\n";
            return fail(Error::BadTools);
        }
        for (std::string_view e : *t) {
            if (e.find('*') != std::string_view::npos) {
                message = "error: --tools: +name and -name entries take exact tool names, not "
                          "patterns: ";
                message += e;
                message += "\n";
                return fail(Error::BadTools);
            }
        }
    }

    std::vector<std::string> defaults = copyNames(kDefaultActiveTools);
    std::vector<std::string> base;
    // Both the pointer and the optional it points to must be set; otherwise the setting is treated
    // as absent.
    const auto* settingList = in.defaultTools && *in.defaultTools ? &**in.defaultTools : nullptr;
    // Both flags start from an empty base; a --tools list can still supply names below.
    if (in.noTools || in.noBuiltinTools) {
        // none
    } else if (!settingList) {
        base = defaults;
    } else if (settingList->empty()) {
        // none
    } else {
        // In a mixed setting such as ["read","+grep"], the raw "+grep" stays in the base as a name
        // and "grep" is appended, giving read, +grep, grep.
        std::vector<std::string_view> entries(settingList->begin(), settingList->end());
        // An all-signed setting adjusts the built-in defaults: ["-bash","+grep"] gives
        // read,write,edit,grep.
        if (std::all_of(entries.begin(), entries.end(), isSigned)) {
            base = applyToolsOption(defaults, entries);
        } else {
            // Every entry, signed ones included, is first taken as a name; then the signed entries
            // are applied.
            base = applyToolsOption(*settingList, entries);
        }
    }

    ToolSelection sel;
    // A --tools given but empty selects nothing, unlike an absent one, which keeps the base.
    if (!t)
        sel.selected = std::move(base);
    else if (t->empty())
        sel.selected = {};
    else if (tSigned)
        sel.selected = applyToolsOption(base, *t);
    else
        sel.selected = copyNames(*t);

    sel.exclude = copyNames(x);
    // Exclusions run last, so an excluded name is dropped even when --tools names it.
    std::erase_if(sel.selected, [&](const std::string& name) {
        return std::any_of(x.begin(), x.end(),
                           [&](std::string_view e) { return toolNameMatches(e, name); });
    });

    // noTools yields an empty include list, letting no MCP tool pass; any mcp__ entry in --tools
    // makes the whole --tools list the filter, plain names included; otherwise the filter stays
    // absent.
    if (in.noTools) {
        sel.mcpInclude = std::vector<std::string>{};
    } else if (t && std::any_of(t->begin(), t->end(),
                                [](std::string_view e) { return e.starts_with("mcp__"); })) {
        sel.mcpInclude = copyNames(*t);
    }

    bool excluded = std::any_of(
        x.begin(), x.end(), [](std::string_view e) { return toolNameMatches(e, "tool_search"); });
    // The include list is checked for the exact name only; a pattern in it that would match
    // tool_search does not count.
    bool notIncluded = sel.mcpInclude && !contains(*sel.mcpInclude, "tool_search");
    sel.addToolSearch = !excluded && !notIncluded;
    // Records only an explicit choice; toolSearchShouldBeActive may still activate it.
    sel.toolSearchSelected = contains(sel.selected, "tool_search");
    return sel;
}

void applyActiveTools(ToolRegistry& registry, std::span<const std::string> selected) {
    for (auto& tool : registry.tools)
        tool.active = contains(selected, tool.name);
}

// Reads the active flags, so it gives the intended answer only after applyActiveTools; true when
// any "codemode" or "deferred" tool was left inactive.
bool toolSearchShouldBeActive(const ToolRegistry& registry, const ToolSelection& selection) {
    if (selection.toolSearchSelected)
        return true;
    return std::any_of(registry.tools.begin(), registry.tools.end(), [](const ToolDefinition& d) {
        return !d.active && (d.exposure == "codemode" || d.exposure == "deferred");
    });
}

} // namespace vesk
