// The wake channel beside the terminal: a post from another thread or from the resize signal
// ends a wait that has no time-out, and input that is there wins over a post.
#include "platform/tty.h"
#include "platform/wake.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace vesk {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(WakeChannel, APostFromAnotherThreadEndsAWaitWithoutATimeOut) {
    Pipe input;
    WakeChannel wake;
    ASSERT_GE(wake.fd(), 0);
    InputWait result = InputWait::TimedOut;
    std::thread waiter([&] { result = waitForInputOrWake(input.fds[0], wake, -1); });
    std::thread([&] { wake.post(); }).join();
    waiter.join();
    EXPECT_EQ(result, InputWait::Woken);
    // Taken by the wait: nothing is left to wake the next one.
    EXPECT_EQ(waitForInputOrWake(input.fds[0], wake, 0), InputWait::TimedOut);
    EXPECT_FALSE(wake.drain());

    // Input beside a post is read first; the post stays for the next wait.
    wake.post();
    wake.post();
    ASSERT_EQ(::write(input.fds[1], "k", 1), 1);
    EXPECT_EQ(waitForInputOrWake(input.fds[0], wake, -1), InputWait::Ready);
    char byte = 0;
    ASSERT_EQ(::read(input.fds[0], &byte, 1), 1);
    EXPECT_EQ(waitForInputOrWake(input.fds[0], wake, -1), InputWait::Woken);
}

TEST(WakeChannel, TheResizeSignalPostsTheRegisteredChannel) {
    Pipe input;
    WakeChannel wake;
    installResizeSignal();
    clearResizeFlag();
    setTerminalSignalWake(&wake);
    ASSERT_EQ(::raise(SIGWINCH), 0);
    EXPECT_EQ(waitForInputOrWake(input.fds[0], wake, -1), InputWait::Woken);
    EXPECT_TRUE(takeResizeFlag());

    // Unregistered, the signal only sets the flag.
    setTerminalSignalWake(nullptr);
    ASSERT_EQ(::raise(SIGWINCH), 0);
    EXPECT_FALSE(wake.drain());
    EXPECT_TRUE(takeResizeFlag());
}

} // namespace
} // namespace vesk
