// A thread with a chosen stack size (std::thread cannot set one). Joined by its destructor, so no
// exit path can leave it running.
#pragma once

#include <cstddef>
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

    // Starts `body` on a new thread with a stack of `stackBytes`. False when the system refuses
    // the thread; `body` has not run then.
    bool start(std::function<void()> body, size_t stackBytes);
    void join();
    bool joinable() const { return started_; }

private:
    unsigned long handle_ = 0;
    bool started_ = false;
    std::unique_ptr<std::function<void()>> body_;
};

} // namespace vesk
