// The status record: what the working line, the location line and the footer show beside the
// transcript (the spinner, the footer's figures, the short notice, the working directory, its
// branch and the open session). The thread that builds the record fills it, then runs the loop
// that writes it and draws it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The figures of the footer, as of the last render request that took them.
struct FooterSnapshot {
    uint64_t uncachedInputTokens = 0; // input less cache reads, never below 0
    uint64_t outputTokens = 0;
    uint64_t cacheReadTokens = 0;
    uint64_t cacheWriteTokens = 0;
    double cacheHitPercent = 0;
    bool hasCacheHitPercent = false; // of the latest assistant message carrying usage
    double totalCost = 0;
    uint64_t contextTokens = 0;
    uint64_t contextWindow = 0; // 0 without a model
    bool autoCompaction = false;
    bool compactedSinceUsage = false;
};

// The short notice at the right end of the location line, gone at its expiry (monotonic ms).
struct TransientStatus {
    std::string text;
    int64_t expiryMs = 0;
};

struct StatusState {
    std::vector<std::string> spinnerFrames;
    uint64_t spinnerIndex = 0; // advanced by the loop's animation frames
    bool showProvider = false;             // the configured models come from several providers
    FooterSnapshot footer;
    // Set while a run works: frames keep the footer figures its events brought, rather than copy
    // them from the working agent.
    bool snapshotSuppressed = false;
    TransientStatus transientStatus;
    // While MCP servers still connect: how many have ("MCP: 1/2 connected…"); else empty.
    std::string mcpStartup;
    // While a prompt waits for MCP servers still connecting before its run sends anything: what
    // it waits for, shown in place of "Working"; else empty.
    std::string runWaiting;
    std::string displayCwd; // the working directory with the home folder as "~"
    std::optional<std::string> gitBranch;
    std::optional<std::string> sessionName;
    std::string currentSessionPath; // marks the open session in the sessions list
};

} // namespace vesk
