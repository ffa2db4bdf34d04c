/*
 * Routes each conversation message through one append path. installSessionServices points the
 * agent's append service at appendSessionMessageEntry. That function writes the message to the
 * conversation log, when there is one, and then adds it to the in-memory conversation.
 * recordBashExecution builds a message from a shell run and passes it to appendMessageEntry,
 * ignoring the result.
 */
#include "session/session_messages.h"

#include "agent/agent.h"
#include "session/session_store.h"

namespace vesk {

Result<void> appendSessionMessageEntry(Agent& agent, Message& message) {
    if (message.timestamp == 0)
        message.timestamp = agent.io.nowMs();
    // The log is written first, so a message is already recorded when the conversation takes it;
    // with no log the message only joins the conversation.
    if (agent.conversationLog)
        agent.conversationLog->recordMessage(message);
    return appendMessageInMemory(agent, message);
}

SessionStore* agentSessionStore(const Agent& agent) {
    return dynamic_cast<SessionStore*>(agent.conversationLog);
}

void installSessionServices(Agent& agent) {
    agent.services.appendMessageEntry = [](Agent& a, Message& message) {
        a.owner.assertHeld(); // the analysis does not follow a call through std::function
        return appendSessionMessageEntry(a, message);
    };
}

void recordBashExecution(Agent& agent, std::string_view command, std::string_view output,
                         std::optional<int32_t> exitCode, bool excludeFromContext) {
    Message message;
    message.role = MessageRole::BashExecution;
    message.timestamp = agent.io.nowMs();
    message.command = std::string(command);
    message.exitCode = exitCode;
    message.excludeFromContext = excludeFromContext;
    if (!output.empty())
        message.content.push_back(TextBlock{std::string(output)});
    (void)appendMessageEntry(agent, message);
}

} // namespace vesk
