#pragma once

// The host side of a game thread: its host thread and the semaphore it waits
// on whenever it is not the running one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// The semaphore header needs the queue header's definitions first.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include "omnivale/threads.h"

namespace omnivale {

// Spins up to 10,000 compare-and-swap attempts before it sleeps in the kernel.
using Semaphore = moodycamel::LightweightSemaphore;

// How long a waiting game thread spins before it sleeps in the kernel; it
// spins on a plain read of its semaphore, which then spins no more. Bounded by
// time, not by reads: reads take 0.2-0.5 ns while the line stays put, so a
// count of them lasts a few microseconds, less than a wake-up from the kernel
// takes on a busy machine. Once one side has slept, the other then outspins
// its count on every hand-over and sleeps too, and the pair never recovers.
// The budget outlasts such a wake-up; only the thread that handed over last
// spins, as every other waiter slept long ago.
inline constexpr std::chrono::microseconds hand_over_spin_time{30};
// Reads between two looks at the clock, which costs about as much as 60 reads
// on a virtual machine.
inline constexpr int hand_over_reads_per_look = 2048;

// Spins on plain reads of the semaphore until its count shows (true) or the
// spin time is over (false); takes nothing. The clock is first read after one
// round of reads, which a quick hand-over never finishes.
inline bool spin_until_signalled(const Semaphore& semaphore) {
    using clock = std::chrono::steady_clock;
    clock::time_point deadline{};
    while (true) {
        for (int read = 0; read < hand_over_reads_per_look; read++) {
            if (semaphore.availableApprox() > 0) {
                return true;
            }
        }
        clock::time_point now = clock::now();
        if (deadline == clock::time_point{}) {
            deadline = now + hand_over_spin_time;
        } else if (now >= deadline) {
            return false;
        }
    }
}

// Host side of one game thread; owned by the cleaner once the thread ends.
struct alignas(64) UltraThreadContext {
    Semaphore running{0, 1}; // waited on whenever the thread is not the running one
    // Guest records that the thread which last handed over to this one had
    // just written (0 = none): its own record, the message queue and the ring
    // slot it used. Fetched as soon as the wake-up shows; only a hint, never
    // read as data. It shares the cache line that the wake-up moves anyway.
    std::atomic<std::int32_t> written[3] = {};
    // Set by destroy_thread() before the signal that wakes the thread to
    // unwind. It shares the line the signal brings, so a woken thread learns
    // whether to go on without waiting for its record to arrive.
    std::atomic<bool> destroyed{false};
    std::thread host_thread;
    Semaphore initialized; // signalled once the host thread has named itself
};

static_assert(sizeof(Semaphore) + sizeof(UltraThreadContext::written) + sizeof(std::atomic<bool>) <= 64,
              "what a woken thread reads first shares the semaphore's line");

// Blocks on the context's running semaphore; throws thread_terminated on waking
// when the thread has been destroyed.
void wait_for_resumed(std::uint8_t* rdram, UltraThreadContext* context);

} // namespace omnivale
