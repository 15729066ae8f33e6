// External messages: events raised outside the game threads wait in one
// process-wide queue until a game thread delivers them into their rings.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "blocking_queue.h"
#include "message_ring.h"
#include "omnivale/message_queue.h"

namespace omnivale {

using detail::QueuedMessage;

namespace {
// The one queue of external messages, from every host thread.
BlockingQueue<QueuedMessage>& external_queue() {
    static auto* queue = new BlockingQueue<QueuedMessage>(queue_initial_room);
    return *queue;
}
// Messages to be retried that found their ring full. Their ring only gains
// room when a game thread receives, so they wait here, in arrival order, for
// the next delivery pass instead of going round the external queue (where a
// blocking wait would take them straight back). Only the running game thread
// touches them.
std::vector<QueuedMessage>& held_messages() {
    static auto* held = new std::vector<QueuedMessage>();
    return *held;
}

std::atomic<std::uint8_t> g_requeue_mask{0};

enum class Delivery { Stored, Requeue, Dropped };

// Messages that left the queue and the held list for good.
void settled(std::size_t count) { detail::g_undelivered_external.count.fetch_sub(count, std::memory_order_relaxed); }

Delivery deliver(std::uint8_t* rdram, const QueuedMessage& message) {
    OSMesgQueue* queue = mesg_queue_record(rdram, message.mq);
    if (queue->validCount < queue->msgCount) {
        detail::store_message(rdram, message.mq, message.mesg, message.jam);
        return Delivery::Stored;
    }
    return message.requeue ? Delivery::Requeue : Delivery::Dropped;
}
// Delivers the held messages whose rings now have room; true when any was.
bool retry_held(std::uint8_t* rdram) {
    std::vector<QueuedMessage>& held = held_messages();
    std::size_t kept = 0;
    for (const QueuedMessage& message : held) {
        if (deliver(rdram, message) == Delivery::Requeue) {
            held[kept++] = message;
        }
    }
    bool delivered = kept != held.size();
    settled(held.size() - kept);
    held.resize(kept);
    return delivered;
}

// Delivers or drops one message, or holds it aside; true unless it was held.
bool take(std::uint8_t* rdram, const QueuedMessage& message) {
    std::vector<QueuedMessage>& held = held_messages();
    // Behind a held message for the same ring, in order.
    for (const QueuedMessage& earlier : held) {
        if (earlier.mq == message.mq) {
            if (message.requeue) {
                held.push_back(message);
                return false;
            }
            return true; // the ring is full: dropped
        }
    }
    if (deliver(rdram, message) == Delivery::Requeue) {
        held.push_back(message);
        return false;
    }
    return true;
}
} // namespace

void detail::post_external_message(const QueuedMessage& message) {
    post(external_queue(), message);
    // After the message is in: a game thread that sees the count finds it. One
    // that takes the message first makes the count wrap for a moment, which
    // only costs a send or receive one more look.
    g_undelivered_external.count.fetch_add(1, std::memory_order_release);
}

void set_message_queue_control(std::span<const std::uint8_t, event_type_count> flags) {
    std::uint8_t mask = 0;
    for (std::size_t i = 0; i < flags.size(); i++) {
        if (flags[i] != 0) {
            mask |= static_cast<std::uint8_t>(1u << i);
        }
    }
    g_requeue_mask.store(mask, std::memory_order_relaxed);
}

void enqueue_external_message(std::int32_t mq, std::uint32_t msg, bool jam, EventType type) {
    bool requeue = (g_requeue_mask.load(std::memory_order_relaxed) >> static_cast<unsigned>(type)) & 1;
    detail::post_external_message({mq, msg, jam, requeue});
}

void dequeue_external_messages(std::uint8_t* rdram) {
    retry_held(rdram);
    QueuedMessage message;
    while (external_queue().try_dequeue(message)) {
        if (take(rdram, message)) {
            settled(1);
        }
    }
}

void wait_for_external_message(std::uint8_t* rdram) {
    if (retry_held(rdram)) {
        return;
    }
    QueuedMessage message;
    // A message that only goes aside is no arrival: reposting it at once would
    // hand it straight back to this wait, and the idle loop would spin on it.
    do {
        external_queue().wait_dequeue(message);
    } while (!take(rdram, message));
    settled(1);
}

void wait_for_external_message_timed(std::uint8_t* rdram, std::uint32_t milliseconds) {
    if (retry_held(rdram)) {
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    QueuedMessage message;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (!external_queue().wait_dequeue_timed(message, std::max<std::int64_t>(0, left.count()))) {
            return;
        }
        if (take(rdram, message)) {
            settled(1);
            return;
        }
    }
}

} // namespace omnivale
