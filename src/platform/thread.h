// A thread with a chosen stack size (std::thread cannot set one). Joined by its destructor, so no
// exit path can leave it running. Nothing the body throws unwinds out of the thread: it is caught
// there and handed to whoever joins.
#pragma once

#include "base/error.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace vesk {

class StackThread {
public:
    StackThread() = default;
    ~StackThread() { join(); }
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    StackThread(StackThread&& other) noexcept;
    StackThread& operator=(StackThread&& other) noexcept;

    // Starts `body` on a new thread with a stack of `stackBytes` (at least the system's minimum).
    // SystemResources when the system refuses the thread, OutOfMemory when memory for it runs
    // out; `body` has not run then.
    Result<void> start(std::function<void()> body, size_t stackBytes);

    // Waits for the thread. Returns what the body threw (caught on the thread), or null when it
    // returned normally or no thread was started.
    std::exception_ptr join();
    bool joinable() const { return started_; }

private:
    struct Run {
        std::function<void()> body;
        std::exception_ptr failure;
    };

    unsigned long handle_ = 0;
    bool started_ = false;
    std::unique_ptr<Run> run_;
};

} // namespace vesk
