// Send, jam and receive on the console library's message rings, with the
// blocking and waking rules of the console's scheduler.

#include "omnivale/message_queue.h"

#include "omnivale/guest.h"
#include "hand_over.h"
#include "handover_hints.h"
#include "message_ring.h"
#include "prefetch.h"
#include "thread_queue.h"
#include "omnivale/threads.h"

namespace omnivale {

namespace {
// value % count, the ring arithmetic of the console library, without a
// division in the common cases: a division costs more than the rest of a send.
std::int32_t ring_index(std::int32_t value, std::int32_t count) {
    if (value >= 0 && value < count) {
        return value;
    }
    if (value == count) {
        return 0;
    }
    return value % count;
}
} // namespace

void detail::store_message(std::uint8_t* rdram, std::int32_t mq, std::uint32_t msg, bool jam) {
    OSMesgQueue* queue = mesg_queue_record(rdram, mq);
    std::int32_t slot;
    if (jam) {
        queue->first = ring_index(queue->first + queue->msgCount - 1, queue->msgCount);
        slot = queue->first;
    } else {
        slot = ring_index(queue->first + queue->validCount, queue->msgCount);
    }
    tarnix::write_u32(rdram, guest(queue->msg + 4 * slot), msg);
    queue->validCount++;
    detail::note_ring_use(mq, queue->msg + 4 * slot);
    // The woken receiver only becomes ready; the caller's preemption check switches.
    if (!detail::queue_empty(rdram, mq + mesg_queue_mtqueue)) {
        detail::schedule(rdram, detail::queue_pop(rdram, mq + mesg_queue_mtqueue));
    }
}

bool mesg_queue_push(std::uint8_t* rdram, std::int32_t mq, std::uint32_t msg, bool jam, bool block) {
    OSMesgQueue* queue = mesg_queue_record(rdram, mq);
    detail::prefetch_for_write(queue);
    while (queue->validCount >= queue->msgCount) {
        if (!block) {
            return false;
        }
        detail::queue_insert(rdram, mq + mesg_queue_fullqueue, this_thread());
        detail::run_next_and_wait(rdram);
        detail::prefetch_for_write(queue); // the thread that woke us has just written it
    }
    detail::store_message(rdram, mq, msg, jam);
    return true;
}

bool mesg_queue_pop(std::uint8_t* rdram, std::int32_t mq, std::int32_t msg_out, bool block) {
    OSMesgQueue* queue = mesg_queue_record(rdram, mq);
    detail::prefetch_for_write(queue);
    while (queue->validCount == 0) {
        if (!block) {
            return false;
        }
        detail::queue_insert(rdram, mq + mesg_queue_mtqueue, this_thread());
        detail::run_next_and_wait(rdram);
        detail::prefetch_for_write(queue); // the thread that woke us has just written it
    }
    std::int32_t slot = queue->msg + 4 * queue->first;
    if (msg_out != 0) {
        tarnix::write_u32(rdram, guest(msg_out), tarnix::read_u32(rdram, guest(slot)));
    }
    queue->first = ring_index(queue->first + 1, queue->msgCount);
    queue->validCount--;
    // The slot is only read here, but the next sender writes beside it.
    detail::note_ring_use(mq, slot);
    if (!detail::queue_empty(rdram, mq + mesg_queue_fullqueue)) {
        detail::schedule(rdram, detail::queue_pop(rdram, mq + mesg_queue_fullqueue));
    }
    return true;
}

namespace {
// Inline at every send and receive: the look is one load, and the delivery
// behind it is rare.
inline void deliver_external_messages(std::uint8_t* rdram) {
    if (detail::external_messages_waiting()) [[unlikely]] {
        dequeue_external_messages(rdram);
    }
}

std::int32_t send_or_jam(std::uint8_t* rdram, std::int32_t mq, std::uint32_t msg, std::int32_t flags, bool jam) {
    if (!is_game_thread()) {
        // Only game threads touch the rings; this one is delivered later and
        // dropped if its ring is full then.
        detail::post_external_message({mq, msg, jam, false});
        return 0;
    }
    deliver_external_messages(rdram);
    bool sent = mesg_queue_push(rdram, mq, msg, jam, flags == mesg_block);
    detail::check_run_queue(rdram);
    return sent ? 0 : -1;
}
} // namespace

std::int32_t send_mesg(std::uint8_t* rdram, std::int32_t mq, std::uint32_t msg, std::int32_t flags) {
    return send_or_jam(rdram, mq, msg, flags, false);
}

std::int32_t jam_mesg(std::uint8_t* rdram, std::int32_t mq, std::uint32_t msg, std::int32_t flags) {
    return send_or_jam(rdram, mq, msg, flags, true);
}

std::int32_t recv_mesg(std::uint8_t* rdram, std::int32_t mq, std::int32_t msg_out, std::int32_t flags) {
    deliver_external_messages(rdram);
    bool received = mesg_queue_pop(rdram, mq, msg_out, flags == mesg_block);
    detail::check_run_queue(rdram);
    return received ? 0 : -1;
}

} // namespace omnivale
