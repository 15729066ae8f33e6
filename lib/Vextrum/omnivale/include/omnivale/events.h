#pragma once

// The event threads that stand in for the console's coprocessors and video
// hardware: the gfx thread (renderer context, graphics tasks, screen updates),
// the SP task thread (every other RSP task) and the 60 Hz VI thread. They tell
// the game of finished work through external messages to the queues it named.

#include <cstdint>

#include "omnivale/callbacks.h"
#include "omnivale/os_task.h"

namespace omnivale {

// The 14 VI registers in the hardware's order.
struct ViRegisters {
    std::uint32_t status; // the control word
    std::uint32_t origin;
    std::uint32_t width;
    std::uint32_t v_intr;
    std::uint32_t v_current; // always 0
    std::uint32_t burst;
    std::uint32_t v_sync;
    std::uint32_t h_sync;
    std::uint32_t leap;
    std::uint32_t h_start;
    std::uint32_t v_start;
    std::uint32_t v_burst;
    std::uint32_t x_scale;
    std::uint32_t y_scale;
    bool operator==(const ViRegisters&) const = default;
};

// osSetEventMesg's event numbers that the runtime stores; the others are ignored.
namespace os_event {
inline constexpr std::uint32_t sp = 4;
inline constexpr std::uint32_t si = 5;
inline constexpr std::uint32_t ai = 6;
inline constexpr std::uint32_t dp = 9;
} // namespace os_event

// On the Game Start Thread, once: starts the gfx and SP task threads, waits for
// both, then starts the VI thread, or reports a renderer that failed to start
// and throws "Failed to initialize the renderer".
void init_events(std::uint8_t* rdram, WindowHandle window);
// At shutdown, after the exit flag: joins the gfx, VI and SP task threads.
void join_event_threads();

// osSpTaskStartGo: a graphics task is copied for the gfx thread at once (the
// game may reuse the record); any other task is run from RDRAM by the SP task thread.
void submit_rsp_task(std::uint8_t* rdram, std::int32_t task);

// Game threads; each takes the events mutex.
void set_event_mesg(std::uint32_t event, std::int32_t mq, std::uint32_t msg);
void vi_set_event(std::int32_t mq, std::uint32_t msg, std::uint32_t retrace_count);
void vi_set_mode(std::uint8_t* rdram, std::int32_t mode);
void vi_swap_buffer(std::int32_t framebuffer);
void vi_black(bool active);
void vi_set_special_features(std::uint32_t features);
std::int32_t vi_get_next_framebuffer();
std::int32_t vi_get_current_framebuffer();

// Posts the SI event (controller request done).
void send_si_message();
// Queues a configuration update for the gfx thread (any thread).
void trigger_config_action();
// The VI registers of the last screen update; filled and read on the gfx thread.
const ViRegisters& get_vi_state();

namespace events {
void set_callbacks(const Callbacks& callbacks);
} // namespace events

} // namespace omnivale
