#pragma once

#include <cstdint>
#include <vector>

#include "blocking_queue.h"

namespace omnivale::detail {

// One external message.
struct QueuedMessage {
    std::int32_t mq;
    std::uint32_t mesg;
    bool jam;
    bool requeue; // when the ring is full: post again instead of dropping
};

// Stores a message into a ring that has room (front for jam) and readies the
// first thread blocked receiving on it.
void store_message(std::uint8_t* rdram, std::int32_t mq, std::uint32_t msg, bool jam);

void post_external_message(const QueuedMessage& message);

// The one queue of external messages, from every host thread. Inline so that
// the look into it on every send and receive, nearly always at nothing, costs
// no call.
inline BlockingQueue<QueuedMessage>& external_queue() {
    static auto* queue = new BlockingQueue<QueuedMessage>(queue_initial_room);
    return *queue;
}
// Messages to be retried that found their ring full. Their ring only gains
// room when a game thread receives, so they wait here, in arrival order, for
// the next delivery pass instead of going round the external queue (where a
// blocking wait would take them straight back). Only the running game thread
// touches them.
inline std::vector<QueuedMessage>& held_messages() {
    static auto* held = new std::vector<QueuedMessage>();
    return *held;
}
inline bool external_messages_waiting() { return external_queue().size_approx() != 0 || !held_messages().empty(); }

} // namespace omnivale::detail
