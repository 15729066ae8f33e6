#pragma once

// What a hand-over passes besides the processor: the guest records that the
// woken thread is about to touch and that the thread handing over has just
// written, so that the woken thread can fetch them all at once instead of
// discovering them one cache miss after another. Purely a hint: a wrong or
// stale entry costs a useless fetch, nothing else.
//
// The records are the same in nearly every hand-over: the record of the
// thread handing over (it has just queued itself somewhere), the message
// queue and ring slot it has just used, the woken thread's own record and the
// run-queue head. The first three are passed; the woken thread knows the rest.

#include <cstdint>

#include "omnivale/guest.h"
#include "prefetch.h"
#include "scheduler_state.h"
#include "thread_context.h"

namespace omnivale::detail {

// The message ring the running thread used last.
struct RingUse {
    std::int32_t queue;
    std::int32_t slot; // guest address of the message word
};
inline thread_local RingUse t_last_ring_use{};

inline void note_ring_use(std::int32_t queue, std::int32_t slot) { t_last_ring_use = {queue, slot}; }

// The thread this one woke last: threads mostly answer each other in pairs,
// so it is the likeliest to be woken at the end of this thread's next turn.
// Only ever prefetched, so it may outlive its context.
inline thread_local UltraThreadContext* t_last_woken = nullptr;

// Hands the hints to the thread about to be woken; own_record is the caller's
// (0 for the Game Start Thread).
inline void pass_hints(UltraThreadContext* next, std::int32_t own_record) {
    t_last_woken = next;
    RingUse& ring = t_last_ring_use;
    // Written before the wake-up signal and read by the woken thread as soon
    // as it sees the count: relaxed atomics, since they are only hints.
    next->written[0].store(own_record, std::memory_order_relaxed);
    next->written[1].store(ring.queue, std::memory_order_relaxed);
    next->written[2].store(ring.slot, std::memory_order_relaxed);
    ring = {};
}

// Fetches for writing what the previous thread passed, the caller's own
// record (0 = none), the run-queue head and the semaphore of the thread it
// woke last.
inline void fetch_written(std::uint8_t* rdram, UltraThreadContext* own, std::int32_t own_record) {
    // A prefetch never faults, whatever the address: empty hints need no test.
    for (const std::atomic<std::int32_t>& hint : own->written) {
        prefetch_for_write(guest_record<char>(rdram, hint.load(std::memory_order_relaxed)));
    }
    if (own_record != 0) {
        prefetch_for_write(guest_record<char>(rdram, own_record));
        prefetch_for_write(&run_queue_head());
    }
    // Taken now, the line of the semaphore this turn will probably signal
    // travels with the records instead of after them, when the signal finds
    // out whose it is.
    if (t_last_woken != nullptr) {
        prefetch_for_write(t_last_woken);
    }
}

// Waits until this thread is handed the processor, fetching what
// fetch_written() names as soon as the wake-up shows.
inline void await_hand_over(std::uint8_t* rdram, UltraThreadContext* own, std::int32_t own_record) {
    // The hints share the semaphore's line: the read that first shows the
    // count raised has brought them too. Fetching their lines then lets them
    // travel while the semaphore's compare-and-swap takes its own line for
    // writing, instead of after it.
    if (spin_until_signalled(own->running)) {
        fetch_written(rdram, own, own_record);
        own->running.wait();
    } else {
        own->running.wait();
        fetch_written(rdram, own, own_record);
    }
}

} // namespace omnivale::detail
