// The rings and the delivery of external messages, on a thread that counts as
// a game thread but has no record (like the Game Start Thread), so nothing blocks.

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "message_ring.h"
#include "omnivale/message_queue.h"
#include "omnivale/threads.h"
#include "test_rdram.h"

namespace {

using namespace ovtest;
using Messages = std::vector<std::uint32_t>;
constexpr std::int32_t out = word_addr(0);

struct RingCase {
    const char* what;
    bool jam;
    std::int32_t first_before; // of a capacity-4 ring holding 2 messages
    std::int32_t slot;         // where the message lands
    std::int32_t first;        // first afterwards
};

TEST(OmnivaleMessageRing, SendStoresBehindTheLastJamInFrontOfTheFirst) {
    for (RingCase c : {RingCase{"send", false, 0, 2, 0}, RingCase{"send past the end", false, 3, 1, 3},
                       RingCase{"send to the last slot", false, 1, 3, 1}, RingCase{"jam", true, 3, 2, 2},
                       RingCase{"jam at the start", true, 0, 3, 3},
                       // A first beyond the capacity (a ring the game has damaged)
                       // is still taken modulo the capacity, as the console does.
                       RingCase{"send, first beyond the ring", false, 9, 3, 9}}) {
        SCOPED_TRACE(c.what);
        clear_test_area();
        create_mesg_queue(Q0, ring_addr(0), 4);
        auto* q = omnivale::mesg_queue_record(rdram(), Q0);
        q->validCount = 2;
        q->first = c.first_before;
        ASSERT_TRUE(omnivale::mesg_queue_push(rdram(), Q0, 0xABCD, c.jam, false));
        EXPECT_EQ(tarnix::read_u32(rdram(), guest(ring_addr(0) + 4 * c.slot)), 0xABCDu);
        EXPECT_EQ(q->first, c.first);
        EXPECT_EQ(q->validCount, 3);
    }
}

TEST(OmnivaleMessageRing, ReceiveTakesTheFirstAndWrapsAround) {
    struct Case {
        std::int32_t first_before;
        std::int32_t first_after;
    };
    for (Case c : {Case{0, 1}, Case{2, 3}, Case{3, 0}}) {
        SCOPED_TRACE(c.first_before);
        clear_test_area();
        create_mesg_queue(Q0, ring_addr(0), 4);
        for (std::int32_t slot = 0; slot < 4; slot++) {
            tarnix::write_u32(rdram(), guest(ring_addr(0) + 4 * slot), 0x100u + static_cast<std::uint32_t>(slot));
        }
        auto* q = omnivale::mesg_queue_record(rdram(), Q0);
        q->validCount = 1;
        q->first = c.first_before;
        ASSERT_TRUE(omnivale::mesg_queue_pop(rdram(), Q0, out, false));
        EXPECT_EQ(tarnix::read_u32(rdram(), guest(out)), 0x100u + static_cast<std::uint32_t>(c.first_before));
        EXPECT_EQ(q->first, c.first_after);
        EXPECT_EQ(q->validCount, 0);
    }
}

TEST(OmnivaleMessageRing, NonBlockingCallsFailOnFullAndEmptyRingsAndChangeNothing) {
    clear_test_area();
    on_game_start_thread([] {
        create_mesg_queue(Q0, ring_addr(0), 2);
        EXPECT_EQ(omnivale::recv_mesg(rdram(), Q0, out, 0), -1);
        EXPECT_EQ(omnivale::send_mesg(rdram(), Q0, 1, 0), 0);
        EXPECT_EQ(omnivale::send_mesg(rdram(), Q0, 2, 0), 0);
        EXPECT_EQ(omnivale::send_mesg(rdram(), Q0, 3, 0), -1);
        EXPECT_EQ(omnivale::jam_mesg(rdram(), Q0, 4, 0), -1);
        EXPECT_EQ(ring_messages(Q0), (Messages{1, 2}));
        // A receive with no place for the message still removes it.
        tarnix::write_u32(rdram(), guest(out), 0x55);
        EXPECT_EQ(omnivale::recv_mesg(rdram(), Q0, 0, 0), 0);
        EXPECT_EQ(tarnix::read_u32(rdram(), guest(out)), 0x55u);
        EXPECT_EQ(ring_messages(Q0), (Messages{2}));
    });
}

// The requeue flags of one test: set for its length, cleared when it ends
// (even when an assertion ends it early).
using Flags = std::array<std::uint8_t, omnivale::event_type_count>;
struct RequeueFlags {
    explicit RequeueFlags(const Flags& flags) { omnivale::set_message_queue_control(flags); }
    ~RequeueFlags() { omnivale::set_message_queue_control(Flags{}); }
};
Flags only(omnivale::EventType type) {
    Flags flags{};
    flags[static_cast<std::size_t>(type)] = 1;
    return flags;
}

struct RequeueCase {
    const char* what;
    bool vi_requeue_flag;
    Messages after_room; // the ring once room was made and the queue was drained again
};

TEST(OmnivaleExternalMessages, AFullRingKeepsOrDropsByTheEventTypesFlag) {
    for (const RequeueCase& c : {RequeueCase{"VI flag clear: dropped", false, {3, 9}},
                                 RequeueCase{"VI flag set: delivered at a later point", true, {3, 8, 9}}}) {
        SCOPED_TRACE(c.what);
        clear_test_area();
        RequeueFlags requeue(c.vi_requeue_flag ? only(omnivale::EventType::Vi) : Flags{});
        on_game_start_thread([&] {
            create_mesg_queue(Q0, ring_addr(0), 3);
            for (std::uint32_t m : {1, 2, 3}) {
                omnivale::send_mesg(rdram(), Q0, m, 0);
            }
            omnivale::enqueue_external_message(Q0, 8, false, omnivale::EventType::Vi);
            omnivale::dequeue_external_messages(rdram()); // the ring is full
            EXPECT_EQ(ring_messages(Q0), (Messages{1, 2, 3}));
            omnivale::mesg_queue_pop(rdram(), Q0, 0, false);
            omnivale::mesg_queue_pop(rdram(), Q0, 0, false);
            omnivale::enqueue_external_message(Q0, 9, false, omnivale::EventType::Vi);
            omnivale::dequeue_external_messages(rdram());
            EXPECT_EQ(ring_messages(Q0), c.after_room);
        });
    }
}

// The idle loop's wait: a message to be retried that meets a full ring is no
// arrival, so the wait goes on for one that can be delivered (instead of
// handing the same message back at once, pass after pass).
TEST(OmnivaleExternalMessages, BlockingWaitHoldsRetriedMessagesAsideUntilTheirRingHasRoom) {
    clear_test_area();
    RequeueFlags requeue(only(omnivale::EventType::Timer));
    constexpr std::int32_t Q1 = queue_addr(1);
    on_game_start_thread([] {
        create_mesg_queue(Q0, ring_addr(0), 1);
        create_mesg_queue(Q1, ring_addr(1), 4);
        omnivale::send_mesg(rdram(), Q0, 1, 0);
        omnivale::enqueue_external_message(Q0, 7, false, omnivale::EventType::Timer);
        omnivale::enqueue_external_message(Q0, 8, false, omnivale::EventType::Timer);
        omnivale::enqueue_external_message(Q1, 2, false, omnivale::EventType::Si);
        omnivale::wait_for_external_message(rdram());
        EXPECT_EQ(ring_messages(Q0), (Messages{1}));
        EXPECT_EQ(ring_messages(Q1), (Messages{2}));
        // Room in the ring: the next wait delivers the held message without
        // anything new arriving, oldest first.
        omnivale::mesg_queue_pop(rdram(), Q0, 0, false);
        omnivale::wait_for_external_message(rdram());
        EXPECT_EQ(ring_messages(Q0), (Messages{7}));
        omnivale::mesg_queue_pop(rdram(), Q0, 0, false);
        omnivale::dequeue_external_messages(rdram());
        EXPECT_EQ(ring_messages(Q0), (Messages{8}));
    });
}

TEST(OmnivaleExternalMessages, SendsFromOtherHostThreadsAreDeliveredLaterAndDroppedWhenFull) {
    clear_test_area();
    Flags all_requeue;
    all_requeue.fill(1);
    RequeueFlags requeue(all_requeue); // never applies to plain sends
    create_mesg_queue(Q0, ring_addr(0), 1);
    // The test thread is no game thread: sending posts and returns 0 at once.
    EXPECT_EQ(omnivale::send_mesg(rdram(), Q0, 5, omnivale::mesg_block), 0);
    EXPECT_EQ(omnivale::jam_mesg(rdram(), Q0, 6, omnivale::mesg_block), 0);
    EXPECT_EQ(omnivale::mesg_queue_record(rdram(), Q0)->validCount, 0);
    on_game_start_thread([] {
        omnivale::dequeue_external_messages(rdram());
        EXPECT_EQ(ring_messages(Q0), (Messages{5})); // 6 found the ring full and was dropped
        omnivale::recv_mesg(rdram(), Q0, 0, 0);
        omnivale::dequeue_external_messages(rdram());
        EXPECT_TRUE(ring_messages(Q0).empty());
    });
}

// A send or a receive on a game thread first delivers what waits, held
// messages included, whatever ring it is for; nothing is looked for once all
// is delivered.
TEST(OmnivaleExternalMessages, EverySendAndReceiveDeliversWhatWaitsFirst) {
    clear_test_area();
    RequeueFlags requeue(only(omnivale::EventType::Timer));
    constexpr std::int32_t Q1 = queue_addr(1);
    on_game_start_thread([] {
        ASSERT_FALSE(omnivale::detail::external_messages_waiting());
        create_mesg_queue(Q0, ring_addr(0), 4);
        create_mesg_queue(Q1, ring_addr(1), 1);
        omnivale::enqueue_external_message(Q0, 7, false, omnivale::EventType::Si);
        EXPECT_EQ(omnivale::recv_mesg(rdram(), Q0, out, 0), 0); // delivered, then received
        EXPECT_EQ(tarnix::read_u32(rdram(), guest(out)), 7u);

        omnivale::enqueue_external_message(Q0, 8, false, omnivale::EventType::Si);
        omnivale::send_mesg(rdram(), Q1, 1, 0); // a send to another ring delivers it too
        EXPECT_EQ(ring_messages(Q0), (Messages{8}));
        EXPECT_EQ(ring_messages(Q1), (Messages{1}));

        // Q1 is full: the timer's message is held, and the next receive on Q1
        // makes room only after its own delivery pass.
        omnivale::enqueue_external_message(Q1, 9, false, omnivale::EventType::Timer);
        omnivale::send_mesg(rdram(), Q0, 2, 0);
        EXPECT_EQ(omnivale::recv_mesg(rdram(), Q1, out, 0), 0);
        EXPECT_EQ(tarnix::read_u32(rdram(), guest(out)), 1u);
        EXPECT_TRUE(omnivale::detail::external_messages_waiting());
        EXPECT_EQ(omnivale::recv_mesg(rdram(), Q1, out, 0), 0); // the held one, delivered first
        EXPECT_EQ(tarnix::read_u32(rdram(), guest(out)), 9u);
        EXPECT_FALSE(omnivale::detail::external_messages_waiting());
        EXPECT_EQ(ring_messages(Q0), (Messages{8, 2}));
    });
}

TEST(OmnivaleExternalMessages, TimedWaitGivesUpWithoutDelivering) {
    clear_test_area();
    create_mesg_queue(Q0, ring_addr(0), 4);
    on_game_start_thread([] {
        omnivale::wait_for_external_message_timed(rdram(), 1);
        EXPECT_TRUE(ring_messages(Q0).empty());
        omnivale::enqueue_external_message(Q0, 3, true, omnivale::EventType::Si);
        omnivale::wait_for_external_message_timed(rdram(), 1000);
        EXPECT_EQ(ring_messages(Q0), (Messages{3}));
    });
}

} // namespace
