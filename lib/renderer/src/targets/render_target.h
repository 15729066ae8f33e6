#pragma once
// The GPU image of one console colour or depth image at the output
// resolution. Every operation only records commands on a worker's list; the
// caller begins, executes and waits for it. A target is used by one thread at
// a time (its owner's, or under the shared resources' framebuffer lock).
#include <memory>

#include <grael/render_builders.h>
#include <grael/render_interface.h>

#include "prismo/types.h"

namespace Prismo {

// Render targets and the tile copies made of them are at most this many pixels on a side.
constexpr u32 MaxTargetSide = 16384;

struct RenderWorker;
struct FramebufferChanges;
class ShaderLibrary;
class FbWriteTextureDescriptorSet;
class TextureCopyDescriptorSet;

class RenderTarget {
public:
    static constexpr u32 DepthUsage = 2;

    RenderTarget(u32 address, u32 usage, const grael::RenderMultisampling& multisampling, bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    static grael::RenderFormat colorBufferFormat(bool usesHDR);
    static grael::RenderFormat depthBufferFormat() { return grael::RenderFormat::D32_FLOAT; }

    // Releases every texture, view and framebuffer; the other members stay.
    void releaseTextures();
    // Grows to at least newWidth x newHeight (never shrinks); true when the
    // textures were made anew, which loses their contents.
    bool resize(RenderWorker* worker, u32 newWidth, u32 newHeight);
    void setupColor(RenderWorker* worker, u32 width, u32 height);
    void setupDepth(RenderWorker* worker, u32 width, u32 height);
    // A colour texture beside a depth image, so depth-only passes have a
    // colour attachment of the same sample count.
    void setupDummy(RenderWorker* worker);

    // Copies (x, y, width, height) of a target of the other kind into this one,
    // converting depth to colour or colour to depth; no other pairs are made.
    void copyFromTarget(RenderWorker* worker, RenderTarget* source, u32 x, u32 y, u32 width, u32 height,
                        const ShaderLibrary* library);

    void clearColorTarget(RenderWorker* worker);
    void clearDepthTarget(RenderWorker* worker);
    // Resolves the multisampled image into resolvedTexture with the device's
    // resolve, when something was drawn since the last resolve.
    void resolveTargetInHardware(RenderWorker* worker);
    // The same, with the library's textureResolve draw when it does not use
    // hardware resolves.
    void resolveTarget(RenderWorker* worker, const ShaderLibrary* library);
    // Resolves a multisampled colour target into this single-sample one (grown to
    // the source's size by the caller), which takes over the source's scale,
    // downsample multiplier and misalignment, so that it can be shown in its place.
    void resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* library);
    // Draws a full-screen textureResolve of the set's texture over (x, y, width,
    // height) of resolvedTexture, or of texture when there is none.
    void drawTextureResolve(RenderWorker* worker, TextureCopyDescriptorSet* sourceSet, u32 x, u32 y, u32 width,
                            u32 height, const ShaderLibrary* library);
    // Box-filters the resolved image by downsampleMultiplier into
    // downsampledTexture ((width / m) x (height / m), a side below m gives 1).
    void downsampleTarget(RenderWorker* worker, const ShaderLibrary* library);
    // Draws the changed pixels of rows [rowStart, rowStart + rowCount) of a
    // console image changeWidth pixels wide over the target at its scale: a
    // target wider than the image's proportions gets the rows at the vertical
    // scale, centred.
    void drawChanges(RenderWorker* worker, const FramebufferChanges* changes, u32 changeWidth, u32 rowCount,
                     u32 rowStart, const ShaderLibrary* library);
    // The viewport drawChanges uses.
    grael::RenderViewport changesViewport(u32 changeWidth, u32 rowCount, u32 rowStart) const;
    void markForResolve() { resolvePending = true; }

    grael::RenderTexture* getResolvedTexture() const;
    grael::RenderTextureView* getResolvedTextureView() const;
    bool isEmpty() const { return texture == nullptr; }
    bool isDepth() const { return usage == DepthUsage; }

    // Size of the target for a console image at a resolution scale; the
    // misalignment makes the extra width left and right of a widened image a
    // whole number of console pixels at the vertical scale. Sides clamp to 1..16384.
    static void computeScaledSize(u32 nativeWidth, u32 nativeHeight, const float resolutionScale[2], u32& scaledWidth,
                                  u32& scaledHeight, u32& misalignmentX);
    // Adjusts the horizontal scale so that the scaled width is even; stores
    // it into resolutionScale[0] and returns it.
    static float computeFixedResolutionScale(u32 nativeWidth, float resolutionScale[2]);

    std::unique_ptr<grael::RenderTexture> texture;
    std::unique_ptr<grael::RenderTexture> resolvedTexture;
    std::unique_ptr<grael::RenderTextureView> textureView;
    std::unique_ptr<grael::RenderTextureView> resolvedTextureView;
    std::unique_ptr<grael::RenderTexture> downsampledTexture;
    u32 downsampledMultiplier = 0;
    std::unique_ptr<grael::RenderTexture> dummyTexture;
    std::unique_ptr<grael::RenderFramebuffer> textureFramebuffer;
    std::unique_ptr<grael::RenderFramebuffer> resolvedFramebuffer;
    std::unique_ptr<TextureCopyDescriptorSet> copySourceSet;
    std::unique_ptr<TextureCopyDescriptorSet> tileCopySourceSet;
    std::unique_ptr<TextureCopyDescriptorSet> resolveSourceSet;
    std::unique_ptr<grael::TwoBindingDescriptorSet> downsampleSet;
    std::unique_ptr<FbWriteTextureDescriptorSet> writeBackSourceSet;
    grael::RenderMultisampling multisampling;
    grael::RenderFormat format = grael::RenderFormat::UNKNOWN;
    u32 address = 0;
    u32 width = 0;
    u32 height = 0;
    // Grows each time `texture` is made; caches of framebuffers over the
    // target compare it to notice new textures.
    u64 textureRevision = 0;
    u32 usage = 0;
    float resolutionScale[2] = {1.0f, 1.0f};
    u32 downsampleMultiplier = 1;
    u32 misalignmentX = 0;
    u32 invMisalignmentX = 0;
    bool resolvePending = false;
    bool usesHDR = false;

private:
    void makeTexture(RenderWorker* worker, u32 newWidth, u32 newHeight, bool depth);
    void ensureTextureFramebuffer(RenderWorker* worker);
    void ensureResolvedFramebuffer(RenderWorker* worker);
};

} // namespace Prismo
