// Waiting in tests for something another thread or process makes true.
#pragma once

#include <functional>

namespace vesk::test {

// Asks `condition` every `intervalMs` until it holds or `timeoutMs` of the steady clock have
// passed; its last answer, asked at or after the deadline. The time the condition itself takes
// (a tmux capture, a /proc read on a loaded machine) counts, so a wait ends when it says however
// slow each look is.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000, int intervalMs = 10);

} // namespace vesk::test
