#pragma once
// Frame pacing of the workload thread: how many display frames one game frame
// becomes at the display's rate, at which interpolation weights, and which of
// them to skip when rendering falls behind. Plain state without a clock or a
// thread, so that a test can drive it with made-up times.
//
// The accumulator J grows by the target rate v per game frame and the consumed
// count C by the game rate m per display frame, so J - C is the remainder that
// carries the 4/5 pattern of a 144 Hz display over a 30 fps game. A display
// frame's weight is (C + v - J) / v: 0 shows the previous game frame, 1 this
// one. Only the difference J - C matters, and C never passes J, so both are
// rebased at every game frame: the weights keep their float precision after
// hours, and the signed difference is never misread as a huge unsigned value.
#include "prismo/types.h"

namespace Prismo {

struct PacingPlan {
    u32 frameCount = 1; // display frames N for this game frame
    bool interpolating = false;
    bool reset = false;     // J, C and the remembered rates were reset
    float deltaTime = 0.0f; // seconds per display frame
};

struct FrameWeights {
    float cur = 1.0f;  // curFrameWeight of the display frame
    float prev = 0.0f; // prevFrameWeight: that of the display frame before it
};

class FramePacer {
public:
    // Steps one game frame of rate m (0 = unknown) at target rate v (0 = the
    // game's own rate). A paused workload, or one whose displayed framebuffer
    // was not found, is drawn once without interpolation.
    PacingPlan plan(u32 gameRate, u32 targetRate, bool paused, bool displayedFramebufferFound);
    // Weights of the next display frame when interpolating; consumes one game-rate share.
    FrameWeights nextWeights();
    // Weights of a frame drawn without interpolation.
    static FrameWeights fixedWeights(bool paused, float pausedWeight);
    // A skipped display frame still consumes its share.
    void skipFrame() { consumed += gameRate; }
    // The rest of the game frame's frames are given up for a newer workload.
    void skipRemaining(u32 frames) { consumed += static_cast<s64>(frames) * gameRate; }
    // A display frame had to wait for the present thread: the next game frame
    // with two or more display frames renders one fewer.
    void markLate() { late = true; }

    s64 accumulator() const { return accumulated; }
    s64 consumedCount() const { return consumed; }
    bool isLate() const { return late; }

private:
    s64 accumulated = 0; // J
    s64 consumed = 0;    // C
    u32 gameRate = 0;
    u32 targetRate = 0;
    u32 previousGameRate = 0;
    u32 previousTargetRate = 0;
    bool late = false;
};

// The time budget of one game frame: 1/m seconds shared by its N display
// frames. Times are microseconds from the workload's start.
class FrameBudget {
public:
    // startMicros: when rendering of the display frames began (E0).
    FrameBudget(u32 gameRate, u32 frameCount, s64 startMicros);
    // Frame k (from 0) is skipped when it would start after its share of the
    // budget, or when the average render time so far would overrun the whole.
    bool shouldSkip(u32 k, s64 nowMicros) const;
    void addRenderTime(s64 micros) {
        renderTimeSum += micros;
        renderedCount++;
    }
    s64 budget() const { return total; }
    u32 rendered() const { return renderedCount; }

private:
    s64 total = 0;     // B
    s64 start = 0;     // E0
    s64 remaining = 0; // B - E0
    s64 perFrame = 0;
    s64 renderTimeSum = 0;
    u32 renderedCount = 0;
};

} // namespace Prismo
