/*
 * Wraps a non-blocking, close-on-exec eventfd: post adds one to its counter, drain reads the
 * counter, which resets it to zero, and wait polls the descriptor and drains on readiness. Because
 * one read returns the whole count, any number of posts before a drain wake the waiter once.
 */
#include "platform/wake.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vesk {

WakeChannel::WakeChannel() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeChannel::~WakeChannel() {
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeChannel::post() const noexcept {
    if (fd_ < 0)
        return;
    const int savedErrno = errno; // a signal handler posts too
    const uint64_t one = 1;
    // EAGAIN only when the counter is at its maximum: the waiter is woken already.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    errno = savedErrno;
}

bool WakeChannel::drain() const noexcept {
    if (fd_ < 0)
        return false;
    uint64_t count = 0;
    ssize_t n;
    while ((n = ::read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    // True only for a full eight-byte read of a nonzero count; an empty counter fails the read
    // with EAGAIN and gives false.
    return n == static_cast<ssize_t>(sizeof count) && count > 0;
}

bool WakeChannel::wait(int timeoutMs) const noexcept {
    if (fd_ < 0) {
        // Without a descriptor a bounded wait still sleeps out its timeout, while a negative
        // timeout returns false at once.
        if (timeoutMs >= 0)
            ::poll(nullptr, 0, timeoutMs);
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    return drain();
}

} // namespace vesk
