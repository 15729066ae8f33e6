#pragma once

#include <cstdint>

#include "tarnix/register_context.h"

namespace boot_game {

inline constexpr std::uint32_t entry_address = 0x80000400;

// The game's entry routine and init callback, for its GameDefinition.
void entry(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
void on_init(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
// A game that plays on: a thread that receives a 1 ms periodic timer's
// messages for ever, above an idle thread.
void play_entry(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
void play_on_init(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
// Timer messages the playing thread has received so far.
int play_timer_ticks();
// Where the init thread writes its report lines.
void set_report_fd(int fd);

} // namespace boot_game
