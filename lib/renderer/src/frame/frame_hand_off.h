#pragma once
// How the workload thread hands the extra display frames of one game frame to the
// present thread. Two counter records alternate: the workload thread fills the
// current game frame's while the present thread may still show the previous
// one's. Every wait here also ends when the hand-off is stopped, so neither thread
// can sleep through shutdown; stop() is called before either thread is joined.
#include <condition_variable>
#include <mutex>

#include "prismo/types.h"

namespace Prismo {

struct InterpolationCounters {
    u32 presented = 0;          // display frames of this game frame the present thread finished
    u32 rendered = 0;           // display frames the workload thread finished
    u32 total = 0;              // display frames pacing asked for
    bool skipRemaining = false; // the workload thread stopped before total
};

enum class RenderedWait {
    Ready,   // frame t was rendered
    Cut,     // the workload thread stopped at t: nothing more comes for this game frame
    Stopped, // shutting down
};

class FrameHandOff {
public:
    // Workload thread, at a new game frame. A new present id moves to the other
    // record (the one left is the previous game frame's); the same id again (a
    // replayed frame) first waits, when interpolating, until the present thread is
    // no longer half-way through the current record. The current record then
    // becomes {0, 0, total, false}. False when stopped.
    bool beginGameFrame(bool newPresentId, bool interpolating, u32 total);
    // Workload thread, before drawing into interpolation target `index`: the
    // previous game frame may still be showing it. `late` is set when it had to
    // wait. Only applies after a new present id. False when stopped.
    bool waitForPreviousTarget(u32 index, bool newPresentId, bool& late);
    // Workload thread, after an extra display frame; `skipRemaining` when it gives
    // the rest of the game frame up for a newer workload.
    void frameRendered(bool skipRemaining);
    // Workload thread, after frames were skipped by the budget.
    void markSkipRemaining();
    // Workload thread, before discarding render targets: waits until every frame
    // rendered for the current game frame was presented. False when stopped.
    bool waitUntilPresented();
    // Application, when multisampling changes with both threads idle.
    void skipRemainingBoth();

    // Present thread: the current record's index, fixed for one request.
    u32 currentIndex();
    InterpolationCounters record(u32 index);
    // Present thread: waits until display frame t of the record was rendered.
    RenderedWait waitForRendered(u32 index, u32 t);
    void setPresented(u32 index, u32 presented);
    // A skipped request: all of its frames count as presented.
    void presentAll(u32 index);

    void stop();
    bool isStopped();

private:
    std::mutex mutex;
    std::condition_variable changed;
    InterpolationCounters counters[2];
    u32 countersIndex = 0;
    bool stopped = false;
};

} // namespace Prismo
