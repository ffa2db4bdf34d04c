// Whole-file texts of the file tools are taken from and given back to a small process-wide pool.
// Large allocations are mapped afresh on every call, and the first touch of each fresh page costs
// a fault (far more under virtual machines that shadow page tables): for a 10 MB file that touch
// outweighs the work done on the text. Buffers kept from the last call are already mapped.
// Retention is bounded in count and in bytes, so one huge file is not held for the rest of the
// session.
#pragma once

#include <cstddef>
#include <string>

namespace vesk {

// An empty string with at least this capacity: the smallest kept buffer that fits, else a new
// one with some room to spare, so the buffer fits a slightly larger text next time.
std::string takeBuffer(size_t minCapacity);

// An empty string with the largest capacity kept (for a text whose size is not known yet), or a
// plain empty string when none is kept.
std::string takeLargestBuffer();

// Keeps the buffer's storage for a later take, when it is large enough to be worth keeping and
// the limits allow; the string is left empty either way.
void giveBuffer(std::string& buffer);

// Releases every kept buffer.
void dropBuffers();

} // namespace vesk
