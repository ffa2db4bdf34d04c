/*
 * Debug-build bodies of ThreadRole. enter claims the role for the calling thread and counts
 * nesting, leave frees the role when the count drops back to zero, and assertHeld aborts unless
 * the calling thread is the recorded owner.
 */
#include "base/thread_role.h"

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>

namespace vesk {

namespace {

[[noreturn]] void roleBroken(const char* what) {
    std::fprintf(stderr, "thread role broken: %s\n", what);
    std::abort();
}

} // namespace

void ThreadRole::assertHeld() const {
    if (owner_.load(std::memory_order_acquire) != std::this_thread::get_id())
        roleBroken("code of the role's thread runs on another thread");
}

void ThreadRole::enter() const {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    // On failure, expected holds the current owner, so the owning thread may re-enter.
    if (!owner_.compare_exchange_strong(expected, self, std::memory_order_acq_rel) &&
        expected != self)
        roleBroken("two threads play one role at once");
    ++depth_;
}

void ThreadRole::leave() const {
    if (--depth_ == 0)
        owner_.store(std::thread::id{}, std::memory_order_release);
}

} // namespace vesk
#endif
