// SIGTERM and SIGHUP handed to the program while a TerminationWake lives: the handler only wakes
// it, and a signal that comes after the program stopped waiting is not lost.
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace vesk {
namespace {

TEST(TerminationWake, HandsTheSignalToTheWaiterInsteadOfEndingTheProgram) {
    TerminationWake wake;
    int woken = -1;
    std::thread waiter([&] { woken = wake.wait(); });
    ASSERT_EQ(::raise(SIGHUP), 0); // without the wake this ends the test program
    waiter.join();
    EXPECT_EQ(woken, SIGHUP);
    EXPECT_EQ(wake.close(), 0);
}

TEST(TerminationWake, StopEndsTheWaitAndALateSignalIsKept) {
    TerminationWake wake;
    wake.stop();
    EXPECT_EQ(wake.wait(), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(wake.close(), SIGTERM);
}

} // namespace
} // namespace vesk
