/*
 * Gives the time in seconds from an installed source function, or from the platform's performance
 * counter divided by its frequency while the source is null.
 */
#include "kvn/clock.h"

#include <atomic>

#include "platform/clock.h"

namespace kvn {

namespace {
std::atomic<double (*)()> g_source{nullptr};
}

double now_seconds() {
    if (double (*s)() = g_source.load(std::memory_order_acquire)) {
        return s();
    }
    return static_cast<double>(platform::performance_counter()) /
           static_cast<double>(platform::performance_frequency());
}

void set_now_seconds_source(double (*s)()) { g_source.store(s); }

} // namespace kvn
