/*
 * Swaps the conversation the interactive view shows. clearChatView empties every transcript list
 * and moves the generation counter on. applySessionState passes a store to the agent's session
 * switch under the agent's thread role, then updates the status fields, calls the adoption hooks
 * in order (adopted, switchModel, setTitle) and rebuilds the transcript from the branch.
 * offerSessionResume either opens the session list or notes that there is nothing to resume.
 */
#include "interactive/commands/session_adoption.h"

#include <mutex>
#include <span>

#include "agent/agent.h"
#include "interactive/commands/transcript_rebuild.h"
#include "models/thinking_level.h"
#include "session/session_entries.h"
#include "session/session_listing.h"
#include "session/session_store.h"
#include "session/session_switch.h"
#include "views/agent_event_apply.h"
#include "views/app.h"

namespace vesk {

void clearChatView(App& app) {
    dropToolCallPreview(app.streamed.toolCallPreview);
    app.transcript.texts.clear();
    app.transcript.items.clear();
    app.transcript.stamps.clear();
    app.transcript.toolItems.clear();
    app.render.staleToolItems.clear();
    app.transcript.customMessages.clear();
    app.transcript.thinkingEntries.clear();
    app.transcript.userEntries.clear();
    app.transcript.collapsedThinking.clear();
    app.transcript.startupHeaderShown = false;
    app.transcript.startupHeaderSlot = 0;
    // Rows of the old transcript mean nothing in the new one.
    app.pointer.transcriptSelection = TranscriptSelection{};
    // The counter changes on every clear, so a generation saved before it no longer matches the
    // transcript.
    ++app.transcript.generation;
}

void applySessionState(App& app, SessionAdoption& adoption, std::unique_ptr<SessionStore> store) {
    // Without an owner there is nowhere to put the store, so even the view is left as it is.
    if (!adoption.owner)
        return;
    std::unique_ptr<SessionStore>& owner = *adoption.owner;
    // When the caller passes the very store the owner already holds, releasing this second
    // unique_ptr keeps two owners from deleting one object; store is null afterwards, so the
    // current store is rebuilt in place.
    if (store && store.get() == owner.get())
        (void)store.release(); // already current and owned: rebuilt, never released
    clearChatView(app);
    std::span<const Model> models;
    if (app.view.settings)
        models = app.view.settings->models;
    std::optional<size_t> modelIndex;
    if (app.agent) {
        ThreadRoleScope agentOwner(app.agent->owner); // sessions are switched between runs
        modelIndex = switchCurrentSession(*app.agent, owner, std::move(store), models).modelIndex;
    } else if (store) {
        owner = std::move(store);
    }
    SessionStore* current = owner.get();
    app.status.sessionName = current ? current->name() : std::nullopt;
    app.status.currentSessionPath = current ? current->path() : std::string();
    if (adoption.adopted)
        adoption.adopted(current);
    // modelIndex comes only from switchCurrentSession, so without an agent no model switch or
    // level restore happens.
    if (modelIndex && adoption.switchModel) {
        adoption.switchModel(*modelIndex);
        // The switch sets the model's own default level; the session's latest choice wins.
        if (app.agent && current)
            if (auto word = findSessionThinkingLevel(*current))
                if (auto level = parseThinkingLevel(*word))
                    setAgentThinkingLevel(*app.agent, *level);
    }
    rebuildChatFromBranch(app);
    if (adoption.setTitle)
        adoption.setTitle();
}

void offerSessionResume(App& app, std::string_view sessionsRoot, bool& startupPickerRequested,
                        const std::function<void()>& openSessionSelector) {
    auto rows = listSessionsInDir(app.io, sessionsRoot, app.project.cwd);
    if (rows && !rows->empty()) {
        if (openSessionSelector)
            openSessionSelector();
        return;
    }
    // A listing that fails counts the same as an empty one.
    startupPickerRequested = false;
    appendTranscriptLine(app.transcript,
                         "\x1b[90mno previous sessions for this directory — starting fresh\x1b[0m",
                         TranscriptItem{});
}

} // namespace vesk
