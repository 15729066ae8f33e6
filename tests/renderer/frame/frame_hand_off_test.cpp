// The hand-off of extra display frames between the workload and present threads,
// and the present thread's timing helpers.
#include "frame/frame_hand_off.h"
#include "frame/present_timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace Prismo {
namespace {

using namespace std::chrono_literals;

// Runs `wait` on a thread and reports whether it is still blocked after a while.
template <typename F>
bool staysBlocked(std::future<F>& f) {
    // A timeout after 50 ms counts as blocked. The future must come from std::launch::async,
    // because a deferred one would report deferred here and never timeout.
    return f.wait_for(50ms) == std::future_status::timeout;
}

TEST(FrameHandOff, PresentSeesEachExtraFrameOnlyAfterItWasRendered) {
    FrameHandOff handOff;
    ASSERT_TRUE(handOff.beginGameFrame(true, true, 3));
    const u32 index = handOff.currentIndex();
    std::atomic<u32> renderedSoFar{0};
    std::vector<u32> seenAt;
    std::thread present([&] {
        for (u32 t = 0; t < 3; t++) {
            // A failed ASSERT leaves only this lambda, so the join still returns and the size
            // check after it ends the test.
            ASSERT_EQ(handOff.waitForRendered(index, t), RenderedWait::Ready);
            seenAt.push_back(renderedSoFar.load());
            // setPresented takes a count, not an index: showing frame 0 reports 1.
            handOff.setPresented(index, t + 1);
        }
    });
    for (u32 k = 0; k < 3; k++) {
        std::this_thread::sleep_for(2ms);
        // Stored before the hand-off is told, so a present thread released for frame t must
        // already read at least t + 1.
        renderedSoFar.store(k + 1);
        handOff.frameRendered(false);
    }
    // seenAt has no lock; the join is what makes it readable here.
    present.join();
    // Frame t is shown only once t + 1 frames exist (the present may lag behind).
    ASSERT_EQ(seenAt.size(), 3u);
    for (u32 t = 0; t < 3; t++) EXPECT_GE(seenAt[t], t + 1) << t;
    EXPECT_TRUE(handOff.waitUntilPresented());
    const InterpolationCounters c = handOff.record(index);
    EXPECT_EQ(c.presented, 3u);
    EXPECT_EQ(c.rendered, 3u);
    EXPECT_EQ(c.total, 3u);
}

TEST(FrameHandOff, AGameFrameCutShortReleasesThePresentWait) {
    // Rendered frame 0, then gave the rest up for a newer workload.
    FrameHandOff handOff;
    ASSERT_TRUE(handOff.beginGameFrame(true, true, 4));
    const u32 index = handOff.currentIndex();
    handOff.frameRendered(false);
    EXPECT_EQ(handOff.waitForRendered(index, 0), RenderedWait::Ready);
    auto waiting = std::async(std::launch::async, [&] { return handOff.waitForRendered(index, 1); });
    EXPECT_TRUE(staysBlocked(waiting));
    // The true argument ends the game frame at 2 of its announced 4 frames, so a wait for index 1
    // gets Ready and one for index 2 gets Cut without blocking.
    handOff.frameRendered(true);
    EXPECT_EQ(waiting.get(), RenderedWait::Ready); // frame 1 exists, and it was the last
    EXPECT_EQ(handOff.waitForRendered(index, 2), RenderedWait::Cut);

    // Frames skipped by the budget: the mark alone releases the wait.
    ASSERT_TRUE(handOff.beginGameFrame(true, true, 2));
    // A new game frame moves to another index, so it has to be read again; the old one still names
    // the frame that was cut.
    const u32 next = handOff.currentIndex();
    EXPECT_NE(next, index);
    auto blocked = std::async(std::launch::async, [&] { return handOff.waitForRendered(next, 0); });
    EXPECT_TRUE(staysBlocked(blocked));
    handOff.markSkipRemaining();
    EXPECT_EQ(blocked.get(), RenderedWait::Cut);
}

TEST(FrameHandOff, TheNextGameFrameWaitsForATargetThePreviousOneStillShows) {
    FrameHandOff handOff;
    ASSERT_TRUE(handOff.beginGameFrame(true, true, 2));
    const u32 previous = handOff.currentIndex();
    handOff.frameRendered(false);
    handOff.frameRendered(false);
    handOff.setPresented(previous, 1); // target 0 shown, target 1 not yet
    // This must return although target 1 is still unshown, since only this thread could report it.
    // The blocking is left to waitForPreviousTarget, one target at a time.
    ASSERT_TRUE(handOff.beginGameFrame(true, true, 2));

    bool late = false;
    EXPECT_TRUE(handOff.waitForPreviousTarget(0, true, late));
    EXPECT_FALSE(late);
    auto waiting = std::async(std::launch::async, [&] {
        // The task has its own flag so that it shares none with the test thread. It must end up
        // true, because this call had to block before it got its target.
        bool l = false;
        const bool ok = handOff.waitForPreviousTarget(1, true, l);
        return ok && l;
    });
    EXPECT_TRUE(staysBlocked(waiting));
    handOff.setPresented(previous, 2);
    EXPECT_TRUE(waiting.get());
    // Beyond what the previous frame rendered there is nothing to wait for.
    late = false;
    // The previous frame rendered 2 targets, so index 5 returns at once and is not late.
    EXPECT_TRUE(handOff.waitForPreviousTarget(5, true, late));
    EXPECT_FALSE(late);
}

TEST(FrameHandOff, AReplayedFrameWaitsUntilThePresentIsNotHalfWayThrough) {
    FrameHandOff handOff;
    ASSERT_TRUE(handOff.beginGameFrame(true, true, 3));
    const u32 index = handOff.currentIndex();
    handOff.frameRendered(false);
    handOff.frameRendered(false);
    handOff.setPresented(index, 1);
    // A false first argument replays the same game frame: it keeps the index and resets the
    // counters, so it has to wait while 1 of 2 rendered frames is shown.
    auto replay = std::async(std::launch::async, [&] { return handOff.beginGameFrame(false, true, 3); });
    EXPECT_TRUE(staysBlocked(replay));
    // Presented now equals the 2 frames rendered, which releases the replay even though 3 were
    // announced.
    handOff.setPresented(index, 2);
    EXPECT_TRUE(replay.get());
    EXPECT_EQ(handOff.currentIndex(), index);
    const InterpolationCounters c = handOff.record(index);
    EXPECT_EQ(c.rendered, 0u);
    EXPECT_EQ(c.presented, 0u);
    EXPECT_EQ(c.total, 3u);
}

TEST(FrameHandOff, StopReleasesEveryWaitPromptly) {
    // Each blocked wait of both threads, released by one stop; fifty rounds.
    for (int round = 0; round < 50; round++) {
        FrameHandOff handOff;
        ASSERT_TRUE(handOff.beginGameFrame(true, true, 3));
        const u32 index = handOff.currentIndex();
        handOff.frameRendered(false);
        handOff.frameRendered(false);
        // With 3 announced, 2 rendered and 1 presented, all three calls below have a reason to
        // block: frame 2 does not exist, a frame is still unshown, and a replay would start half
        // way through.
        handOff.setPresented(index, 1);
        // Declared after handOff, so destroyed first: the futures' destructors wait for tasks that
        // still use it.
        std::vector<std::future<bool>> waits;
        waits.push_back(
            std::async(std::launch::async, [&] { return handOff.waitForRendered(index, 2) == RenderedWait::Stopped; }));
        waits.push_back(std::async(std::launch::async, [&] { return !handOff.waitUntilPresented(); }));
        waits.push_back(std::async(std::launch::async, [&] { return !handOff.beginGameFrame(false, true, 3); }));
        // Gives the tasks time to block. One that starts only after the stop must give the same
        // result.
        std::this_thread::sleep_for(1ms);
        const auto start = std::chrono::steady_clock::now();
        handOff.stop();
        for (auto& w : waits) {
            ASSERT_EQ(w.wait_for(2s), std::future_status::ready) << "round " << round;
            EXPECT_TRUE(w.get());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        bool late = false;
        // After a stop even a fresh call fails instead of granting the target.
        EXPECT_FALSE(handOff.waitForPreviousTarget(0, true, late));
    }
}

TEST(PresentTiming, DeadlineOnlyWhenTheTargetOutrunsTheGame) {
    const struct {
        s64 last;
        u32 target;
        u32 game;
        // Zero means no deadline; otherwise it is last plus one target interval, in nanoseconds.
        s64 expected;
    } cases[] = {
        {0, 60, 30, 0},                        // nothing presented yet
        {1000, 0, 30, 0},                      // no target: follow the game
        {1000, 30, 30, 0},                     // target not above the game rate
        {1000, 60, 60, 0},                     //
        {1000, 60, 30, 1000 + 16666666},       // 1e9 / 60, truncated
        {5000000000LL, 144, 30, 5006944444LL}, // 1e9 / 144 = 6944444
        {1000, 60, 0, 1000 + 16666666},        // unknown game rate
    };
    for (const auto& c : cases)
        EXPECT_EQ(presentDeadline(c.last, c.target, c.game), c.expected) << c.target << " " << c.game;
    // 1999 ns is cut down to 1 microsecond, not rounded to 2.
    EXPECT_EQ(microsecondsBetween(1000, 2999), 1);
    EXPECT_EQ(microsecondsBetween(0, 16666666), 16666);
}

TEST(PresentTiming, PreciseSleepNeverWakesEarly) {
    for (s64 wait : {s64{0}, s64{50000}, s64{300000}, s64{1500000}, s64{4000000}}) {
        const s64 target = steadyNanoseconds() + wait;
        preciseSleepUntil(target);
        // Only the lower bound is checked, since the scheduler decides how late a thread wakes.
        EXPECT_GE(steadyNanoseconds(), target) << wait;
    }
    const s64 before = steadyNanoseconds();
    preciseSleepUntil(before - 1000000000LL); // in the past: at once
    EXPECT_LT(steadyNanoseconds() - before, 1000000000LL);
}

TEST(PresentTiming, PresentLogLinesAreRelativeToTheFirstPresent) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
        // The inner scope destroys the log before the stream is read back.
        PresentLog log;
        // With false the stream outlives the log, and the test closes it itself.
        log.openStream(stream, false);
        log.write(5000000000LL, 5000250000LL, 0, 2, false);
        // Times are milliseconds since the first line's first value: 16666666 ns prints as 16.667
        // and 17000000 ns as 17.000.
        log.write(5016666666LL, 5017000000LL, 1, 2, true);
        log.openFromEnvironment(); // already decided: no second file
    }
    // A stream that was written needs repositioning before it may be read.
    std::rewind(stream);
    char text[256] = {};
    const size_t n = std::fread(text, 1, sizeof(text) - 1, stream);
    std::fclose(stream);
    EXPECT_STREQ(std::string(text, n).c_str(), "0.000 0.250 frame 0 of 2 wait 0\n16.667 17.000 frame 1 of 2 wait 1\n");
}

} // namespace
} // namespace Prismo
