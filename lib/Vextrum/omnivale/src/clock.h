#pragma once

// The clock's origin, for tests that must see counts the console only reaches
// after minutes of play.

#include <chrono>

namespace omnivale::detail {

// Moves the origin of the clock `by` earlier: the count, the time and every
// timer then read as if the program had started that much sooner. Call it
// while no timer is pending.
void move_clock_origin_back(std::chrono::nanoseconds by);

} // namespace omnivale::detail
