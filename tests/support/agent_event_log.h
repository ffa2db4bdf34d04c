// The agent's events as the interactive loop's inbox receives them: the UI callback hands each
// one over as it is made, on whichever thread makes it; the log keeps them in that order.
#pragma once

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent.h"

namespace vesk::test {

class AgentEventLog {
public:
    // Installs the callback (Agent::uiEvents stays as the test set it); the other reports go to
    // `others` when given.
    explicit AgentEventLog(Agent& agent, AgentUiCallback others = nullptr)
        : agent_(agent), others_(std::move(others)) {
        agent.uiCallback = [this](UiCallbackKind kind, std::string_view text, AgentUiEvent* event) {
            if (event) {
                std::lock_guard lock(mutex_);
                events_.push_back(std::move(*event));
            } else if (others_) {
                others_(kind, text, nullptr);
            }
        };
    }
    ~AgentEventLog() { agent_.uiCallback = nullptr; }
    AgentEventLog(const AgentEventLog&) = delete;
    AgentEventLog& operator=(const AgentEventLog&) = delete;

    // What was handed over since the last take, in order.
    std::vector<AgentUiEvent> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    Agent& agent_;
    AgentUiCallback others_;
    std::mutex mutex_;
    std::vector<AgentUiEvent> events_;
};

} // namespace vesk::test
