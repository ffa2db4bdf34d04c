#include "agent/agent_events.h"

#include "agent/agent.h"
#include "platform/stdio.h"

namespace vesk {

void pushAgentEvent(Agent& agent, AgentUiEvent event) {
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::Event, {}, &event);
}

void sendNotice(Agent& agent, std::string_view text) {
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::Notice, text, nullptr);
}

void sendDiagnostic(Agent& agent, std::string_view text) {
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::Diagnostic, text, nullptr);
    else
        writeStderr(text);
}

} // namespace vesk
