// Finding a session file by a piece of its id, across the folders of every working directory,
// and the "[session: ...]" lines that the start-up selection writes to standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/io.h"

namespace vesk {

enum class SessionIdMatch { Contains, Exact };

// The path of the first ".jsonl" file, in enumeration order, whose id part (between the last "_"
// and ".jsonl") contains the query (or equals it), or none. Reads no file contents.
std::optional<std::string> findSessionFile(Io& io, std::string_view sessionsRoot,
                                           std::string_view query,
                                           SessionIdMatch match = SessionIdMatch::Contains);

// The id part of a session file name, or none without "_" or ".jsonl".
std::optional<std::string_view> sessionFileIdPart(std::string_view fileName);

// Control bytes of a text from a file (a session name, a path) shown as "?" so that it cannot
// drive the terminal.
std::string terminalSafe(std::string_view text);

void printSessionCreateFailed();
void printNoPreviousSession(std::string_view cwd);
void printSessionStatus(const std::optional<std::string>& name, std::string_view id);
void printSessionForkFailed();
void printNoSessionMatching(std::string_view query);
void printSessionCannotOpen(std::string_view path);
void printSessionCannotFind(std::string_view query);
void printNoSessionMatchingId(std::string_view query);
void printSessionNotASession(std::string_view path);
void printSessionBadId(std::string_view id);

} // namespace vesk
