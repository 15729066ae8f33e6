#pragma once

// The host side of a game thread: its host thread and the semaphore it waits
// on whenever it is not the running one.

#include <atomic>
#include <cstdint>
#include <thread>

// The semaphore header needs the queue header's definitions first.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include "omnivale/threads.h"

namespace omnivale {

// Spins up to 10,000 compare-and-swap attempts before it sleeps in the kernel.
using Semaphore = moodycamel::LightweightSemaphore;

// Spins of a waiting game thread before it sleeps in the kernel; it spins on a
// plain read of its semaphore, which then spins no more.
inline constexpr int hand_over_spins = 10000;

// Host side of one game thread; owned by the cleaner once the thread ends.
struct alignas(64) UltraThreadContext {
    Semaphore running{0, 1}; // waited on whenever the thread is not the running one
    // Guest records that the thread which last handed over to this one had
    // just written (0 = none): its own record, the message queue and the ring
    // slot it used. Fetched as soon as the wake-up shows; only a hint, never
    // read as data. It shares the cache line that the wake-up moves anyway.
    std::atomic<std::int32_t> written[3] = {};
    std::thread host_thread;
    Semaphore initialized; // signalled once the host thread has named itself
};

// Blocks on the context's running semaphore; throws thread_terminated on waking
// when the caller's record no longer holds this context.
void wait_for_resumed(std::uint8_t* rdram, UltraThreadContext* context);

} // namespace omnivale
