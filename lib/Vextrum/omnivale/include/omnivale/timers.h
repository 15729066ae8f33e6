#pragma once

// The console's count register (46.875 MHz) from the host's steady clock, and
// the one-shot and periodic timers that post a message when they expire.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace omnivale {

// OSTimer as it lies in host memory. interval and value are the runtime's own:
// each is one host 64-bit value over its two words, not in the game's order.
// The timer thread reads and writes them while game threads run, so the
// runtime accesses all four fields atomically.
struct alignas(8) OSTimer {
    std::uint32_t next;     // unused
    std::uint32_t prev;     // unused
    std::uint64_t interval; // ticks between expiries; 0 = one-shot
    std::uint64_t value;    // the count at which the timer expires
    std::int32_t mq;
    std::uint32_t msg;
};
static_assert(offsetof(OSTimer, interval) == 0x08 && offsetof(OSTimer, value) == 0x10);
static_assert(offsetof(OSTimer, mq) == 0x18 && offsetof(OSTimer, msg) == 0x1C);

inline constexpr std::uint64_t count_rate = 46'875'000; // ticks per second

// The steady clock's reading taken once during static initialisation.
std::chrono::steady_clock::time_point start_time();
// Nanoseconds since the start time (any thread).
std::int64_t time_since_start();
// Whole microseconds since start times 46.875, rounded down.
std::uint64_t count_from_nanoseconds(std::int64_t ns);
// Nanoseconds since start at which the count reaches `count` (whole microseconds).
std::int64_t nanoseconds_from_count(std::uint64_t count);
std::uint64_t get_count(); // osGetCount keeps the low 32 bits
std::uint64_t get_time();  // osGetTime

// osSetTimer (game threads): expires after countdown ticks (interval when
// countdown is 0), then every interval ticks when interval is not 0. Setting a
// timer that is still active moves it. Returns 0.
std::int32_t set_timer(std::uint8_t* rdram, std::int32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::int32_t mq, std::uint32_t msg);

// Sleeps once for the remaining time, rounded up to whole milliseconds.
void sleep_until(std::chrono::steady_clock::time_point time);

// Starts the timer thread (detached; it runs until the process ends).
void start_timer_thread(std::uint8_t* rdram);

} // namespace omnivale
