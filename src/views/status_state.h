// The status record: what the working line, the location line and the footer show beside the
// transcript (the spinner, the footer's figures, the short notice, the working directory, its
// branch and the open session). Start-up fills it before the loop starts; from then on the loop's
// thread writes it, under App::uiLock; frames read it under uiLock. spinnerIndex is an atomic the
// loop's thread steps without it; snapshotSuppressed is the loop's thread's alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "views/status_line.h"

namespace vesk {

// The short notice at the right end of the location line, gone at its expiry (monotonic ms).
struct TransientStatus {
    std::string text;
    int64_t expiryMs = 0;
};

struct StatusState {
    std::vector<std::string> spinnerFrames;
    std::atomic<uint64_t> spinnerIndex{0}; // advanced by the loop's animation frames
    bool showProvider = false;             // the configured models come from several providers
    FooterSnapshot footer;
    // Set while a run works: frames keep the footer figures its events brought, rather than copy
    // them from the working agent.
    bool snapshotSuppressed = false;
    TransientStatus transientStatus;
    std::string displayCwd; // the working directory with the home folder as "~"
    std::optional<std::string> gitBranch;
    std::optional<std::string> sessionName;
    std::string currentSessionPath; // marks the open session in the sessions list
};

} // namespace vesk
