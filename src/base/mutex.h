// A mutex, its scoped lock and a condition variable the thread-safety analysis understands
// (libstdc++'s std::mutex carries no annotations, so a member guarded by one is not checked).
// A wait on a condition is written as a loop over `wait` in the function that holds the lock, so
// the analysis sees the condition read under it:
//
//     MutexLock lock(mutex_);
//     while (!ready_)
//         changed_.wait(lock);
#pragma once

#include "base/thread_annotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vesk {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex from construction to destruction; `unlock` and `lock` let it go for a while (a
// call that must not run under it) and take it back.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    // Takes over a hold the caller already has (a successful try_lock).
    MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex)
        : lock_(mutex.mutex_, std::adopt_lock) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

private:
    friend class CondVar;
    std::unique_lock<std::mutex> lock_;
};

// Waits release the lock while they sleep and hold it again when they return; like every
// condition variable they may return early, hence the loop around them.
class CondVar {
public:
    void wait(MutexLock& lock) { changed_.wait(lock.lock_); }
    // False when the time ran out.
    template <class Rep, class Period>
    bool waitFor(MutexLock& lock, std::chrono::duration<Rep, Period> time) {
        return changed_.wait_for(lock.lock_, time) == std::cv_status::no_timeout;
    }
    template <class Clock, class Duration>
    bool waitUntil(MutexLock& lock, std::chrono::time_point<Clock, Duration> deadline) {
        return changed_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
    }
    void notifyOne() { changed_.notify_one(); }
    void notifyAll() { changed_.notify_all(); }

private:
    std::condition_variable changed_;
};

} // namespace vesk
