/*
 * Turns the draw calls of framebuffer pairs into GPU commands in two stages that share one
 * instruction list. addFramebuffer converts each call to target geometry and a pipeline choice;
 * recordFramebuffer later replays the result onto a command list, switching depth between writable
 * and read-only. In between, updateTextureTable copies the cache's slots, resolveGPUTiles gives
 * framebuffer copies slots of their own, and uploadFrameData writes buffers and descriptors from
 * what both stages gathered. A frame starts with beginFrame, and recordSetup comes before the
 * passes so that their textures are in readable layouts.
 */
#include "framebuffer_renderer/framebuffer_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/render_worker.h"
#include "raster/raster_shader.h"
#include "raster/raster_shader_uber.h"
#include "shaders/shader_library.h"
#include "targets/framebuffer_operations.h"
#include "targets/render_target.h"

namespace Prismo {

using namespace grael;

// Each 5-bit channel is widened to eight bits by repeating its top bits at the bottom, which keeps
// both ends exact: 31 becomes 248 | 7 = 255, 0 stays 0, and 16 becomes 128 | 4 = 132. The lowest
// bit is alpha, fully on or fully off.
void rgba16ToFloat4(u32 color, float out[4]) {
    const auto widen = [](u32 v) { return float((v << 3) | (v >> 2)) / 255.0f; };
    out[0] = widen((color >> 11) & 31);
    out[1] = widen((color >> 6) & 31);
    out[2] = widen((color >> 1) & 31);
    out[3] = (color & 1) ? 1.0f : 0.0f;
}

void rgba32ToFloat4(u32 color, float out[4]) {
    out[0] = float((color >> 24) & 0xFF) / 255.0f;
    out[1] = float((color >> 16) & 0xFF) / 255.0f;
    out[2] = float((color >> 8) & 0xFF) / 255.0f;
    out[3] = float(color & 0xFF) / 255.0f;
}

void rgba32ToTargetColor(u32 color, bool highColor, float out[4]) {
    rgba32ToFloat4(color, out);
    // The alpha byte's top three bits are coverage, which a target keeps in its
    // lowest alpha steps; the write-back puts every bit back in place.
    const u32 a = color & 0xFF;
    // The low five bits move up by three and the top three drop to the bottom: 0xE0 becomes 7 and
    // 0x1F becomes 248. With high colour the same integer is divided by 65535, so it lands on the
    // lowest steps of a 16-bit channel instead of being spread over its range.
    out[3] = float((a >> 5) | (a & 31) << 3) / (highColor ? 65535.0f : 255.0f);
}

namespace {

u32 cycleType(u32 omH) { return (omH >> 20) & 3; }
bool zCompare(u32 omL) { return (omL >> 4) & 1; }
bool zUpdate(u32 omL) { return (omL >> 5) & 1; }
// The whole two-bit field is compared, because mode 2 has the upper bit set as well and is not a
// decal.
bool decalZ(u32 omL) { return ((omL >> 10) & 3) == 3; }
// Transparent (depth mode 2) and decal (3) surfaces never write depth; a decal
// draw also runs in a pass whose depth is bound read-only.
bool writesDepth(u32 omL) { return zUpdate(omL) && ((omL >> 10) & 3) < 2; }

// A request below 16 bytes, an empty one included, is raised to 16 so that there is a buffer to
// bind even with nothing to put in it.
std::unique_ptr<RenderBuffer> makeUploadBuffer(RenderDevice* device, u64 bytes, u32 flags) {
    return device->createBuffer({std::max<u64>(bytes, 16), RenderHeapType::UPLOAD, flags, false});
}

// The caller must have made the buffer large enough, since no size is checked here. If mapping
// fails, the write is dropped and the old content stays.
void writeBuffer(RenderBuffer* buffer, const void* data, size_t bytes) {
    if (bytes == 0) return;
    void* mapped = buffer->map();
    if (mapped == nullptr) return;
    std::memcpy(mapped, data, bytes);
    buffer->unmap();
}

// The frame geometry of one pass (step 7 of adding a pair).
struct PassGeometry {
    float rs[2] = {1, 1};
    // The geometry below divides by both, so addFramebuffer keeps them at 1 or above.
    float Wt = 1, Ht = 1;
    // With rs = {4, 3} and a native width of 320, Wt is 1280 while the picture at the vertical
    // scale is 960 wide: r is 960 / 1280 = 0.75 and D, the margin on each side, is 160. The weight
    // w runs from centred (0) to fully anchored at the edges (1), and k is the horizontal squeeze
    // that keeps the console's aspect.
    float r = 1, D = 0, w = 0, k = 1;
    u32 nativeWidth = 1;
    // lround of the vertical scale, at least 1: the divisor of the edge snapping.
    s32 snap = 1;

    // The x in console pixels that stays put when content is squeezed. Origins run from 0 at the
    // left edge to 1024 at the right and are blended with the centre by w: at native width 320 and
    // w = 1, origin 1024 gives 320, and at w = 0 it gives 160. From 2048 on the answer is the
    // plain centre.
    float anchor(u32 origin) const {
        if (origin < 2048) return float((nativeWidth * origin) / 1024) * w + float(nativeWidth / 2) * (1.0f - w);
        return float(nativeWidth) * 0.5f;
    }
    // Pulls e towards its anchor by the factor f, then scales to target pixels. With e = 0, an
    // anchor of 160, f = 0.75 and a scale of 4 the result is (-120 + 160) * 4 = 160. With f = 1
    // the anchor cancels out.
    float anchoredX(float e, u32 origin, float f) const {
        const float o = anchor(origin);
        return ((e - o) * f + o) * rs[0];
    }
    // A scissor in quarter pixels as target pixels.
    void scissorRect(const FixedRect& E, u32 originL, u32 originR, float f, float m, s32 out[4]) const {
        // A null rectangle becomes an empty one, which recordFramebuffer skips for draws and
        // clears alike.
        if (E.isNull()) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return;
        }
        const auto o = [&](u32 origin) {
            return origin < 2048 ? float(std::lround(anchor(origin))) : float(nativeWidth / 2);
        };
        // Left rounds down and right rounds up, so a partly covered column stays inside; the
        // vertical edges go to the nearest pixel.
        s32 left = s32(std::floor(((float(E.left(true)) - o(originL)) * f + o(originL)) * rs[0]));
        s32 right = s32(std::ceil(((float(E.right(true)) - o(originR)) * f + o(originR)) * rs[0]));
        const s32 top = s32(std::lround(float(E.top(true)) * rs[1]));
        const s32 bottom = s32(std::lround(float(E.bottom(true)) * rs[1]));
        // Edges with an origin of their own drop to a multiple of snap and then move by the
        // misalignment: with snap 3 and m = 0, 160 becomes 159. The cast drops any fraction of m.
        // As % keeps the sign of its left side, a negative edge moves towards zero: -4 becomes -3.
        if (originL < 2048) left -= (left % snap) + s32(m);
        if (originR < 2048) right -= (right % snap) + s32(m);
        out[0] = left, out[1] = top, out[2] = right, out[3] = bottom;
    }
};

} // namespace

FramebufferRenderer::FramebufferRenderer(RenderWorker& worker, const ShaderLibrary& library)
    : shaderLibrary(library), device(worker.device) {
    frameSet = std::make_unique<FramebufferRendererDescriptorSet>(library, false, device);
    frameParamsBuffer = makeUploadBuffer(device, sizeof(FrameParams), RenderBufferFlag::CONSTANT);
    frameParams.frameCount = 0;
    frameParams.ditherNoiseStrength = 1.0f;
}

