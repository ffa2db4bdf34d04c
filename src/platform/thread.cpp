/*
 * Runs a body on a pthread with a chosen stack. start moves the body into a heap Run that the new
 * thread reaches through threadEntry; join waits for it, takes any exception caught there and
 * frees the Run. handle_ keeps the pthread_t as an unsigned long, which the static_assert checks
 * fits. started_ says whether a join is still owed: moves pass it on and clear it on the source,
 * so exactly one object joins each thread.
 */
#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <pthread.h>

namespace vesk {

namespace {

// No exception may unwind into the C frames that called this (vesk never cancels a thread, so
// there is no forced unwinding to let through).
template <typename Run> void* threadEntry(void* arg) noexcept {
    auto* run = static_cast<Run*>(arg);
    try {
        run->body();
    } catch (...) {
        // Read by join only after pthread_join, which orders this write before that read.
        run->failure = std::current_exception();
    }
    return nullptr;
}

Error threadError(int rc) {
    // EAGAIN is how pthread_create reports a lack of resources; other codes map as errno values.
    return rc == EAGAIN ? Error::SystemResources : errorFromErrno(rc);
}

} // namespace

StackThread::StackThread(StackThread&& other) noexcept
    : handle_(other.handle_), started_(other.started_), run_(std::move(other.run_)) {
    // The source no longer joins; its run_ is null after the move.
    other.started_ = false;
}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
    if (this != &other) {
        // A running thread is waited for before it is replaced; its exception is dropped.
        join();
        handle_ = other.handle_;
        started_ = other.started_;
        run_ = std::move(other.run_);
        other.started_ = false;
    }
    return *this;
}

Result<void> StackThread::start(std::function<void()> body, size_t stackBytes) {
    // Starting again first waits for any earlier thread, dropping what it threw.
    join();
    try {
        run_ = std::make_unique<Run>(Run{std::move(body), nullptr});
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    }
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) {
        run_.reset();
        return fail(threadError(rc));
    }
    // Values below the minimum are raised to it: a request of 0 gives PTHREAD_STACK_MIN.
    int rc = ::pthread_attr_setstacksize(&attr, std::max<size_t>(stackBytes, PTHREAD_STACK_MIN));
    pthread_t thread;
    if (rc == 0)
        rc = ::pthread_create(&thread, &attr, threadEntry<Run>, run_.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread took the Run, so it is freed here; the body never ran.
        run_.reset();
        return fail(threadError(rc));
    }
    static_assert(sizeof(pthread_t) <= sizeof(unsigned long));
    handle_ = static_cast<unsigned long>(thread);
    started_ = true;
    return {};
}

std::exception_ptr StackThread::join() {
    if (!started_)
        return nullptr;
    ::pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
    // After pthread_join the thread no longer touches the Run, so freeing it is ordered.
    std::exception_ptr failure = std::move(run_->failure);
    run_.reset();
    return failure;
}

} // namespace vesk
