/*
 * Turns each queued workload into one or more display frames on a dedicated thread. An iteration
 * takes a slot from the ring cursors, waits on the present queue for the workload's present id,
 * has the renderer prepare it, gets a plan from the pacer and renders the planned frames within a
 * time budget. Frame 0 is announced through the processed workload id, extra targets through the
 * hand-off. A stop of the queue or the hand-off ends the loop, and a promise then reports that run
 * has returned.
 */
#include "app/workload_thread.h"

#include "app/present_thread.h"
#include "gpu/thread_support.h"

namespace Prismo {

// The future is taken before the promise moves into the lambda, because a moved-from promise can
// no longer supply it. The value is set after run, so a waiter knows that the loop is over.
WorkloadThread::WorkloadThread(const WorkloadThreadSetup& setup) : in(setup) {
    std::promise<void> returning;
    returned = returning.get_future();
    thread = std::thread([this, returning = std::move(returning)]() mutable {
        addCurrentThreadSignalStack();
        run();
        returning.set_value();
    });
}

WorkloadThread::~WorkloadThread() {
    if (!returnSeen) stopQueueThreads(*in.workloadQueue, *in.presentQueue, *in.handOff);
    join();
}

void WorkloadThread::join() {
    if (thread.joinable()) thread.join();
}

void WorkloadThread::waitUntilReturned() {
    if (returned.valid()) returned.wait();
    returnSeen = true;
}

s64 WorkloadThread::now() const {
    if (in.clockMicros) return in.clockMicros();
    return steadyNanoseconds() / 1000;
}

void WorkloadThread::run() {
    setCurrentThreadName("Prismo Workload");
    RingCursors& cursors = in.workloadQueue->cursors;
    for (;;) {
        u32 d = 0;
        if (!cursors.acquire(d)) break;
        std::lock_guard<std::mutex> processing(cursors.processingMutex);
        Workload& workload = in.workloadQueue->workloads[d];
        in.presentQueue->waitForPresentId(workload.presentId);
        // A stop can arrive during the wait above, so both flags are checked again before any
        // rendering work starts.
        if (!cursors.isRunning() || in.handOff->isStopped()) break;

        // Taken after the waits, so the budget is charged for preparing and rendering but not for
        // time spent blocked.
        const s64 start = now();
        pacingLog.openFromEnvironment();
        ProfilingTimer& workloadTimer = in.workloadQueue->workloadTimer;
        workloadTimer.start();
        const u32 m = workload.frameRate;
        in.display->gameRate.store(m, std::memory_order_relaxed);
        // The renderer works out the frame's target rate from the configuration.
        const bool found = in.renderer->prepare(workload);
        const u32 v = in.display->targetRate.load();
        const PacingPlan plan = pacer.plan(m, v, workload.paused, found);
        const u32 n = plan.frameCount;

        const u32 samples = in.currentSampleCount ? in.currentSampleCount() : in.sampleCount;
        const bool newPresentId = workload.presentId != lastPresentId;
        lastPresentId = workload.presentId;
        if (!in.handOff->beginGameFrame(newPresentId, plan.interpolating, n)) break;

        FrameBudget budget(m, n, now() - start);
        u32 nextTarget = 0;
        u32 rendered = 0;
        bool published = false;
        bool skipped = false;
        bool stop = false;
        for (u32 k = 0; k < n && !stop; k++) {
            if (budget.shouldSkip(k, now() - start)) {
                pacer.skipFrame();
                skipped = true;
                continue;
            }
            const FrameWeights weights = plan.interpolating
                                             ? pacer.nextWeights()
                                             : FramePacer::fixedWeights(workload.paused, workload.pausedWeight);
            // Frame 0 normally goes to target 0; with multisampling it takes an interpolation
            // target as well. For 3 interpolated frames the targets are 0, 1, 2 with one sample
            // and 1, 2, 3 with four. Skipped frames do not advance nextTarget, so the target
            // numbers stay contiguous.
            const bool extra = plan.interpolating && (k != 0 || samples >= 2);
            u32 target = 0;
            if (extra) {
                bool late = false;
                if (!in.handOff->waitForPreviousTarget(nextTarget, newPresentId, late)) return;
                if (late) pacer.markLate();
                target = ++nextTarget;
            }
            const s64 renderStart = now();
            in.renderer->renderDisplayFrame(workload, weights, target, k, n);
            const s64 renderTime = now() - renderStart;
            budget.addRenderTime(renderTime);
            const u32 kind = weights.cur >= 1.0f ? 0 : 1;
            times.micros[kind].fetch_add(renderTime, std::memory_order_relaxed);
            times.frames[kind].fetch_add(1, std::memory_order_relaxed);
            rendered++;
            if (k == 0) {
                // The present of this game frame may go once its first display
                // frame is there; the others follow through the counters.
                in.workloadQueue->setProcessedWorkloadId(workload.workloadId);
                published = true;
            }
            if (extra) {
                // A newer workload waiting takes over after this frame.
                const bool giveUp = n > k + 1 && cursors.hasPending();
                in.handOff->frameRendered(giveUp);
                if (giveUp) {
                    pacer.skipRemaining(n - (k + 1));
                    stop = true;
                }
            }
        }
        pacingLog.write(now() * 1000, m, v, n, rendered, skipped, plan.reset, workload.paused, plan.interpolating);
        // After giving up, frameRendered has already told the hand-off, so only skips caused by
        // the budget are reported here.
        if (skipped && !stop) in.handOff->markSkipRemaining();
        // Covers a game frame whose frame 0 was not rendered, so that its workload id still
        // advances.
        if (!published) in.workloadQueue->setProcessedWorkloadId(workload.workloadId);
        // A paused workload replays the last slot: the slot kept as the previous
        // game frame stays where it is.
        if (!workload.paused) cursors.release();
        workloadTimer.end();
        workloadTimer.log();
        workloadTimer.clear();
    }
}

} // namespace Prismo
