// The loop's hold on the terminal's bytes: bytes meant for the terminal while the calling thread
// holds it (a frame composed under it, a clear-screen sequence) are kept and written by that
// thread after it releases the lock. A terminal that does not read (a paused multiplexer pane, a
// stopped reader) then stalls only the writer, never a thread that waits for the lock. It guards
// no record: those are the loop's thread's alone (App::loopThread).
//
// Writes keep their order: the releasing thread takes the write turn before it lets the state go,
// so a frame composed later is written later. Only a thread with bytes to write takes the turn.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/thread_annotations.h"

namespace vesk {

class CAPABILITY("mutex") UiLock {
public:
    using Sink = std::function<void(std::string_view)>;

    explicit UiLock(Sink sink) : sink_(std::move(sink)) {}
    UiLock(const UiLock&) = delete;
    UiLock& operator=(const UiLock&) = delete;

    void lock() ACQUIRE();
    bool try_lock() TRY_ACQUIRE(true);
    // Releases the state, then writes what the holder queued.
    void unlock() RELEASE();

    // Bytes for the terminal: kept until release when this thread holds the lock, else written
    // at once.
    void write(std::string_view bytes);
    bool heldByThisThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::mutex state_;
    std::mutex writeTurn_; // taken after state_, or alone; held across a write
    std::atomic<std::thread::id> owner_{};
    std::string queued_; // under state_
    Sink sink_;
};

// Holds a UiLock from construction to destruction; `unlock` and `lock` let it go for a while (a
// call that takes it itself, or one that must not hold the terminal's bytes back) and take it back.
class SCOPED_CAPABILITY UiLockHold {
public:
    explicit UiLockHold(UiLock& lock) ACQUIRE(lock) : lock_(lock) {}
    ~UiLockHold() RELEASE() {}
    UiLockHold(const UiLockHold&) = delete;
    UiLockHold& operator=(const UiLockHold&) = delete;

    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

private:
    std::unique_lock<UiLock> lock_;
};

} // namespace vesk
