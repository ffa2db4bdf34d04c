// The session stage of start-up: the run's session listed, opened, forked, continued, created, or
// none, through the session selection of the session module.
#pragma once

#include <string>

#include "base/error.h"

namespace vesk {

struct StartupContext;

enum class SessionStartOutcome {
    Continue, // go on to the mode
    Done,     // --list-sessions printed: end with success
};

// The folder of every working directory's session folder: --session-dir, else the agent
// directory's "sessions".
std::string sessionsRootOf(const StartupContext& ctx);

// Fills ctx.session (or leaves it empty for an in-memory conversation) and copies a resumed
// branch into ctx.agent. A session that --session, --session-id or --fork names and that cannot
// be found, opened or forked ends start-up with its error, before any mode starts.
Result<SessionStartOutcome> startSession(StartupContext& ctx);

} // namespace vesk
