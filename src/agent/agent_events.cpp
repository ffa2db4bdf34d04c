#include "agent/agent_events.h"

#include "agent/agent.h"
#include "platform/stdio.h"

#include <new>

namespace vesk {

void pushAgentEvent(Agent& agent, AgentUiEvent event) {
    if (!agent.uiCallback)
        return;
    try {
        agent.uiCallback(UiCallbackKind::Event, {}, &event);
    } catch (const std::bad_alloc&) {
        // The event is dropped: a tool worker or a stream callback must not unwind for it.
    }
}

void sendNotice(Agent& agent, std::string_view text) {
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::Notice, text, nullptr);
}

void sendAttemptStart(Agent& agent) {
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::AttemptStart, {}, nullptr);
}

void sendDiagnostic(Agent& agent, std::string_view text) {
    if (agent.uiCallback) {
        agent.uiCallback(UiCallbackKind::Diagnostic, text, nullptr);
        return;
    }
    if (!agent.diagnosticsOnlyWhenVerbose) {
        writeStderr(text);
        return;
    }
    if (!agent.verbose)
        return;
    // A failed attempt is not the run's error, whose line the mode writes: no "error: " lead.
    constexpr std::string_view kErrorLead = "error: ";
    if (text.starts_with(kErrorLead))
        text.remove_prefix(kErrorLead.size());
    writeStderr("[verbose] " + std::string(text));
}

} // namespace vesk
