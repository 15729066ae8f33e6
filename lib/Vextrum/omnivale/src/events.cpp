// Event slots, the VI settings of the console library and the submission of RSP tasks.

#include "omnivale/events.h"

#include "blocking_queue.h"
#include "event_queues.h"
#include "event_state.h"
#include "omnivale/guest.h"
#include "omnivale/message_queue.h"
#include "omnivale/runtime.h"

namespace omnivale {

namespace {
// Read without a lock, so it has to be set before init_events starts the threads that use it.
events::Callbacks g_callbacks;
} // namespace

namespace detail {

std::mutex& events_mutex() {
    static std::mutex mutex;
    return mutex;
}

EventSlots& event_slots() {
    static EventSlots slots;
    return slots;
}

ViStates& vi_states() {
    static ViStates states;
    return states;
}

ViRegisters& renderer_vi_registers() {
    static ViRegisters registers{};
    return registers;
}

const events::Callbacks& event_callbacks() { return g_callbacks; }

// Only puts the message on the external queue; a game thread moves it into the ring later. The
// type picks the requeue flag that decides whether a message meeting a full ring is held or
// dropped.
void post_event(const EventSlot& slot, EventType type) {
    if (slot.mq != 0) {
        enqueue_external_message(slot.mq, slot.msg, false, type);
    }
}

// Never deleted, so a thread that still posts or hands back its token while the process exits
// finds the queue intact.
BlockingQueue<GfxAction>& gfx_action_queue() {
    static auto* queue = new BlockingQueue<GfxAction>(queue_initial_room);
    return *queue;
}

BlockingQueue<OSTask*>& sp_task_queue() {
    static auto* queue = new BlockingQueue<OSTask*>(queue_initial_room);
    return *queue;
}

void queue_gfx_action(GfxAction action) { post(gfx_action_queue(), std::move(action)); }

// Returns false when the time runs out, and action then keeps its old content.
bool wait_gfx_action(GfxAction& action, std::int64_t timeout_usecs) {
    return gfx_action_queue().wait_dequeue_timed(action, timeout_usecs);
}

} // namespace detail

using detail::events_mutex;
using detail::vi_states;

void events::set_callbacks(const Callbacks& set) { g_callbacks = set; }

// A graphics task is copied into its action, so the game may reuse the record after this call. Any
// other task travels as a pointer into RDRAM, so its record must stay unchanged until the task
// thread has run it.
void submit_rsp_task(std::uint8_t* rdram, std::int32_t task) {
    OSTask* record = guest_record<OSTask>(rdram, task);
    if (record->type == graphics_task_type) {
        detail::queue_gfx_action(detail::SpTaskAction{*record});
    } else {
        post(detail::sp_task_queue(), record);
    }
}

// Replaces queue and message together under the lock. An mq of 0 turns the event off, since
// post_event skips such a slot.
void set_event_mesg(std::uint32_t event, std::int32_t mq, std::uint32_t msg) {
    std::lock_guard lock(events_mutex());
    detail::EventSlots& slots = detail::event_slots();
    detail::EventSlot* slot = nullptr;
    switch (event) {
    case os_event::sp: slot = &slots.sp; break;
    case os_event::si: slot = &slots.si; break;
    case os_event::ai: slot = &slots.ai; break;
    case os_event::dp: slot = &slots.dp; break;
    default: return; // VI comes from osViSetEvent; PI requests name their own queue
    }
    *slot = {mq, msg};
}

void send_si_message() {
    std::lock_guard lock(events_mutex());
    detail::post_event(detail::event_slots().si, EventType::Si);
}

// Like the other VI setters, this writes only the next record; the current one, which
// vi_get_current_framebuffer reads, is left alone.
void vi_set_event(std::int32_t mq, std::uint32_t msg, std::uint32_t retrace_count) {
    std::lock_guard lock(events_mutex());
    detail::ViState& next = vi_states().next();
    next.mq = mq;
    next.msg = msg;
    next.retrace_count = retrace_count;
}

void vi_set_mode(std::uint8_t* rdram, std::int32_t mode) {
    std::lock_guard lock(events_mutex());
    detail::ViState& next = vi_states().next();
    // Keeps a pointer to the game's mode, not a copy, and the mode is read again later, so it must
    // stay in place while it is in use.
    next.mode = guest_record<const std::uint32_t>(rdram, mode);
    // Overwrites the whole control word, so features set earlier through vi_set_special_features
    // are lost and must be set again after a mode change.
    next.control = next.mode[detail::vi_mode::control];
}

void vi_swap_buffer(std::int32_t framebuffer) {
    std::lock_guard lock(events_mutex());
    vi_states().next().framebuffer = framebuffer;
}

void vi_black(bool active) {
    std::lock_guard lock(events_mutex());
    std::uint32_t& state = vi_states().next().state;
    state = active ? (state | detail::vi_state_black) : (state & ~detail::vi_state_black);
}

// Bits that are not named leave their part of the control word as it was. With features 0x03,
// gamma is switched on and then off again, so 0x08 ends up clear.
void vi_set_special_features(std::uint32_t features) {
    std::lock_guard lock(events_mutex());
    detail::ViState& next = vi_states().next();
    std::uint32_t& control = next.control;
    // In this order, so that a later bit wins over an earlier one.
    if (features & 0x01) control |= 0x08;   // gamma on
    if (features & 0x02) control &= ~0x08u; // gamma off
    if (features & 0x04) control |= 0x04;   // gamma dither on
    if (features & 0x08) control &= ~0x04u; // gamma dither off
    if (features & 0x10) control |= 0x10;   // divot on
    if (features & 0x20) control &= ~0x10u; // divot off
    if (features & 0x40) {                  // dither filter on
        control &= ~0x300u;
        control |= 0x10000;
    }
    // For a mode whose control has 0x300 set, 0x40 turns those bits into 0x10000, and a later 0x80
    // turns them back into 0x300. Without a mode there is nothing to restore and only 0x10000 is
    // cleared.
    if (features & 0x80) { // dither filter off: the mode's anti-aliasing bits come back
        control &= ~0x10000u;
        if (next.mode != nullptr) {
            control |= next.mode[detail::vi_mode::control] & 0x300;
        }
    }
}

std::int32_t vi_get_next_framebuffer() {
    std::lock_guard lock(events_mutex());
    return vi_states().next().framebuffer;
}

std::int32_t vi_get_current_framebuffer() {
    std::lock_guard lock(events_mutex());
    return vi_states().current().framebuffer;
}

// The action carries no settings: the gfx thread fetches the configuration when it reaches the
// action, so it applies whatever is newest by then.
void trigger_config_action() { detail::queue_gfx_action(detail::UpdateConfigAction{}); }

const ViRegisters& get_vi_state() { return detail::renderer_vi_registers(); }

} // namespace omnivale
