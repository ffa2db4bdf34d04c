// Memory for picture-sized buffers (decoded images, sample planes, resampling rows). A fresh
// page costs a fault on first touch, and a 12-megapixel image is twelve thousand of them; large
// buffers are therefore mapped on their own and asked to be backed by huge pages, which makes
// touching them for the first time hundreds of times cheaper where the kernel grants them.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vesk {

// Buffers from this size on are mapped on their own; smaller ones come from the heap.
inline constexpr size_t kLargeBufferMinBytes = size_t(1) << 21;

// Memory for `bytes` bytes; throws std::bad_alloc when it cannot be had.
void* allocateLargeBuffer(size_t bytes);
// Releases what allocateLargeBuffer returned for the same `bytes`.
void freeLargeBuffer(void* p, size_t bytes) noexcept;

// Gives the whole pages inside [p, p + bytes) of a buffer of allocateLargeBuffer back to the
// system while the buffer lives on: the range reads as zeros afterwards (under AddressSanitizer
// any read of it is reported), so it is for data that will never be read again.
void releaseLargeBufferRange(void* p, size_t bytes) noexcept;

// A standard allocator over allocateLargeBuffer, for std::vector.
template <class T> struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() noexcept = default;
    template <class U> LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(allocateLargeBuffer(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { freeLargeBuffer(p, n * sizeof(T)); }
    template <class U> bool operator==(const LargeBufferAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T> using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

} // namespace vesk
