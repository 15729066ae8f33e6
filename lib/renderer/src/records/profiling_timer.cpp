/*
 * Measures spans with a steady clock and keeps them, in milliseconds, in a ring of atomic samples
 * that other threads can read without a lock. start and end add up spans, and log, logValue and
 * logAndRestart each put a sample in the ring through store. snapshot and average read the whole
 * ring, so slots not yet written count as 0.
 */
#include "prismo/profiling_timer.h"

#include <chrono>

namespace Prismo {

static_assert(std::atomic<double>::is_always_lock_free, "timer samples are read by other threads without a lock");

ProfilingTimer::ProfilingTimer(u32 size) : samples(new std::atomic<double>[size]), count(size) {
    for (u32 i = 0; i < count; i++) samples[i].store(0.0, std::memory_order_relaxed);
}

// Zero marks a stopped timer, so a clock reading of exactly 0 becomes 1.
s64 ProfilingTimer::now() {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    const s64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
    return ns != 0 ? ns : 1;
}

void ProfilingTimer::start() { startTime = now(); }

void ProfilingTimer::end() {
    if (startTime == 0) return;
    accumulated += toMilliseconds(now() - startTime);
    startTime = 0;
}

void ProfilingTimer::log() { store(accumulated); }

void ProfilingTimer::logValue(double milliseconds) { store(milliseconds); }

// On a stopped timer this only starts the clock, drops the accumulated time and stores nothing;
// otherwise the sample is the running span plus what end had added.
void ProfilingTimer::logAndRestart() {
    if (startTime == 0) {
        accumulated = 0;
        startTime = now();
    }
    const s64 t = now();
    store(toMilliseconds(t - startTime) + accumulated);
    accumulated = 0;
    startTime = t;
}

void ProfilingTimer::store(double value) {
    if (count == 0) return;
    const u32 i = writeIndex.load(std::memory_order_relaxed);
    samples[i].store(value, std::memory_order_relaxed);
    // Release: a reader that sees the new index also sees the sample before it.
    writeIndex.store(i + 1 == count ? 0 : i + 1, std::memory_order_release);
}

// Copies in slot order, which is not oldest first once the ring has wrapped.
void ProfilingTimer::snapshot(std::vector<double>& out) const {
    out.resize(count);
    for (u32 i = 0; i < count; i++) out[i] = samples[i].load(std::memory_order_relaxed);
}

double ProfilingTimer::average() const {
    if (count == 0) return 0.0;
    double sum = 0.0;
    for (u32 i = 0; i < count; i++) sum += samples[i].load(std::memory_order_relaxed);
    return sum / count;
}

} // namespace Prismo
