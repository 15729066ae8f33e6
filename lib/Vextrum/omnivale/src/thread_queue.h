#pragma once

// The thread queues, and their operations of every hand-over inline: a round
// trip between two game threads runs a dozen of them, and out of line their
// calls and reloads cost as much as the work itself.

#include <cstdint>

#include "omnivale/guest.h"
#include "omnivale/threads.h"
#include "prefetch.h"
#include "scheduler_state.h"

namespace omnivale {

// Thread queues: named by the guest address of a head word, or run_queue_name.
// Ordered by priority, highest first; a thread goes ahead of its equals.
void thread_queue_insert(std::uint8_t* rdram, std::int32_t queue, std::int32_t t);
std::int32_t thread_queue_pop(std::uint8_t* rdram, std::int32_t queue);
bool thread_queue_remove(std::uint8_t* rdram, std::int32_t queue, std::int32_t t);
bool thread_queue_empty(std::uint8_t* rdram, std::int32_t queue);
std::int32_t thread_queue_peek(std::uint8_t* rdram, std::int32_t queue);

} // namespace omnivale

namespace omnivale::detail {

inline std::int32_t* head_word(std::uint8_t* rdram, std::int32_t queue) {
    if (queue == run_queue_name) {
        return &run_queue_head();
    }
    return guest_record<std::int32_t>(rdram, queue);
}

inline void queue_insert(std::uint8_t* rdram, std::int32_t queue, std::int32_t t) {
    OSThread* thread = thread_record(rdram, t);
    std::int32_t* link = head_word(rdram, queue);
    prefetch_for_write(thread);
    prefetch_for_write(link);
    // Strictly greater only: t goes ahead of its equals, so among equals the
    // thread inserted last runs first, as on the console.
    while (*link != 0 && thread_record(rdram, *link)->priority > thread->priority) {
        link = &thread_record(rdram, *link)->next;
    }
    thread->next = *link;
    *link = t;
    thread->queue = queue;
}

inline std::int32_t queue_pop(std::uint8_t* rdram, std::int32_t queue) {
    std::int32_t* head = head_word(rdram, queue);
    prefetch_for_write(head);
    std::int32_t t = *head;
    OSThread* thread = thread_record(rdram, t);
    prefetch_for_write(thread);
    *head = thread->next;
    thread->queue = 0;
    return t;
}

// Inserts t into the run queue and marks it scheduled.
inline void schedule(std::uint8_t* rdram, std::int32_t t) {
    queue_insert(rdram, run_queue_name, t);
    thread_record(rdram, t)->state = 1;
}

inline bool queue_empty(std::uint8_t* rdram, std::int32_t queue) { return *head_word(rdram, queue) == 0; }

inline std::int32_t queue_peek(std::uint8_t* rdram, std::int32_t queue) { return *head_word(rdram, queue); }

} // namespace omnivale::detail
