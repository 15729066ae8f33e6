#pragma once
// The last step of every present: the console's VI image drawn into the output,
// scaled with the console's aspect, through the game's screen filter and with its
// bloom. renderBloom and render run on the present thread; the two modes are set
// by the game application's thread every frame, so they are atomics, and a
// present may still see the previous frame's values.
#include <grael/render_builders.h>

#include <array>
#include <memory>

#include "prismo/types.h"
#include "prismo/vi.h"

namespace Prismo {

class ShaderLibrary;

// 0 none, 1 CRT, 2 scanlines, 3 LCD.
void setScreenFilterMode(int mode);
int screenFilterMode();
// 0 off, 1 low, 2 high.
void setBloomMode(int mode);
int bloomMode();

struct VIRenderParams {
    grael::RenderDevice* device = nullptr;
    grael::RenderCommandList* commandList = nullptr;
    grael::RenderTexture* texture = nullptr; // the image shown
    grael::RenderSwapChain* swapChain = nullptr;
    // The output size when there is no swap chain (an offscreen target).
    u32 outputWidth = 0;
    u32 outputHeight = 0;
    const ShaderLibrary* shaderLibrary = nullptr;
    float resolutionScale[2] = {1, 1};
    u32 downsampleMultiplier = 1;
    u32 textureWidth = 0;
    u32 textureHeight = 0;
    u32 filtering = 0; // 0 nearest, 1 linear, 2 anti-aliased pixel scaling
    const VI* vi = nullptr;
    bool removeBlackBorders = false;
};

class VIRenderer {
public:
    VIRenderer();
    ~VIRenderer();
    VIRenderer(const VIRenderer&) = delete;
    VIRenderer& operator=(const VIRenderer&) = delete;

    // Records the bloom compute passes (only when there is a texture). Always ends
    // with the bloom textures in the shader-read layout, so render may follow.
    void renderBloom(const VIRenderParams& params);
    // Records the VI draw into the bound framebuffer; renderBloom must have run.
    void render(const VIRenderParams& params);

    static void computeOutputRect(u32 outputWidth, u32 outputHeight, const VI& vi, const float resolutionScale[2],
                                  u32 downsampleMultiplier, bool removeBlackBorders, grael::RenderViewport& viewport,
                                  grael::RenderRect& scissor);
    static void computeOutputRect(grael::RenderSwapChain* swapChain, const VI& vi, const float resolutionScale[2],
                                  u32 downsampleMultiplier, bool removeBlackBorders, grael::RenderViewport& viewport,
                                  grael::RenderRect& scissor);

    std::unique_ptr<grael::TwoSamplerDescriptorSet> descriptorSet;
    const grael::RenderSampler* descriptorSetSampler = nullptr;
    std::unique_ptr<grael::RenderTexture> bloomSmallTexture;
    std::unique_ptr<grael::RenderTexture> bloomSmallTempTexture;
    u32 bloomSmallWidth = 0;
    u32 bloomSmallHeight = 0;
    std::unique_ptr<grael::RenderTexture> bloomLargeTexture;
    std::unique_ptr<grael::RenderTexture> bloomLargeTempTexture;
    u32 bloomLargeWidth = 0;
    u32 bloomLargeHeight = 0;
    std::array<std::unique_ptr<grael::TwoBindingDescriptorSet>, 6> bloomPassSets;
    float bloomStrength = 0;
};

} // namespace Prismo
