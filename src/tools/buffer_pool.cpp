#include "tools/buffer_pool.h"

#include "platform/memory.h"

#include <algorithm>

namespace vesk {
namespace {

// Smaller buffers come cheaply from the allocator's own free lists.
constexpr size_t kMinKeptCapacity = 256 * 1024;
// A few whole-file texts of one call: the file, its LF form, its tolerant form, the new text and
// the bytes written back.
constexpr size_t kMaxKeptBuffers = 6;
constexpr size_t kMaxKeptBytes = 64 * 1024 * 1024;

} // namespace

std::string freshBuffer(size_t minCapacity) {
    std::string out;
    out.reserve(minCapacity >= kMinKeptCapacity ? minCapacity + minCapacity / 8 : minCapacity);
    // Not touched yet: a first call then faults its pages in 2 MB at a time.
    preferHugePages(out.data(), out.capacity());
    return out;
}

size_t BufferPool::keptBytes() const {
    size_t total = 0;
    for (const auto& b : kept_)
        total += b.capacity();
    return total;
}

std::string BufferPool::takeAt(size_t index) {
    std::string out = std::move(kept_[index]);
    kept_.erase(kept_.begin() + static_cast<ptrdiff_t>(index));
    out.clear();
    return out;
}

std::string BufferPool::take(size_t minCapacity) {
    {
        MutexLock lock(mutex_);
        size_t best = kept_.size();
        for (size_t i = 0; i < kept_.size(); ++i)
            if (kept_[i].capacity() >= minCapacity &&
                (best == kept_.size() || kept_[i].capacity() < kept_[best].capacity()))
                best = i;
        if (best < kept_.size())
            return takeAt(best);
    }
    return freshBuffer(minCapacity);
}

std::string BufferPool::takeLargest() {
    MutexLock lock(mutex_);
    if (kept_.empty())
        return {};
    auto largest = std::max_element(
        kept_.begin(), kept_.end(),
        [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
    return takeAt(static_cast<size_t>(largest - kept_.begin()));
}

void BufferPool::give(std::string& buffer) {
    std::string storage = std::move(buffer);
    buffer.clear();
    if (storage.capacity() < kMinKeptCapacity || storage.capacity() > kMaxKeptBytes)
        return;
    storage.clear();
    std::vector<std::string> evicted; // freed after the lock is released
    MutexLock lock(mutex_);
    kept_.push_back(std::move(storage));
    // The oldest buffers go first.
    while (kept_.size() > kMaxKeptBuffers || keptBytes() > kMaxKeptBytes) {
        evicted.push_back(std::move(kept_.front()));
        kept_.erase(kept_.begin());
    }
}

void BufferPool::drop() {
    std::vector<std::string> released;
    MutexLock lock(mutex_);
    released.swap(kept_);
}

} // namespace vesk
