// The workload thread's pacing with a fake clock and a recording renderer; a
// small drain thread stands in for the present thread.
#include "app/workload_thread.h"

#include "app/present_thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Prismo {
namespace {

using namespace std::chrono_literals;

struct Frame {
    u64 workloadId;
    float cur;
    u32 target;
    u32 index;
    u32 count;
};

struct RecordingRenderer : WorkloadRenderer {
    std::atomic<s64> clock{0};
    s64 renderMicros = 1000;
    std::mutex mutex;
    std::vector<Frame> frames;
    // Called at the start of each display frame, on the workload thread.
    std::function<void(Workload&, u32 frame)> onFrame;
    bool prepare(Workload&) override { return true; }
    void renderDisplayFrame(Workload& workload, const FrameWeights& weights, u32 target, u32 frame,
                            u32 frameCount) override {
        if (onFrame) onFrame(workload, frame);
        clock += renderMicros;
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back({workload.workloadId, weights.cur, target, frame, frameCount});
    }
};

struct Rig {
    WorkloadQueue workloadQueue;
    PresentQueue presentQueue;
    FrameHandOff handOff;
    PresentDisplayState display;
    RecordingRenderer renderer;
    std::atomic<bool> draining{true};
    std::thread drain;
    std::unique_ptr<WorkloadThread> thread;

