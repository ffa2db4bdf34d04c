#include "session/session_selection.h"

#include "agent/agent.h"
#include "models/model.h"
#include "models/model_lookup.h"
#include "models/provider.h"
#include "models/thinking_level.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "session/session_context.h"
#include "session/session_fork.h"
#include "session/session_listing.h"
#include "session/session_lookup.h"
#include "session/session_messages.h"

namespace vesk {
namespace {

bool isAbsolutePathText(std::string_view v) {
    if (!v.empty() && (v[0] == '/' || v[0] == '\\'))
        return true;
    return v.size() >= 3 && v[1] == ':' && (v[2] == '/' || v[2] == '\\');
}

// Loads a file the user named. One that cannot be used ends the run after its line: going on
// without it would answer without the conversation the user asked for, and save nothing.
Result<std::unique_ptr<SessionStore>> openChosen(Io& io, const std::string& path) {
    auto store = loadSessionStore(io, path);
    if (!store) {
        printSessionCannotOpen(path);
        return fail(store.error());
    }
    // Appending entries to a file that is not a session (a README given by mistake) would damage
    // it.
    if (!(*store)->startsWithHeader()) {
        printSessionNotASession(path);
        return fail(Error::UnsupportedFormat);
    }
    return std::move(*store);
}

// Each rule below either decides the selection (a store, none after its message, or the end of
// the run) or gives nothing, and the next rule is tried.
using RuleOutcome = std::optional<Result<SessionStartResult>>;

SessionStartResult decided(std::unique_ptr<SessionStore> store) {
    SessionStartResult result;
    result.store = std::move(store);
    return result;
}

RuleOutcome decidedOpen(Result<std::unique_ptr<SessionStore>> opened) {
    if (!opened)
        return fail(opened.error());
    return decided(std::move(*opened));
}

// --session-id names one session exactly; an unknown id becomes the id of the new session.
RuleOutcome openBySessionId(Io& io, const SessionStartOptions& o,
                            std::optional<std::string>& newSessionId) {
    if (!o.sessionId)
        return std::nullopt;
    if (!isSessionIdForm(*o.sessionId)) {
        printSessionBadId(*o.sessionId);
        return std::nullopt;
    }
    if (auto path = findSessionFile(io, o.sessionsRoot, *o.sessionId, SessionIdMatch::Exact))
        return decidedOpen(openChosen(io, *path));
    printNoSessionMatchingId(*o.sessionId);
    newSessionId = *o.sessionId;
    return std::nullopt;
}

// --session: an existing path, else a piece of an id. It always decides.
RuleOutcome openBySessionArgument(Io& io, const SessionStartOptions& o) {
    if (!o.session)
        return std::nullopt;
    std::optional<std::string> path =
        pathExists(*o.session) ? *o.session : findSessionFile(io, o.sessionsRoot, *o.session);
    if (!path) {
        printSessionCannotFind(*o.session);
        return fail(Error::NotFound);
    }
    return decidedOpen(openChosen(io, *path));
}

// --fork: an absolute path, else a piece of an id.
RuleOutcome forkChosenSession(Io& io, const SessionStartOptions& o) {
    if (!o.fork)
        return std::nullopt;
    std::optional<std::string> path =
        isAbsolutePathText(*o.fork) ? *o.fork : findSessionFile(io, o.sessionsRoot, *o.fork);
    if (!path) {
        printNoSessionMatching(*o.fork);
        return fail(Error::NotFound);
    }
    // The same check as --session: only a session is copied from, never any file.
    auto source = openChosen(io, *path);
    if (!source)
        return fail(source.error());
    auto copy = forkSession(**source, o.sessionsRoot, o.cwd);
    if (!copy) {
        printSessionForkFailed();
        return fail(copy.error());
    }
    return decided(std::move(*copy));
}

// --continue, and --resume outside the interactive mode: the newest session of the folder.
RuleOutcome continueNewestSession(Io& io, const SessionStartOptions& o) {
    if (!o.continueSession && !(o.resume && !o.interactive))
        return std::nullopt;
    // Only the newest conversation is needed: the others are not read.
    auto newest = newestSessionInDir(o.sessionsRoot, o.cwd);
    if (!newest) {
        printNoPreviousSession(o.cwd);
        return std::nullopt;
    }
    auto store = loadSessionStore(io, *newest);
    if (!store) {
        printSessionCannotOpen(*newest);
        return decided(nullptr);
    }
    printSessionStatus((*store)->name(), (*store)->id());
    return decided(std::move(*store));
}

SessionStartResult createNewSession(Io& io, const SessionStartOptions& o,
                                    std::optional<std::string> id) {
    SessionOptions options;
    options.id = std::move(id);
    options.name = o.name;
    auto created = createSession(io, o.sessionsRoot, o.cwd, std::move(options));
    if (!created) {
        printSessionCreateFailed();
        return decided(nullptr);
    }
    return decided(std::move(*created));
}

} // namespace

Result<SessionStartResult> selectStartupSession(Io& io, const SessionStartOptions& o) {
    if (o.noSession)
        return SessionStartResult{};
    std::optional<std::string> newSessionId;
    if (auto r = openBySessionId(io, o, newSessionId))
        return std::move(*r);
    if (auto r = openBySessionArgument(io, o))
        return std::move(*r);
    if (auto r = forkChosenSession(io, o))
        return std::move(*r);
    if (auto r = continueNewestSession(io, o)) {
        // On a terminal, --continue with --resume opens the newest session and still offers
        // the picker over it.
        if (*r && o.continueSession && o.resume && o.interactive && (*r)->store)
            (*r)->offerPicker = true;
        return std::move(*r);
    }
    if (o.resume && o.interactive) {
        SessionStartResult picker;
        picker.offerPicker = true;
        return picker;
    }
    return createNewSession(io, o, std::move(newSessionId));
}

SessionRestore adoptStartupSession(Agent& agent, SessionStore& store,
                                   const SessionStartOptions& options) {
    SessionRestore restore;
    if (auto rebuilt = rebuildAgentMessages(agent, &store); !rebuilt)
        writeStderr("[session: cannot rebuild the conversation of " + terminalSafe(store.path()) +
                    ": " + std::string(errorName(rebuilt.error())) + "]\n");
    for (const Message& m : agent.messages)
        if (m.role == MessageRole::Assistant && m.usage)
            addAgentUsage(agent, *m.usage);
    if (options.name)
        appendSessionInfoEntry(store, *options.name);
    if (!options.modelGiven) {
        restore.model = findSessionModel(store);
        restore.thinkingLevel = findSessionThinkingLevel(store);
    }
    return restore;
}

Result<const Model*> restoreSessionModel(Agent& agent, std::span<const Model> models,
                                         const SessionModelRef& ref, Model& slot) {
    const Model* found = findModelByKey(models, formatModelKey(ref.provider, ref.modelId));
    if (!found)
        return nullptr;
    const Model* current = agentSelection(agent).model;
    if (current && current->provider == found->provider && current->id == found->id)
        return nullptr;
    auto provider = createProvider(agent.io, *found);
    if (!provider)
        return fail(provider.error());
    slot = *found;
    setAgentModel(agent, &slot, std::move(*provider));
    return &slot;
}

bool restoreSessionThinkingLevel(Agent& agent, std::string_view level, Model& slot) {
    auto parsed = parseThinkingLevel(level);
    if (!parsed)
        return false;
    slot.thinkingLevel = *parsed;
    setAgentThinkingLevel(agent, *parsed);
    return true;
}

Result<SessionStartResult> runStartupSessionPhase(Agent& agent, const SessionStartOptions& options,
                                                  std::span<const Model> models, Model& slot)
    REQUIRES(agent.owner) {
    installSessionServices(agent);
    auto selected = selectStartupSession(agent.io, options);
    if (!selected)
        return fail(selected.error());
    SessionStartResult result = std::move(*selected);
    if (!result.store)
        return result;
    SessionRestore restore = adoptStartupSession(agent, *result.store, options);
    if (restore.model) {
        auto switched = restoreSessionModel(agent, models, *restore.model, slot);
        if (!switched)
            return fail(switched.error());
    }
    if (restore.thinkingLevel)
        restoreSessionThinkingLevel(agent, *restore.thinkingLevel, slot);
    return result;
}

Result<std::string> sessionListText(Io& io, std::string_view sessionsRoot, std::string_view cwd) {
    auto rows = listSessionsInDir(io, sessionsRoot, cwd);
    if (!rows)
        return fail(rows.error());
    std::string text = formatSessionListHeader(terminalSafe(cwd), rows->size());
    for (const auto& row : *rows)
        text += formatSessionListRow(row);
    return text;
}

} // namespace vesk
