#include "interactive/commands/session_commands.h"

#include <cerrno>

#include "interactive/commands/command_handler.h"
#include "interactive/commands/session_adoption.h"
#include "interactive/commands/session_list.h"
#include "interactive/commands/tree_commands.h"
#include "interactive/interactive_app.h"
#include "platform/files.h"
#include "render/styled_text.h"
#include "session/session_fork.h"
#include "session/session_listing.h"
#include "session/session_lookup.h"
#include "session/session_store.h"

namespace vesk {

namespace {

constexpr size_t kImportLimit = size_t{64} << 20;
// Names tried for an import before giving up: far more than a folder of sessions holds copies.
constexpr unsigned kImportNameAttempts = 100000;

std::string_view fileNameOf(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.remove_suffix(1);
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The candidate name for an import: the file name itself (attempt 0), else the stem, "-", the
// attempt and the extension.
std::string importCandidate(std::string_view folder, std::string_view name, unsigned attempt) {
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    if (attempt == 0)
        return path.append(name);
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos)
        dot = name.size();
    return path.append(name.substr(0, dot))
        .append(1, '-')
        .append(std::to_string(attempt))
        .append(name.substr(dot));
}

// Writes the content under the first free name; the name taken, or empty when none could be
// written. A name that appears between the look and the write is passed over, never replaced.
std::string writeImportCopy(std::string_view folder, std::string_view name,
                            std::string_view content) {
    for (unsigned attempt = 0; attempt < kImportNameAttempts; ++attempt) {
        const std::string candidate = importCandidate(folder, name, attempt);
        if (pathExists(candidate))
            continue;
        Result<void> written = writeNewFile(candidate, content);
        if (written)
            return candidate;
        if (written.error() != errorFromErrno(EEXIST))
            return {};
    }
    return {};
}

// Makes the store current as the session list does: the transcript, the conversation and, when
// `restoreModel`, the branch's model follow it.
void adopt(InteractiveApp& ia, std::unique_ptr<SessionStore> store, bool restoreModel)
    REQUIRES(ia.app.loopThread) {
    SessionAdoption adoption = sessionAdoption(ia);
    if (!restoreModel)
        adoption.switchModel = nullptr;
    applySessionState(ia.app, adoption, std::move(store));
}

} // namespace

std::string importTargetPath(std::string_view folder, std::string_view sourcePath) {
    const std::string_view name = fileNameOf(sourcePath);
    if (name.empty())
        return {};
    for (unsigned attempt = 0; attempt < kImportNameAttempts; ++attempt) {
        std::string candidate = importCandidate(folder, name, attempt);
        if (!pathExists(candidate))
            return candidate;
    }
    return {};
}

CommandEnd runResumeCommand(InteractiveApp& ia, std::string_view idPiece) {
    ia.app.assertLoopThread();
    if (idPiece.empty()) {
        // Only whether one exists: the list reads them all once it opens.
        if (!newestSessionInDir(ia.sessionsRoot, ia.app.project.cwd)) {
            addGreyNote(ia, "no sessions for this directory");
            return CommandEnd::Done;
        }
        openSessionSelector(ia);
        return CommandEnd::Done;
    }
    const std::optional<std::string> path = findSessionFile(ia.app.io, ia.sessionsRoot, idPiece);
    if (!path) {
        addRedNote(ia.app.transcript,
                   "no session matching '" + sanitizeTerminalText(idPiece) + "'");
        return CommandEnd::Done;
    }
    auto loaded = loadSessionStore(ia.app.io, *path);
    if (!loaded || !(*loaded)->startsWithHeader()) {
        addRedNote(ia.app.transcript, "[resume: cannot open]");
        return CommandEnd::Done;
    }
    const std::string id = (*loaded)->id();
    // The screen shows the resumed conversation, as the model sees it; the model in use stays.
    adopt(ia, std::move(*loaded), false);
    addGreyNote(ia, "resumed session " + id);
    return CommandEnd::Done;
}

CommandEnd runCloneCommand(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    if (!ia.session || ia.sessionsRoot.empty() || !ia.sessionOwner) {
        addRedNote(ia.app.transcript, "[clone failed]");
        return CommandEnd::Done;
    }
    auto cloned = forkSession(*ia.session, ia.sessionsRoot, ia.app.project.cwd);
    if (!cloned) {
        addRedNote(ia.app.transcript, "[clone failed]");
        return CommandEnd::Done;
    }
    const std::string id = (*cloned)->id();
    adopt(ia, std::move(*cloned), true);
    addGreyNote(ia, "cloned to session " + id);
    return CommandEnd::Done;
}

CommandEnd runImportCommand(InteractiveApp& ia, std::string_view argument) {
    ia.app.assertLoopThread();
    if (argument.empty()) {
        addNote(ia, "Usage: /import <path.jsonl>");
        return CommandEnd::Done;
    }
    std::string source(argument);
    if (!argument.starts_with('/')) {
        source = ia.app.project.cwd;
        if (source.empty() || source.back() != '/')
            source += '/';
        source.append(argument);
    }
    const std::string_view name = fileNameOf(source);
    if (name.empty() || !isRegularFile(source)) {
        addRedNote(ia.app.transcript, "/import: no such file: " + sanitizeTerminalText(source));
        return CommandEnd::Done;
    }
    Result<std::string> content = readRegularFile(source, kImportLimit);
    if (!content) {
        addRedNote(ia.app.transcript, "/import: read failed");
        return CommandEnd::Done;
    }
    (void)makePath(ia.sessionsRoot, 0700);
    const std::string target =
        ia.sessionsRoot.empty() ? std::string() : writeImportCopy(ia.sessionsRoot, name, *content);
    if (target.empty()) {
        addRedNote(ia.app.transcript, "/import: write failed");
        return CommandEnd::Done;
    }
    auto loaded = loadSessionStore(ia.app.io, target);
    // A file without a session header is no session: adopting it would append to it.
    if (!loaded || !(*loaded)->startsWithHeader()) {
        addRedNote(ia.app.transcript, "/import: parse failed");
        return CommandEnd::Done;
    }
    const std::string id = (*loaded)->id();
    adopt(ia, std::move(*loaded), true);
    addGreyNote(ia, "imported session " + id + " from " + sanitizeTerminalText(source));
    return CommandEnd::Done;
}

} // namespace vesk