FramebufferRenderer::~FramebufferRenderer() = default;

// Has to be called before a new sample count can take effect, since makeDummies creates only what
// is missing. The placeholder survives because its description does not use the multisampling
// setting.
void FramebufferRenderer::resetResources() {
    dummyColorTexture.reset();
    dummyDepthTexture.reset();
    dummiesReady = false;
}

// Creates whichever textures are missing and clears the matching ready flag, which makes
// recordSetup transition or fill them once. The two dummies take the frame's multisampling because
// they are bound in place of real targets.
void FramebufferRenderer::makeDummies(RenderWorker& worker, const RenderMultisampling& multisampling) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = desc.height = 4;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling = multisampling;
    if (!dummyColorTexture) {
        desc.format = shaderLibrary.usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        desc.flags = RenderTextureFlag::RENDER_TARGET;
        dummyColorTexture = worker.device->createTexture(desc);
        dummyColorTexture->setName("Framebuffer Renderer Color Dummy");
        dummiesReady = false;
    }
    if (!dummyDepthTexture) {
        desc.format = RenderFormat::D32_FLOAT;
        desc.flags = RenderTextureFlag::DEPTH_TARGET;
        dummyDepthTexture = worker.device->createTexture(desc);
        dummyDepthTexture->setName("Framebuffer Renderer Depth Dummy");
        dummiesReady = false;
    }
    if (!placeholderTexture) {
        RenderTextureDesc p;
        p.dimension = RenderTextureDimension::TEXTURE_2D;
        p.width = p.height = 1;
        p.depth = 1;
        p.mipLevels = 1;
        p.arraySize = 1;
        p.format = RenderFormat::R8G8B8A8_UNORM;
        placeholderTexture = worker.device->createTexture(p);
        placeholderTexture->setName("Framebuffer Renderer Texture Placeholder");
        placeholderReady = false;
    }
}

// Empties the per-draw lists but keeps the passes with their buffers and descriptor sets; only
// their count returns to 0. It must run before addFramebuffer, which binds the dummies made here.
void FramebufferRenderer::beginFrame(RenderWorker& worker, bool viewUbershaders, float ditherNoiseStrength,
                                     const RenderMultisampling& multisampling) {
    instructions.clear();
    renderIndices.clear();
    frameParams.viewUbershaders = viewUbershaders ? 1 : 0;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    passCount = 0;
    tileCopySlots.clear();
    makeDummies(worker, multisampling);
}

