// A descriptor that other threads (and signal handlers) post to, so that a thread asleep in one
// poll on the terminal and this descriptor wakes at once instead of looking for work on a timer.
// Posts do not queue: any number of them before a drain wake the waiter once.
#pragma once

namespace vesk {

class WakeChannel {
public:
    // Without a descriptor (the system refused one) posts do nothing and fd() is -1; a waiter
    // then sleeps until its input or its deadline.
    WakeChannel();
    ~WakeChannel();
    WakeChannel(const WakeChannel&) = delete;
    WakeChannel& operator=(const WakeChannel&) = delete;

    // Any thread; async-signal-safe.
    void post() const noexcept;
    // Takes every post made since the last drain; true when there was one.
    bool drain() const noexcept;
    // Sleeps until a post (which it takes) or `timeoutMs` (negative: no bound); true when posted.
    bool wait(int timeoutMs) const noexcept;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace vesk
