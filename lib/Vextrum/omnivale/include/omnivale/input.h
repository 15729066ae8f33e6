#pragma once

// Controller and rumble-pak services of the console library, served through
// the host's input callbacks. Game threads only; the callbacks run there too.

#include <cstdint>
#include <utility>

#include "omnivale/callbacks.h"

namespace omnivale::input {

inline constexpr int max_ports = 4;

// Error numbers of the console library.
namespace cont_error {
inline constexpr std::uint8_t no_response = 8;
}
namespace pfs_error {
inline constexpr std::int32_t no_pak = 1;
inline constexpr std::int32_t no_controller = 4;
inline constexpr std::int32_t not_initialized = 5;
inline constexpr std::int32_t device_type = 11;
} // namespace pfs_error
inline constexpr std::uint32_t pfs_initialized = 0x08;

// One port's pad data as the runtime builds it in host memory.
struct OSContPad {
    std::uint16_t button = 0;
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
    std::uint8_t err_no = 0;
};

void set_callbacks(const Callbacks& callbacks);

// osContInit: four status records (4 bytes each) at status_array, the bit
// pattern of connected ports (one byte) at bit_pattern. Returns 0.
std::int32_t cont_init(std::uint8_t* rdram, std::int32_t status_array, std::int32_t bit_pattern);
// osContGetQuery.
void cont_get_query(std::uint8_t* rdram, std::int32_t status_array);
// osContStartReadData: polls the host, then posts the SI event. Returns 0.
std::int32_t cont_start_read();
// osContStartQuery: posts the SI event. Returns 0.
std::int32_t cont_start_query();
// Fills the host records of every port (nothing before osContInit).
void cont_get_read_data(OSContPad (&pads)[max_ports]);
// osContGetReadData: writes to the game's pad array (6 bytes per port) only the
// ports that delivered data; the other records stay as they are.
void cont_get_read_data(std::uint8_t* rdram, std::int32_t pad_array);

// The host stick (each axis -1 to 1) in the console stick's octagon.
std::pair<std::int8_t, std::int8_t> stick_to_octagon(float x, float y);

// osMotorInit and __osMotorAccess on an OSPfs record.
std::int32_t motor_init(std::uint8_t* rdram, std::int32_t queue, std::int32_t pfs, std::int32_t channel);
std::int32_t motor_access(std::uint8_t* rdram, std::int32_t pfs, std::int32_t on);

} // namespace omnivale::input