// Writes the pass's parameters and descriptors, works out its geometry, then walks the projections
// and appends one instruction per recorded draw call. No command is recorded here. The index that
// recordFramebuffer takes is the order of these calls since beginFrame.
void FramebufferRenderer::addFramebuffer(const FramebufferInput& I) {
    const Workload& W = *I.workload;
    const FramebufferPair& P = W.fbPairs[I.fbPairIndex];
    buffers = I.buffers;
    // Only this method sets the buffer that the test-Z barriers use, while uploadFrameData binds
    // the one the compute shader writes. Both inputs therefore have to name the same index buffer.
    testZIndexBuffer = I.buffers != nullptr ? I.buffers->testZIndices.buffer : nullptr;

    passCount++;
    // The list only grows, so later frames reuse the buffers and sets. The reference X is taken
    // after the loop because push_back may move the elements.
    while (passes.size() < passCount) {
        FramebufferPass pass;
        pass.framebufferParamsBuffer = makeUploadBuffer(device, 256, RenderBufferFlag::CONSTANT);
        pass.setWithDepth = std::make_unique<FramebufferParamsDescriptorSet>(device);
        pass.setWithDummyDepth = std::make_unique<FramebufferParamsDescriptorSet>(device);
        passes.push_back(std::move(pass));
    }
    FramebufferPass& X = passes[passCount - 1];

    // A scale of 0 (or a broken one) would divide by zero below; the renderer
    // never draws below half the console's resolution.
    PassGeometry g;
    for (int i = 0; i < 2; i++)
        g.rs[i] = std::isfinite(I.resolutionScale[i]) ? std::max(I.resolutionScale[i], 0.5f) : 1.0f;
    g.nativeWidth = std::max<u32>(I.nativeWidth, 1);
    g.snap = std::max<s32>(1, s32(std::lround(g.rs[1])));

    FramebufferParams params;
    // The target size in console pixels: 960 pixels at a scale of 3 are reported as 320.
    params.resolution[0] = float(std::max<u32>(I.targetSize[0], 1)) / g.rs[0];
    params.resolution[1] = float(std::max<u32>(I.targetSize[1], 1)) / g.rs[1];
    params.resolutionScale[0] = g.rs[0];
    params.resolutionScale[1] = g.rs[1];
    params.horizontalMisalignment = I.horizontalMisalignment;
    writeBuffer(X.framebufferParamsBuffer.get(), &params, sizeof params);

    RenderTarget* colorTarget = I.targets != nullptr ? I.targets->colorTarget : nullptr;
    RenderTarget* depthTarget = I.targets != nullptr ? I.targets->depthTarget : nullptr;
    RenderTexture* colorTexture =
        colorTarget != nullptr && colorTarget->texture ? colorTarget->texture.get() : dummyColorTexture.get();
    // The two sets differ only in their background depth. A depth target cannot be sampled while
    // it is being written, so the real one is bound during read-only phases and the dummy
    // otherwise.
    for (FramebufferParamsDescriptorSet* set : {X.setWithDepth.get(), X.setWithDummyDepth.get()}) {
        set->descriptorSet->setBuffer(set->FbParamsIndex, X.framebufferParamsBuffer.get(), sizeof(FramebufferParams));
        set->descriptorSet->setTexture(set->unusedIndex, colorTexture, RenderTextureLayout::SHADER_READ);
    }
    RenderTexture* depthTexture =
        depthTarget != nullptr && depthTarget->texture ? depthTarget->texture.get() : dummyDepthTexture.get();
    X.setWithDepth->descriptorSet->setTexture(X.setWithDepth->gBackgroundDepthIndex, depthTexture,
                                              RenderTextureLayout::DEPTH_READ);
    X.setWithDummyDepth->descriptorSet->setTexture(X.setWithDummyDepth->gBackgroundDepthIndex, dummyDepthTexture.get(),
                                                   RenderTextureLayout::DEPTH_READ);

    const RasterShaderUber* uber = I.shaderCache != nullptr ? I.shaderCache->ubershader() : nullptr;
    // Without an ubershader the layout and the noise pipelines keep their earlier values. If no
    // layout was ever set, recordFramebuffer leaves the draws out and still performs the clears.
    if (uber != nullptr) {
        rasterLayout = uber->pipelineLayout.get();
        noisePipelines[0] = uber->noiseAddPipeline.get();
        noisePipelines[1] = uber->noiseSubtractPipeline.get();
        noisePipelines[2] = uber->negativeNoisePipeline.get();
    }

    X.segments.clear();
    X.segmentOrder.clear();
    X.target = I.targets;
    X.testZIndexCount = 0;

    // Frame geometry.
    const FixedRect& A = P.scissorArea;
    const float aw = float(A.isNull() ? 0 : A.width(false, true)), ah = float(A.isNull() ? 0 : A.height(false, true));
    g.Wt = std::max(1.0f, g.rs[0] * float(g.nativeWidth));
    g.Ht = float(std::max<u32>(I.targetSize[1], 1));
    X.viewport = RenderViewport{0, 0, g.Wt, g.Ht, 0, 1};
    g.r = g.rs[1] * float(g.nativeWidth) / g.Wt;
    g.D = (g.Wt - g.rs[1] * float(g.nativeWidth)) / 2;
    g.w = I.extendedAspect;
    g.k = 1.0f;
    // The squeeze applies only when the scissor area is within 10% of the console's aspect. An
    // area of 320 by 240 on a 4:3 console qualifies and gives (4/3) / (16/9) = 0.75 on a 16:9
    // target, while 320 by 60 stays at 1. Testing ah first also keeps a null area from dividing by
    // zero.
    if (ah > 0 && I.consoleAspect > 0 && I.targetAspect > 0 && std::fabs((aw / ah) / I.consoleAspect - 1.0f) < 0.1f)
        g.k = I.consoleAspect / I.targetAspect;

    // The instance index of the pair's first draw call: draw calls are numbered
    // across the workload in recording order.
    u32 instance = 0;
    for (u32 i = 0; i < I.fbPairIndex; i++)
        for (u32 j = 0; j < W.fbPairs[i].projectionCount; j++) instance += W.fbPairs[i].projections[j].drawCallCount;

    const DrawData& d = W.drawData;
    const bool hasColor = colorTarget != nullptr;
    std::vector<u32> segment;
    u32 recorded = 0;
    s32 openTestZ = -1; // the instruction that opened the test-Z block, or -1
    for (u32 j = 0; j < P.projectionCount; j++) {
        const Projection& J = P.projections[j];
        if (recorded >= I.maxDrawCalls) {
            // Skipped projections still advance the number; otherwise every later draw would read
            // the parameters of another call.
            instance += J.drawCallCount;
            continue;
        }
        if (J.drawArea.isNull()) {
            instance += J.drawCallCount;
            continue;
        }
        const u32 t = J.transformIndex;
        // A transform without a recorded origin counts as 2048: centred, and with no edge
        // snapping.
        const u32 O = t < d.viewportOrigins.size() ? d.viewportOrigins[t] : 2048;
        // A pixel spans 2 / Wt by 2 / Ht in clip space, so this offset is half a pixel to the
        // right and half a pixel down.
        float scale[2] = {1, 1}, offset[2] = {1.0f / g.Wt, -1.0f / g.Ht};
        float kJ = g.k;
        // Limits that cut nothing off. Only an RSP projection with viewport and clip data replaces
        // them below.
        s32 viewportRect[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
        if (J.isRSP() && t < d.rspViewportVector.size() && 4 * t + 3 < d.viewportClipRatios.size()) {
            const RSPViewport& V = d.rspViewportVector[t];
            const s16* C = &d.viewportClipRatios[4 * t];
            // A clip edge is the viewport centre minus ratio times half-size, in quarter pixels:
            // centre 160 and scale 160 give 0 for ratio 1, and 320, stored as 1280, for ratio -1.
            // Taking the minimum and maximum afterwards orders the corners whatever the signs are.
            const s32 xa = s32(std::lround((V.translate[0] - C[0] * V.scale[0]) * 4));
            const s32 ya = s32(std::lround((V.translate[1] - C[1] * V.scale[1]) * 4));
            const s32 xb = s32(std::lround((V.translate[0] - C[2] * V.scale[0]) * 4));
            const s32 yb = s32(std::lround((V.translate[1] - C[3] * V.scale[1]) * 4));
            const FixedRect unclipped(std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb));
            const FixedRect clipped = J.drawArea.intersection(unclipped);
            const bool fullWidth = !clipped.isEmpty() && clipped.ulx <= A.ulx && clipped.lrx >= A.lrx;
            // A landscape view over the full scissor width, with no origin of its own, fills the
            // wide target unsqueezed. Any other view keeps its proportions through g.r.
            if (!clipped.isEmpty() && O == 2048 && fullWidth &&
                clipped.height(false, true) < clipped.width(false, true)) {
                scale[0] = 1;
                kJ = 1;
            } else {
                scale[0] = g.r;
                // Moves the squeezed view sideways to its origin. With w = 1, D = 160 and Wt =
                // 1280, origin 0 adds -160 / 640 = -0.25, so a view scaled by 0.75 begins at -0.75
                // - 0.25 = -1, the left edge. Origin 512 adds nothing.
                if (O < 2048) offset[0] += ((float(O) * g.D / 512 * g.w + g.D * (1 - g.w)) - g.D) / (g.Wt / 2);
            }
            float L = std::round(g.anchoredX(float(unclipped.left(true)), O, kJ));
            float R = std::round(g.anchoredX(float(unclipped.right(true)), O, kJ));
            // The same snapping that scissorRect applies, but with the unrounded vertical scale:
            // at 3, an edge at 161 becomes 159.
            if (O < 2048) {
                L -= std::fmod(L, g.rs[1]);
                R -= std::fmod(R, g.rs[1]);
            }
            viewportRect[0] = s32(std::floor(L));
            viewportRect[1] = s32(std::floor(std::round(float(unclipped.top(true)) * g.rs[1])));
            viewportRect[2] = s32(std::ceil(R));
            viewportRect[3] = s32(std::ceil(std::round(float(unclipped.bottom(true)) * g.rs[1])));
        }

        for (u32 c = 0; c < J.drawCallCount; c++, instance++) {
            if (recorded >= I.maxDrawCalls) continue;
            recorded++;
            const DrawCall& G = J.drawCalls[c];
            const bool rsp = J.isRSP();
            RenderIndices ri;
            ri.instanceIndex = instance;
            ri.faceIndicesStart = G.faceIndicesStart[rsp ? 1 : 0];
            ri.rdpTileIndex = G.tileIndex;
            ri.rdpTileCount = G.tileCount;
            ri.highlightColor = G.highlightColor;
            // Both renderIndices and instructions gain exactly one entry per recorded call,
            // because the instruction's index is later pushed to the shader as the render index.
            // Leaving out either entry would shift the parameters of all draws after it.
            renderIndices.push_back(ri);

            DrawInstruction in;
            const ShaderDescription& S = G.shaderDescription;
            const u32 omL = G.otherMode[0], omH = G.otherMode[1];
            if (cycleType(omH) == kCycleFill) {
                in.type = DrawInstructionType::Clear;
                float v[4] = {};
                // A highlight colour overrides the fill colour. Without a colour target the fill's
                // low 16 bits are a depth value, which travels in v[0] to the depth clear.
                if (ri.highlightColor != 0)
                    rgba32ToFloat4(ri.highlightColor, v);
                else if (!hasColor)
                    v[0] = decodeDepth16(u16(G.fillColor & 0xFFFF));
                else if (P.colorSiz == 3)
                    rgba32ToTargetColor(G.fillColor, shaderLibrary.usesHDR, v);
                else
                    rgba16ToFloat4(G.fillColor & 0xFFFF, v);
                std::memcpy(in.value, v, sizeof v);
                // A fill as wide as the scissor area is not squeezed and so reaches both sides of
                // the target; a narrower one follows the squeeze of the content around it.
                const bool narrowed = !A.isNull() && (G.rect.ulx > A.ulx || G.rect.lrx < A.lrx);
                s32 rect[4];
                g.scissorRect(G.rect, G.rectLeftOrigin, G.rectRightOrigin, narrowed ? g.k : 1.0f,
                              narrowed ? I.horizontalMisalignment : 0.0f, rect);
                // The fill stays inside the draw's scissor, as the RDP's does: in fill
                // mode whole columns from floor(left) to floor(right), both included.
                FixedRect columns = G.scissor;
                if (!columns.isNull()) {
                    // Quarter pixels carry the fraction in the low two bits. Clearing them moves 5
                    // to 4, the start of pixel 1, and setting them moves 1276 to 1279, the last
                    // quarter of pixel 319.
                    columns.ulx &= ~3;
                    columns.lrx |= 3;
                }
                s32 sc[4];
                g.scissorRect(columns, G.scissorLeftOrigin, G.scissorRightOrigin, narrowed ? g.k : 1.0f,
                              narrowed ? I.horizontalMisalignment : 0.0f, sc);
                // A null scissor leaves the fill unclipped, whereas the draws further down get an
                // empty rectangle from one and are skipped.
                if (!G.scissor.isNull()) {
                    rect[0] = std::max(rect[0], sc[0]);
                    rect[1] = std::max(rect[1], sc[1]);
                    rect[2] = std::min(rect[2], sc[2]);
                    rect[3] = std::min(rect[3], sc[3]);
                }
                // A clear has no shader words, so these fields carry the rectangle's bits, and
                // value the colour's; the Clear case copies both back.
                std::memcpy(in.words, rect, sizeof rect);
            } else if (G.vertexTestPhase == 1) {
                // Opens a block whose RSP draws take their indices from the output of a compute
                // test. The words hold the scale, the tested vertex and the first source index;
                // value holds where the output starts and how many indices it has. That count is 0
                // here and grows as draws join the block.
                in.type = DrawInstructionType::VertexTestZ;
                const float rsv[2] = {g.rs[0], g.rs[1]};
                std::memcpy(in.words, rsv, sizeof rsv);
                in.words[2] = G.vertexTestIndex;
                in.words[3] = G.faceIndicesStart[1] + 3;
                in.value[0] = X.testZIndexCount;
                in.value[1] = 0;
                // Kept as an index because later push_back calls may move the instructions.
                openTestZ = s32(instructions.size());
            } else if (G.vertexTestPhase == 2) {
                // Closes the block. The entry does nothing on replay but keeps the list in step
                // with renderIndices.
                in.type = DrawInstructionType::None;
                openTestZ = -1;
            } else {
                // Besides identifying the shader, words[2] is read again in recordFramebuffer to
                // choose between writable and read-only depth.
                in.words[0] = S.ccL, in.words[1] = S.ccH, in.words[2] = S.omL, in.words[3] = S.omH;
                in.value[0] = S.flags;
                in.triangleCount = G.triangleCount;
                // Pipeline choice.
                const bool copy = cycleType(omH) == kCycleCopy;
                // Decal draws do not use the fixed depth test. They run with read-only depth and
                // get the real depth texture through descriptor set 3 instead. Copy mode neither
                // tests nor writes depth.
                const bool depthTest = !copy && zCompare(omL) && !decalZ(omL);
                const bool depthWrite = !copy && writesDepth(omL);
                const bool coverage = (omL >> 8) & 1;
                if (uber != nullptr) in.pipeline = uber->getPipeline(depthTest, depthWrite, coverage);
                // The ubershader pipeline stays in place until a valid specialised one exists, so
                // a draw need not wait for compilation. With ubershadersOnly the cache is still
                // asked when there is no ubershader. A draw left with no pipeline is skipped on
                // replay.
                if ((in.pipeline == nullptr || !I.ubershadersOnly) && I.shaderCache != nullptr) {
                    const RasterShader* shader = I.shaderCache->getGPUShader(S);
                    if (shader != nullptr && shader->isValid()) in.pipeline = shader->pipeline.get();
                }
                if (openTestZ >= 0) in.drawFlags |= 1;
                if (rsp) {
                    in.type = DrawInstructionType::RSPTriangles;
                    // Inside a test block the draw reads the compute output, where its indices
                    // follow those of the block's earlier draws, rather than the source index
                    // buffer.
                    in.start = openTestZ >= 0 ? X.testZIndexCount : G.faceIndicesStart[1];
                    in.screenScale[0] = scale[0], in.screenScale[1] = scale[1];
                    in.screenOffset[0] = offset[0], in.screenOffset[1] = offset[1];
                    g.scissorRect(G.scissor, G.scissorLeftOrigin, G.scissorRightOrigin, kJ, 0.0f, in.scissor);
                    // The scissor alone may reach past the viewport's clip area, so the smaller of
                    // the two wins on each side. An empty result drops the draw.
                    in.scissor[0] = std::max(in.scissor[0], viewportRect[0]);
                    in.scissor[1] = std::max(in.scissor[1], viewportRect[1]);
                    in.scissor[2] = std::min(in.scissor[2], viewportRect[2]);
                    in.scissor[3] = std::min(in.scissor[3], viewportRect[3]);
                    if (openTestZ >= 0) {
                        // The running total gives each draw its own range: draws of 2 and 3
                        // triangles in the pass's first block start at 0 and 6, and the test then
                        // covers 15 indices.
                        instructions[size_t(openTestZ)].value[1] += G.triangleCount * 3;
                        X.testZIndexCount += G.triangleCount * 3;
                    }
                } else if (J.type == ProjectionType::Rectangles) {
                    in.type = DrawInstructionType::Rectangle;
                    in.start = G.faceIndicesStart[0];
                    bool sampledFramebuffer = false;
                    // One framebuffer tile is enough to turn the squeeze off for the rectangle.
                    // The second condition keeps the walk inside callTiles.
                    for (u32 i = 0; i < G.tileCount && G.tileIndex + i < d.callTiles.size(); i++)
                        sampledFramebuffer = sampledFramebuffer || d.callTiles[G.tileIndex + i].fromFramebuffer;
                    // A rectangle counts as spanning only if it has no origin on either side and
                    // reaches both edges of the scissor area.
                    const bool spans = G.rectLeftOrigin == 2048 && G.rectRightOrigin == 2048 && !A.isNull() &&
                                       G.rect.ulx <= A.ulx && G.rect.lrx >= A.lrx;
                    // The extended mode of a rectangle is not recorded: the plain rule.
                    const bool narrow = !spans && !sampledFramebuffer;
                    const float kG = narrow ? g.k : 1.0f, m = narrow ? I.horizontalMisalignment : 0.0f;
                    // The RDP draws the pixels whose top-left corner lies inside: the
                    // edges go up to whole pixels (the rectangle's texture coordinates
                    // span those pixels too).
                    float L = std::round(g.anchoredX(float(G.rect.left(true)), G.rectLeftOrigin, kG));
                    float R = std::round(g.anchoredX(float(G.rect.right(true)), G.rectRightOrigin, kG));
                    // Snaps to a multiple of the vertical scale and applies the misalignment, here
                    // with its fraction, since these edges are floats.
                    if (G.rectLeftOrigin < 2048) L -= std::fmod(L, g.rs[1]) + m;
                    if (G.rectRightOrigin < 2048) R -= std::fmod(R, g.rs[1]) + m;
                    const float T = std::round(float(G.rect.top(true)) * g.rs[1]);
                    const float B = std::round(float(G.rect.bottom(true)) * g.rs[1]);
                    // Scale is the rectangle's share of the target, and offset is its centre in
                    // clip space plus the half pixel. With Wt = 960, edges at 240 and 720 give a
                    // scale of 0.5 and a centre of 0. The vertical centre is subtracted from Ht /
                    // 2 because clip space points up.
                    in.screenScale[0] = (R - L) / g.Wt;
                    in.screenScale[1] = (B - T) / g.Ht;
                    in.screenOffset[0] = ((R - L) / 2 + L - g.Wt / 2) / (g.Wt / 2) + 1.0f / g.Wt;
                    in.screenOffset[1] = (g.Ht / 2 - ((B - T) / 2 + T)) / (g.Ht / 2) - 1.0f / g.Ht;
                    g.scissorRect(G.scissor, G.scissorLeftOrigin, G.scissorRightOrigin, kG, m, in.scissor);
                    if (I.postBlendNoise) {
                        // Only rectangles that neither compare nor update depth get flag 2. Flag 4
                        // merely selects the negative variant and has no effect without flag 2.
                        const bool noise = ((omH >> 6) & 3) == 2 && !zCompare(omL) && !zUpdate(omL);
                        if (noise) in.drawFlags |= 2;
                        if (I.postBlendNoiseNegative) in.drawFlags |= 4;
                    }
                } else {
                    in.type = DrawInstructionType::RawTriangles;
                    in.start = G.faceIndicesStart[0];
                    in.screenScale[0] = scale[0], in.screenScale[1] = scale[1];
                    in.screenOffset[0] = offset[0], in.screenOffset[1] = offset[1];
                    // Raw triangles have no viewport, so only the scissor limits them, squeezed by
                    // the pass's own factor.
                    g.scissorRect(G.scissor, G.scissorLeftOrigin, G.scissorRightOrigin, g.k, 0.0f, in.scissor);
                }
            }
            segment.push_back(u32(instructions.size()));
            instructions.push_back(in);
        }
    }
    // A pass without recorded calls gets no segment; replaying it only transitions its targets and
    // marks them for resolve.
    if (!segment.empty()) {
        X.segmentOrder.push_back(u32(X.segments.size()));
        X.segments.push_back(std::move(segment));
    }
}

