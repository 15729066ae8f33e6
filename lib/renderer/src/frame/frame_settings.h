#pragma once
// The settings one game frame is drawn with, worked out by the workload thread
// from the renderer's configuration, the display and the game's output size.
// Plain data and a pure function, so that a test can table them.
#include "prismo/services.h"
#include "prismo/user_configuration.h"

namespace Prismo {

// What the workload thread reads of the shared configuration once per game
// frame, with the one-shot flags it consumes.
struct FrameConfiguration {
    UserConfiguration user;
    EmulatorConfiguration emulator;
    u32 swapChainWidth = 0;
    u32 swapChainHeight = 0;
    u32 displayRefreshRate = 0; // 0: unknown
    bool swapChainSizeChanged = false;
    bool discardFramebuffers = false;
    bool userConfigChanged = false;
};

struct FrameSettings {
    float resolutionScale[2] = {1.0f, 1.0f}; // of render targets over the console resolution
    u32 downsampleMultiplier = 1;
    float consoleAspect = 1.0f;
    float targetAspect = 1.0f;
    float aspectScale = 1.0f;    // targetAspect / consoleAspect
    float extendedAspect = 1.0f; // share of the extra width that widened content may use
    u32 targetRate = 0;          // display frames per second pacing aims at; 0: the game's own rate
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
};

// outputWidth and outputHeight: the console's output size as the workload recorded it.
FrameSettings computeFrameSettings(const FrameConfiguration& configuration, u32 outputWidth, u32 outputHeight);

} // namespace Prismo
