// Making another store the current session while the program runs (the session list, /clone,
// /import, RPC switch_session): the session's half of adopting it. The application clears and
// rebuilds its own views around these calls.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "agent/agent.h"
#include "base/error.h"
#include "session/session_entries.h"
#include "session/session_store.h"

namespace vesk {

struct Model;

struct SessionSwitchResult {
    // The context could not be built: the conversation is empty (and the caller says so).
    Result<void> rebuilt;
    // The branch's latest model change, when it names a configured model exactly by provider
    // and id: its index in the model list, for the caller's model switch.
    std::optional<size_t> modelIndex;
};

// Makes `next` the current store (it may be the current one: then nothing is released),
// rebuilds the agent's conversation from its branch, applies the branch's latest thinking level
// and finds the configured model of its latest model change. `current` owns the store.
SessionSwitchResult switchCurrentSession(Agent& agent, std::unique_ptr<SessionStore>& current,
                                         std::unique_ptr<SessionStore> next,
                                         std::span<const Model> models) REQUIRES(agent.owner);

// The index of the first model whose provider and id both equal the reference.
std::optional<size_t> findConfiguredModel(std::span<const Model> models,
                                          const SessionModelRef& ref);

} // namespace vesk
