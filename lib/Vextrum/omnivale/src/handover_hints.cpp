// The records passed along with each hand-over (see handover_hints.h).

#include "handover_hints.h"

#include <algorithm>

#include "guest.h"
#include "prefetch.h"
#include "scheduler_state.h"

namespace omnivale::detail {

namespace {
constexpr std::size_t hint_count = sizeof(UltraThreadContext::written) / sizeof(std::int32_t);

// The latest distinct records written since this thread last handed over.
thread_local std::int32_t recent[hint_count] = {};
thread_local std::size_t recent_next = 0;
} // namespace

void note_written(std::int32_t address) {
    address &= ~std::int32_t{63}; // one entry per cache line
    if (std::find(std::begin(recent), std::end(recent), address) != std::end(recent)) {
        return;
    }
    recent[recent_next] = address;
    recent_next = (recent_next + 1) % hint_count;
}

void pass_written(UltraThreadContext* next) {
    // Written before the wake-up signal and read after the wait: the
    // semaphore orders them like everything else the hand-over passes.
    std::copy(std::begin(recent), std::end(recent), next->written);
    std::fill(std::begin(recent), std::end(recent), 0);
    recent_next = 0;
}

void fetch_written(std::uint8_t* rdram, UltraThreadContext* own, std::int32_t own_record) {
    for (std::int32_t address : own->written) {
        if (address != 0) {
            prefetch_for_write(guest_record<char>(rdram, address));
        }
    }
    prefetch_for_write(guest_record<char>(rdram, own_record));
    prefetch_for_write(&run_queue_head());
}

} // namespace omnivale::detail
