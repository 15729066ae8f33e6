/*
 * Synchronises two threads through a pair of counter records, one mutex and one condition
 * variable. The workload side picks and clears a record, then raises its rendered count; the
 * present side waits on that count and raises presented, which in turn frees the workload side's
 * waits. Each change is made under the mutex and followed by notify_all, because waiters with
 * different conditions share the variable.
 */
#include "frame/frame_hand_off.h"

namespace Prismo {

bool FrameHandOff::beginGameFrame(bool newPresentId, bool interpolating, u32 total) {
    std::unique_lock<std::mutex> lock(mutex);
    if (newPresentId) {
        countersIndex ^= 1;
    } else if (interpolating) {
        const InterpolationCounters& c = counters[countersIndex];
        // A record with 1 of 3 rendered frames presented blocks here; with 0 or 3 presented it may
        // be cleared.
        changed.wait(lock, [&] { return stopped || c.presented == 0 || c.presented >= c.rendered; });
    }
    // Tested before the record is overwritten, so a stopped hand-off leaves its counts alone.
    if (stopped) return false;
    counters[countersIndex] = InterpolationCounters{0, 0, total, false};
    changed.notify_all();
    return true;
}

bool FrameHandOff::waitForPreviousTarget(u32 index, bool newPresentId, bool& late) {
    std::unique_lock<std::mutex> lock(mutex);
    const InterpolationCounters& previous = counters[countersIndex ^ 1];
    // A target the previous game frame never reached needs no wait: with 2 rendered, index 2
    // returns at once, while index 1 waits until presented is 2.
    if (!newPresentId || previous.rendered == 0 || previous.rendered <= index) return !stopped;
    if (previous.presented <= index) {
        // Set but never cleared here, so the caller has to initialise it.
        late = true;
        changed.wait(lock, [&] { return stopped || previous.presented > index; });
    }
    return !stopped;
}

void FrameHandOff::frameRendered(bool skipRemaining) {
    std::lock_guard<std::mutex> lock(mutex);
    InterpolationCounters& c = counters[countersIndex];
    // The flag and the count change under one lock, so a waiter can't see the new count without
    // its flag.
    c.skipRemaining = skipRemaining;
    c.rendered++;
    changed.notify_all();
}

void FrameHandOff::markSkipRemaining() {
    std::lock_guard<std::mutex> lock(mutex);
    counters[countersIndex].skipRemaining = true;
    changed.notify_all();
}

bool FrameHandOff::waitUntilPresented() {
    std::unique_lock<std::mutex> lock(mutex);
    const InterpolationCounters& c = counters[countersIndex];
    changed.wait(lock, [&] { return stopped || c.presented >= c.rendered; });
    return !stopped;
}

void FrameHandOff::skipRemainingBoth() {
    std::lock_guard<std::mutex> lock(mutex);
    counters[0].skipRemaining = true;
    counters[1].skipRemaining = true;
    changed.notify_all();
}

u32 FrameHandOff::currentIndex() {
    std::lock_guard<std::mutex> lock(mutex);
    return countersIndex;
}

InterpolationCounters FrameHandOff::record(u32 index) {
    std::lock_guard<std::mutex> lock(mutex);
    return counters[index & 1];
}

RenderedWait FrameHandOff::waitForRendered(u32 index, u32 t) {
    std::unique_lock<std::mutex> lock(mutex);
    const InterpolationCounters& c = counters[index & 1];
    // With 3 rendered and the rest skipped, t = 2 gives Ready and t = 3 gives Cut. A larger t
    // would keep waiting, so frames must be asked for in order.
    changed.wait(lock, [&] { return stopped || c.rendered > t || (c.rendered == t && c.skipRemaining); });
    if (stopped) return RenderedWait::Stopped;
    return c.rendered > t ? RenderedWait::Ready : RenderedWait::Cut;
}

void FrameHandOff::setPresented(u32 index, u32 presented) {
    std::lock_guard<std::mutex> lock(mutex);
    counters[index & 1].presented = presented;
    changed.notify_all();
}

void FrameHandOff::presentAll(u32 index) {
    std::lock_guard<std::mutex> lock(mutex);
    InterpolationCounters& c = counters[index & 1];
    // Uses total rather than rendered, so waits on targets below total are released as well.
    c.presented = c.total;
    changed.notify_all();
}

void FrameHandOff::stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    changed.notify_all();
}

bool FrameHandOff::isStopped() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopped;
}

} // namespace Prismo
