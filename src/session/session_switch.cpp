/*
 * Adopts a store as the current session: the agent's messages are rebuilt from the incoming store
 * before the owning pointer changes, then the store's thinking level is applied to the agent and
 * its model is looked up in the configured list.
 */
#include "session/session_switch.h"

#include "agent/agent.h"
#include "models/model.h"
#include "models/thinking_level.h"
#include "session/session_context.h"

namespace vesk {

std::optional<size_t> findConfiguredModel(std::span<const Model> models,
                                          const SessionModelRef& ref) {
    for (size_t i = 0; i < models.size(); ++i)
        if (models[i].provider == ref.provider && models[i].id == ref.modelId)
            return i;
    return std::nullopt;
}

SessionSwitchResult switchCurrentSession(Agent& agent, std::unique_ptr<SessionStore>& current,
                                         std::unique_ptr<SessionStore> next,
                                         std::span<const Model> models) {
    SessionSwitchResult result;
    // Only a non-null store other than the current one replaces it.
    if (next && next.get() != current.get()) {
        // The agent must not point at the old store once it is released.
        result.rebuilt = rebuildAgentMessages(agent, next.get());
        current = std::move(next);
    } else {
        result.rebuilt = rebuildAgentMessages(agent, current.get());
    }
    // With no store at all, the rebuild result is returned with no model index.
    if (!current)
        return result;
    if (auto ref = findSessionModel(*current))
        result.modelIndex = findConfiguredModel(models, *ref);
    // A thinking word that does not parse leaves the agent's level unchanged.
    if (auto word = findSessionThinkingLevel(*current))
        if (auto level = parseThinkingLevel(*word))
            setAgentThinkingLevel(agent, *level);
    return result;
}

} // namespace vesk
