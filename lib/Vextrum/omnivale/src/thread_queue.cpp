// Priority-ordered chains of OSThread records, named by a head word in RDRAM
// or by -1 for the run queue, whose head word lives in host memory.

#include "guest.h"
#include "omnivale/threads.h"
#include "handover_hints.h"
#include "prefetch.h"
#include "scheduler_state.h"

namespace omnivale {

namespace {
std::int32_t* head_word(std::uint8_t* rdram, std::int32_t queue) {
    if (queue == run_queue_name) {
        return &detail::run_queue_head();
    }
    return guest_record<std::int32_t>(rdram, queue);
}
} // namespace

OSThread* thread_record(std::uint8_t* rdram, std::int32_t t) { return guest_record<OSThread>(rdram, t); }

void thread_queue_insert(std::uint8_t* rdram, std::int32_t queue, std::int32_t t) {
    OSThread* thread = thread_record(rdram, t);
    std::int32_t* link = head_word(rdram, queue);
    detail::prefetch_for_write(thread);
    detail::prefetch_for_write(link);
    // Strictly greater only: t goes ahead of its equals, so among equals the
    // thread inserted last runs first, as on the console.
    while (*link != 0 && thread_record(rdram, *link)->priority > thread->priority) {
        link = &thread_record(rdram, *link)->next;
    }
    thread->next = *link;
    *link = t;
    thread->queue = queue;
    detail::note_written(t);
    if (queue != run_queue_name) {
        detail::note_written(queue);
    }
}

std::int32_t thread_queue_pop(std::uint8_t* rdram, std::int32_t queue) {
    std::int32_t* head = head_word(rdram, queue);
    detail::prefetch_for_write(head);
    std::int32_t t = *head;
    OSThread* thread = thread_record(rdram, t);
    detail::prefetch_for_write(thread);
    *head = thread->next;
    thread->queue = 0;
    detail::note_written(t);
    if (queue != run_queue_name) {
        detail::note_written(queue);
    }
    return t;
}

bool thread_queue_remove(std::uint8_t* rdram, std::int32_t queue, std::int32_t t) {
    if (queue == 0) {
        return false;
    }
    for (std::int32_t* link = head_word(rdram, queue); *link != 0; link = &thread_record(rdram, *link)->next) {
        if (*link == t) {
            *link = thread_record(rdram, t)->next;
            return true;
        }
    }
    return false;
}

bool thread_queue_empty(std::uint8_t* rdram, std::int32_t queue) { return *head_word(rdram, queue) == 0; }

std::int32_t thread_queue_peek(std::uint8_t* rdram, std::int32_t queue) { return *head_word(rdram, queue); }

} // namespace omnivale
