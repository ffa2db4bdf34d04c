// Whole-file texts of the edit tool are taken from and given back to a small pool that the tool
// owns. Large allocations are mapped afresh on every call, and the first touch of each fresh page
// costs a fault (far more under virtual machines that shadow page tables): for a 10 MB file that
// touch outweighs the work done on the text. Buffers kept from the last call are already mapped.
// Retention is bounded in count and in bytes, so one huge file is not held for the rest of the
// session. Safe to use from several threads.
#pragma once

#include "base/mutex.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vesk {

class BufferPool {
public:
    // An empty string with at least this capacity: the smallest kept buffer that fits, else a
    // new one with some room to spare, so the buffer fits a slightly larger text next time.
    std::string take(size_t minCapacity);

    // An empty string with the largest capacity kept (for a text whose size is not known yet),
    // or a plain empty string when none is kept.
    std::string takeLargest();

    // Keeps the buffer's storage for a later take, when it is large enough to be worth keeping
    // and the limits allow; the string is left empty either way.
    void give(std::string& buffer);

    // Releases every kept buffer.
    void drop();

private:
    std::string takeAt(size_t index) REQUIRES(mutex_);
    size_t keptBytes() const REQUIRES(mutex_);

    Mutex mutex_; // guards kept_; a leaf lock, nothing else is taken while it is held
    std::vector<std::string> kept_ GUARDED_BY(mutex_);
};

// A new empty string of at least this capacity, as BufferPool::take makes one when nothing kept
// fits: for the callers that run without a pool.
std::string freshBuffer(size_t minCapacity);

} // namespace vesk
