// External messages: events raised outside the game threads wait in one
// process-wide queue until a game thread delivers them into their rings.

#include <atomic>
#include <vector>

#include "blocking_queue.h"
#include "message_ring.h"
#include "omnivale/message_queue.h"

namespace omnivale {

using detail::external_queue;
using detail::QueuedMessage;

namespace {
std::atomic<std::uint8_t> requeue_mask{0};

enum class Delivery { Stored, Requeue, Dropped };

Delivery deliver(std::uint8_t* rdram, const QueuedMessage& message) {
    OSMesgQueue* queue = mesg_queue_record(rdram, message.mq);
    if (queue->validCount < queue->msgCount) {
        detail::store_message(rdram, message.mq, message.mesg, message.jam);
        return Delivery::Stored;
    }
    return message.requeue ? Delivery::Requeue : Delivery::Dropped;
}
} // namespace

void detail::post_external_message(const QueuedMessage& message) { post(external_queue(), message); }

void set_message_queue_control(std::span<const std::uint8_t, event_type_count> flags) {
    std::uint8_t mask = 0;
    for (std::size_t i = 0; i < flags.size(); i++) {
        if (flags[i] != 0) {
            mask |= static_cast<std::uint8_t>(1u << i);
        }
    }
    requeue_mask.store(mask, std::memory_order_relaxed);
}

void enqueue_external_message(std::int32_t mq, std::uint32_t msg, bool jam, EventType type) {
    bool requeue = (requeue_mask.load(std::memory_order_relaxed) >> static_cast<unsigned>(type)) & 1;
    detail::post_external_message({mq, msg, jam, requeue});
}

void dequeue_external_messages(std::uint8_t* rdram) {
    QueuedMessage message;
    // Held back until the queue is drained, so that one call never meets the
    // same message twice.
    std::vector<QueuedMessage> requeued;
    while (external_queue().try_dequeue(message)) {
        if (deliver(rdram, message) == Delivery::Requeue) {
            requeued.push_back(message);
        }
    }
    for (const QueuedMessage& again : requeued) {
        post(external_queue(), again);
    }
}

void wait_for_external_message(std::uint8_t* rdram) {
    QueuedMessage message;
    external_queue().wait_dequeue(message);
    if (deliver(rdram, message) == Delivery::Requeue) {
        post(external_queue(), message);
    }
}

void wait_for_external_message_timed(std::uint8_t* rdram, std::uint32_t milliseconds) {
    QueuedMessage message;
    if (!external_queue().wait_dequeue_timed(message, std::int64_t{milliseconds} * 1000)) {
        return;
    }
    if (deliver(rdram, message) == Delivery::Requeue) {
        post(external_queue(), message);
    }
}

} // namespace omnivale
