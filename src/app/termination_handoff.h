// SIGTERM and SIGHUP (a closed terminal) while a mode runs end the program the way the interrupt
// key ends a run, and only then by the signal: the running tool calls are stopped and answered as
// aborted and the partial answer keeps its text and thinking, so the session holds no call
// without its result. Ended inside the signal handler, which may not allocate or write files, it
// kept the call alone, and every request of a later --continue carried it.
#pragma once

#include "platform/signals.h"
#include "platform/thread.h"

namespace vesk {

struct Agent;

// Lives around a mode's run; without a thread to be had, the signals end the program at once.
class TerminationHandoff {
public:
    explicit TerminationHandoff(Agent& agent);
    ~TerminationHandoff();
    TerminationHandoff(const TerminationHandoff&) = delete;
    TerminationHandoff& operator=(const TerminationHandoff&) = delete;

private:
    void watch();

    Agent& agent_;
    TerminationWake wake_;
    StackThread thread_;
};

} // namespace vesk
