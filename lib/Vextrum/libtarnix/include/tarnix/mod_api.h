#pragma once

// Reading and writing the strings that mods pass to the mod API and to the
// UI's exports for mods.
// Guest addresses are checked against the first 512 MiB of emulated RAM
// before any host address is formed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tarnix/register_context.h"

namespace tarnix::mods {

inline constexpr std::size_t max_guest_string_length = 64 * 1024;

// The NUL-terminated string at the guest address (its low 32 bits), or none
// when it starts or runs outside RDRAM or has no NUL within 64 KiB.
std::optional<std::string> read_guest_string(std::uint8_t* rdram, gpr address);
// A new heap block holding the text and a NUL; its guest address, 0 when the
// heap has no room.
gpr write_guest_string(std::uint8_t* rdram, const std::string& text);

} // namespace tarnix::mods
