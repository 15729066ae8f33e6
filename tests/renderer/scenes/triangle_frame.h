#pragma once
// The 5,000-triangle F3DEX2 frame (or its first batches) drawn on a device through render-to-RAM. The
// interpreter records it once, which runs the RSP vertex pass and submits its raster
// states to a shader cache; every later draw renders the recorded framebuffer pairs
// again (the vertex pass's output is kept), with the ubershaders or with the
// specialised shaders, and writes them back into RDRAM.
#include <grael/render_interface.h>

#include <memory>
#include <string>
#include <vector>

#include "shaders/multisampling.h"
#include "prismo/types.h"

namespace Prismo {

class ShaderLibrary;
class RasterShaderCache;
class RenderToRAM;
class FramebufferManager;
struct Workload;

namespace test {

class F3DEX2Frame;
struct ConsoleQueuesAndConfig;
class RecordingGPUService;

class TriangleFrameScene {
public:
    static constexpr u32 kWidth = 320, kHeight = 240;
    static constexpr u32 kColorAddress = 0x200000, kDepthAddress = 0x300000;

    // `library` must have its multisampling shaders set up for `multisampling`. A
    // frame of fewer triangles keeps the first batches (and raster states) of the full one.
    TriangleFrameScene(grael::RenderDevice* device, const ShaderLibrary& library,
                       const grael::RenderMultisampling& multisampling, u32 triangleCount = 5000);
    ~TriangleFrameScene();
    TriangleFrameScene(const TriangleFrameScene&) = delete;
    TriangleFrameScene& operator=(const TriangleFrameScene&) = delete;

    // Waits up to `seconds` for every raster state of the frame to be built. False
    // (with `error`) when one is missing or failed.
    bool waitForShaders(double seconds);
    // The frame's distinct raster states and draw calls.
    u32 stateCount() const;
    u32 drawCallCount() const;

    // Renders the recorded pairs again over far depth and writes them back.
    void draw(bool ubershadersOnly);
    // With timing on, the device time of the last draw's passes (timestamps
    // around them, without the uploads and the write-back), in seconds.
    void setDrawTiming(bool on);
    double lastDrawSeconds() const;
    // The 16-bit colour image in RDRAM, one console-order word per pixel.
    std::vector<u16> colorImage() const;
    // Renders once more over a colour image of one grey and counts the pixels the
    // frame changed (the grey also reaches the colour target).
    u32 drawnPixels(bool ubershadersOnly);

    std::string error;

private:
    void resetDepth();

    std::unique_ptr<ConsoleQueuesAndConfig> config;
    std::unique_ptr<RasterShaderCache> shaders;
    std::unique_ptr<RenderToRAM> service;
    std::unique_ptr<RecordingGPUService> recorder;
    std::unique_ptr<F3DEX2Frame> frame;
};

} // namespace test
} // namespace Prismo
