#pragma once
// The "Prismo Workload" thread: takes each game frame's workload, decides with
// the frame pacer how many display frames it becomes and at which weights, has
// them rendered, and hands the extra frames to the present thread.
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "frame/frame_hand_off.h"
#include "frame/frame_pacing.h"
#include "frame/present_timing.h"
#include "prismo/records/queues.h"

namespace Prismo {

struct PresentDisplayState;

// What turns one workload into display frames: the frame matching before pacing
// and, per display frame, the interpolation and the drawing.
class WorkloadRenderer {
public:
    virtual ~WorkloadRenderer() = default;
    // Once per game frame: applies configuration changes and matches the frame
    // against the previous one. Returns whether the displayed framebuffer was
    // found (without it the frame is drawn once, not interpolated).
    virtual bool prepare(Workload& workload) = 0;
    // One display frame at `weights`. target 0 draws into the game's own
    // framebuffer targets, i + 1 into interpolation target i.
    virtual void renderDisplayFrame(Workload& workload, const FrameWeights& weights, u32 target, u32 frame,
                                    u32 frameCount) = 0;
    // After an antialiasing change, with the threads idle: what was made for the
    // old sample count goes.
    virtual void resetRenderTargets() {}
};

struct WorkloadThreadSetup {
    WorkloadQueue* workloadQueue = nullptr;
    PresentQueue* presentQueue = nullptr;
    FrameHandOff* handOff = nullptr;
    PresentDisplayState* display = nullptr;
    WorkloadRenderer* renderer = nullptr;
    u32 sampleCount = 1; // a multisampled frame always renders into an interpolation target
    // Microseconds of a monotonic clock; the steady clock when empty.
    std::function<s64()> clockMicros;
    // When given, read once per workload in place of sampleCount (it changes with the antialiasing).
    std::function<u32()> currentSampleCount;
};

class WorkloadThread {
public:
    explicit WorkloadThread(const WorkloadThreadSetup& setup);
    WorkloadThread(const WorkloadThread&) = delete;
    WorkloadThread& operator=(const WorkloadThread&) = delete;
    // Stops the queue threads unless waitUntilReturned has run, and joins.
    ~WorkloadThread();

    void join();
    // After stopQueueThreads: waits until the thread's loop has returned. What
    // the thread used (queues, renderer) may go from here on; the object is still
    // destroyed, which joins, but it no longer touches them.
    void waitUntilReturned();

    // Display frames rendered so far and the wall time spent rendering them:
    // [0] those drawn at the game frame's own weight, [1] the in-between ones.
    struct RenderTimes {
        std::atomic<u64> frames[2] = {0, 0};
        std::atomic<s64> micros[2] = {0, 0};
    };
    const RenderTimes& renderTimes() const { return times; }

private:
    void run();
    s64 now() const;

    WorkloadThreadSetup in;
    FramePacer pacer;
    WorkloadLog pacingLog;
    u64 lastPresentId = ~u64{0};
    RenderTimes times;
    std::future<void> returned;
    bool returnSeen = false;
    std::thread thread;
};

} // namespace Prismo
