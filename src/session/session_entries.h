// The entry lines this program writes into a session, and the readers that recover the latest
// model and thinking level of the current branch. Every writer builds the whole line and hands it
// to the store's single write path; the new entry becomes the leaf.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/session_store.h"

namespace vesk {

// The head every entry line starts with: {"type":<word>,"id":"<id>","parentId":<parent or
// null>,"timestamp":<timestamp>  (no closing brace).
std::string formatEntryHead(SessionEntryKind kind, std::string_view id,
                            const std::optional<std::string>& parentId, std::string_view timestamp);

// A "message" entry around a message object already written as JSON (writeMessageJson).
void appendMessageJsonEntry(SessionStore& store, std::string_view messageJson);
void appendModelChangeEntry(SessionStore& store, std::string_view provider,
                            std::string_view modelId);
void appendThinkingLevelChangeEntry(SessionStore& store, std::string_view level);
// Also makes the name the store's name.
void appendSessionInfoEntry(SessionStore& store, std::string_view name);
// A "custom" entry of subtype "error" with the error as the interactive loop shows it.
void appendErrorEntry(SessionStore& store, std::string_view text);

struct SessionModelRef {
    std::string provider;
    std::string modelId;
};
// The provider and model id of the latest model_change entry on the current branch.
std::optional<SessionModelRef> findSessionModel(const SessionStore& store);
// The "thinkingLevel" of the latest thinking_level_change entry on the current branch.
std::optional<std::string> findSessionThinkingLevel(const SessionStore& store);

// Whether an entry records a clear of the conversation: a compaction entry whose "summary" and
// "firstKeptEntryId" are both the empty string, so that it keeps nothing before it and adds no
// summary. A compaction the model summarised always names the entry its cut fell on.
bool isClearEntry(const SessionEntryRef& entry);

// A string member of an entry line, read with the JSON scanner so escapes are decoded and long
// values are whole; none when the line is no valid JSON or the member no string.
std::optional<std::string> entryStringField(std::string_view line, std::string_view key);

} // namespace vesk
