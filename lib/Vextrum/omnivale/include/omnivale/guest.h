#pragma once

// Host views of the console library's records in RDRAM.

#include <cstdint>

#include "tarnix/rdram.h"

namespace omnivale {

// A record at a 32-bit guest address, as the host sees it (words in place).
template <typename T>
T* guest_record(std::uint8_t* rdram, std::int32_t address) {
    return reinterpret_cast<T*>(tarnix::host_address(rdram, static_cast<tarnix::gpr>(std::int64_t{address})));
}

inline tarnix::gpr guest(std::int32_t address) { return static_cast<tarnix::gpr>(std::int64_t{address}); }

} // namespace omnivale
