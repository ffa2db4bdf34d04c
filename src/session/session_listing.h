// Which conversations were held in a working directory, newest first, and what each was about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/io.h"

namespace vesk {

struct SessionListRow {
    std::string path;                        // folder path + "/" + file name
    std::string id;                          // header id; empty without a leading header
    std::optional<std::string> name;         // last session_info name in the file
    std::string fileName;                    // last component of path
    uint64_t messageCount = 0;               // message lines of every branch
    std::optional<std::string> firstMessage; // preview of the first user message that has one
    int64_t modifiedMs = 0;                  // last write, ms since 1970; 0 when unknown
};

// The session files of the working directory's folder under the sessions root that hold a user
// or assistant message, newest first. A missing folder or unreadable file is not an error.
Result<std::vector<SessionListRow>> listSessionsInDir(Io& io, std::string_view sessionsRoot,
                                                      std::string_view cwd);

// The path of the first session that listSessionsInDir would give, found without summarising the
// others: files are tried newest first and each is read only until its first user or assistant
// message. None when no session of the folder holds one.
std::optional<std::string> newestSessionInDir(std::string_view sessionsRoot, std::string_view cwd);

// The one-line preview of a user message text that may start with an expanded skill block.
std::optional<std::string> previewSkillMessage(std::string_view text);
// The text without control bytes, cut to 200 bytes and of spaces; none when nothing remains.
std::optional<std::string> previewText(std::string_view text);
// Listing order: descending by base name, the longer name first when one is a prefix.
bool sessionPathLessThan(std::string_view a, std::string_view b);

// The --list-sessions text: "sessions for <cwd> (<n>):\n" then one line per row.
std::string formatSessionListHeader(std::string_view cwd, size_t count);
std::string formatSessionListRow(const SessionListRow& row);

} // namespace vesk
