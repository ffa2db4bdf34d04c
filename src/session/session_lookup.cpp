/*
 * Finds session files by the id part of their file names and prints the session status and error
 * lines to standard error. findSessionFile looks one level deep under the sessions root and
 * returns the first regular .jsonl file whose id part equals the query, or contains it, in the
 * order listFolder gives. Every message built from a path, name, id or query passes that text
 * through terminalSafe first.
 */
#include "session/session_lookup.h"

#include <vector>

#include "platform/file_append.h"
#include "platform/stdio.h"

namespace vesk {
namespace {

void printLine(std::string text) {
    text += "\n";
    writeStderr(text);
}

} // namespace

// The id part is the text after the last underscore of the name without ".jsonl", so
// "x_y_abc.jsonl" gives "abc" and "abc.jsonl" gives none.
std::optional<std::string_view> sessionFileIdPart(std::string_view fileName) {
    if (fileName.size() < 6 || !fileName.ends_with(".jsonl"))
        return std::nullopt;
    std::string_view stem = fileName.substr(0, fileName.size() - 6);
    // rfind means underscores earlier in the name stay in the prefix, and the id part itself holds
    // no underscore.
    size_t underscore = stem.rfind('_');
    if (underscore == std::string_view::npos)
        return std::nullopt;
    return stem.substr(underscore + 1);
}

std::optional<std::string> findSessionFile(Io& io, std::string_view sessionsRoot,
                                           std::string_view query, SessionIdMatch match) {
    (void)io;
    std::string root(sessionsRoot);
    auto top = listFolder(root);
    if (!top)
        return std::nullopt;
    for (const auto& folder : *top) {
        if (!folder.isDirectory)
            continue;
        std::string folderPath = root + "/" + folder.name;
        auto files = listFolder(folderPath);
        if (!files)
            continue;
        for (const auto& file : *files) {
            auto idPart = sessionFileIdPart(file.name);
            if (!idPart || !file.isRegularFile)
                continue;
            // Any mode other than Exact is a substring test, in which an empty query matches the
            // first candidate.
            bool hit = match == SessionIdMatch::Exact
                           ? *idPart == query
                           : idPart->find(query) != std::string_view::npos;
            // The first hit returns at once, so with several matches the result depends on
            // listFolder's order.
            if (hit)
                return folderPath + "/" + file.name;
        }
    }
    return std::nullopt;
}

std::string terminalSafe(std::string_view text) {
    std::string out(text);
    // Bytes below 0x20 and DEL become '?', so a printed line cannot be broken by a line feed or
    // carry a terminal escape; bytes of 0x80 and above are kept.
    for (char& c : out)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

void printSessionCreateFailed() {
    printLine("[session: create failed]");
}

void printNoPreviousSession(std::string_view cwd) {
    printLine("[session: no previous session for " + terminalSafe(cwd) + "]");
}

void printSessionStatus(const std::optional<std::string>& name, std::string_view id) {
    // A session without a name prints as "unnamed".
    printLine("[session: " + terminalSafe(name ? *name : "unnamed") + " (" + terminalSafe(id) +
              ")]");
}

void printSessionForkFailed() {
    printLine("[session: fork failed]");
}

void printNoSessionMatching(std::string_view query) {
    printLine("[session: no session matching '" + terminalSafe(query) + "']");
}

void printSessionCannotOpen(std::string_view path) {
    printLine("[session: cannot open " + terminalSafe(path) + "]");
}

void printSessionCannotFind(std::string_view query) {
    printLine("[session: cannot find '" + terminalSafe(query) + "']");
}

void printNoSessionMatchingId(std::string_view query) {
    printLine("[session: no session matching id '" + terminalSafe(query) + "']");
}

void printSessionNotASession(std::string_view path) {
    printLine("[session: not a session file: " + terminalSafe(path) + "]");
}

void printSessionBadId(std::string_view id) {
    printLine("[session: invalid session id '" + terminalSafe(id) + "']");
}

} // namespace vesk
