// Hints about how memory will be used.
#pragma once

#include <cstddef>

namespace vesk {

// Asks for huge pages for a large buffer that is about to be filled: a hundred megabytes then cost
// some fifty page faults instead of twenty-five thousand, which on a virtual machine is most of
// the time it takes to fill them. Small buffers and systems without the feature are left alone.
void preferHugePages(void* data, size_t bytes);

} // namespace vesk
