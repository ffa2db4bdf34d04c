#include "session/session_entries.h"

#include "agent/json_text.h"
#include "session/json_scan.h"

namespace vesk {
namespace {

struct EntryStart {
    std::string id;
    std::optional<std::string> parentId;
    std::string line;
};

EntryStart startEntry(SessionStore& store, SessionEntryKind kind) {
    EntryStart e;
    e.id = generateEntryId(store.io());
    e.parentId = store.leafId();
    e.line = formatEntryHead(kind, e.id, e.parentId, formatIsoTimestamp(store.io().nowMs()));
    return e;
}

void finishEntry(SessionStore& store, SessionEntryKind kind, EntryStart& e) {
    e.line += "}\n";
    store.append(e.id, e.parentId, kind, e.line);
}

// A string member of an entry line, read with the JSON scanner so escapes are decoded and long
// values are whole.
std::optional<std::string> entryStringField(std::string_view line, std::string_view key) {
    if (!isValidJson(line))
        return std::nullopt;
    return jsonStringValue(findJsonMember(line, key));
}

} // namespace

std::string formatEntryHead(SessionEntryKind kind, std::string_view id,
                            const std::optional<std::string>& parentId,
                            std::string_view timestamp) {
    std::string out = "{\"type\":\"";
    out += sessionEntryKindWord(kind);
    out += "\",\"id\":\"";
    out += id;
    out += "\",\"parentId\":";
    if (parentId)
        writeJsonString(out, *parentId);
    else
        out += "null";
    out += ",\"timestamp\":";
    writeJsonString(out, timestamp);
    return out;
}

void appendMessageJsonEntry(SessionStore& store, std::string_view messageJson) {
    EntryStart e = startEntry(store, SessionEntryKind::Message);
    e.line.reserve(e.line.size() + messageJson.size() + 16);
    e.line += ",\"message\":";
    e.line += messageJson;
    finishEntry(store, SessionEntryKind::Message, e);
}

void appendModelChangeEntry(SessionStore& store, std::string_view provider,
                            std::string_view modelId) {
    EntryStart e = startEntry(store, SessionEntryKind::ModelChange);
    e.line += ",\"provider\":";
    writeJsonString(e.line, provider);
    e.line += ",\"modelId\":";
    writeJsonString(e.line, modelId);
    finishEntry(store, SessionEntryKind::ModelChange, e);
}

void appendThinkingLevelChangeEntry(SessionStore& store, std::string_view level) {
    EntryStart e = startEntry(store, SessionEntryKind::ThinkingLevelChange);
    e.line += ",\"thinkingLevel\":";
    writeJsonString(e.line, level);
    finishEntry(store, SessionEntryKind::ThinkingLevelChange, e);
}

void appendSessionInfoEntry(SessionStore& store, std::string_view name) {
    EntryStart e = startEntry(store, SessionEntryKind::SessionInfo);
    e.line += ",\"name\":";
    writeJsonString(e.line, name);
    store.setName(std::string(name));
    finishEntry(store, SessionEntryKind::SessionInfo, e);
}

void appendErrorEntry(SessionStore& store, std::string_view text) {
    EntryStart e = startEntry(store, SessionEntryKind::Custom);
    e.line += ",\"customType\":\"vesk-error\",\"subtype\":\"error\",\"text\":";
    writeJsonString(e.line, text);
    finishEntry(store, SessionEntryKind::Custom, e);
}

std::optional<SessionModelRef> findSessionModel(const SessionStore& store) {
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
        if (auto level = entryStringField((*it)->line, "thinkingLevel"))
            return level;
    }
    return std::nullopt;
}

} // namespace vesk
