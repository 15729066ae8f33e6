/*
 * Turns one frame's configuration and the game's output size into its aspect ratios, render scales
 * and pacing target. The console aspect comes first, since the target aspect, the extended share
 * and the horizontal scale are all worked out from it. Only the arguments are read, so equal input
 * gives equal settings.
 */
#include "frame/frame_settings.h"

#include <algorithm>
#include <cmath>

namespace Prismo {

FrameSettings computeFrameSettings(const FrameConfiguration& c, u32 w, u32 h) {
    using AR = UserConfiguration::AspectRatio;
    using Res = UserConfiguration::Resolution;
    using Rate = UserConfiguration::RefreshRate;
    const UserConfiguration& u = c.user;
    FrameSettings s;
    // A game that reports no output size is taken as a 4:3, 240-line picture;
    // very short pictures count as 60 lines for the integer scale.
    u32 unit = 240;
    s.consoleAspect = 4.0f / 3.0f;
    if (h != 0) {
        s.consoleAspect = static_cast<float>(w) / static_cast<float>(h);
        unit = h >= 61 ? h : 60;
    }
    const bool haveSize = c.swapChainWidth != 0 && c.swapChainHeight != 0;
    const float windowAspect =
        haveSize ? static_cast<float>(c.swapChainWidth) / static_cast<float>(c.swapChainHeight) : s.consoleAspect;
    switch (u.aspectRatio) {
    case AR::Manual: s.targetAspect = static_cast<float>(u.aspectTarget); break;
    // Taking the larger value means Expand only ever widens: a window narrower than the game's
    // picture keeps the console aspect.
    case AR::Expand: s.targetAspect = std::max(s.consoleAspect, windowAspect); break;
    default: s.targetAspect = s.consoleAspect; break;
    }
    s.extendedAspect = 0.0f;
    if (u.extAspectRatio == AR::Expand) {
        s.extendedAspect = 1.0f;
    } else if (u.extAspectRatio == AR::Manual && haveSize) {
        const float extra = static_cast<float>(u.extAspectTarget) - s.consoleAspect;
        const float room = s.targetAspect - s.consoleAspect;
        // With a 4:3 picture, a 16:9 target and an extended target of 1.6, extra is 0.267 and room
        // 0.444, a share of 0.6. Testing room first keeps the division away from zero.
        if (extra > 0 && room > 0) s.extendedAspect = std::clamp(extra / room, 0.0f, 1.0f);
    }
    float scale = 1.0f;
    if (u.resolution == Res::Manual) {
        scale = static_cast<float>(u.resolutionMultiplier);
    } else if (u.resolution == Res::WindowIntegerScale) {
        // Adding unit - 1 rounds the division up: a 1080-line window over 240 lines gives 1319 /
        // 240 = 5, not 4.
        scale = c.swapChainHeight == 0 ? 1.0f : static_cast<float>(std::max(1u, (c.swapChainHeight + unit - 1) / unit));
    }
    s.aspectScale = s.targetAspect / s.consoleAspect;
    s.resolutionScale[0] = s.aspectScale * scale;
    s.resolutionScale[1] = scale;
    s.downsampleMultiplier = static_cast<u32>(std::max(u.downsampleMultiplier, 1));
    switch (u.refreshRate) {
    case Rate::Manual: {
        // A negative setting becomes 0 before the cast, which would otherwise wrap it to a huge
        // rate.
        u32 target = static_cast<u32>(std::max(u.refreshRateTarget, 0));
        if (c.displayRefreshRate != 0 && c.displayRefreshRate < target) target = c.displayRefreshRate;
        s.targetRate = target;
        break;
    }
    case Rate::Display: s.targetRate = c.displayRefreshRate; break;
    default: s.targetRate = 0; break;
    }
    s.postBlendNoise = c.emulator.postBlendNoise;
    s.postBlendNoiseNegative = c.emulator.postBlendNoiseNegative;
    return s;
}

} // namespace Prismo
