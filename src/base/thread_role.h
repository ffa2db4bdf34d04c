// A thread's role, as the thread-safety analysis sees it: records that one thread alone reads and
// writes are GUARDED_BY the role of that thread, the functions that touch them REQUIRES it, and
// the thread plays the role inside a ThreadRoleScope. The analysis proves at compile time that no
// code running elsewhere (a worker, a callback another thread calls) reaches the records without
// going through the owner.
//
// Where the analysis cannot see (a lambda handed to a thread, a callback called through
// std::function), the callee states the role with `assertHeld`: in the builds that keep
// assertions (the sanitizer and debug builds) the scope records its thread and `assertHeld`
// ends the process with a message when another thread, or none, plays the role; two threads
// playing it at once end it too. Release builds check nothing.
#pragma once

#include "base/thread_annotations.h"

#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

namespace vesk {

class CAPABILITY("role") ThreadRole {
public:
    ThreadRole() = default;
    ThreadRole(const ThreadRole&) = delete;
    ThreadRole& operator=(const ThreadRole&) = delete;

#ifndef NDEBUG
    void assertHeld() const ASSERT_CAPABILITY(this);
#else
    void assertHeld() const ASSERT_CAPABILITY(this) {}
#endif

private:
    friend class ThreadRoleScope;
#ifndef NDEBUG
    void enter() const;
    void leave() const;
    mutable std::atomic<std::thread::id> owner_{};
    mutable int depth_ = 0; // changed by the owner alone
#else
    void enter() const {}
    void leave() const {}
#endif
};

// The calling thread plays `role` from here to the end of the scope.
class SCOPED_CAPABILITY ThreadRoleScope {
public:
    explicit ThreadRoleScope(const ThreadRole& role) ACQUIRE(role) : role_(role) { role_.enter(); }
    ~ThreadRoleScope() RELEASE() { role_.leave(); }
    ThreadRoleScope(const ThreadRoleScope&) = delete;
    ThreadRoleScope& operator=(const ThreadRoleScope&) = delete;

private:
    const ThreadRole& role_;
};

} // namespace vesk
