#pragma once
// Timing of the queue threads: the steady clock in nanoseconds, a sleep that
// wakes close to its target, the present's pacing deadline, and the two pacing
// logs (the present thread's and the workload thread's).
#include <cstdio>

#include "prismo/types.h"

namespace Prismo {

s64 steadyNanoseconds();

// Sleeps in short steps while the remaining time exceeds the measured length of
// such a step (mean plus two deviations), then spins on the clock. Returns at
// once for a target in the past; never returns before the target.
void preciseSleepUntil(s64 targetNanoseconds);

// (end - start) / 1000, truncated.
s64 microsecondsBetween(s64 startNanoseconds, s64 endNanoseconds);

// When the next present may happen: one target-rate interval after the last
// present, but only when a target rate is set and the game runs slower than it
// (otherwise the game's own pace, or the present wait, decides). 0 = no wait.
s64 presentDeadline(s64 lastPresentNanoseconds, u32 targetRate, u32 gameRate);

// The present log ("kvn_present.log" when KVN_PACING_LOG is set): one line per
// present with its start and end in milliseconds since the first logged present.
class PresentLog {
public:
    PresentLog() = default;
    PresentLog(const PresentLog&) = delete;
    PresentLog& operator=(const PresentLog&) = delete;
    ~PresentLog();

    // Opens the file at the first call when the variable is set (once).
    void openFromEnvironment(const char* fileName = "kvn_present.log");
    // Writes into an already open stream (tests).
    void openStream(std::FILE* stream, bool owned);
    bool isOpen() const { return file != nullptr; }
    void write(s64 presentStartNanoseconds, s64 presentEndNanoseconds, u32 frame, u32 frameCount, bool presentWait);

private:
    std::FILE* file = nullptr;
    bool ownsFile = false;
    bool decided = false;
    bool haveOrigin = false;
    s64 origin = 0;
};

// The workload log ("kvn_pacing.log" when KVN_PACING_LOG is set): one line per
// workload with its time in milliseconds since the first logged workload, the
// game and target rates, the display frames planned and rendered, and the
// pacing's flags.
class WorkloadLog {
public:
    WorkloadLog() = default;
    WorkloadLog(const WorkloadLog&) = delete;
    WorkloadLog& operator=(const WorkloadLog&) = delete;
    ~WorkloadLog();

    // Opens the file at the first call when the variable is set (once).
    void openFromEnvironment(const char* fileName = "kvn_pacing.log");
    // Writes into an already open stream (tests).
    void openStream(std::FILE* stream, bool owned);
    bool isOpen() const { return file != nullptr; }
    void write(s64 nowNanoseconds, u32 gameRate, u32 targetRate, u32 frames, u32 rendered, bool skipped, bool reset,
               bool paused, bool interpolating);

private:
    std::FILE* file = nullptr;
    bool ownsFile = false;
    bool decided = false;
    bool haveOrigin = false;
    s64 origin = 0;
};

} // namespace Prismo
