/*
 * Checks how StackThread passes failures back to its caller. An exception of any type thrown by
 * the body comes back from join as an exception_ptr, and a body that returns gives an empty one. A
 * second join with nothing running also gives an empty one. A start the system refuses reports an
 * error, leaves nothing joinable and never runs the body.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace vesk {
namespace {

TEST(StackThread, WhatTheBodyThrowsIsHandedToJoin) {
    // One StackThread is started three times over: after each join the same object can start
    // again.
    StackThread thread;
    ASSERT_TRUE(thread.start([] { throw std::runtime_error("kaput"); }, 1 << 20));
    std::exception_ptr failure = thread.join();
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);

    // A thrown int is captured as well; the test only checks that join returns something, not the
    // type inside it.
    ASSERT_TRUE(thread.start([] { throw 42; }, 1 << 20));
    EXPECT_TRUE(thread.join());

    std::atomic<bool> ran = false;
    ASSERT_TRUE(thread.start([&] { ran = true; }, 1 << 20));
    EXPECT_FALSE(thread.join());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread.join()); // nothing left to wait for
}

TEST(StackThread, ARefusedThreadIsAnErrorAndItsBodyNeverRuns) {
    // No system maps a stack of a quarter of the address space.
    StackThread thread;
    std::atomic<bool> ran = false;
    // The requested stack is 2 to the 62nd bytes, and the check below accepts either error a
    // refusal of that size may come back as.
    auto started = thread.start([&] { ran = true; }, size_t{1} << 62);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error() == Error::SystemResources || started.error() == Error::OutOfMemory)
        << errorName(started.error());
    EXPECT_FALSE(thread.joinable());
    EXPECT_FALSE(thread.join());
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace vesk
