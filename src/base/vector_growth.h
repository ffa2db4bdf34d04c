// Making room for one more element before appending, so that two lists kept side by side are
// grown before either changes and can never end up of different lengths.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vesk {

// Grows by doubling: reserving exactly one more each time would copy the whole list at every
// append, making a long session quadratic to load.
template <typename T> void reserveOneMore(std::vector<T>& list) {
    if (list.size() == list.capacity())
        list.reserve(std::max<size_t>(8, list.capacity() * 2));
}

} // namespace vesk
