#include "app/termination_handoff.h"

#include <chrono>
#include <mutex>

#include "agent/agent.h"

namespace vesk {

namespace {

// How long the run may take to stop and record; a tool that does not heed the stop (an MCP call
// that never answers) does not keep the program from ending.
constexpr std::chrono::seconds kRecordingGrace{5};

// It only waits, and then ends the program.
constexpr size_t kWatchStackBytes = 256u << 10;

} // namespace

TerminationHandoff::TerminationHandoff(Agent& agent) : agent_(agent) {
    if (!thread_.start([this] { watch(); }, kWatchStackBytes))
        (void)wake_.close();
}

TerminationHandoff::~TerminationHandoff() {
    wake_.stop();
    (void)thread_.join();
    if (const int late = wake_.close())
        endByTerminationSignal(late);
}

void TerminationHandoff::watch() {
    const int signal = wake_.wait();
    if (signal == 0)
        return;
    agent_.endingBySignal = true;
    requestAbort(agent_);
    // Once the run has recorded its end no other may start: the lock is never given back.
    (void)agent_.runMutex.try_lock_for(kRecordingGrace);
    endByTerminationSignal(signal);
}

} // namespace vesk
