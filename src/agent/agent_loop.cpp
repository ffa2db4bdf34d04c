#include "agent/agent_loop.h"

namespace vesk {

std::vector<std::string> dequeueQueuedMessage(Agent& agent) {
    std::vector<std::string> taken;
    std::lock_guard lock(agent.queueMutex);
    if (agent.followUpQueue.empty())
        return taken;
    if (agent.followUpMode.load() == QueueMode::All) {
        for (auto& text : agent.followUpQueue)
            taken.push_back(std::move(text));
        agent.followUpQueue.clear();
    } else {
        taken.push_back(std::move(agent.followUpQueue.front()));
        agent.followUpQueue.pop_front();
    }
    return taken;
}

Result<void> runAgentLoop(Agent&, std::string_view) {
    return fail(Error::NoModelSelected);
}

} // namespace vesk
