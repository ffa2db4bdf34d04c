/*
 * Copies one branch of a session into a newly created session, giving each copied entry a fresh id
 * and chaining it under the previous copy. forkSession resolves the source's leaf and defers to
 * forkSessionAt. forkSessionAt creates the target with the source's name and path, walks the
 * chosen branch and drops summaries. It appends each remaining line through appendChild, where
 * rewriteEntryIds swaps only the id and parentId values. The source store is only read.
 */
#include "session/session_fork.h"

#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "session/session_entries.h"

namespace vesk {
namespace {

// Gives the JSON text for a parent slot in the same form formatEntryHead writes: an escaped
// string, or null for a root.
std::string parentText(const std::optional<std::string>& parentId) {
    std::string out;
    if (parentId)
        writeJsonString(out, *parentId, kSessionJson);
    else
        out = "null";
    return out;
}

} // namespace

std::string rewriteEntryIds(std::string_view line, std::string_view newId,
                            const std::optional<std::string>& newParentId) {
    // Member positions of the top-level object; the line is valid JSON (checked on load, or
    // written by this program).
    struct Span {
        size_t begin = 0, end = 0;
        bool found = false;
    };
    Span idValue, parentValue;
    // A line that does not start with an object is returned unchanged.
    size_t pos = skipJsonWhitespace(line, 0);
    if (pos >= line.size() || line[pos] != '{')
        return std::string(line);
    pos = skipJsonWhitespace(line, pos + 1);
    // Each pass reads one member: the key string, the colon, then the value. The loop ends at the
    // closing brace or at any byte that is not a comma.
    while (pos < line.size() && line[pos] == '"') {
        size_t keyEnd = skipJsonValue(line, pos);
        auto key = jsonStringValue(line.substr(pos, keyEnd - pos));
        pos = skipJsonWhitespace(line, keyEnd);
        // pos + 1 steps over the colon; this relies on the line being valid JSON, as the comment
        // above states.
        pos = skipJsonWhitespace(line, pos + 1);
        size_t valueEnd = skipJsonValue(line, pos);
        // Spans are half-open byte ranges over the raw value text, quotes included. A repeated key
        // keeps its last occurrence.
        if (key == "id")
            idValue = {pos, valueEnd, true};
        else if (key == "parentId")
            parentValue = {pos, valueEnd, true};
        pos = skipJsonWhitespace(line, valueEnd);
        if (pos >= line.size() || line[pos] != ',')
            break;
        pos = skipJsonWhitespace(line, pos + 1);
    }
    std::string idText;
    writeJsonString(idText, newId, kSessionJson);
    std::string parent = parentText(newParentId);

    std::string out;
    out.reserve(line.size() + 32);
    // With no top-level id, nothing is rewritten.
    if (!idValue.found) {
        // Copied entries always carry an id; a record without one cannot exist.
        return std::string(line);
    }
    if (parentValue.found) {
        // Replace both, in the order they appear.
        const Span& first = idValue.begin < parentValue.begin ? idValue : parentValue;
        const Span& second = idValue.begin < parentValue.begin ? parentValue : idValue;
        const std::string& firstText = &first == &idValue ? idText : parent;
        const std::string& secondText = &second == &idValue ? idText : parent;
        out.append(line.substr(0, first.begin));
        out += firstText;
        out.append(line.substr(first.end, second.begin - first.end));
        out += secondText;
        out.append(line.substr(second.end));
        return out;
    }
    // With no parentId, one is inserted right after the id value. With newId "n" and no parent,
    // {"id":"a","x":1} becomes {"id":"n","parentId":null,"x":1}.
    out.append(line.substr(0, idValue.begin));
    out += idText;
    out += ",\"parentId\":";
    out += parent;
    out.append(line.substr(idValue.end));
    return out;
}

Result<std::unique_ptr<SessionStore>> forkSessionAt(const SessionStore& source,
                                                    std::optional<std::string_view> entryId,
                                                    std::string_view sessionsRoot,
                                                    std::string_view cwd) {
    SessionOptions options;
    // The copy takes the source's name, and its header records the source file as the parent
    // session.
    options.name = source.name();
    options.parentSession = source.path();
    auto copy = createSession(source.io(), sessionsRoot, cwd, std::move(options));
    // A failure to create the target is returned as it stands, and nothing is copied.
    if (!copy)
        return copy;
    SessionStore& target = **copy;
    for (const SessionEntryRef* entry : source.collectBranchFrom(entryId)) {
        // A summary is dropped, and the copy's model sees what it replaced; a clear is kept, or
        // the copy would give the model again what the user cleared away.
        if ((entry->kind == SessionEntryKind::Compaction && !isClearEntry(*entry)) ||
            entry->kind == SessionEntryKind::BranchSummary)
            continue;
        // Each kept entry gets a fresh id. The parent handed to the callback is the target's
        // current leaf, that is, the previous kept copy, so dropped entries leave no gap in the
        // chain.
        std::string id = generateEntryId(source.io());
        target.appendChild(id, entry->kind, [&](const std::optional<std::string>& parent) {
            return rewriteEntryIds(entry->line, id, parent);
        });
    }
    return copy;
}

Result<std::unique_ptr<SessionStore>>
forkSession(const SessionStore& source, std::string_view sessionsRoot, std::string_view cwd) {
    // A source with no leaf passes none on as the entry to copy up to.
    auto leaf = source.leafId();
    return forkSessionAt(source, leaf ? std::optional<std::string_view>(*leaf) : std::nullopt,
                         sessionsRoot, cwd);
}

} // namespace vesk
