#pragma once

// The host's performance counter: monotonic, unaffected by changes of the
// wall clock, and readable from any thread.

#include <cstdint>

namespace platform {

// The counter's current value, in ticks.
std::uint64_t performance_counter();
// Ticks per second; the same for the whole run.
std::uint64_t performance_frequency();

} // namespace platform
