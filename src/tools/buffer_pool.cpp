#include "tools/buffer_pool.h"

#include "platform/memory.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vesk {
namespace {

// Smaller buffers come cheaply from the allocator's own free lists.
constexpr size_t kMinKeptCapacity = 256 * 1024;
// A few whole-file texts of one call: the file, its LF form, its tolerant form, the new text and
// the bytes written back.
constexpr size_t kMaxKeptBuffers = 6;
constexpr size_t kMaxKeptBytes = 64 * 1024 * 1024;

struct Pool {
    std::mutex mutex; // guards `kept`; a leaf lock, nothing else is taken while it is held
    std::vector<std::string> kept;

    size_t keptBytes() const {
        size_t total = 0;
        for (const auto& b : kept)
            total += b.capacity();
        return total;
    }
};

Pool& pool() {
    static Pool* p = new Pool; // never destroyed: buffers may be given back during exit
    return *p;
}

std::string takeAt(Pool& p, size_t index) {
    std::string out = std::move(p.kept[index]);
    p.kept.erase(p.kept.begin() + static_cast<ptrdiff_t>(index));
    out.clear();
    return out;
}

} // namespace

std::string takeBuffer(size_t minCapacity) {
    {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        size_t best = p.kept.size();
        for (size_t i = 0; i < p.kept.size(); ++i)
            if (p.kept[i].capacity() >= minCapacity &&
                (best == p.kept.size() || p.kept[i].capacity() < p.kept[best].capacity()))
                best = i;
        if (best < p.kept.size())
            return takeAt(p, best);
    }
    std::string out;
    out.reserve(minCapacity >= kMinKeptCapacity ? minCapacity + minCapacity / 8 : minCapacity);
    // Not touched yet: a first call then faults its pages in 2 MB at a time.
    preferHugePages(out.data(), out.capacity());
    return out;
}

std::string takeLargestBuffer() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.kept.empty())
        return {};
    auto largest = std::max_element(
        p.kept.begin(), p.kept.end(),
        [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
    return takeAt(p, static_cast<size_t>(largest - p.kept.begin()));
}

void giveBuffer(std::string& buffer) {
    std::string storage = std::move(buffer);
    buffer.clear();
    if (storage.capacity() < kMinKeptCapacity || storage.capacity() > kMaxKeptBytes)
        return;
    storage.clear();
    std::vector<std::string> evicted; // freed after the lock is released
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.kept.push_back(std::move(storage));
    // The oldest buffers go first.
    while (p.kept.size() > kMaxKeptBuffers || p.keptBytes() > kMaxKeptBytes) {
        evicted.push_back(std::move(p.kept.front()));
        p.kept.erase(p.kept.begin());
    }
}

void dropBuffers() {
    std::vector<std::string> released;
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    released.swap(p.kept);
}

} // namespace vesk
