/*
 * Checks that add_signal_stack gives the calling thread an alternate signal stack, keeps it on a
 * second call, and that a handler can run on it once the normal stack is used up. The setting
 * belongs to a thread, so the tests work in new threads.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "platform/signal_stack.h"

namespace {

stack_t current_signal_stack() {
    // With no new stack passed, the call only reports the calling thread's present one.
    stack_t stack{};
    ::sigaltstack(nullptr, &stack);
    return stack;
}

bool is_set(const stack_t& stack) { return (stack.ss_flags & SS_DISABLE) == 0; }

} // namespace

TEST(SignalStack, EachThreadGetsItsOwnAndKeepsIt) {
    stack_t first{}, again{}, other{};
    bool added = false;
    std::thread([&] {
        added = platform::add_signal_stack();
        first = current_signal_stack();
        EXPECT_TRUE(platform::add_signal_stack());
        again = current_signal_stack();
    }).join();
    std::thread([&] {
        platform::add_signal_stack();
        other = current_signal_stack();
    }).join();
    // Checked after both joins, because a fatal assertion inside a thread's lambda would return
    // from that lambda only.
    ASSERT_TRUE(added);
    EXPECT_TRUE(is_set(first));
    EXPECT_GE(first.ss_size, platform::signal_stack_size);
    EXPECT_EQ(again.ss_sp, first.ss_sp) << "a second call keeps the stack";
    EXPECT_TRUE(is_set(other));
}

// A thread's stack overflowing: a handler on its signal stack still runs.
TEST(SignalStack, AHandlerRunsAfterTheThreadsStackOverflowed) {
    // Runs in a child process. Only the handler exits with 42; reaching the end of the block gives
    // 1.
    EXPECT_EXIT(
        {
            struct sigaction action {};
            action.sa_handler = [](int) { ::_exit(42); };
            action.sa_flags = SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGSEGV, &action, nullptr);
            std::thread([] {
                // Must come before the overflow and on this same thread: SA_ONSTACK has no effect
                // on a thread without an alternate stack.
                platform::add_signal_stack();
                // Bounded only by the stack (the limit is never met): every
                // level keeps its frame.
                struct Recurse {
                    __attribute__((noinline)) static int deeper(int depth) {
                        // Volatile, so the compiler cannot assume the limit's value and reason
                        // about where the recursion ends.
                        static volatile int limit = 1 << 30;
                        volatile char frame[1024];
                        frame[0] = static_cast<char>(depth);
                        // Using frame[0] after the inner call keeps each frame alive and prevents
                        // a tail call, so every level takes at least another 1024 bytes.
                        return depth < limit ? deeper(depth + 1) + frame[0] : 0;
                    }
                };
                Recurse::deeper(0);
            }).join();
            ::_exit(1);
        },
        ::testing::ExitedWithCode(42), "");
}
