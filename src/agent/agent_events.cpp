#include "agent/agent_events.h"

#include "agent/agent.h"
#include "platform/stdio.h"

#include <new>

namespace vesk {

void pushAgentEvent(Agent& agent, AgentUiEvent event) {
    try {
        MutexLock lock(agent.eventMutex);
        agent.pendingEvents.push_back(std::move(event));
    } catch (const std::bad_alloc&) {
        return; // the event is dropped and nothing is signalled
    }
    // Never with the event lock held: the drain this signal runs takes it.
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::EventsPending, {});
}

std::vector<AgentUiEvent> takeAgentEvents(Agent& agent) {
    std::vector<AgentUiEvent> taken;
    MutexLock lock(agent.eventMutex);
    taken.swap(agent.pendingEvents);
    return taken;
}

void sendNotice(Agent& agent, std::string_view text) {
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::Notice, text);
}

void sendDiagnostic(Agent& agent, std::string_view text) {
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::Diagnostic, text);
    else
        writeStderr(text);
}

} // namespace vesk
