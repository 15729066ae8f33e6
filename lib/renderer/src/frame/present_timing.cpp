/*
 * Works out when the next display frame is due, waits for that moment and writes optional pacing
 * logs. All times are nanoseconds of the steady clock. A deadline of 0 means no pacing, and
 * preciseSleepUntil returns at once for a time already past. The logs write nothing while their
 * file is null.
 */
#include "frame/present_timing.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/log.h"

namespace Prismo {

s64 steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sleeps in short steps while there is time to spare, then spins through the rest, since a sleep
// alone may end late.
void preciseSleepUntil(s64 targetNanoseconds) {
    // Running statistics of how long a 100 us sleep really takes on this thread.
    thread_local double estimate = 0.0001;
    thread_local double mean = 0.0001;
    // Sum of squared deviations from the mean, updated sample by sample so that no history is
    // stored.
    thread_local double m2 = 0.0;
    thread_local s64 count = 1;

    const s64 remaining = targetNanoseconds - steadyNanoseconds();
    if (remaining < 0) return;
    double seconds = static_cast<double>(remaining) / 1e9;
    while (seconds > estimate) {
        const s64 start = steadyNanoseconds();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double observed = static_cast<double>(steadyNanoseconds() - start) / 1e9;
        seconds -= observed;
        // A sleep of 2 ms or more was a preemption, not the timer's resolution.
        if (observed < 0.002) {
            count++;
            const double delta = observed - mean;
            mean += delta / static_cast<double>(count);
            m2 += delta * (observed - mean);
            // Mean plus two standard deviations. A first sample of 300 us gives a mean of 200 us
            // and an estimate of about 483 us. The count starts at 1, so the divisor is at least 1
            // here.
            estimate = mean + 2.0 * std::sqrt(m2 / static_cast<double>(count - 1));
        }
    }
    while (steadyNanoseconds() < targetNanoseconds) {}
}

s64 microsecondsBetween(s64 startNanoseconds, s64 endNanoseconds) { return (endNanoseconds - startNanoseconds) / 1000; }

s64 presentDeadline(s64 lastPresentNanoseconds, u32 targetRate, u32 gameRate) {
    // Pacing needs an earlier present and a target above the game's own rate.
    if (lastPresentNanoseconds == 0 || targetRate == 0 || targetRate <= gameRate) return 0;
    // Integer division: 60 per second gives 16666666 ns.
    return lastPresentNanoseconds + 1000000000LL / static_cast<s64>(targetRate);
}

namespace {

// The file of a pacing log in the working folder, made only when the variable is set.
std::FILE* openPacingLog(const char* fileName) {
    if (std::getenv("KVN_PACING_LOG") == nullptr) return nullptr;
    std::FILE* file = std::fopen(fileName, "w");
    if (file == nullptr) platform::log_error("[Prismo] Unable to create %s.", fileName);
    return file;
}

} // namespace

PacingLogFile::~PacingLogFile() {
    if (file != nullptr && ownsFile) std::fclose(file);
}

void PacingLogFile::openFromEnvironment(const char* fileName) {
    // The environment is consulted once, even if opening fails, and a stream set earlier through
    // openStream is kept.
    if (decided) return;
    decided = true;
    file = openPacingLog(fileName);
    ownsFile = file != nullptr;
}

void PacingLogFile::openStream(std::FILE* stream, bool owned) {
    decided = true;
    file = stream;
    ownsFile = owned;
}

double PacingLogFile::millisecondsSinceFirst(s64 nanoseconds) {
    if (!haveOrigin) {
        origin = nanoseconds;
        haveOrigin = true;
    }
    return static_cast<double>(nanoseconds - origin) / 1e6;
}

void PresentLog::write(s64 presentStartNanoseconds, s64 presentEndNanoseconds, u32 frame, u32 frameCount,
                       bool presentWait) {
    if (file == nullptr) return;
    // Computed in its own statement because the evaluation order of function arguments is
    // unspecified; otherwise the end time could become the origin of the log.
    const double start = millisecondsSinceFirst(presentStartNanoseconds);
    std::fprintf(file, "%.3f %.3f frame %u of %u wait %d\n", start, millisecondsSinceFirst(presentEndNanoseconds),
                 frame, frameCount, presentWait ? 1 : 0);
    std::fflush(file);
}

void WorkloadLog::write(s64 nowNanoseconds, u32 gameRate, u32 targetRate, u32 frames, u32 rendered, bool skipped,
                        bool reset, bool paused, bool interpolating) {
    if (file == nullptr) return;
    std::fprintf(file, "%.2f rate %u target %u frames %u rendered %u skipped %d reset %d paused %d interp %d\n",
                 millisecondsSinceFirst(nowNanoseconds), gameRate, targetRate, frames, rendered, skipped ? 1 : 0,
                 reset ? 1 : 0, paused ? 1 : 0, interpolating ? 1 : 0);
    // Flushing each line keeps the log complete up to a crash.
    std::fflush(file);
}

} // namespace Prismo
