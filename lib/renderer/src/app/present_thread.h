#pragma once
// The "Prismo Present" thread: takes the present requests the interpreter
// publishes, waits for the workload each one shows, and presents its display
// frames to the swap chain at the paced time. What one frame shows is drawn by a
// PresentPainter (the video-interface pass); the UI framework draws over it
// through its draw hook.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <grael/render_interface.h>

#include "prismo/app/ui_hooks.h"
#include "frame/frame_hand_off.h"
#include "frame/present_timing.h"
#include "prismo/records/queues.h"

namespace Prismo {

class ApplicationWindow;
struct RenderWorker;

class PresentPainter {
public:
    virtual ~PresentPainter() = default;
    // How many display frames the request shows: 1, or the game frame's total
    // when its image is handed over through the counters.
    virtual u32 frameCount(const PresentRequest& request, const InterpolationCounters& counters) = 0;
    // Records display frame `frame` of `frameCount` into the bound framebuffer,
    // which is already cleared to opaque black.
    virtual void draw(grael::RenderCommandList* list, grael::RenderFramebuffer* framebuffer,
                      const PresentRequest& request, u32 frame, u32 frameCount) = 0;
    // After display frame `frame` was executed and waited for, or skipped (no
    // swap-chain image): what the painter held for it may go.
    virtual void frameFinished(const PresentRequest& request, u32 frame) {}
};

// What the present thread shares with the workload thread and the application
// without a queue: the display's size and rate it measures, and the rates it paces by.
struct PresentDisplayState {
    std::atomic<u32> swapChainWidth{0};
    std::atomic<u32> swapChainHeight{0};
    std::atomic<u32> displayRefreshRate{0};
    std::atomic<u32> targetRate{0}; // 0: follow the game
    std::atomic<u32> gameRate{0};
};

// The present thread's semaphores. A present may still wait on its semaphore
// after the thread is gone, so they are kept by whoever owns the swap chain and
// dropped only after it (whose destruction waits for the queue).
struct PresentSemaphores {
    std::unique_ptr<grael::RenderCommandSemaphore> acquire;
    std::vector<std::unique_ptr<grael::RenderCommandSemaphore>> release;
};

struct PresentThreadSetup {
    ApplicationWindow* window = nullptr;
    grael::RenderDevice* device = nullptr;
    grael::RenderSwapChain* swapChain = nullptr;
    RenderWorker* worker = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    PresentQueue* presentQueue = nullptr;
    FrameHandOff* handOff = nullptr;
    PresentDisplayState* display = nullptr;
    PresentPainter* painter = nullptr;
    const UIHooks* hooks = nullptr;
    PresentSemaphores* semaphores = nullptr;
    // The render targets' sample count, read once per request; empty: 1. A
    // multisampled game frame hands every display frame over, the first as well.
    std::function<u32()> sampleCount;
};

// Sets the one stop signal of the queue threads and wakes every wait on it: the
// two rings, their id waits and the counter hand-off. Called before either
// thread is joined, so that neither waits for the other while it is stopping.
void stopQueueThreads(WorkloadQueue& workloadQueue, PresentQueue& presentQueue, FrameHandOff& handOff);

// Presents swap-chain texture `index` after the semaphores. Where the device can
// wait for earlier presents (presentWait), the swap chain's wait comes first, so
// that no more frames are queued than the swap chain's latency allows. The
// present's start (after the wait) goes into presentTime.
bool presentAfterWait(grael::RenderSwapChain& swapChain, bool presentWait, u32 index,
                      grael::RenderCommandSemaphore* const* waitSemaphores, u32 waitCount, s64& presentTime);

class PresentThread {
public:
    // Starts the thread.
    explicit PresentThread(const PresentThreadSetup& setup);
    PresentThread(const PresentThread&) = delete;
    PresentThread& operator=(const PresentThread&) = delete;
    // Stops the queue threads (stopQueueThreads) unless waitUntilReturned has
    // run, and joins.
    ~PresentThread();

    void join();
    // After stopQueueThreads: waits until the thread's loop has returned and drops
    // its framebuffers. What the thread used (queues, swap chain, painter) may go
    // from here on; the object is still destroyed, which joins, but it no longer
    // touches them. The thread's own exit then overlaps their release.
    void waitUntilReturned();
    u64 presentCount() const { return presents.load(); }

private:
    friend bool presentUIWhile(const std::function<bool()>& waiting);
    // The frame whose draw hook runs, for presentUIWhile.
    struct HookFrame {
        PresentThread* thread = nullptr;
        u32 index = 0;
        bool* swapChainValid = nullptr;
        bool ended = false;
    };

    void run();
    void resizeSwapChain(bool& swapChainValid);
    void makeFramebuffers();
    // Begins the worker's list on swap-chain texture `index`: in its colour
    // layout, bound and cleared to opaque black.
    void beginFrame(u32 index);
    // Ends the list as recorded for texture `index`, runs it after the acquire
    // and waits for it.
    void submitFrame(u32 index);
    void presentUIFrames(HookFrame& frame, const std::function<bool()>& waiting);
    static thread_local HookFrame* t_hookFrame;
    void presentRequest(const PresentRequest& request, bool& swapChainValid);
    void skipRequest(const PresentRequest& request);

    PresentThreadSetup in;
    const bool presentWait; // the device's capability, fixed at set-up
    std::vector<std::unique_ptr<grael::RenderFramebuffer>> swapChainFramebuffers;
    s64 lastPresentTime = 0;
    PresentLog log;
    std::atomic<u64> presents{0};
    // The run loop's hold on the present ring while it serves one request.
    std::unique_lock<std::mutex>* processing = nullptr;
    std::future<void> returned;
    bool returnSeen = false;
    std::thread thread;
};

} // namespace Prismo
