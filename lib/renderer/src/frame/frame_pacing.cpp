/*
 * Turns a game rate and a display rate into a number of display frames, their blend weights and
 * skip decisions. plan must run first for each game frame, since it stores the rates and the
 * balance that nextWeights and the skip calls then use up. FrameBudget separately judges elapsed
 * time.
 */
#include "frame/frame_pacing.h"

#include <algorithm>

namespace Prismo {

PacingPlan FramePacer::plan(u32 m, u32 v, bool paused, bool displayedFramebufferFound) {
    PacingPlan p;
    gameRate = m;
    targetRate = v;
    const float gameDelta = m != 0 ? 1.0f / static_cast<float>(m) : 1.0f / 30.0f;
    if (v == 0) {
        p.deltaTime = gameDelta;
        return p;
    }
    const bool noInterpolation = m == 0 || v <= m || paused || !displayedFramebufferFound;
    p.reset = noInterpolation || m != previousGameRate || v != previousTargetRate;
    if (p.reset) {
        accumulated = 0;
        consumed = 0;
        previousGameRate = m;
        previousTargetRate = v;
    }
    if (noInterpolation) {
        p.deltaTime = gameDelta;
        return p;
    }
    // Rebase: only J - C is meaningful, and it stays below v + m.
    accumulated -= consumed;
    consumed = 0;
    accumulated += v;
    // At 144 over 30 the balance of 144 gives 4 frames and leaves 24; the next, 168, gives 5 and
    // leaves 18.
    const s64 n = std::max<s64>(accumulated / m, 1);
    p.frameCount = static_cast<u32>(n);
    p.deltaTime = 1.0f / static_cast<float>(v);
    p.interpolating = true;
    if (p.frameCount >= 2 && late) {
        // Consuming the dropped share moves the remaining weights forward, so the last frame's
        // weight is unchanged.
        consumed += m;
        p.frameCount--;
        late = false;
    }
    return p;
}

FrameWeights FramePacer::nextWeights() {
    const float v = static_cast<float>(targetRate);
    const auto weight = [&] {
        return std::clamp(static_cast<float>(consumed + static_cast<s64>(targetRate) - accumulated) / v, 0.0f, 1.0f);
    };
    FrameWeights w;
    w.prev = weight();
    // Consuming between the two calls makes cur one share later than prev: 0 and 30/144 on a fresh
    // start.
    consumed += gameRate;
    w.cur = weight();
    return w;
}

FrameWeights FramePacer::fixedWeights(bool paused, float pausedWeight) {
    FrameWeights w;
    if (paused) {
        w.cur = pausedWeight;
        w.prev = 1.0f - pausedWeight;
    }
    return w;
}

FrameBudget::FrameBudget(u32 gameRate, u32 frameCount, s64 startMicros) {
    total = gameRate != 0 ? 1000000 / static_cast<s64>(gameRate) : 0;
    start = startMicros;
    remaining = total - startMicros;
    // At rate 30 with 4 frames and a start of 5000, 28333 microseconds remain, or 7083 per frame.
    perFrame = remaining / std::max<s64>(frameCount, 1);
}

bool FrameBudget::shouldSkip(u32 k, s64 nowMicros) const {
    // The first frame is always drawn, and an unknown game rate skips nothing.
    if (total == 0 || k == 0) return false;
    const s64 elapsed = nowMicros - start;
    const s64 average = renderedCount != 0 ? renderTimeSum / renderedCount : 0;
    return elapsed > static_cast<s64>(k) * perFrame || elapsed + average > remaining;
}

} // namespace Prismo
