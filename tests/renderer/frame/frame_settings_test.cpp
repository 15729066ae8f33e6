// The settings a game frame is drawn with, from the configuration, the display
// and the game's output size, as a table worked out by hand.
#include <gtest/gtest.h>

#include "frame/frame_settings.h"

namespace Prismo {
namespace {

using AR = UserConfiguration::AspectRatio;
using Res = UserConfiguration::Resolution;
using Rate = UserConfiguration::RefreshRate;

// Runs each row of a hand-worked table through computeFrameSettings: the row fills a fresh
// FrameConfiguration, the game's output size goes in as arguments, and the scale, aspects and
// target rate must match. The second test changes one configuration step by step to pin down the
// extended-aspect share and the noise flags.
TEST(FrameSettings, ScaleAspectAndTargetRate) {
    const struct {
        const char* what;
        Res resolution;
        // 2 in every row, but only the Res::Manual row takes its scale from it: the Res::Original
        // rows still expect 1. The 2 in the 480-line row comes from 480 / 240.
        double multiplier;
        AR aspect;
        Rate rate;
        // Counts under Rate::Manual alone. It is capped at a known display rate, so 120 on a 60 Hz
        // display gives 60, and kept as it is when the display rate is 0.
        s32 rateTarget;
        u32 swapW, swapH, displayRate;
        u32 outW, outH;
        // Integer scaling divides the swap chain height by the output height: 1080 / 240 = 4.5 is
        // expected as 5, not 4. Expanding widens X alone: 2 * (16/9) / (4/3) = 2.67 while Y stays
        // 2.
        float scaleX, scaleY, consoleAspect, targetAspect;
        u32 targetRate;
    } cases[] = {
        {"integer scale of a 240-line game in 1080 lines", Res::WindowIntegerScale, 2, AR::Original, Rate::Original, 60,
         1920, 1080, 60, 320, 240, 5, 5, 4.0f / 3, 4.0f / 3, 0},
        {"no output size: 4:3 and a 240-line unit", Res::WindowIntegerScale, 2, AR::Original, Rate::Original, 60, 640,
         480, 60, 320, 0, 2, 2, 4.0f / 3, 4.0f / 3, 0},
        {"a 30-line picture counts as 60 lines", Res::WindowIntegerScale, 2, AR::Original, Rate::Original, 60, 640, 480,
         60, 40, 30, 8, 8, 40.0f / 30, 40.0f / 30, 0},
        {"no swap chain yet: scale 1", Res::WindowIntegerScale, 2, AR::Original, Rate::Original, 60, 0, 0, 0, 320, 240,
         1, 1, 4.0f / 3, 4.0f / 3, 0},
        {"manual multiplier, expanded to the window", Res::Manual, 2, AR::Expand, Rate::Display, 60, 1600, 900, 144,
         320, 240, 2 * (16.0f / 9) / (4.0f / 3), 2, 4.0f / 3, 16.0f / 9, 144},
        {"expand never narrows", Res::Original, 2, AR::Expand, Rate::Manual, 60, 800, 800, 144, 320, 240, 1, 1,
         4.0f / 3, 4.0f / 3, 60},
        {"manual rate limited to the display", Res::Original, 2, AR::Original, Rate::Manual, 120, 640, 480, 60, 320,
         240, 1, 1, 4.0f / 3, 4.0f / 3, 60},
        {"manual rate with an unknown display rate", Res::Original, 2, AR::Original, Rate::Manual, 120, 640, 480, 0,
         320, 240, 1, 1, 4.0f / 3, 4.0f / 3, 120},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows go through the same expectations.
        SCOPED_TRACE(c.what);
        FrameConfiguration f;
        f.user.resolution = c.resolution;
        f.user.resolutionMultiplier = c.multiplier;
        f.user.aspectRatio = c.aspect;
        f.user.refreshRate = c.rate;
        f.user.refreshRateTarget = c.rateTarget;
        f.swapChainWidth = c.swapW;
        f.swapChainHeight = c.swapH;
        f.displayRefreshRate = c.displayRate;
        const FrameSettings s = computeFrameSettings(f, c.outW, c.outH);
        EXPECT_FLOAT_EQ(s.resolutionScale[0], c.scaleX);
        EXPECT_FLOAT_EQ(s.resolutionScale[1], c.scaleY);
        EXPECT_FLOAT_EQ(s.consoleAspect, c.consoleAspect);
        EXPECT_FLOAT_EQ(s.targetAspect, c.targetAspect);
        EXPECT_FLOAT_EQ(s.aspectScale, c.targetAspect / c.consoleAspect);
        EXPECT_EQ(s.targetRate, c.targetRate);
    }
}

TEST(FrameSettings, ExtendedAspectShareAndNoiseFlags) {
    FrameConfiguration f;
    f.swapChainWidth = 1920;
    f.swapChainHeight = 1080;
    f.user.aspectRatio = AR::Manual;
    f.user.aspectTarget = 2.0;
    f.user.extAspectRatio = AR::Manual;
    f.user.extAspectTarget = 16.0 / 9;
    f.emulator.postBlendNoise = true;
    f.emulator.postBlendNoiseNegative = true;
    FrameSettings s = computeFrameSettings(f, 320, 240);
    // (16/9 - 4/3) / (2 - 4/3) = 2/3 of the extra width.
    EXPECT_NEAR(s.extendedAspect, 2.0f / 3, 1e-5f);
    EXPECT_TRUE(s.postBlendNoise && s.postBlendNoiseNegative);
    f.user.extAspectTarget = 1.0; // narrower than the game: no share
    EXPECT_FLOAT_EQ(computeFrameSettings(f, 320, 240).extendedAspect, 0.0f);
    // extAspectTarget is still 1.0, which gave no share under AR::Manual; with AR::Expand the mode
    // alone decides and the share is full.
    f.user.extAspectRatio = AR::Expand;
    EXPECT_FLOAT_EQ(computeFrameSettings(f, 320, 240).extendedAspect, 1.0f);
    f.user.extAspectRatio = AR::Original;
    EXPECT_FLOAT_EQ(computeFrameSettings(f, 320, 240).extendedAspect, 0.0f);
}

} // namespace
} // namespace Prismo
