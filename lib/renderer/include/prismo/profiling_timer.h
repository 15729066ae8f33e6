#pragma once
// A stopwatch with a ring of the last N samples in milliseconds (microsecond
// resolution). One thread, the owner, measures and logs; any other thread may
// read the samples at the same time (the inspector's frame-time graphs), so
// each slot and the write index are atomics. A reader sees every slot either
// before or after a store, never a torn value; a snapshot taken while the
// owner logs may mix two consecutive rings, which a graph tolerates.
#include <atomic>
#include <memory>
#include <vector>

#include "prismo/types.h"

namespace Prismo {

class ProfilingTimer {
public:
    explicit ProfilingTimer(u32 size = 120);
    ProfilingTimer(const ProfilingTimer&) = delete;
    ProfilingTimer& operator=(const ProfilingTimer&) = delete;

    // Owner thread only.
    void clear() { accumulated = 0; }
    void start();
    // Adds the time since start() to the running total; without a running
    // measurement it adds nothing.
    void end();
    void log();
    void logValue(double milliseconds);
    // Logs the time since the previous restart (close to 0 on the first call)
    // plus anything accumulated, and restarts.
    void logAndRestart();
    double accumulatedMilliseconds() const { return accumulated; }

    // Any thread.
    u32 index() const { return writeIndex.load(std::memory_order_acquire); }
    u32 size() const { return count; }
    double sample(u32 i) const { return samples[i].load(std::memory_order_relaxed); }
    // The samples in ring order (slot 0 first).
    void snapshot(std::vector<double>& out) const;
    // Mean of all N slots, including those never written (0).
    double average() const;

    // Steady clock in nanoseconds; never 0 on a running system, so 0 can mean
    // "no measurement".
    static s64 now();
    // Nanoseconds to milliseconds, truncated to whole microseconds first.
    static double toMilliseconds(s64 nanoseconds) { return static_cast<double>(nanoseconds / 1000) / 1000.0; }

private:
    void store(double value);

    std::unique_ptr<std::atomic<double>[]> samples;
    u32 count = 0;
    std::atomic<u32> writeIndex{0};
    double accumulated = 0;
    s64 startTime = 0;
};

} // namespace Prismo