// Takes the frame's copy of the cache table and empties the lists that resolveGPUTiles fills, so
// it has to run before that method. Running it afterwards would discard the bindings of the tile
// copies.
void FramebufferRenderer::updateTextureTable(DrawTextureTable& cache) {
    cache.snapshot(table);
    // The bindless array has a fixed number of descriptors.
    if (table.textures.size() > kMaxTextureSlots) {
        table.textures.resize(kMaxTextureSlots);
        table.replacements.resize(std::min<size_t>(table.replacements.size(), kMaxTextureSlots));
        table.versions.resize(std::min<size_t>(table.versions.size(), kMaxTextureSlots));
    }
    // Slot 0 must not be handed out, as it means a missing texture. Slots beyond the table go too,
    // because takeTextureSlot gives those out by counting up from its end, and a slot listed twice
    // would be shared by two textures.
    table.freeSlots.erase(std::remove_if(table.freeSlots.begin(), table.freeSlots.end(),
                                         [&](u32 s) { return s == 0 || s >= table.textures.size(); }),
                          table.freeSlots.end());
    textureCount = u32(table.textures.size());
    pendingTextureBindings.clear();
    textureBarriers.clear();
    tileCopySlots.clear();
}

// Hands out a slot for this frame only, working on the copied table. With 10 slots and free slots
// {3, 7} the results are 7, 3, 10 and 11. A return of 0 means that no slot is left.
u32 FramebufferRenderer::takeTextureSlot() {
    if (!table.freeSlots.empty()) {
        const u32 slot = table.freeSlots.back();
        table.freeSlots.pop_back();
        return slot;
    }
    // Slot 0 is the placeholder of missing textures; a full table has no slot
    // left and the tile keeps sampling it.
    if (textureCount == 0) textureCount = 1;
    if (textureCount >= kMaxTextureSlots) return 0;
    return textureCount++;
}

