#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"

TEST(Clock, NeverGoesBackOnAnyThread) {
    // Each thread checks its own readings; threads on different cores must
    // still see one counter, so every reading after a join is later.
    constexpr std::size_t thread_count = 4;
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> last(thread_count);
    std::vector<int> backwards(thread_count, 0);
    for (std::size_t t = 0; t < thread_count; t++) {
        threads.emplace_back([&, t] {
            std::uint64_t previous = platform::performance_counter();
            for (int i = 0; i < 200000; i++) {
                std::uint64_t now = platform::performance_counter();
                backwards[t] += now < previous;
                previous = now;
            }
            last[t] = previous;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::uint64_t after = platform::performance_counter();
    for (std::size_t t = 0; t < thread_count; t++) {
        EXPECT_EQ(backwards[t], 0) << "thread " << t;
        EXPECT_LE(last[t], after);
    }
}

TEST(Clock, CountsAtItsFrequency) {
    const std::uint64_t frequency = platform::performance_frequency();
    ASSERT_GT(frequency, 0u);
    EXPECT_EQ(platform::performance_frequency(), frequency);

    // Measured against the standard steady clock over a sleep: at least the
    // time slept passes on both (no upper bound: the machine may be busy).
    auto steady_before = std::chrono::steady_clock::now();
    std::uint64_t before = platform::performance_counter();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::uint64_t ticks = platform::performance_counter() - before;
    auto steady_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - steady_before).count();
    double seconds = static_cast<double>(ticks) / static_cast<double>(frequency);
    EXPECT_GE(seconds, 0.050);
    // Both clocks measured the same interval; the counter's reading lies inside the steady one's.
    EXPECT_LE(seconds, static_cast<double>(steady_ns) / 1e9 + 0.001);
}
