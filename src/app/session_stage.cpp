/*
 * Runs the session stage. With --list-sessions it writes the listing and reports Done; otherwise
 * it copies the command-line session choices into SessionStartOptions, runs the session phase and
 * moves its store and picker flag into the context.
 */
#include "app/session_stage.h"

#include "app/process_exit.h"
#include "app/startup_context.h"
#include "session/session_selection.h"

namespace vesk {

std::string sessionsRootOf(const StartupContext& ctx) {
    return ctx.options.sessionDir ? *ctx.options.sessionDir : ctx.settings.agentDir + "/sessions";
}

Result<SessionStartOutcome> startSession(StartupContext& ctx) {
    const auto& o = ctx.options;
    SessionStartOptions options;
    options.sessionsRoot = sessionsRootOf(ctx);
    options.cwd = ctx.cwd;
    if (o.listSessions) {
        auto listed = sessionListText(ctx.io, options.sessionsRoot, ctx.cwd);
        if (!listed)
            return fail(listed.error());
        // writeResultOrEnd ends the process when standard output fails, so Done follows only a
        // complete write.
        writeResultOrEnd(*listed);
        return SessionStartOutcome::Done;
    }
    options.interactive = !ctx.nonInteractive;
    options.noSession = o.noSession;
    options.continueSession = o.continueSession;
    options.resume = o.resume;
    options.sessionId = o.sessionId;
    options.session = o.sessionRef;
    options.fork = o.forkRef;
    options.name = o.sessionName;
    // Either a model reference or a model id counts as a model given.
    options.modelGiven = o.modelRef || o.modelId;
    auto started = runStartupSessionPhase(*ctx.agent, options, ctx.settings.models, ctx.model);
    if (!started)
        return fail(started.error());
    ctx.session = std::move(started->store);
    ctx.offerSessionPicker = started->offerPicker;
    return SessionStartOutcome::Continue;
}

} // namespace vesk