// Fills in the texture part of each GPU tile. A framebuffer tile gets its copy's texture in a slot
// of its own; any other tile is looked up in the cache. Invalid tiles, and framebuffer tiles whose
// copy is not found, keep what the caller put there. The slots and barriers gathered here take
// effect in uploadFrameData and recordSetup.
void FramebufferRenderer::resolveGPUTiles(const DrawCallTile* tiles, u32 count, GPUTile* gpuTiles,
                                          const FramebufferOperations* tileCopies, DrawTextureTable& cache,
                                          u64 submissionId) {
    for (u32 i = 0; i < count; i++) {
        const DrawCallTile& T = tiles[i];
        GPUTile& G = gpuTiles[i];
        if (!T.valid) continue;
        if (T.fromFramebuffer) {
            if (tileCopies == nullptr) continue;
            const auto found = tileCopies->tileCopies.find(T.hash);
            if (found == tileCopies->tileCopies.end() || !found->second.texture) continue;
            const TileCopy& C = found->second;
            const float tw = float(std::max<u32>(T.tileCopyWidth, 1)), th = float(std::max<u32>(T.tileCopyHeight, 1));
            // Copy texels per tile texel: a copy 192 wide for a tile 64 wide gives 3. The tile
            // size is raised to at least 1 so that the division holds.
            G.tcScale[0] = float(C.width) / tw;
            G.tcScale[1] = float(C.height) / th;
            G.ulScale[0] = C.ulScaleX ? G.tcScale[0] : 1.0f;
            G.ulScale[1] = C.ulScaleY ? G.tcScale[1] : 1.0f;
            G.texelShift[0] = C.texelShift[0], G.texelShift[1] = C.texelShift[1];
            G.texelMask[0] = C.texelMask[0], G.texelMask[1] = C.texelMask[1];
            // One slot per copy and frame, however many tiles sample it.
            u32 slot = 0;
            const auto known = std::find_if(tileCopySlots.begin(), tileCopySlots.end(),
                                            [&](const auto& e) { return e.first == T.hash; });
            if (known != tileCopySlots.end()) {
                slot = known->second;
            } else {
                slot = takeTextureSlot();
                // With no slot left the tile's index stays as it was, and nothing is remembered,
                // so the next tile of this copy tries again.
                if (slot == 0) continue;
                tileCopySlots.push_back({T.hash, slot});
                pendingTextureBindings.push_back({C.texture.get(), slot});
                // Queued once per copy along with its slot, so tiles sharing the copy do not
                // repeat the transition.
                textureBarriers.push_back({C.texture.get(), RenderTextureLayout::SHADER_READ});
            }
            G.textureIndex = slot;
            // The size of the whole texture, which may differ from the copied area that the scales
            // above are based on.
            G.textureDimensions[0] = float(C.textureWidth);
            G.textureDimensions[1] = float(C.textureHeight);
            G.textureDimensions[2] = 1.0f;
            const u32 reinterpret = T.flags[0] ? 1u : 0u;
            // The low three bits become 7, or 6 when the tile's first flag is set, and bits 3 and
            // 4 are cleared.
            G.flags = (G.flags & ~31u) | ((reinterpret ^ 7u) & 7u);
        } else {
            DrawTextureUse use;
            use.useReplacements = table.useReplacements;
            // Passed in because a miss hands the same dimensions back, which leaves the tile's
            // values intact.
            use.dimensions[0] = G.textureDimensions[0];
            use.dimensions[1] = G.textureDimensions[1];
            use.dimensions[2] = G.textureDimensions[2];
            cache.useTexture(T.hash, submissionId, use);
            // A slot past the end of the descriptor array would index outside it, so it falls back
            // to the placeholder.
            G.textureIndex = use.slot < kMaxTextureSlots ? use.slot : 0;
            G.tcScale[0] = use.tcScale[0], G.tcScale[1] = use.tcScale[1];
            std::memcpy(G.textureDimensions, use.dimensions, sizeof G.textureDimensions);
            G.ulScale[0] = G.tcScale[0], G.ulScale[1] = G.tcScale[1];
            G.texelShift[0] = G.texelShift[1] = 0;
            // With no shift and all bits kept, the texel address passes through unaltered; only
            // framebuffer copies need other values.
            G.texelMask[0] = G.texelMask[1] = 0xFFFFFFFFu;
            u32 flags = G.flags & ~63u;
            if (use.replaced) flags |= 2;
            // The overflow flag is left out for a replaced texture.
            if (!use.replaced && T.tmemOverflow) flags |= 8;
            if (use.replacementHasMipLevels) flags |= 16;
            if (use.slotFlag) flags |= 32;
            G.flags = flags;
        }
    }
}

