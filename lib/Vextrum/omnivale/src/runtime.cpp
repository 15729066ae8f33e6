// Wiring of the console OS: the callback sets reach their services, and
// preinit starts the services on the Game Start Thread.

#include "omnivale/runtime.h"

#include "omnivale/audio.h"
#include "omnivale/error_handling.h"
#include "omnivale/events.h"
#include "omnivale/input.h"
#include "omnivale/renderer.h"
#include "omnivale/threads.h"
#include "omnivale/timers.h"

namespace omnivale {

namespace {
rsp::Callbacks g_rsp_callbacks;
} // namespace

void rsp::set_callbacks(const Callbacks& callbacks) { g_rsp_callbacks = callbacks; }
const rsp::Callbacks& rsp::get_callbacks() { return g_rsp_callbacks; }

void set_callbacks(const rsp::Callbacks& rsp, const renderer::Callbacks& renderer, const audio::Callbacks& audio,
                   const input::Callbacks& input, const gfx::Callbacks& /*gfx: the runtime start's own*/,
                   const events::Callbacks& events, const error_handling::Callbacks& error_handling,
                   const threads::Callbacks& threads) {
    rsp::set_callbacks(rsp);
    renderer::set_callbacks(renderer);
    audio::set_callbacks(audio);
    input::set_callbacks(input);
    events::set_callbacks(events);
    error_handling::set_callbacks(error_handling);
    threads::set_callbacks(threads);
}

void preinit(std::uint8_t* rdram, WindowHandle window) {
    init_game_thread_context();
    init_events(rdram, window);
    start_timer_thread(rdram);
    audio::init();
    start_thread_cleaner();
}

std::uint32_t virtual_to_physical(std::uint32_t address) {
    // KSEG0 and KSEG1 are unmapped windows onto physical memory.
    if (address >= 0x80000000u && address < 0xC0000000u) {
        return address & 0x1FFFFFFF;
    }
    return address;
}

} // namespace omnivale
