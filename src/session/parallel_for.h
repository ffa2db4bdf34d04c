// Runs independent pieces of work on a few threads: loading and listing long sessions read
// hundreds of megabytes of JSON, and the pieces (lines, files) do not depend on each other.
#pragma once

#include "base/mutex.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vesk {

// Calls fn(i) once for every i below count, from up to `maxThreads` threads (the calling thread
// included); returns when every call has returned. Small jobs run on the calling thread alone, and
// so does the work of helpers the system refuses to start. The first exception a call throws, on
// whichever thread, stops the calls not yet begun and is rethrown here once every thread is done.
template <typename Fn> void parallelFor(size_t count, size_t maxThreads, Fn&& fn) {
    size_t threads =
        std::min({maxThreads, count, size_t{std::max(1u, std::thread::hardware_concurrency())}});
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            fn(i);
        return;
    }
    std::atomic<size_t> next{0};
    Mutex failureMutex; // guards failure
    std::exception_ptr failure;
    // Nothing may leave a helper thread (std::terminate): the failure is kept for the caller.
    auto work = [&]() noexcept {
        try {
            for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
                fn(i);
        } catch (...) {
            next.store(count);
            MutexLock lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (...) {
        // No thread or no memory for one: the threads that did start and this one do the work.
    }
    work();
    for (auto& h : helpers)
        h.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace vesk