// Makes sure the descriptor array covers every slot handed out so far, so it must follow the last
// takeTextureSlot of the frame. Clearing the bound records makes uploadFrameData write all
// descriptors anew.
void FramebufferRenderer::ensureTextureSet(RenderWorker& worker) {
    const u32 needed = std::max<u32>(textureCount, 1);
    const u32 required = std::min<u32>(needed + 1, kMaxTextureSlots);
    if (!textureSet || textureSet->textureCount < required) {
        // Grows by about half to avoid a new set for each added texture: 100 slots need 101
        // descriptors and get 303 / 2 = 151. The result is capped at the array's limit.
        const u32 capacity = std::min<u32>(kMaxTextureSlots, std::max<u32>((3 * needed + 3) / 2, needed + 1));
        textureSet = std::make_unique<TextureArrayDescriptorSet>(worker.device, capacity);
        boundTextureVersions.clear();
        boundSlots.clear();
        boundTableVersion = 0;
        boundUseReplacements = table.useReplacements;
    } else if (boundUseReplacements != table.useReplacements) {
        // Toggling replacements changes the image behind a slot without changing its version, so
        // the version comparison alone would miss it.
        boundTextureVersions.clear();
        boundSlots.clear();
        boundTableVersion = 0;
        boundUseReplacements = table.useReplacements;
    }
}

// Call it after all pairs are added and all tiles resolved, because it uploads renderIndices and
// binds the pending copies. Only the address of frameBuffers is kept, so the object has to live
// until the passes are recorded.
void FramebufferRenderer::uploadFrameData(RenderWorker& worker, const FrameDrawBuffers& frameBuffers) {
    buffers = &frameBuffers;
    writeBuffer(frameParamsBuffer.get(), &frameParams, sizeof frameParams);
    const u64 indexBytes = std::max<u64>(renderIndices.size(), 1) * sizeof(RenderIndices);
    if (!renderIndicesBuffer || renderIndicesCapacity < indexBytes) {
        // Half as much again, rounded up to 256 bytes: 1000 bytes needed become 1500 and then
        // 1536.
        renderIndicesCapacity = ((indexBytes * 3 / 2) + 255) / 256 * 256;
        renderIndicesBuffer = makeUploadBuffer(worker.device, renderIndicesCapacity, RenderBufferFlag::STORAGE);
    }
    writeBuffer(renderIndicesBuffer.get(), renderIndices.data(), renderIndices.size() * sizeof(RenderIndices));

    RenderDescriptorSet* fs = frameSet->descriptorSet.get();
    const auto structured = [&](u32 index, const FrameBufferRange& range, u32 stride) {
        // Without a buffer the descriptor keeps its previous binding.
        if (range.buffer == nullptr) return;
        const RenderBufferStructuredView view{stride, 0};
        fs->setBuffer(index, range.buffer, u64(stride) * std::max<u64>(range.count, 1), &view);
    };
    fs->setBuffer(frameSet->FrParamsIndex, frameParamsBuffer.get(), sizeof(FrameParams));
    structured(frameSet->instanceRDPParamsIndex, frameBuffers.rdpParams, sizeof(RDPParams));
    structured(frameSet->RDPTilesIndex, frameBuffers.rdpTiles, sizeof(RDPTile));
    structured(frameSet->GPUTilesIndex, frameBuffers.gpuTiles, sizeof(GPUTile));
    structured(frameSet->instanceRenderIndicesIndex, {renderIndicesBuffer.get(), renderIndices.size()},
               sizeof(RenderIndices));
    structured(frameSet->DynamicRenderParamsIndex, frameBuffers.renderParams, sizeof(ShaderDescription));

    // The texture set.
    ensureTextureSet(worker);
    RenderDescriptorSet* ts = textureSet->descriptorSet.get();
    const u32 capacity = textureSet->textureCount;
    if (boundSlots.size() < capacity) {
        // New descriptors hold nothing: the placeholder goes everywhere first.
        for (u32 i = u32(boundSlots.size()); i < capacity; i++)
            ts->setTexture(textureSet->texturesIndex + i, placeholderTexture.get(), RenderTextureLayout::SHADER_READ);
        boundSlots.resize(capacity, 0);
    }
    boundTextureVersions.resize(std::max<size_t>(boundTextureVersions.size(), textureCount), 0);
    if (table.tableVersion != boundTableVersion) {
        // Every slot of the set: one past the table may still hold last frame's tile copy.
        boundTextureVersions.resize(std::max<size_t>(boundTextureVersions.size(), capacity), 0);
        for (u32 i = 0; i < capacity; i++) {
            const Texture* tex = i < table.textures.size() ? table.textures[i] : nullptr;
            const u32 version = i < table.versions.size() ? table.versions[i] : 0;
            // The version shows that a slot changed; the second test catches a slot that lost its
            // texture or holds a frame's tile copy. A texture that had no image yet also fails it,
            // and so is tried again on the next scan.
            if (version == boundTextureVersions[i] && (tex != nullptr) == (boundSlots[i] != 0)) continue;
            boundTextureVersions[i] = version;
            const RenderTexture* image = nullptr;
            if (tex != nullptr) {
                const Texture* replacement = i < table.replacements.size() ? table.replacements[i] : nullptr;
                // An enabled replacement comes first, then the decoded texture, then the raw tmem
                // image. With none of them the slot shows the placeholder.
                if (table.useReplacements && replacement != nullptr && replacement->texture)
                    image = replacement->texture.get();
                else if (tex->texture)
                    image = tex->texture.get();
                else if (tex->tmem)
                    image = tex->tmem.get();
            }
            // A freed slot must not keep a descriptor of a texture that may be gone.
            ts->setTexture(textureSet->texturesIndex + i, image != nullptr ? image : placeholderTexture.get(),
                           RenderTextureLayout::SHADER_READ);
            boundSlots[i] = image != nullptr ? 1 : 0;
        }
        boundTableVersion = table.tableVersion;
    }
    for (const PendingBinding& b : pendingTextureBindings) {
        if (b.slot >= capacity) continue;
        ts->setTexture(textureSet->texturesIndex + b.slot, b.texture, RenderTextureLayout::SHADER_READ);
        // Resetting the version and marking the slot as bound makes the next scan see a
        // difference, whether the slot lies in the table or past its end.
        if (b.slot < boundTextureVersions.size()) boundTextureVersions[b.slot] = 0;
        boundSlots[b.slot] = 1;
        // The slot's copy is only this frame's: the next table scan rebinds it.
        boundTableVersion = ~table.tableVersion;
    }

    // The test needs all three buffers. The set is created on first use, and its strides match a
    // 16-byte position and 4-byte indices.
    if (frameBuffers.screenPos.buffer != nullptr && frameBuffers.faceIndices.buffer != nullptr &&
        frameBuffers.testZIndices.buffer != nullptr) {
        if (!testZSet) testZSet = std::make_unique<RSPVertexTestZDescriptorSet>(worker.device);
        const auto bind = [&](u32 index, const FrameBufferRange& range, u32 stride) {
            const RenderBufferStructuredView view{stride, 0};
            testZSet->descriptorSet->setBuffer(index, range.buffer, u64(stride) * std::max<u64>(range.count, 1), &view);
        };
        bind(testZSet->screenPosIndex, frameBuffers.screenPos, 16);
        bind(testZSet->srcFaceIndicesIndex, frameBuffers.faceIndices, 4);
        bind(testZSet->dstFaceIndicesIndex, frameBuffers.testZIndices, 4);
    }
}

