// Frame pacing driven by made-up rates and times.
#include <gtest/gtest.h>

#include <vector>

#include "frame/frame_pacing.h"

namespace Prismo {
namespace {

struct GameFrame {
    u32 frames;
    std::vector<FrameWeights> weights;
};

// Runs `count` game frames through the pacer with every display frame rendered.
std::vector<GameFrame> run(FramePacer& pacer, u32 m, u32 v, int count) {
    std::vector<GameFrame> out;
    for (int i = 0; i < count; i++) {
        const PacingPlan plan = pacer.plan(m, v, false, true);
        GameFrame g{plan.frameCount, {}};
        for (u32 k = 0; k < plan.frameCount; k++) g.weights.push_back(pacer.nextWeights());
        out.push_back(g);
    }
    return out;
}

TEST(PrismoFramePacing, SixtyHertzOverThirtyFpsDrawsEachFrameTwice) {
    FramePacer pacer;
    const auto frames = run(pacer, 30, 60, 4);
    for (const GameFrame& g : frames) {
        ASSERT_EQ(g.frames, 2u);
        EXPECT_FLOAT_EQ(g.weights[0].cur, 0.5f);
        EXPECT_FLOAT_EQ(g.weights[0].prev, 0.0f);
        EXPECT_FLOAT_EQ(g.weights[1].cur, 1.0f);
        EXPECT_FLOAT_EQ(g.weights[1].prev, 0.5f);
    }
}

TEST(PrismoFramePacing, OneFortyFourHertzOverThirtyFpsFollowsTheRemainder) {
    FramePacer pacer;
    const auto frames = run(pacer, 30, 144, 6);
    // J - C carries 24, 18, 12, 6, 0: one frame of four then four of five.
    const u32 counts[6] = {4, 5, 5, 5, 5, 4};
    // Weights worked by hand: (C + v - J) / v over the consumed count C.
    const float firstCur[6] = {30 / 144.f, 6 / 144.f, 12 / 144.f, 18 / 144.f, 24 / 144.f, 30 / 144.f};
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(frames[i].frames, counts[i]) << i;
        // The first frame blends from the previous game frame (0), never from a
        // wrapped weight of 1.
        EXPECT_FLOAT_EQ(frames[i].weights[0].prev, 0.0f) << i;
        EXPECT_FLOAT_EQ(frames[i].weights[0].cur, firstCur[i]) << i;
        for (u32 k = 1; k < counts[i]; k++) {
            EXPECT_FLOAT_EQ(frames[i].weights[k].prev, frames[i].weights[k - 1].cur);
            EXPECT_NEAR(frames[i].weights[k].cur - frames[i].weights[k].prev, 30 / 144.f, 1e-6f);
        }
    }
    EXPECT_FLOAT_EQ(frames[0].weights[3].cur, 120 / 144.f);
    EXPECT_FLOAT_EQ(frames[4].weights[4].cur, 1.0f); // the remainder ran out: the game frame itself
}

TEST(PrismoFramePacing, HoursOfFramesKeepTheCountersSmall) {
    FramePacer pacer;
    // Three hours at 30 fps.
    for (int i = 0; i < 30 * 3600 * 3; i++) {
        const PacingPlan plan = pacer.plan(30, 144, false, true);
        for (u32 k = 0; k < plan.frameCount; k++) pacer.nextWeights();
    }
    EXPECT_LT(pacer.accumulator(), 144 + 30);
    const PacingPlan plan = pacer.plan(30, 144, false, true);
    const FrameWeights w = pacer.nextWeights();
    EXPECT_EQ(plan.frameCount, 4u); // 388800 game frames: a multiple of five, J - C back to 0
    EXPECT_FLOAT_EQ(w.cur, 30 / 144.f);
}

TEST(PrismoFramePacing, ResetsAndFramesWithoutInterpolation) {
    struct Case {
        u32 m, v;
        bool paused, displayed;
        u32 frames;
        bool interpolating, reset;
        float delta;
    } cases[] = {
        {30, 0, false, true, 1, false, false, 1 / 30.f},  // the game's own rate
        {0, 0, false, true, 1, false, false, 1 / 30.f},   // unknown game rate
        {60, 60, false, true, 1, false, true, 1 / 60.f},  // display no faster than the game
        {30, 60, true, true, 1, false, true, 1 / 30.f},   // paused
        {30, 60, false, false, 1, false, true, 1 / 30.f}, // displayed framebuffer not found
        {0, 60, false, true, 1, false, true, 1 / 30.f},
        {20, 60, false, true, 3, true, true, 1 / 60.f}, // first after a reset: floor(v / m)
    };
    for (const Case& c : cases) {
        FramePacer pacer;
        const PacingPlan p = pacer.plan(c.m, c.v, c.paused, c.displayed);
        EXPECT_EQ(p.frameCount, c.frames) << c.m << " " << c.v;
        EXPECT_EQ(p.interpolating, c.interpolating) << c.m << " " << c.v;
        EXPECT_EQ(p.reset, c.reset) << c.m << " " << c.v;
        EXPECT_FLOAT_EQ(p.deltaTime, c.delta) << c.m << " " << c.v;
    }

    // v = 0 leaves the counters alone; a change of rate resets them.
    FramePacer pacer;
    run(pacer, 30, 144, 1);
    const s64 j = pacer.accumulator(), c = pacer.consumedCount();
    EXPECT_FALSE(pacer.plan(30, 0, false, true).reset);
    EXPECT_EQ(pacer.accumulator(), j);
    EXPECT_EQ(pacer.consumedCount(), c);
    EXPECT_FALSE(pacer.plan(30, 144, false, true).reset);
    EXPECT_TRUE(pacer.plan(25, 144, false, true).reset);

    const FrameWeights paused = FramePacer::fixedWeights(true, 0.25f);
    EXPECT_FLOAT_EQ(paused.cur, 0.25f);
    EXPECT_FLOAT_EQ(paused.prev, 0.75f);
    const FrameWeights plain = FramePacer::fixedWeights(false, 0.25f);
    EXPECT_FLOAT_EQ(plain.cur, 1.0f);
    EXPECT_FLOAT_EQ(plain.prev, 0.0f);
}

TEST(PrismoFramePacing, ALateFrameCostsTheNextGameFrameOneDisplayFrame) {
    FramePacer pacer;
    run(pacer, 30, 60, 1);
    pacer.markLate();
    const PacingPlan p = pacer.plan(30, 60, false, true);
    EXPECT_EQ(p.frameCount, 1u);
    EXPECT_FALSE(pacer.isLate());
    // The dropped frame's share is consumed: the one left shows the game frame.
    EXPECT_FLOAT_EQ(pacer.nextWeights().cur, 1.0f);
    // A game frame of a single display frame keeps the debt for the next one.
    FramePacer slow;
    slow.markLate();
    EXPECT_EQ(slow.plan(40, 60, false, true).frameCount, 1u); // 60 / 40
    slow.nextWeights();
    EXPECT_TRUE(slow.isLate());
    EXPECT_EQ(slow.plan(40, 60, false, true).frameCount, 1u); // (20 + 60) / 40 = 2, one dropped
    EXPECT_FALSE(slow.isLate());
}

TEST(PrismoFramePacing, SkippedAndAbandonedFramesStillConsumeTheirShare) {
    FramePacer pacer;
    PacingPlan p = pacer.plan(30, 120, false, true);
    ASSERT_EQ(p.frameCount, 4u);
    pacer.nextWeights();
    pacer.skipFrame(); // frame 1 skipped
    EXPECT_FLOAT_EQ(pacer.nextWeights().cur, 0.75f);
    pacer.skipRemaining(1); // a newer workload waits: the last frame is given up
    p = pacer.plan(30, 120, false, true);
    EXPECT_EQ(p.frameCount, 4u);
    EXPECT_FLOAT_EQ(pacer.nextWeights().cur, 0.25f); // in step again
}

TEST(PrismoFramePacing, TheBudgetSkipsFramesThatWouldRunLate) {
    // 30 fps: 33333 us for the game frame, matching took 1333 us, four frames.
    FrameBudget budget(30, 4, 1333);
    EXPECT_EQ(budget.budget(), 33333);
    EXPECT_FALSE(budget.shouldSkip(0, 90000)); // the first frame is always drawn
    budget.addRenderTime(5000);
    // perFrame = (33333 - 1333) / 4 = 8000: frame k may start until k x 8000 after E0.
    EXPECT_FALSE(budget.shouldSkip(1, 1333 + 8000));
    EXPECT_TRUE(budget.shouldSkip(1, 1333 + 8001));
    // Within its share, but the average render time would overrun the whole budget.
    budget.addRenderTime(25000); // average 15000
    EXPECT_FALSE(budget.shouldSkip(3, 1333 + 17000));
    EXPECT_TRUE(budget.shouldSkip(3, 1333 + 17001));
    // An unknown game rate has no budget.
    FrameBudget none(0, 1, 0);
    EXPECT_FALSE(none.shouldSkip(1, 1000000000));
}

} // namespace
} // namespace Prismo
