#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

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

// Messages posted and not yet delivered or dropped: those in the external
// queue and the held ones. Every send and receive reads it, so the look is one
// load, with no call and no initialisation guard; only posts and deliveries
// write it, and it has a line of its own.
struct alignas(64) UndeliveredCount {
    std::atomic<std::size_t> count{0};
};
inline UndeliveredCount g_undelivered_external;
inline bool external_messages_waiting() { return g_undelivered_external.count.load(std::memory_order_acquire) != 0; }

} // namespace omnivale::detail
