// What a project-trust decision taken in the interactive mode reloads for the rest of the run:
// the hooks (the project's only when trusted) and the MCP servers (the project's mcp.json only
// when trusted). The project's settings.json is applied only at start-up. A decision that comes
// while start-up (or another connect) still connects the servers reloads them once those
// connects are done; the reload's own connects are a job of the loop. A prompt sent before they
// have ended waits for them.
#pragma once

#include "interactive/interactive_app.h"

namespace vesk {

struct StartupContext;

class ProjectReload {
public:
    explicit ProjectReload(StartupContext& ctx) : ctx_(ctx) {}

    // The dialog's hook: runs after every decision.
    void onDecision(InteractiveApp& ia, bool trusted) REQUIRES(ia.app.loopThread);
    // The loop's per-pass check (during a run too): a reload that waited for the start-up
    // connects runs now.
    void tick(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

private:
    // False when the reload cannot start yet.
    bool reloadMcp(InteractiveApp& ia, bool trusted) REQUIRES(ia.app.loopThread);

    StartupContext& ctx_;
    bool projectLoaded_ = false; // an earlier decision of this run loaded the project's resources
    bool mcpPending_ = false;
    bool mcpPendingTrusted_ = false;
};

} // namespace vesk