// Record this ahead of the passes: it moves tile copies, new dummies and the placeholder into
// readable layouts. The ready flags limit the dummy and placeholder work to once per creation.
void FramebufferRenderer::recordSetup(RenderWorker& worker) {
    RenderCommandList& list = *worker.commandList;
    std::vector<RenderTextureBarrier> barriers = textureBarriers;
    if (!dummiesReady) {
        barriers.push_back({dummyColorTexture.get(), RenderTextureLayout::SHADER_READ});
        barriers.push_back({dummyDepthTexture.get(), RenderTextureLayout::DEPTH_READ});
        dummiesReady = true;
    }
    if (!placeholderReady && placeholderTexture) {
        // Opaque black: what a tile without its texture samples.
        const u8 black[4] = {0, 0, 0, 255};
        // The upload buffer is a member because the GPU reads it when the list executes, after
        // this method has returned.
        placeholderUpload = makeUploadBuffer(worker.device, 256, RenderBufferFlag::NONE);
        writeBuffer(placeholderUpload.get(), black, sizeof black);
        const RenderTextureBarrier toCopy{placeholderTexture.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(placeholderTexture.get()),
                               RenderTextureCopyLocation::PlacedFootprint(placeholderUpload.get(),
                                                                          RenderFormat::R8G8B8A8_UNORM, 1, 1, 1, 64));
        barriers.push_back({placeholderTexture.get(), RenderTextureLayout::SHADER_READ});
        placeholderReady = true;
    }
    // Compute is included because the vertex depth test samples textures as well as the draws.
    if (!barriers.empty())
        list.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, barriers.data(),
                      u32(barriers.size()));
}

// Needs a raster layout and a texture set, which callers check through canDraw. The texture array
// is bound to both set 1 and set 2, and set 3 holds the real depth only in the read-only state.
void FramebufferRenderer::bindRasterState(RenderCommandList& list, const FramebufferPass& pass, bool readOnlyDepth) {
    list.setGraphicsPipelineLayout(rasterLayout);
    list.setGraphicsDescriptorSet(frameSet->descriptorSet.get(), 0);
    list.setGraphicsDescriptorSet(textureSet->descriptorSet.get(), 1);
    list.setGraphicsDescriptorSet(textureSet->descriptorSet.get(), 2);
    list.setGraphicsDescriptorSet(
        readOnlyDepth ? pass.setWithDepth->descriptorSet.get() : pass.setWithDummyDepth->descriptorSet.get(), 3);
    list.setViewports(&pass.viewport);
}

