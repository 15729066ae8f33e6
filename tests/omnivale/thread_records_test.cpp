// Thread queues as plain data in RDRAM, and thread names.

#include <gtest/gtest.h>

#include "omnivale/threads.h"
#include "test_rdram.h"
#include "thread_queue.h"

namespace {

using namespace ovtest;
// This word lies inside the range that clear_test_area zeroes, so the queue starts out empty after
// each clear.
constexpr std::int32_t head = word_addr(0);

// Follows the next links from the front record until it reaches 0, which marks the end. A cycle in
// the links would keep it from returning.
std::vector<std::int32_t> chain(std::int32_t queue) {
    std::vector<std::int32_t> out;
    for (std::int32_t t = omnivale::thread_queue_peek(rdram(), queue); t != 0;
         t = omnivale::thread_record(rdram(), t)->next) {
        out.push_back(t);
    }
    return out;
}

// Records of their own, apart from the ones the scenarios' game threads use.
std::int32_t record(int i) { return thread_addr(32 + i); }

// Overwrites the whole record, because clear_test_area does not reach thread records and links
// from an earlier round would otherwise remain.
void make_thread(int i, std::int32_t priority) {
    omnivale::OSThread* t = omnivale::thread_record(rdram(), record(i));
    *t = {};
    t->priority = priority;
}

TEST(OmnivaleThreadQueue, PriorityOrderWithTheLatestOfEqualsFirst) {
    for (std::int32_t queue : {head, omnivale::run_queue_name}) {
        SCOPED_TRACE(queue);
        clear_test_area();
        make_thread(0, 10);
        make_thread(1, 20);
        make_thread(2, 20);
        make_thread(3, 15);
        // The order grows as 0, then 1 0, then 2 1 0, then 2 1 3 0: record 2 goes ahead of its
        // equal 1, and priority 15 lands between 20 and 10.
        for (int i : {0, 1, 2, 3}) {
            omnivale::thread_queue_insert(rdram(), queue, record(i));
        }
        EXPECT_EQ(chain(queue), (std::vector{record(2), record(1), record(3), record(0)}));
        EXPECT_EQ(omnivale::thread_record(rdram(), record(3))->queue, queue);

        EXPECT_TRUE(omnivale::thread_queue_remove(rdram(), queue, record(3))); // from the middle
        EXPECT_FALSE(omnivale::thread_queue_remove(rdram(), queue, record(3)));
        // Queue 0 is refused even though record 0 is still linked in the other queue, and the
        // chain below shows it stays there.
        EXPECT_FALSE(omnivale::thread_queue_remove(rdram(), 0, record(0)));
        EXPECT_EQ(omnivale::thread_queue_pop(rdram(), queue), record(2));
        EXPECT_EQ(omnivale::thread_record(rdram(), record(2))->queue, 0);
        EXPECT_EQ(chain(queue), (std::vector{record(1), record(0)}));
        // Two records are left, so two pops empty the queue.
        omnivale::thread_queue_pop(rdram(), queue);
        omnivale::thread_queue_pop(rdram(), queue);
        EXPECT_TRUE(omnivale::thread_queue_empty(rdram(), queue));
    }
}

TEST(OmnivaleThreadQueue, RecordFieldsSitAtTheirSwizzledPlaces) {
    clear_test_area();
    omnivale::OSThread* t = omnivale::thread_record(rdram(), record(0));
    t->state = 1;
    t->id = -1;
    // Reading through the guest accessors ties the host struct's layout to the offsets that guest
    // code uses.
    EXPECT_EQ(tarnix::read_u16(rdram(), guest(record(0) + 0x10)), 1); // guest offset of state
    EXPECT_EQ(tarnix::read_s32(rdram(), guest(record(0) + 0x14)), -1);
}

std::string named_by_callback(const omnivale::OSThread& thread) { return "Worker " + std::to_string(thread.priority); }

TEST(OmnivaleThreadNames, DefaultNameCarriesTheIdAndACallbackReplacesIt) {
    omnivale::OSThread t{};
    t.id = 7;
    EXPECT_EQ(omnivale::threads::get_game_thread_name(t), "Game Thread 7");
    t.id = -1;
    EXPECT_EQ(omnivale::threads::get_game_thread_name(t), "Game Thread -1");
    omnivale::threads::set_callbacks({named_by_callback});
    t.priority = 3;
    EXPECT_EQ(omnivale::threads::get_game_thread_name(t), "Worker 3");
    // The callbacks outlast this test, so they are cleared to bring back the default names.
    omnivale::threads::set_callbacks({});
}

TEST(OmnivaleThreadNames, NativeNamesAreCutTo15CharactersAndLevelsChecked) {
    // Name and priority belong to the calling thread, so a short-lived one keeps the test runner's
    // own unchanged.
    std::thread([] {
        omnivale::set_native_thread_name("A very long thread name");
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        EXPECT_STREQ(name, "A very long thr");
        for (int level : {0, 4}) {
            EXPECT_NO_THROW(omnivale::set_native_thread_priority(level));
        }
        // These are the values just outside the accepted range of 0 to 4. An exception of another
        // type would leave the thread function and end the program.
        for (int level : {-1, 5}) {
            try {
                omnivale::set_native_thread_priority(level);
                ADD_FAILURE() << level;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid thread priority!");
            }
        }
    }).join();
}

} // namespace
