#pragma once

// What a hand-over passes besides the processor: the guest records that the
// thread handing over has just written, so that the woken thread can fetch
// them all at once instead of discovering them one cache miss after another.
// Purely a hint: a wrong or stale entry costs a useless fetch, nothing else.

#include <cstdint>

#include "omnivale/threads.h"

namespace omnivale::detail {

// The running thread has written the guest record at this address.
void note_written(std::int32_t address);
// Hands the noted records to the thread about to be woken and forgets them.
void pass_written(UltraThreadContext* next);
// On waking: fetches, for writing, what the previous thread passed, the
// caller's own record and the run-queue head.
void fetch_written(std::uint8_t* rdram, UltraThreadContext* own, std::int32_t own_record);

} // namespace omnivale::detail
