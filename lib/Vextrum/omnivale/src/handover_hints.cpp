// The records passed along with each hand-over (see handover_hints.h).

#include "handover_hints.h"

#include "omnivale/guest.h"
#include "prefetch.h"
#include "scheduler_state.h"

namespace omnivale::detail {

namespace {
void fetch_written(std::uint8_t* rdram, UltraThreadContext* own, std::int32_t own_record) {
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
    if (last_woken != nullptr) {
        prefetch_for_write(last_woken);
    }
}
} // namespace

void await_hand_over(std::uint8_t* rdram, UltraThreadContext* own, std::int32_t own_record) {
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
