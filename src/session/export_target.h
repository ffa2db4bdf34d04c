// Where an export of the open session may not write. The HTML page, or the copy /export makes of
// a ".jsonl" target, replaces whatever file is at its path: written over the open session's file
// the conversation is gone (the next start reads it as no session at all), written over another
// session file that session is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class SessionStore;

// Why the export must not write to `target`, or none when it may: the target is the open
// session's file, however named (a relative path, "..", a link, a second hard link), or a
// ".jsonl" file under the sessions root. A target relative to the current folder is taken as the
// export takes it.
std::optional<std::string> refusedExportTarget(const SessionStore& store,
                                               std::string_view sessionsRoot,
                                               const std::string& target);

} // namespace vesk
