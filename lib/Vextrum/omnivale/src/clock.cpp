// The console's count register from the host's steady clock.

#include <atomic>
#include <thread>

#include "clock.h"
#include "omnivale/timers.h"

namespace omnivale {

namespace {
using Clock = std::chrono::steady_clock;
// Taken during static initialisation, before main; moved only by tests. Kept
// as the clock's count so that any thread may read it while a test moves it.
std::atomic<Clock::rep> g_program_start{Clock::now().time_since_epoch().count()};

Clock::time_point origin() {
    return Clock::time_point(Clock::duration(g_program_start.load(std::memory_order_relaxed)));
}
} // namespace

void detail::move_clock_origin_back(std::chrono::nanoseconds by) {
    g_program_start.fetch_sub(std::chrono::duration_cast<Clock::duration>(by).count(), std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point start_time() { return origin(); }

std::int64_t time_since_start() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin()).count();
}

// Integer steps (nanoseconds to microseconds to ticks) keep the count monotonic
// and free of drift.
std::uint64_t count_from_nanoseconds(std::int64_t ns) { return static_cast<std::uint64_t>(ns / 1000) * 46875 / 1000; }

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
