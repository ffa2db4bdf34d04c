// Stand-in until session start lands: the conversation is kept in memory only.
#include "app/session_start.h"

#include "app/startup_context.h"

namespace vesk {

Result<SessionStartOutcome> startSession(StartupContext&) {
    return SessionStartOutcome::Continue;
}

} // namespace vesk
