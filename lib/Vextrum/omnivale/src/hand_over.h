#pragma once

// The switch between game threads, inline: a send or receive that hands over
// runs the whole of it, and out of line its calls, spills and reloads come to
// a good part of the turn.

#include <cstdint>

#include "handover_hints.h"
#include "scheduler_state.h"
#include "thread_context.h"
#include "thread_queue.h"

namespace omnivale::detail {

// "No threads left to run!"
[[noreturn]] void no_threads_left();

inline UltraThreadContext* own_context(std::uint8_t* rdram) {
    return load_context(thread_record(rdram, t_current_thread));
}

inline void wait_resumed(std::uint8_t* rdram, UltraThreadContext* context) {
    await_hand_over(rdram, context, t_current_thread);
    if (context->destroyed.load(std::memory_order_relaxed)) [[unlikely]] {
        throw thread_terminated{};
    }
}

// Wakes the head of the run queue; the caller is not put anywhere.
inline void resume_run_queue_head(std::uint8_t* rdram) {
    if (queue_empty(rdram, run_queue_name)) [[unlikely]] {
        no_threads_left();
    }
    std::int32_t next = queue_pop(rdram, run_queue_name);
    UltraThreadContext* context = load_context(thread_record(rdram, next));
    pass_hints(context, t_current_thread);
    context->running.signal();
}

inline void swap_to(std::uint8_t* rdram, std::int32_t t) {
    // Read our own context first: once t runs it may destroy us.
    UltraThreadContext* own = own_context(rdram);
    UltraThreadContext* next = load_context(thread_record(rdram, t));
    pass_hints(next, t_current_thread);
    next->running.signal();
    wait_resumed(rdram, own);
}

inline void run_next_and_wait(std::uint8_t* rdram) {
    if (queue_empty(rdram, run_queue_name)) [[unlikely]] {
        no_threads_left();
    }
    UltraThreadContext* own = own_context(rdram);
    resume_run_queue_head(rdram);
    wait_resumed(rdram, own);
}

// Switches to the run queue's head when it outranks the caller. The Game
// Start Thread has no record to queue; it is never preempted.
inline void check_run_queue(std::uint8_t* rdram) {
    if (t_current_thread == 0 || queue_empty(rdram, run_queue_name)) {
        return;
    }
    std::int32_t head = queue_peek(rdram, run_queue_name);
    if (thread_record(rdram, head)->priority <= thread_record(rdram, t_current_thread)->priority) {
        return; // equal priority never preempts
    }
    queue_pop(rdram, run_queue_name);
    schedule(rdram, t_current_thread);
    swap_to(rdram, head);
}

} // namespace omnivale::detail
