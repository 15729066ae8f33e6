#pragma once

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

} // namespace omnivale::detail
