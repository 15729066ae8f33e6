// The workload thread's pacing with a fake clock and a recording renderer; a
// small drain thread stands in for the present thread.
#include "prismo/app/workload_thread.h"

#include "prismo/app/present_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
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
    bool prepare(Workload&) override { return true; }
    void renderDisplayFrame(Workload& workload, const FrameWeights& weights, u32 target, u32 frame,
                            u32 frameCount) override {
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
        workloadQueue.waitForWorkloadId(id);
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
            rig.workloadQueue.waitForWorkloadId(id);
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
