#pragma once

// State shared by the event threads and the console-library event and VI calls.
// The event slots and both ViState records are guarded by events_mutex().

#include <cstdint>
#include <mutex>
#include <variant>

#include "omnivale/event_type.h"
#include "omnivale/events.h"
#include "omnivale/os_task.h"

namespace omnivale::detail {

std::mutex& events_mutex();

// Queue and message of one event (0 = the game has named no queue).
struct EventSlot {
    std::int32_t mq = 0;
    std::uint32_t msg = 0;
};

struct EventSlots {
    EventSlot sp, si, ai, dp;
};
EventSlots& event_slots();

// Posts the slot's message when it names a queue; the caller holds events_mutex().
void post_event(const EventSlot& slot, EventType type);

// OSViMode word indices (guest offset / 4), first field's registers.
namespace vi_mode {
inline constexpr int control = 1, width = 2, burst = 3, v_sync = 4, h_sync = 5, leap = 6, h_start = 7, x_scale = 8;
inline constexpr int origin = 10, y_scale = 11, v_start = 12, v_burst = 13, v_intr = 14;
inline constexpr int words = 20;
} // namespace vi_mode
inline constexpr std::uint32_t vi_state_black = 0x20;

struct ViState {
    const std::uint32_t* mode = nullptr; // an OSViMode in RDRAM, or the placeholder mode
    std::int32_t framebuffer = 0;
    std::int32_t mq = 0;
    std::uint32_t msg = 0;
    std::uint32_t state = 0;
    std::uint32_t control = 0;
    std::uint32_t retrace_count = 1;
};

struct ViStates {
    ViState records[2];
    int current_index = 0;
    ViState& current() { return records[current_index]; }
    ViState& next() { return records[current_index ^ 1]; }
};
ViStates& vi_states();

// The built-in mode of the placeholder frames (NTSC low resolution).
extern const std::uint32_t placeholder_vi_mode[vi_mode::words];
inline constexpr std::int32_t placeholder_framebuffers[2] = {static_cast<std::int32_t>(0x80700000),
                                                             static_cast<std::int32_t>(0x80725800)};

ViRegisters compute_vi_registers(const ViState& state);

// The renderer's copy, written by the gfx thread before each screen update.
ViRegisters& renderer_vi_registers();

// Gfx actions, in index order.
struct SpTaskAction {
    OSTask task;
};
struct ScreenUpdateAction {
    ViRegisters registers;
};
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    std::uint32_t framebuffer;
};
using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

void queue_gfx_action(GfxAction action);
bool wait_gfx_action(GfxAction& action, std::int64_t timeout_usecs);

const events::Callbacks& event_callbacks();

// The VI thread's clock, in nanoseconds since the program's start.
class ViClock {
public:
    virtual ~ViClock() = default;
    virtual std::int64_t now() = 0;
    virtual void sleep_until(std::int64_t ns) = 0;
};

struct ViThreadState {
    std::uint64_t total_vis = 0;
    std::uint32_t remaining_retraces = 1;
    int placeholder_index = 0;
    ViRegisters working{};
};

// One pass of the VI thread: wait for the next VI, then update the screen and
// post the VI and AI messages.
void vi_pass(ViClock& clock, ViThreadState& state);

} // namespace omnivale::detail
