#include "platform/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// Under AddressSanitizer every buffer comes from the heap, so an access past the end of one
// is still reported (a mapping of its own has no redzone around it).
#if defined(__SANITIZE_ADDRESS__)
#define VESK_HEAP_ONLY 1
#define VESK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_HEAP_ONLY 1
#define VESK_ASAN 1
#elif __has_feature(memory_sanitizer)
#define VESK_HEAP_ONLY 1
#endif
#endif
#ifdef VESK_ASAN
#include <sanitizer/asan_interface.h>
#endif
#ifndef VESK_HEAP_ONLY
#define VESK_HEAP_ONLY 0
#endif

namespace vesk {

namespace {

constexpr size_t kHugePage = size_t(1) << 21;

bool mapped(size_t bytes) {
    return !VESK_HEAP_ONLY && bytes >= kLargeBufferMinBytes;
}

// Whole huge pages, so the tail of a buffer is not left to small ones.
size_t mappedLength(size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

} // namespace

void* allocateLargeBuffer(size_t bytes) {
    if (!mapped(bytes))
        return ::operator new(bytes);
    void* p = mmap(nullptr, mappedLength(bytes), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the buffer works the same, page by page.
    madvise(p, mappedLength(bytes), MADV_HUGEPAGE);
#endif
    return p;
}

void releaseLargeBufferRange(void* p, size_t bytes) noexcept {
    if (!p || bytes == 0)
        return;
#if VESK_HEAP_ONLY
#ifdef VESK_ASAN
    __asan_poison_memory_region(p, bytes);
#endif
#else
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
#endif
}

void freeLargeBuffer(void* p, size_t bytes) noexcept {
    if (!p)
        return;
    if (!mapped(bytes)) {
        ::operator delete(p);
        return;
    }
    munmap(p, mappedLength(bytes));
}

} // namespace vesk