// Replays one pass while tracking the bound pipeline, scissor, buffers and depth state, so that
// only changes are recorded. It relies on uploadFrameData for the texture set and the draw
// buffers.
void FramebufferRenderer::recordFramebuffer(RenderWorker& worker, u32 passIndex) {
    if (passIndex >= passCount || passes[passIndex].target == nullptr) return;
    FramebufferPass& pass = passes[passIndex];
    RenderCommandList& list = *worker.commandList;
    RenderFramebufferStorage& storage = *pass.target;
    RenderTarget* color = storage.colorTarget;
    RenderTarget* depth = storage.depthTarget;
    if (storage.framebuffer == nullptr) return;
    const bool hasColor = color != nullptr && color->texture;
    const bool hasDepth = depth != nullptr && depth->texture;
    const bool canDraw = hasColor && rasterLayout != nullptr && textureSet;
    const bool canReadOnly = hasDepth && storage.readOnlyDepthFramebuffer != nullptr;

    std::vector<RenderTextureBarrier> barriers;
    if (hasColor) barriers.push_back({color->texture.get(), RenderTextureLayout::COLOR_WRITE});
    if (hasDepth) barriers.push_back({depth->texture.get(), RenderTextureLayout::DEPTH_WRITE});
    if (!barriers.empty())
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), u32(barriers.size()));
    list.setFramebuffer(storage.framebuffer.get());
    bool readOnly = false;
    // Depth layout, framebuffer and descriptor set 3 change together here and in toReadOnly.
    // Changing one alone would let a draw sample the depth texture it is also writing.
    const auto toWritable = [&] {
        if (!readOnly) return;
        const RenderTextureBarrier b{depth->texture.get(), RenderTextureLayout::DEPTH_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
        list.setFramebuffer(storage.framebuffer.get());
        readOnly = false;
        if (canDraw) list.setGraphicsDescriptorSet(pass.setWithDummyDepth->descriptorSet.get(), 3);
    };
    const auto toReadOnly = [&] {
        // Without a read-only framebuffer nothing switches, and decal draws go on with the dummy
        // depth.
        if (readOnly || !canReadOnly) return;
        const RenderTextureBarrier b{depth->texture.get(), RenderTextureLayout::DEPTH_READ};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
        list.setFramebuffer(storage.readOnlyDepthFramebuffer.get());
        readOnly = true;
        if (canDraw) list.setGraphicsDescriptorSet(pass.setWithDepth->descriptorSet.get(), 3);
    };

    const u32 targetWidth = hasColor ? color->width : (hasDepth ? depth->width : 0);
    const u32 targetHeight = hasColor ? color->height : (hasDepth ? depth->height : 0);
    for (u32 segmentIndex : pass.segmentOrder) {
        toWritable();
        if (canDraw) bindRasterState(list, pass, readOnly);
        DrawInstructionType lastType = DrawInstructionType::None;
        bool lastTestZ = false, typeKnown = false;
        const RenderPipeline* lastPipeline = nullptr;
        // No real scissor equals this value, since empty rectangles are dropped first, so the
        // first draw sets its own.
        RenderRect lastScissor{-1, -1, -1, -1};
        for (u32 index : pass.segments[segmentIndex]) {
            const DrawInstruction& in = instructions[index];
            switch (in.type) {
            case DrawInstructionType::RSPTriangles:
            case DrawInstructionType::RawTriangles:
            case DrawInstructionType::Rectangle: {
                // Draws need the raster state, which a pass without colour does not have.
                if (!canDraw || buffers == nullptr) break;
                const bool testZ = (in.drawFlags & 1) != 0;
                // RSP draws read the screen-space buffers through an index buffer, while the
                // others read the extended ones directly. Within RSP draws a change of the test
                // flag also swaps the index buffer.
                if (!typeKnown || in.type != lastType ||
                    (in.type == DrawInstructionType::RSPTriangles && testZ != lastTestZ)) {
                    const RenderInputSlot slots[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                                     {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
                                                     {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA}};
                    const bool rsp = in.type == DrawInstructionType::RSPTriangles;
                    const FrameBufferRange& p = rsp ? buffers->screenPos : buffers->extendedPos;
                    const FrameBufferRange& t = rsp ? buffers->screenTc : buffers->extendedTc;
                    const FrameBufferRange& c = rsp ? buffers->screenCol : buffers->extendedCol;
                    // Leaves before lastType is updated, so the next draw attempts the binding
                    // again.
                    if (p.buffer == nullptr || t.buffer == nullptr || c.buffer == nullptr) break;
                    const RenderVertexBufferView views[] = {{{p.buffer, 0}, u32(16 * p.count)},
                                                            {{t.buffer, 0}, u32(8 * t.count)},
                                                            {{c.buffer, 0}, u32(16 * c.count)}};
                    list.setVertexBuffers(0, views, 3, slots);
                    if (rsp) {
                        const FrameBufferRange& ib = testZ ? buffers->testZIndices : buffers->faceIndices;
                        if (ib.buffer == nullptr) break;
                        const RenderIndexBufferView view{{ib.buffer, 0}, u32(4 * ib.count), RenderFormat::R32_UINT};
                        list.setIndexBuffer(&view);
                    }
                    lastType = in.type;
                    lastTestZ = testZ;
                    typeKnown = true;
                }
                if (in.pipeline == nullptr || in.scissor[0] >= in.scissor[2] || in.scissor[1] >= in.scissor[3]) break;
                const u32 omL = in.words[2];
                // A draw that neither is a decal nor updates depth keeps the current state, which
                // saves barriers between decals and such draws.
                if (decalZ(omL))
                    toReadOnly();
                else if (zUpdate(omL))
                    toWritable();
                const RenderRect scissor{in.scissor[0], in.scissor[1], in.scissor[2], in.scissor[3]};
                if (std::memcmp(&scissor, &lastScissor, sizeof scissor) != 0) {
                    list.setScissors(&scissor);
                    lastScissor = scissor;
                }
                if (in.pipeline != lastPipeline) {
                    list.setPipeline(in.pipeline);
                    lastPipeline = in.pipeline;
                }
                RasterParams push;
                push.renderIndex = index;
                push.screenScale[0] = in.screenScale[0], push.screenScale[1] = in.screenScale[1];
                push.screenOffset[0] = in.screenOffset[0], push.screenOffset[1] = in.screenOffset[1];
                list.setGraphicsPushConstants(0, &push);
                const auto draw = [&] {
                    if (in.type == DrawInstructionType::RSPTriangles)
                        list.drawIndexedInstanced(3 * in.triangleCount, 1, in.start, 0, 0);
                    else
                        list.drawInstanced(3 * in.triangleCount, 1, in.start, 0);
                };
                draw();
                // Noise redraws the same geometry: one pass with the negative pipeline, or an
                // adding pass followed by a subtracting one. If any of the three pipelines is
                // missing, the step is left out.
                if ((in.drawFlags & 2) && noisePipelines[0] && noisePipelines[1] && noisePipelines[2]) {
                    if (in.drawFlags & 4) {
                        list.setPipeline(noisePipelines[2]);
                        draw();
                    } else {
                        list.setPipeline(noisePipelines[0]);
                        draw();
                        list.setPipeline(noisePipelines[1]);
                        draw();
                    }
                    // The noise pipeline is now bound, so the next draw has to set its own even if
                    // it matches the previous one.
                    lastPipeline = nullptr;
                }
                break;
            }
            case DrawInstructionType::Clear: {
                s32 rect[4];
                std::memcpy(rect, in.words, sizeof rect);
                // Anchoring and snapping can push edges outside the target. Once clamped, a
                // rectangle with no area is skipped, and one that covers everything is cleared
                // without a rectangle.
                rect[0] = std::max(rect[0], 0), rect[1] = std::max(rect[1], 0);
                rect[2] = std::min(rect[2], s32(targetWidth)), rect[3] = std::min(rect[3], s32(targetHeight));
                if (rect[0] >= rect[2] || rect[1] >= rect[3]) break;
                const bool whole =
                    rect[0] == 0 && rect[1] == 0 && rect[2] == s32(targetWidth) && rect[3] == s32(targetHeight);
                const RenderRect r{rect[0], rect[1], rect[2], rect[3]};
                float v[4];
                std::memcpy(v, in.value, sizeof v);
                if (hasColor)
                    list.clearColor(0, {v[0], v[1], v[2], v[3]}, whole ? nullptr : &r, whole ? 0 : 1);
                else if (hasDepth) {
                    // Clearing depth writes to it, so an earlier decal's read-only state has to
                    // end first.
                    toWritable();
                    list.clearDepth(true, false, v[0], 0, whole ? nullptr : &r, whole ? 0 : 1);
                }
                break;
            }
            case DrawInstructionType::VertexTestZ: {
                // The test reads the depth target and the colour target's sample count.
                if (!canDraw || !testZSet || testZIndexBuffer == nullptr || !canReadOnly) break;
                toReadOnly();
                // The compute pass samples the depth the draws before it wrote: the
                // read-only transition above waits for graphics work only.
                RenderBufferBarrier write{testZIndexBuffer, RenderBufferAccess::WRITE};
                const RenderTextureBarrier depthRead{depth->texture.get(), RenderTextureLayout::DEPTH_READ};
                list.barriers(RenderBarrierStage::COMPUTE, &write, 1, &depthRead, 1);
                // A multisampled depth texture needs its own shader variant.
                const bool ms = color->multisampling.sampleCount >= 2;
                const FixedPipeline& fixed = ms ? shaderLibrary.rspVertexTestZMS : shaderLibrary.rspVertexTestZ;
                list.setPipeline(fixed.pipeline.get());
                list.setComputePipelineLayout(fixed.pipelineLayout.get());
                RSPVertexTestZCB cb;
                std::memcpy(cb.resolutionScale, in.words, sizeof cb.resolutionScale);
                cb.vertexIndex = in.words[2];
                cb.srcIndexStart = in.words[3];
                cb.dstIndexStart = in.value[0];
                cb.indexCount = in.value[1];
                list.setComputePushConstants(0, &cb);
                list.setComputeDescriptorSet(testZSet->descriptorSet.get(), 0);
                list.setComputeDescriptorSet(pass.setWithDepth->descriptorSet.get(), 1);
                list.dispatch(1, 1, 1);
                // Later draws use this buffer as their index buffer, so graphics work has to wait
                // for the compute write.
                RenderBufferBarrier read{testZIndexBuffer, RenderBufferAccess::READ};
                list.barriers(RenderBarrierStage::GRAPHICS, &read, 1, nullptr, 0);
                // The compute dispatch replaced the pipeline, so the raster state is bound again
                // with depth still read-only, and the tracked values are reset to make the next
                // draw set everything.
                bindRasterState(list, pass, readOnly);
                typeKnown = false;
                lastPipeline = nullptr;
                lastScissor = RenderRect{-1, -1, -1, -1};
                break;
            }
            case DrawInstructionType::None: break;
            }
        }
    }
    // Both targets are marked even if every instruction was skipped.
    if (color != nullptr) color->markForResolve();
    if (depth != nullptr) depth->markForResolve();
}

} // namespace Prismo
