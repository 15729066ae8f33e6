#pragma once

// The cartridge ROM image, in the cartridge's own (big-endian file) byte
// order. Filled on the Game Start Thread before the game runs, then only read.

#include <cstdint>
#include <span>
#include <vector>

#include "tarnix/register_context.h"

namespace tarnix {

inline constexpr std::uint32_t cart_rom_physical_base = 0x10000000;

void set_rom_data(std::vector<std::uint8_t> data);
std::span<const std::uint8_t> get_rom_data();

// Copies bytes of the image from offset physical_address - 0x10000000 to
// RDRAM with the byte swizzle. Only bytes inside the image are copied: the
// part of a read that lies past its end leaves RDRAM as it was. Returns the
// number of bytes copied.
std::uint32_t read_rom_dma(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t physical_address,
                           std::uint32_t size);

} // namespace tarnix
