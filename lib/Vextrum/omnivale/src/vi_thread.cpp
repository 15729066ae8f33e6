// The 60 Hz VI clock: the VI registers that the renderer reads, a screen update
// every VI, placeholder frames until a game runs, and the VI and AI messages.

#include "event_state.h"
#include "omnivale/runtime.h"
#include "tarnix/runtime_state.h"

namespace omnivale::detail {

const std::uint32_t placeholder_vi_mode[vi_mode::words] = {
    2,     0x311E, 320,        0x03E52239, 0x20D,      0xC15,      0x0C150C15, 0x006C02EC,
    0x200, 0,      0x280,      0x400,      0x002501FF, 0x000E0204, 2, // first field
    0x280, 0x400,  0x002501FF, 0x000E0204, 2,                         // second field
};

ViRegisters compute_vi_registers(const ViState& state) {
    const std::uint32_t* mode = state.mode;
    ViRegisters r{};
    r.status = state.control;
    r.origin = virtual_to_physical(static_cast<std::uint32_t>(state.framebuffer)) + mode[vi_mode::origin];
    r.width = mode[vi_mode::width];
    r.v_intr = mode[vi_mode::v_intr];
    r.v_current = 0;
    r.burst = mode[vi_mode::burst];
    r.v_sync = mode[vi_mode::v_sync];
    r.h_sync = mode[vi_mode::h_sync];
    r.leap = mode[vi_mode::leap];
    r.h_start = (state.state & vi_state_black) ? 0 : mode[vi_mode::h_start];
    r.v_start = mode[vi_mode::v_start];
    r.v_burst = mode[vi_mode::v_burst];
    r.x_scale = mode[vi_mode::x_scale];
    r.y_scale = mode[vi_mode::y_scale];
    return r;
}

void vi_pass(ViClock& clock, ViThreadState& s) {
    constexpr std::uint64_t ns_per_second = 1'000'000'000;
    // From the start time and the VI count, never by adding a period: no drift.
    // Rounded up to the first nanosecond at which total_vis VIs have passed: a
    // target rounded down would let a pass that wakes just before the true
    // boundary count the same VI again.
    std::int64_t target = static_cast<std::int64_t>((s.total_vis * ns_per_second + 59) / 60);
    std::int64_t now = clock.now();
    // Unsigned on purpose: a target already past wraps to a huge difference,
    // so both a past target and one two or more seconds ahead mean "now".
    if (static_cast<std::uint64_t>(target - now) / ns_per_second >= 2) {
        target = now;
    }
    clock.sleep_until(target);
    // Late VIs are skipped, not caught up.
    s.total_vis = static_cast<std::uint64_t>(clock.now()) * 60 / ns_per_second + 1;

    bool game_started = tarnix::is_game_started();
    std::uint32_t placeholder = 0;
    if (!game_started) {
        std::lock_guard lock(events_mutex());
        ViState& next = vi_states().next();
        next.mode = placeholder_vi_mode;
        next.control = 0x311E;
        next.framebuffer = placeholder_framebuffers[s.placeholder_index];
        placeholder = static_cast<std::uint32_t>(next.framebuffer);
        s.placeholder_index ^= 1;
    }
    if (!game_started) {
        queue_gfx_action(DummyWorkloadAction{placeholder});
    }
    queue_gfx_action(ScreenUpdateAction{s.working});

    {
        std::lock_guard lock(events_mutex());
        ViStates& states = vi_states();
        if (states.next().mode != nullptr) {
            s.working = compute_vi_registers(states.next());
            states.current_index ^= 1;
            states.next() = states.current();
        }
        if (game_started) {
            if (--s.remaining_retraces == 0) {
                const ViState& current = states.current();
                post_event(EventSlot{current.mq, current.msg}, EventType::Vi);
                s.remaining_retraces = current.retrace_count;
            }
            post_event(event_slots().ai, EventType::Ai);
        }
    }
    if (event_callbacks().vi_callback != nullptr) {
        event_callbacks().vi_callback();
    }
}

} // namespace omnivale::detail
