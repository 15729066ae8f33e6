#pragma once

// The console library's message queues: fixed rings of 32-bit messages in RDRAM,
// each with a list of threads blocked receiving and one of threads blocked
// sending. Events raised outside the game threads become external messages that
// game threads deliver into the rings at every send, jam and receive, and in
// the idle loop.

#include <cstdint>
#include <span>

#include "omnivale/event_type.h"
#include "omnivale/guest.h"

namespace omnivale {

// OSMesgQueue as it lies in host memory (all fields 32-bit, in place).
struct OSMesgQueue {
    std::int32_t mtqueue;    // head word of threads blocked on an empty ring
    std::int32_t fullqueue;  // head word of threads blocked on a full ring
    std::int32_t validCount; // messages in the ring
    std::int32_t first;      // index of the oldest message
    std::int32_t msgCount;   // capacity
    std::int32_t msg;        // guest address of msgCount 32-bit slots
};
static_assert(sizeof(OSMesgQueue) == 0x18);

inline constexpr std::int32_t mesg_block = 1; // OS_MESG_BLOCK; any other flag value does not block

// Offsets of the two blocked lists, for naming them as thread queues.
inline constexpr std::int32_t mesg_queue_mtqueue = 0x00;
inline constexpr std::int32_t mesg_queue_fullqueue = 0x04;

inline OSMesgQueue* mesg_queue_record(std::uint8_t* rdram, std::int32_t mq) {
    return guest_record<OSMesgQueue>(rdram, mq);
}

// osSendMesg / osJamMesg / osRecvMesg: 0, or -1 when a non-blocking call finds
// the ring full (send, jam) or empty (receive). On a host thread that is not a
// game thread, send and jam post an external message and return 0.
// msg_out: guest address of a 32-bit word for the message, or 0 to discard it.
std::int32_t send_mesg(std::uint8_t* rdram, std::int32_t mq, std::uint32_t msg, std::int32_t flags);
std::int32_t jam_mesg(std::uint8_t* rdram, std::int32_t mq, std::uint32_t msg, std::int32_t flags);
std::int32_t recv_mesg(std::uint8_t* rdram, std::int32_t mq, std::int32_t msg_out, std::int32_t flags);

// The ring operations, on the running game thread: true on success.
bool mesg_queue_push(std::uint8_t* rdram, std::int32_t mq, std::uint32_t msg, bool jam, bool block);
bool mesg_queue_pop(std::uint8_t* rdram, std::int32_t mq, std::int32_t msg_out, bool block);

// Any thread. The requeue flag comes from the event type's bit of the mask.
void enqueue_external_message(std::int32_t mq, std::uint32_t msg, bool jam, EventType type);
// Game threads: deliver what is already there / wait for one / wait at most ms.
void dequeue_external_messages(std::uint8_t* rdram);
void wait_for_external_message(std::uint8_t* rdram);
void wait_for_external_message_timed(std::uint8_t* rdram, std::uint32_t milliseconds);

// Packs the seven requeue flags (order: timer, SP, SI, AI, VI, PI, DP); set once at start-up.
void set_message_queue_control(std::span<const std::uint8_t, event_type_count> flags);

} // namespace omnivale
