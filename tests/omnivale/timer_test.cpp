// The count, the ordered set of active timers and the timer thread.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "omnivale/message_queue.h"
#include "omnivale/threads.h"
#include "omnivale/timers.h"
#include "clock.h"
#include "test_rdram.h"
#include "timer_set.h"

namespace {

using namespace ovtest;
using omnivale::detail::TimerSet;

constexpr std::int32_t T0 = thread_addr(0), T1 = thread_addr(1);
constexpr std::uint64_t ms = omnivale::count_rate / 1000;

TEST(OmnivaleCount, WholeMicrosecondsTimes46875Thousandths) {
    struct Case {
        std::int64_t ns;
        std::uint64_t count;
    };
    for (Case c : {Case{0, 0}, Case{999, 0}, Case{1000, 46}, Case{21'999, 984}, Case{1'000'000'000, 46'875'000},
                   Case{3'000'000'000'000, 140'625'000'000}}) {
        EXPECT_EQ(omnivale::count_from_nanoseconds(c.ns), c.count) << c.ns;
        // The count reached at the time the timer thread waits for is never short.
        EXPECT_GE(omnivale::count_from_nanoseconds(omnivale::nanoseconds_from_count(c.count)), c.count);
    }
    std::uint64_t first = omnivale::get_count();
    EXPECT_LE(first, omnivale::get_time());
}

TEST(OmnivaleCount, SleepUntilRoundsUpToWholeMilliseconds) {
    // A thread held up for 200 us before the call finds the time passed and
    // returns at once, so on a loaded machine one of a few tries shows it.
    bool rounded_up = false;
    for (int attempt = 0; attempt < 5 && !rounded_up; ++attempt) {
        const auto before = std::chrono::steady_clock::now();
        omnivale::sleep_until(before + std::chrono::microseconds(200));
        rounded_up = std::chrono::steady_clock::now() - before >= std::chrono::milliseconds(1);
    }
    EXPECT_TRUE(rounded_up) << "five sleeps of 200 us each ended before a millisecond";
    auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    auto before = std::chrono::steady_clock::now();
    omnivale::sleep_until(past); // returns at once
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

std::vector<TimerSet::Entry> entries(const TimerSet& set) { return {set.entries().begin(), set.entries().end()}; }

TEST(OmnivaleTimerSetOrder, ByExpiryThenLowerAddressEachTimerOnce) {
    TimerSet set;
    set.add(0x200, 50);
    set.add(0x100, 50);
    set.add(0x300, 10);
    set.add(0x100, 50); // the same request again: nothing changes
    EXPECT_EQ(entries(set), (std::vector<TimerSet::Entry>{{10, 0x300}, {50, 0x100}, {50, 0x200}}));
    // Set again while active: moved, not added a second time.
    set.add(0x200, 5);
    set.add(0x300, 70);
    EXPECT_EQ(entries(set), (std::vector<TimerSet::Entry>{{5, 0x200}, {50, 0x100}, {70, 0x300}}));
    EXPECT_EQ(set.take_first(), (TimerSet::Entry{5, 0x200}));
    set.add(0x200, 60); // taken out, then back: an ordinary add
    EXPECT_EQ(entries(set), (std::vector<TimerSet::Entry>{{50, 0x100}, {60, 0x200}, {70, 0x300}}));
}

class OmnivaleTimerThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() { omnivale::start_timer_thread(rdram()); }
    void SetUp() override { clear_test_area(); }

    // On a game thread: waits until the ring holds `n` messages; records the
    // count at each arrival.
    static std::vector<std::uint64_t> receive(std::size_t n) {
        std::vector<std::uint64_t> arrivals;
        while (ring_messages(Q0).size() < n) {
            std::size_t before = ring_messages(Q0).size();
            omnivale::wait_for_external_message_timed(rdram(), 2000);
            if (ring_messages(Q0).size() == before) {
                ADD_FAILURE() << "timed out with " << before << " messages";
                break;
            }
            arrivals.push_back(omnivale::get_count());
        }
        return arrivals;
    }
};

TEST_F(OmnivaleTimerThread, OneShotFiresOnceAfterItsCountdown) {
    on_game_start_thread([] {
        create_mesg_queue(Q0, ring_addr(0), 8);
        std::uint64_t set_at = omnivale::get_count();
        EXPECT_EQ(omnivale::set_timer(rdram(), T0, 3 * ms, 0, Q0, 0x77), 0);
        auto arrivals = receive(1);
        ASSERT_EQ(arrivals.size(), 1u);
        EXPECT_GE(arrivals[0], set_at + 3 * ms);
        // Countdown 0 and interval 0: at once, once. Its message then lands behind the first.
        omnivale::set_timer(rdram(), T1, 0, 0, Q0, 0x78);
        receive(2);
        EXPECT_EQ(ring_messages(Q0), (std::vector<std::uint32_t>{0x77, 0x78}));
        omnivale::wait_for_external_message_timed(rdram(), 20); // no repeat
        EXPECT_EQ(ring_messages(Q0).size(), 2u);
    });
}

TEST_F(OmnivaleTimerThread, PeriodicTimerRepeatsFromWhenItLastFired) {
    on_game_start_thread([] {
        create_mesg_queue(Q0, ring_addr(0), 8);
        std::uint64_t set_at = omnivale::get_count();
        omnivale::set_timer(rdram(), T0, 0, 2 * ms, Q0, 5);
        auto arrivals = receive(3);
        ASSERT_EQ(arrivals.size(), 3u);
        for (std::size_t i = 0; i < arrivals.size(); i++) {
            EXPECT_GE(arrivals[i], set_at + (i + 1) * 2 * ms) << i;
        }
        // The stored expiry is the next one, counted from the last firing.
        auto* timer = reinterpret_cast<omnivale::OSTimer*>(tarnix::host_address(rdram(), guest(T0)));
        EXPECT_GE(std::atomic_ref(timer->value).load(), set_at + 4 * ms);
        // Moved far away: it stops firing for this test program.
        omnivale::set_timer(rdram(), T0, 1000 * omnivale::count_rate, 0, Q0, 5);
    });
}

// A firing that comes late: the clock jumps 200 ms past the first expiry. A
// re-arm from the expiry would leave the next one in the past (and fire again
// at once to catch up); the re-arm from the firing puts it an interval after.
TEST_F(OmnivaleTimerThread, LatePeriodicTimerRearmsFromTheFiringNotTheExpiry) {
    on_game_start_thread([] {
        // A message still under way from the test before finds no ring.
        omnivale::dequeue_external_messages(rdram());
        create_mesg_queue(Q0, ring_addr(0), 8);
        const std::uint64_t interval = 50 * ms;
        std::uint64_t set_at = omnivale::get_count();
        // Due in 100 ms, and the clock then jumps 200 ms: the timer fires at
        // least 100 ms late. A timer due at once could fire before the jump.
        omnivale::set_timer(rdram(), T1, 100 * ms, interval, Q0, 6);
        auto* timer = reinterpret_cast<omnivale::OSTimer*>(tarnix::host_address(rdram(), guest(T1)));
        const std::uint64_t first_expiry = std::atomic_ref(timer->value).load();
        omnivale::detail::move_clock_origin_back(std::chrono::milliseconds(200));
        auto arrivals = receive(1);
        ASSERT_EQ(ring_messages(Q0), (std::vector<std::uint32_t>{6}));
        // The message may arrive before the timer thread has written the next
        // expiry; wait for it, boundedly.
        std::uint64_t next = first_expiry;
        for (int i = 0; i < 1000 && next == first_expiry; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            next = std::atomic_ref(timer->value).load();
        }
        EXPECT_GE(next, set_at + 200 * ms + interval);
        // The timer thread re-arms just after posting, so a little after the
        // arrival the test saw.
        EXPECT_LE(next, arrivals[0] + interval + 20 * ms);
        // No catching up: nothing more arrives well inside the interval.
        omnivale::wait_for_external_message_timed(rdram(), 10);
        EXPECT_EQ(ring_messages(Q0).size(), 1u);
        omnivale::set_timer(rdram(), T1, 1000 * omnivale::count_rate, 0, Q0, 6);
    });
}

TEST_F(OmnivaleTimerThread, SettingAnActiveTimerAgainMovesIt) {
    on_game_start_thread([] {
        create_mesg_queue(Q0, ring_addr(0), 8);
        omnivale::set_timer(rdram(), T0, 1000 * omnivale::count_rate, 0, Q0, 1); // far away
        // Far enough away that a game thread held up by a busy machine still
        // moves T0 before T1 expires.
        omnivale::set_timer(rdram(), T1, 300 * ms, 0, Q0, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the timer thread has both
        omnivale::set_timer(rdram(), T0, 2 * ms, 0, Q0, 1);        // now first
        receive(2);
        EXPECT_EQ(ring_messages(Q0), (std::vector<std::uint32_t>{1, 2}));
        omnivale::wait_for_external_message_timed(rdram(), 20);
        EXPECT_EQ(ring_messages(Q0).size(), 2u); // the old entry of T0 is gone
    });
}

TEST_F(OmnivaleTimerThread, TimerWithoutAQueuePostsNothing) {
    on_game_start_thread([] {
        create_mesg_queue(Q0, ring_addr(0), 8);
        omnivale::set_timer(rdram(), T0, 0, 0, 0, 9);
        omnivale::set_timer(rdram(), T1, 2 * ms, 0, Q0, 3);
        receive(1);
        EXPECT_EQ(ring_messages(Q0), (std::vector<std::uint32_t>{3}));
    });
}

} // namespace
