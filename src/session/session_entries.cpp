/*
 * Builds each kind of entry line as one JSON object and appends it as the new leaf, and reads
 * string members back from entries on the current branch. Every writer forms a payload of
 * comma-prefixed members and passes it to appendEntry. appendEntry draws the id and timestamp,
 * then joins head, payload and closing brace inside the store's callback, so the parent written is
 * the leaf at the moment of the append. The readers walk the branch path from its end backwards
 * and return the first entry of their kind whose members are strings.
 */
#include "session/session_entries.h"

#include "base/json/json_scan.h"
#include "base/json/json_writer.h"

namespace vesk {
namespace {

// Appends an entry of the kind whose payload members are `payload` then `body`, as the child of
// the current leaf. Id and time are drawn first; the head, which names the leaf as the parent,
// is formed under the store's lock together with the append.
void appendEntry(SessionStore& store, SessionEntryKind kind, std::string_view payload,
                 std::string_view body = {}) {
    // The id is drawn outside the callback so that the id the store is given and the id written
    // into the line are the same string.
    const std::string id = generateEntryId(store.io());
    const std::string timestamp = formatIsoTimestamp(store.io().nowMs());
    store.appendChild(id, kind, [&](const std::optional<std::string>& parentId) {
        std::string line = formatEntryHead(kind, id, parentId, timestamp);
        // Two extra bytes for the closing "}\n"; the payload's leading comma continues the open
        // object that formatEntryHead left.
        line.reserve(line.size() + payload.size() + body.size() + 2);
        line += payload;
        line += body;
        line += "}\n";
        return line;
    });
}

} // namespace

// The line is validated before any member lookup, so findJsonMember only ever sees valid JSON; an
// invalid line or a member that is not a string yields none.
std::optional<std::string> entryStringField(std::string_view line, std::string_view key) {
    if (!isValidJson(line))
        return std::nullopt;
    return jsonStringValue(findJsonMember(line, key));
}

bool isClearEntry(const SessionEntryRef& entry) {
    if (entry.kind != SessionEntryKind::Compaction)
        return false;
    static constexpr std::string_view kKeys[] = {"summary", "firstKeptEntryId"};
    // values[i] receives the raw text of kKeys[i]. It stays empty when that member is absent, and
    // an absent member then never compares equal, so such an entry is not a clear.
    std::optional<std::string_view> values[2];
    // An entry whose object was already checked is only scanned; otherwise validation and scanning
    // happen together, and an invalid line counts as no clear.
    if (entry.checkedObject)
        scanJsonMembers(entry.line, kKeys, values);
    else if (!validJsonObjectMembers(entry.line, kKeys, values))
        return false;
    // Raw values: the empty string is two quotes and nothing else, whatever escapes other
    // values use.
    return values[0] == "\"\"" && values[1] == "\"\"";
}

std::string formatEntryHead(SessionEntryKind kind, std::string_view id,
                            const std::optional<std::string>& parentId,
                            std::string_view timestamp) {
    // The object is left open. For a message the line becomes
    // {"type":…,"id":…,"parentId":null,"timestamp":…,"message":{…}} once appendEntry adds the
    // payload and the closing brace.
    std::string out = "{\"type\":\"";
    out += sessionEntryKindWord(kind);
    out += "\",\"id\":\"";
    out += id;
    out += "\",\"parentId\":";
    // A root entry, which has no parent, gets the literal null and not a string.
    if (parentId)
        writeJsonString(out, *parentId, kSessionJson);
    else
        out += "null";
    out += ",\"timestamp\":";
    writeJsonString(out, timestamp, kSessionJson);
    return out;
}

void appendMessageJsonEntry(SessionStore& store, std::string_view messageJson) {
    // The message JSON is pasted unchanged as the body after the key; only the key text is fixed
    // here.
    appendEntry(store, SessionEntryKind::Message, ",\"message\":", messageJson);
}

void appendModelChangeEntry(SessionStore& store, std::string_view provider,
                            std::string_view modelId) {
    std::string payload = ",\"provider\":";
    writeJsonString(payload, provider, kSessionJson);
    payload += ",\"modelId\":";
    writeJsonString(payload, modelId, kSessionJson);
    appendEntry(store, SessionEntryKind::ModelChange, payload);
}

void appendThinkingLevelChangeEntry(SessionStore& store, std::string_view level) {
    std::string payload = ",\"thinkingLevel\":";
    writeJsonString(payload, level, kSessionJson);
    appendEntry(store, SessionEntryKind::ThinkingLevelChange, payload);
}

void appendSessionInfoEntry(SessionStore& store, std::string_view name) {
    std::string payload = ",\"name\":";
    writeJsonString(payload, name, kSessionJson);
    store.setName(std::string(name));
    appendEntry(store, SessionEntryKind::SessionInfo, payload);
}

void appendErrorEntry(SessionStore& store, std::string_view text) {
    // customType and subtype are fixed literals; only the error text is escaped.
    std::string payload = ",\"customType\":\"vesk-error\",\"subtype\":\"error\",\"text\":";
    writeJsonString(payload, text, kSessionJson);
    appendEntry(store, SessionEntryKind::Custom, payload);
}

std::optional<SessionModelRef> findSessionModel(const SessionStore& store) {
    // Iterating from the end of the path backwards means the most recent change wins. An entry
    // missing either string is passed over, and an older one is tried instead.
    BranchPath path = store.collectBranch();
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->kind != SessionEntryKind::ModelChange)
            continue;
        auto provider = entryStringField((*it)->line, "provider");
        auto modelId = entryStringField((*it)->line, "modelId");
        if (provider && modelId)
            return SessionModelRef{std::move(*provider), std::move(*modelId)};
    }
    return std::nullopt;
}

std::optional<std::string> findSessionThinkingLevel(const SessionStore& store) {
    BranchPath path = store.collectBranch();
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->kind != SessionEntryKind::ThinkingLevelChange)
            continue;
        // As in findSessionModel: the nearest entry with a string thinkingLevel wins, and entries
        // without one are skipped.
        if (auto level = entryStringField((*it)->line, "thinkingLevel"))
            return level;
    }
    return std::nullopt;
}

} // namespace vesk
