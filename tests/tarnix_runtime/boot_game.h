#pragma once

#include <cstdint>

#include "tarnix/register_context.h"

namespace boot_game {

inline constexpr std::uint32_t entry_address = 0x80000400;

// The game's entry routine and init callback, for its GameDefinition.
void entry(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
void on_init(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
// Where the init thread writes its report lines.
void set_report_fd(int fd);

} // namespace boot_game
