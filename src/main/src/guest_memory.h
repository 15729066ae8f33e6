#pragma once

// Reads of guest memory on behalf of guest-supplied addresses: anything
// outside the accessible RDRAM window reads as absent instead of faulting.

#include <cstdint>
#include <optional>
#include <string>

namespace kvn::detail {

// The accessible window: KSEG0 addresses 0x80000000..0x9FFFFFFF.
inline bool in_rdram_window(std::uint32_t address, std::uint32_t size = 1) {
    const std::uint32_t offset = address - 0x80000000u;
    return offset < 0x20000000u && size <= 0x20000000u - offset;
}

// The zero-terminated guest string, at most max_bytes long; none when it
// starts outside the window (it is cut where the window ends).
std::optional<std::string> read_guest_string(std::uint8_t* rdram, std::uint32_t address, std::size_t max_bytes);

} // namespace kvn::detail
