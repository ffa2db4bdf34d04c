// What tests see of other processes.
#pragma once

#include <sys/types.h>

namespace vesk::test {

// Whether the process has ended: gone, or a zombie its parent has not reaped yet (which still
// answers kill(pid, 0)).
bool processEnded(pid_t pid);

} // namespace vesk::test
