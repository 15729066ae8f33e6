// Priority-ordered chains of OSThread records, named by a head word in RDRAM
// or by -1 for the run queue, whose head word lives in host memory.

#include "thread_queue.h"

namespace omnivale {

void thread_queue_insert(std::uint8_t* rdram, std::int32_t queue, std::int32_t t) {
    detail::queue_insert(rdram, queue, t);
}

std::int32_t thread_queue_pop(std::uint8_t* rdram, std::int32_t queue) { return detail::queue_pop(rdram, queue); }

bool thread_queue_remove(std::uint8_t* rdram, std::int32_t queue, std::int32_t t) {
    if (queue == 0) {
        return false;
    }
    for (std::int32_t* link = detail::head_word(rdram, queue); *link != 0; link = &thread_record(rdram, *link)->next) {
        if (*link == t) {
            *link = thread_record(rdram, t)->next;
            return true;
        }
    }
    return false;
}

bool thread_queue_empty(std::uint8_t* rdram, std::int32_t queue) { return detail::queue_empty(rdram, queue); }

std::int32_t thread_queue_peek(std::uint8_t* rdram, std::int32_t queue) { return detail::queue_peek(rdram, queue); }

} // namespace omnivale
