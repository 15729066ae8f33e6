// The console's count register from the host's steady clock.

#include <thread>

#include "omnivale/timers.h"

namespace omnivale {

namespace {
// Fixed during static initialisation, before main.
const std::chrono::steady_clock::time_point program_start = std::chrono::steady_clock::now();
} // namespace

std::chrono::steady_clock::time_point start_time() { return program_start; }

std::int64_t time_since_start() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - program_start)
        .count();
}

// Integer steps (nanoseconds to microseconds to ticks) keep the count monotonic
// and free of drift.
std::uint64_t count_from_nanoseconds(std::int64_t ns) {
    return static_cast<std::uint64_t>(ns / 1000) * 46875 / 1000;
}

// The first whole microsecond at which the count has reached `count`.
std::int64_t nanoseconds_from_count(std::uint64_t count) {
    return static_cast<std::int64_t>((count * 1000 + 46874) / 46875) * 1000;
}

std::uint64_t get_count() { return count_from_nanoseconds(time_since_start()); }
std::uint64_t get_time() { return get_count(); }

void sleep_until(std::chrono::steady_clock::time_point time) {
    auto now = std::chrono::steady_clock::now();
    if (now >= time) {
        return;
    }
    std::this_thread::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(time - now));
}

} // namespace omnivale
