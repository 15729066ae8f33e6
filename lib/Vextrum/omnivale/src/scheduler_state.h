#pragma once

// Scheduler state shared by the thread files. Touched only by the running game
// thread (or the Game Start Thread before any game thread runs).

#include <atomic>
#include <cstdint>

#include "omnivale/threads.h"

namespace omnivale::detail {

// Head word of the run queue, on a cache line of its own: every hand-over
// moves it from one core to the other, and nothing else should travel with it.
struct alignas(64) RunQueueHead {
    std::int32_t word = 0;
};
inline RunQueueHead g_run_queue;
inline std::int32_t& run_queue_head() { return g_run_queue.word; }

// The context field is read by a destroyed thread's host thread while the
// running thread may already reuse the record, so it is accessed atomically.
inline UltraThreadContext* load_context(OSThread* thread) {
    return std::atomic_ref<UltraThreadContext*>(thread->context).load(std::memory_order_acquire);
}
inline void store_context(OSThread* thread, UltraThreadContext* context) {
    std::atomic_ref<UltraThreadContext*>(thread->context).store(context, std::memory_order_release);
}

} // namespace omnivale::detail
