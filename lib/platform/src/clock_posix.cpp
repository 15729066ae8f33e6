#include "platform/clock.h"

#include <time.h>

namespace platform {

namespace {
constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;
} // namespace

// CLOCK_MONOTONIC counts nanoseconds and cannot fail for a valid clock id.
std::uint64_t performance_counter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * nanoseconds_per_second + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t performance_frequency() { return nanoseconds_per_second; }

} // namespace platform
