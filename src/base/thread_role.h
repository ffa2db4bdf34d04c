// A thread's role, as the thread-safety analysis sees it: records that one thread alone reads and
// writes are GUARDED_BY the role of that thread, the functions that touch them REQUIRES it, and
// the thread plays the role inside a ThreadRoleScope. Nothing happens at run time: the analysis
// proves at compile time that no code running elsewhere (a worker, a callback another thread
// calls) reaches the records without going through the owner.
#pragma once

#include "base/thread_annotations.h"

namespace vesk {

class CAPABILITY("role") ThreadRole {
public:
    ThreadRole() = default;
    ThreadRole(const ThreadRole&) = delete;
    ThreadRole& operator=(const ThreadRole&) = delete;
};

// The calling thread plays `role` from here to the end of the scope.
class SCOPED_CAPABILITY ThreadRoleScope {
public:
    explicit ThreadRoleScope([[maybe_unused]] const ThreadRole& role) ACQUIRE(role) {}
    ~ThreadRoleScope() RELEASE() {}
    ThreadRoleScope(const ThreadRoleScope&) = delete;
    ThreadRoleScope& operator=(const ThreadRoleScope&) = delete;
};

} // namespace vesk
