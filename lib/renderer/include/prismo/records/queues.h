#pragma once
// The workload and present rings: four slots each, filled in place by the
// interpreter at the write cursor and served by a consumer thread. Only the
// cursor protocol lives here; the consumer threads belong to the frame renderer.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "prismo/profiling_timer.h"
#include "prismo/records/framebuffer_operation.h"
#include "prismo/records/workload.h"
#include "prismo/vi.h"

namespace Prismo {

// Cursor protocol shared by both rings. The producer fills slot writeCursor and
// publishes it; the consumer processes readCursor; releaseCursor is the slot the
// consumer finished last, which the producer never moves onto.
class RingCursors {
public:
    explicit RingCursors(u32 initialRelease) : releaseCursor(initialRelease) {}

    u32 cursor() const { return writeCursor.load(std::memory_order_acquire); }
    u32 previousCursor() const { return (cursor() + 3) % 4; }
    // Producer: waits while the next slot is the released one, then publishes.
    void advanceCursor();
    void repeatLast();
    // Consumer: takes the next published slot; false when stopped.
    bool acquire(u32& slot);
    void release();
    void stop();
    bool isRunning() const { return running.load(); }
    bool hasPending();
    // With no consumer thread (tools, tests, benchmarks) every published slot is
    // taken and released at once, so the producer never waits.
    bool selfConsuming = false;

    std::mutex processingMutex;

private:
    std::atomic<u32> writeCursor{0};
    u32 readCursor = 0;
    u32 releaseCursor;
    std::atomic<bool> running{true};
    std::mutex cursorMutex;
    std::condition_variable cursorChanged;
};

class WorkloadQueue {
public:
    WorkloadQueue();
    Workload& current() { return workloads[cursors.cursor()]; }
    Workload& slot(u32 i) { return workloads[i % 4]; }
    u32 cursor() const { return cursors.cursor(); }
    void advanceCursor() { cursors.advanceCursor(); }
    void repeatLastWorkload() { cursors.repeatLast(); }
    u32 previousCursor() const { return cursors.previousCursor(); }
    void waitForIdle() { std::lock_guard<std::mutex> lock(cursors.processingMutex); }
    void waitForWorkloadId(u64 id);
    // Consumer side: records the id of a processed workload and wakes the waits.
    void setProcessedWorkloadId(u64 id);
    void stop();

    RingCursors cursors{3};
    Workload workloads[4];
    // Held by the workload thread while it records and runs work on its worker;
    // the idle thread only tries it, and skips its dispatch while it is held.
    std::mutex idleWorkMutex;
    // Written by the workload thread, read by the inspector's graphs: one display
    // frame's CPU and GPU time, the frame matching, one whole workload.
    ProfilingTimer renderCPUTimer{120};
    ProfilingTimer renderGPUTimer{120};
    ProfilingTimer matchingTimer{120};
    ProfilingTimer workloadTimer{120};

private:
    u64 processedWorkloadId = 0;
    std::mutex idMutex;
    std::condition_variable idChanged;
};

struct PresentRequest {
    VI vi;
    std::vector<u8> ramImage;
    std::vector<FramebufferOperation> framebufferOperations;
    u32 alternateAddress = 0;
    bool alternateAddressValid = false;
    bool repeat = false;
    u64 presentId = 0;
    u64 workloadId = 0;
    s32 debuggerSecondIndex = 0;
    bool drawCallSelected = false;
};

class PresentQueue {
public:
    PresentRequest& current() { return requests[cursors.cursor()]; }
    u32 cursor() const { return cursors.cursor(); }
    void advanceCursor() { cursors.advanceCursor(); }
    void repeatLastPresent() { cursors.repeatLast(); }
    u32 previousCursor() const { return cursors.previousCursor(); }
    void waitForIdle() { std::lock_guard<std::mutex> lock(cursors.processingMutex); }
    void waitForPresentId(u64 id);
    void setPresentedId(u64 id);
    void stop();

    RingCursors cursors{0};
    PresentRequest requests[4];
    // Presents show the displayed framebuffer from its RDRAM bytes instead of
    // its render target (the F3 debug key; toggled from the event thread).
    std::atomic<bool> showRAMFramebuffer{false};
    std::mutex operationsMutex;
    // The time between presents, written by the present thread.
    ProfilingTimer presentTimer{120};

private:
    u64 presentedId = 0;
    std::mutex idMutex;
    std::condition_variable idChanged;
};

} // namespace Prismo
