#pragma once
// Helpers that both back ends share.

#include <cstdint>
#include <vector>

namespace grael {

// Temporary arrays of creation and recording live per thread and are cleared, not
// freed, before each use; Tag keeps the arrays of different call sites apart.
template <typename T, typename Tag>
std::vector<T>& scratch() {
    thread_local std::vector<T> values;
    values.clear();
    return values;
}

// alignment is a power of two (or 0 for none).
inline uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) & ~(alignment - 1);
}

} // namespace grael
