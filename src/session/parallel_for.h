// Runs independent pieces of work on a few threads: loading and listing long sessions read
// hundreds of megabytes of JSON, and the pieces (lines, files) do not depend on each other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace vesk {

// Calls fn(i) once for every i below count, from up to `maxThreads` threads (the calling thread
// included); returns when every call has returned. Small jobs run on the calling thread alone.
template <typename Fn> void parallelFor(size_t count, size_t maxThreads, Fn&& fn) {
    size_t threads =
        std::min({maxThreads, count, size_t{std::max(1u, std::thread::hardware_concurrency())}});
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            fn(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            fn(i);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (auto& h : helpers)
        h.join();
}

} // namespace vesk
