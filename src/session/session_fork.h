// Copying one branch of a session into a new session file (fork and clone): a straight line of
// entries from the root to the chosen entry under fresh ids, without compaction entries and
// branch summaries, but for the entries that record a clear (isClearEntry), which the copy keeps
// so that it does not bring back what was cleared. The source is never changed.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "session/session_store.h"

namespace vesk {

// Copies the source's current branch into a new session of the working directory, whose header
// names the source file as "parentSession". Errors: those of createSession.
Result<std::unique_ptr<SessionStore>>
forkSession(const SessionStore& source, std::string_view sessionsRoot, std::string_view cwd);
// The same up to a picked entry (that entry included).
Result<std::unique_ptr<SessionStore>> forkSessionAt(const SessionStore& source,
                                                    std::optional<std::string_view> entryId,
                                                    std::string_view sessionsRoot,
                                                    std::string_view cwd);

// The line with its top-level "id" and "parentId" values replaced (a "parentId" is added after
// "id" when the line has none); every other member keeps its bytes and place.
std::string rewriteEntryIds(std::string_view line, std::string_view newId,
                            const std::optional<std::string>& newParentId);

} // namespace vesk
