#pragma once

// Wiring of the console OS: the callback sets of the start record reach each
// service, and preinit starts the services on the Game Start Thread.

#include <cstdint>

#include "omnivale/callbacks.h"

namespace omnivale {

namespace rsp {
void set_callbacks(const Callbacks& callbacks);
const Callbacks& get_callbacks();
} // namespace rsp

// Once, before anything else of the console OS starts. The gfx set is ignored.
void set_callbacks(const rsp::Callbacks& rsp, const renderer::Callbacks& renderer, const audio::Callbacks& audio,
                   const input::Callbacks& input, const gfx::Callbacks& gfx, const events::Callbacks& events,
                   const error_handling::Callbacks& error_handling, const threads::Callbacks& threads);

// On the Game Start Thread: marks it a game thread, starts the event threads,
// the timer thread, the audio rate and the thread cleaner.
void preinit(std::uint8_t* rdram, WindowHandle window);

// The console's unmapped segments 0x80000000-0xBFFFFFFF map to physical
// addresses; other addresses are returned as they are.
std::uint32_t virtual_to_physical(std::uint32_t address);

} // namespace omnivale