    explicit Rig(u32 targetRate) {
        display.targetRate = targetRate;
        // Presents every rendered extra frame at once.
        drain = std::thread([this] {
            while (draining.load()) {
                for (u32 i = 0; i < 2; i++) {
                    const InterpolationCounters c = handOff.record(i);
                    if (c.presented < c.rendered) handOff.setPresented(i, c.rendered);
                }
                std::this_thread::sleep_for(100us);
            }
        });
        WorkloadThreadSetup s;
        s.workloadQueue = &workloadQueue;
        s.presentQueue = &presentQueue;
        s.handOff = &handOff;
        s.display = &display;
        s.renderer = &renderer;
        s.clockMicros = [this] { return renderer.clock.load(); };
        thread = std::make_unique<WorkloadThread>(s);
    }
    ~Rig() {
        thread.reset();
        draining = false;
        drain.join();
    }
    // Submits game frames one at a time, each waited for.
    void submit(u64 id, u32 rate, bool paused = false, float pausedWeight = 0.0f) {
        Workload& w = workloadQueue.current();
        w.workloadId = id;
        w.presentId = 0;
        w.frameRate = rate;
        w.paused = paused;
        w.pausedWeight = pausedWeight;
        workloadQueue.advanceCursor();
        // Published after the first display frame; the workload ends with the
        // thread's processing of it.
        workloadQueue.waitForWorkloadId(id);
        workloadQueue.waitForIdle();
    }
    std::vector<Frame> framesOf(u64 id) {
        std::lock_guard<std::mutex> lock(renderer.mutex);
        std::vector<Frame> out;
        for (const Frame& f : renderer.frames)
            if (f.workloadId == id) out.push_back(f);
        return out;
    }
};

TEST(WorkloadThread, SixtyHertzOverThirtyFpsDrawsTwoFramesAtHalfAndFull) {
    Rig rig(60);
    for (u64 id = 1; id <= 3; id++) rig.submit(id, 30);
    for (u64 id = 2; id <= 3; id++) {
        const std::vector<Frame> f = rig.framesOf(id);
        ASSERT_EQ(f.size(), 2u) << id;
        EXPECT_FLOAT_EQ(f[0].cur, 0.5f);
        EXPECT_FLOAT_EQ(f[1].cur, 1.0f);
        // The first frame goes into the game's own targets, the second into an
        // interpolation target handed to the present thread.
        EXPECT_EQ(f[0].target, 0u);
        EXPECT_EQ(f[1].target, 1u);
    }
    EXPECT_EQ(rig.display.gameRate.load(), 30u);
}

TEST(WorkloadThread, OneFortyFourHertzOverThirtyFpsKeepsTheFourFivePatternWithoutWrappedWeights) {
    Rig rig(144);
    u32 frames = 0;
    for (u64 id = 1; id <= 11; id++) rig.submit(id, 30);
    for (u64 id = 2; id <= 11; id++) {
        const std::vector<Frame> f = rig.framesOf(id);
        ASSERT_TRUE(f.size() == 4 || f.size() == 5) << id << ": " << f.size();
        frames += static_cast<u32>(f.size());
        // Weights rise within a game frame and never wrap back to a full weight
        // at the start (a wrapped weight would show the new frame too early).
        EXPECT_LT(f[0].cur, 0.5f) << id;
        for (size_t k = 1; k < f.size(); k++) EXPECT_GT(f[k].cur, f[k - 1].cur) << id;
    }
    // 144 / 30 = 4.8 display frames per game frame on average.
    EXPECT_EQ(frames, 48u);
}

TEST(WorkloadThread, NoTargetPausedAndSlowFrames) {
    {
        Rig rig(0); // follow the game: one frame each
        rig.submit(1, 30);
        rig.submit(2, 30);
        ASSERT_EQ(rig.framesOf(2).size(), 1u);
        EXPECT_FLOAT_EQ(rig.framesOf(2)[0].cur, 1.0f);
    }
    {
        Rig rig(60);
        rig.submit(1, 30);
        rig.submit(2, 30, true, 0.25f); // paused: once, at the paused weight
        const std::vector<Frame> f = rig.framesOf(2);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_FLOAT_EQ(f[0].cur, 0.25f);
    }
    {
        // Each frame takes 20 ms of a 33 ms game frame: the second would start
        // after its share and is skipped; the present thread is told.
        Rig rig(60);
        rig.renderer.renderMicros = 20000;
        rig.submit(1, 30);
        rig.submit(2, 30);
        EXPECT_EQ(rig.framesOf(2).size(), 1u);
        const InterpolationCounters c = rig.handOff.record(rig.handOff.currentIndex());
        EXPECT_TRUE(c.skipRemaining);
        EXPECT_EQ(c.total, 2u);
    }
}

// While the game is paused the interpreter replays the last published slot; a
// replay releases no slot, so however many replays came, the producer publishes
// the next game frames without waiting for ever. The ring has four slots: with
// each replay releasing one, two replays already left the next slot held.
TEST(WorkloadThread, PausedReplaysKeepTheRingSlotsForTheGame) {
    for (u32 replays : {1u, 2u, 3u, 6u}) {
        SCOPED_TRACE(testing::Message() << replays << " replays");
        Rig rig(0);
        rig.submit(1, 30);
        u64 id = 1;
        for (u32 r = 0; r < replays; r++) {
            Workload& last = rig.workloadQueue.slot(rig.workloadQueue.previousCursor());
            last.workloadId = ++id;
            last.paused = true;
            rig.workloadQueue.repeatLastWorkload();
            // As the interpreter does before it rewrites the slot: processed, and the thread idle.
            rig.workloadQueue.waitForWorkloadId(id);
            rig.workloadQueue.waitForIdle();
        }
        EXPECT_EQ(rig.framesOf(id).size(), 1u) << "the last replay was not rendered";
        const u64 firstAfter = id + 1;
        auto resumed = std::async(std::launch::async, [&] {
            for (u32 k = 0; k < 5; k++) rig.submit(firstAfter + k, 30);
        });
        if (resumed.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the game's next frames wait for a ring slot";
            rig.workloadQueue.stop();
        }
        resumed.get();
        for (u64 k = firstAfter; k < firstAfter + 5; k++) EXPECT_EQ(rig.framesOf(k).size(), 1u) << k;
    }
}

// The game frame's present may go as soon as its first display frame is drawn:
// the workload id is published then, not after the last one (at 144 Hz over 30
// frames a second the present would otherwise wait for four or five renders).
TEST(WorkloadThread, TheWorkloadIdIsPublishedAfterTheFirstDisplayFrame) {
    Rig rig(60);
    int checks = 0;
    bool published = false;
    rig.renderer.onFrame = [&](Workload& w, u32 frame) {
        if (w.workloadId != 2 || frame != 1) return;
        checks++;
        // The present thread's wait, from another thread, for a moment at most.
        auto waited = std::async(std::launch::async, [&] { rig.workloadQueue.waitForWorkloadId(2); });
        published = waited.wait_for(500ms) == std::future_status::ready;
        if (!published) rig.workloadQueue.setProcessedWorkloadId(2); // ends the wait
        waited.get();
    };
    rig.submit(1, 30);
    rig.submit(2, 30);
    ASSERT_EQ(checks, 1) << "workload 2 had no second display frame";
    EXPECT_TRUE(published) << "the second display frame began before the workload id was published";
}

// With KVN_PACING_LOG set the workload thread writes kvn_pacing.log in the
// working folder: one line per workload. At 60 Hz over 30 frames a second each
// game frame becomes two display frames of a millisecond each (the fake
// clock), the first after a reset of the pacing.
TEST(WorkloadThread, ThePacingLogHasALinePerWorkload) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("prismo_pacing_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    ::setenv("KVN_PACING_LOG", "1", 1);
    {
        Rig rig(60);
        rig.submit(1, 30);
        rig.submit(2, 30);
        rig.submit(3, 30, true, 0.5f);
    }
    ::unsetenv("KVN_PACING_LOG");
    fs::current_path(before);
    std::ifstream file(folder / "kvn_pacing.log");
    std::stringstream text;
    text << file.rdbuf();
    fs::remove_all(folder);
    EXPECT_EQ(text.str(), "0.00 rate 30 target 60 frames 2 rendered 2 skipped 0 reset 1 paused 0 interp 1\n"
                          "2.00 rate 30 target 60 frames 2 rendered 2 skipped 0 reset 0 paused 0 interp 1\n"
                          "3.00 rate 30 target 60 frames 1 rendered 1 skipped 0 reset 1 paused 1 interp 0\n");
}

// The present waits for the swap chain first where the device can (the
// software device cannot, so the choice is seen on a fake swap chain).
TEST(PresentThread, ThePresentWaitComesBeforeThePresentWhereTheDeviceHasIt) {
    struct FakeSwapChain final : grael::RenderSwapChain {
        std::vector<std::string> calls;
        bool presentResult = true;
        bool present(uint32_t index, grael::RenderCommandSemaphore* const*, uint32_t count) override {
            calls.push_back("present " + std::to_string(index) + " after " + std::to_string(count));
            return presentResult;
        }
        void wait() override { calls.push_back("wait"); }
        bool resize() override { return true; }
        bool needsResize() const override { return false; }
        void setVsyncEnabled(bool) override {}
        bool isVsyncEnabled() const override { return false; }
        uint32_t getWidth() const override { return 0; }
        uint32_t getHeight() const override { return 0; }
        grael::RenderTexture* getTexture(uint32_t) override { return nullptr; }
        uint32_t getTextureCount() const override { return 0; }
        bool acquireTexture(grael::RenderCommandSemaphore*, uint32_t*) override { return false; }
        grael::RenderWindow getWindow() const override { return {}; }
        bool isEmpty() const override { return false; }
        uint32_t getRefreshRate() const override { return 0; }
    };
    const struct {
        bool presentWait, presentResult;
        std::vector<std::string> calls;
    } cases[] = {
        {false, true, {"present 2 after 1"}},
        {true, true, {"wait", "present 2 after 1"}},
        {true, false, {"wait", "present 2 after 1"}},
    };
    for (const auto& c : cases) {
        FakeSwapChain swapChain;
        swapChain.presentResult = c.presentResult;
        grael::RenderCommandSemaphore* semaphores[1] = {nullptr};
        s64 presentTime = 0;
        const s64 before = steadyNanoseconds();
        EXPECT_EQ(presentAfterWait(swapChain, c.presentWait, 2, semaphores, 1, presentTime), c.presentResult);
        EXPECT_EQ(swapChain.calls, c.calls) << c.presentWait;
        EXPECT_GE(presentTime, before);
    }
}

// Even rounds stop by destroying the thread object; odd ones stop the queues,
// wait until the loop has returned and destroy the queues before the object,
// which must not touch them any more.
TEST(WorkloadThread, StopsPromptlyWhileWaitingForThePresentThread) {
    struct Queues {
        WorkloadQueue workloadQueue;
        PresentQueue presentQueue;
        FrameHandOff handOff;
    };
    for (int round = 0; round < 20; round++) {
        auto q = std::make_unique<Queues>();
        PresentDisplayState display;
        display.targetRate = 60;
        RecordingRenderer renderer;
        WorkloadThreadSetup s{&q->workloadQueue,
                              &q->presentQueue,
                              &q->handOff,
                              &display,
                              &renderer,
                              1,
                              [&] { return renderer.clock.load(); },
                              {}};
        auto thread = std::make_unique<WorkloadThread>(s);
        // Nobody presents: the second game frame waits for the first one's target.
        for (u64 id = 1; id <= 2; id++) {
            Workload& w = q->workloadQueue.current();
            w.workloadId = id;
            w.presentId = id - 1;
            w.frameRate = 30;
            q->workloadQueue.advanceCursor();
            q->presentQueue.setPresentedId(id - 1);
        }
        std::this_thread::sleep_for(2ms);
        const auto start = std::chrono::steady_clock::now();
        if (round % 2 == 1) {
            stopQueueThreads(q->workloadQueue, q->presentQueue, q->handOff);
            thread->waitUntilReturned();
            q.reset();
        }
        thread.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << round;
    }
}

} // namespace
} // namespace Prismo
