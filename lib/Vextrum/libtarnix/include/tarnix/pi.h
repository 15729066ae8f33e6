#pragma once

// PI DMA between the cartridge (ROM image and SRAM) and RDRAM. Every transfer
// is done at once, as a copy; the completion message follows through the
// queue of external messages.

#include <cstdint>

namespace tarnix {

inline constexpr std::uint32_t cart_sram_physical_base = 0x08000000;
inline constexpr std::uint32_t cart_handle_address = 0x80800000;

// direction 0: cartridge to RDRAM; any other: RDRAM to cartridge.
void do_dma(std::uint8_t* rdram, std::int32_t mq, std::int32_t rdram_address, std::uint32_t physical_address,
            std::uint32_t size, std::uint32_t direction);

} // namespace tarnix
