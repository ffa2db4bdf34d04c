#include "platform/memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace vesk {

void preferHugePages(void* data, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (bytes < 4 * kHuge)
        return;
    // Only the whole huge pages inside the buffer: the advice must not reach memory next to it.
    auto start = reinterpret_cast<uintptr_t>(data);
    uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    uintptr_t end = (start + bytes) & ~(kHuge - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace vesk
