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

// A pacing log's file: opened at the first call when KVN_PACING_LOG is set (once),
// and the time of the first line, from which every line counts.
class PacingLogFile {
public:
    PacingLogFile() = default;
    PacingLogFile(const PacingLogFile&) = delete;
    PacingLogFile& operator=(const PacingLogFile&) = delete;
    ~PacingLogFile();

    void openFromEnvironment(const char* fileName);
    // Writes into an already open stream (tests).
    void openStream(std::FILE* stream, bool owned);
    bool isOpen() const { return file != nullptr; }

protected:
    // Milliseconds since the first line's time (this one's, at the first line).
    double millisecondsSinceFirst(s64 nanoseconds);
    std::FILE* file = nullptr;

private:
    bool ownsFile = false;
    bool decided = false;
    bool haveOrigin = false;
    s64 origin = 0;
};

// The present log ("kvn_present.log"): one line per present with its start and
// end in milliseconds since the first logged present.
class PresentLog : public PacingLogFile {
public:
    void openFromEnvironment(const char* fileName = "kvn_present.log") { PacingLogFile::openFromEnvironment(fileName); }
    void write(s64 presentStartNanoseconds, s64 presentEndNanoseconds, u32 frame, u32 frameCount, bool presentWait);
};

// The workload log ("kvn_pacing.log"): one line per workload with its time in
// milliseconds since the first logged workload, the game and target rates, the
// display frames planned and rendered, and the pacing's flags.
class WorkloadLog : public PacingLogFile {
public:
    void openFromEnvironment(const char* fileName = "kvn_pacing.log") { PacingLogFile::openFromEnvironment(fileName); }
    void write(s64 nowNanoseconds, u32 gameRate, u32 targetRate, u32 frames, u32 rendered, bool skipped, bool reset,
               bool paused, bool interpolating);
};

} // namespace Prismo
