#pragma once
// The framebuffer renderer: turns the framebuffer pairs of a workload into GPU
// commands. Each pair becomes a pass (its constants, the sets that give the
// raster shaders the pair's own images, and one draw instruction per draw call);
// the passes are then recorded into the worker's command list. A draw takes its
// specialised pipeline when the shader cache has built it, and the ubershader's
// until then.
//
// One owner and one thread: the workload thread, or the interpreter's state on
// the gfx thread for render-to-RAM.
#include <array>
#include <memory>
#include <vector>

#include <grael/render_interface.h>

#include "framebuffer_renderer/draw_texture_table.h"
#include "math/depth16.h"
#include "prismo/records/workload.h"
#include "shaders/descriptor_sets.h"
#include "shaders/gpu_formats.h"
#include "targets/render_target_caches.h"

namespace Prismo {

struct RenderWorker;
class ShaderLibrary;
class RasterShader;
class RasterShaderUber;
class FramebufferManager;
class FramebufferOperations;

// Where the renderer finds its pipelines: the ubershaders, and the specialised
// shader of a description once it is built (null until then).
class RasterShaderLookup {
public:
    virtual ~RasterShaderLookup() = default;
    virtual const RasterShaderUber* ubershader() const = 0;
    virtual const RasterShader* getGPUShader(const ShaderDescription& description) const = 0;
};

// A GPU buffer with the element count it holds.
struct FrameBufferRange {
    grael::RenderBuffer* buffer = nullptr;
    u64 count = 0;
};

// The workload's GPU buffers the passes read.
struct FrameDrawBuffers {
    FrameBufferRange screenPos, screenTc, screenCol;       // RSP vertex pass output (float4, float2, float4)
    FrameBufferRange extendedPos, extendedTc, extendedCol; // RDP vertices (float4, float2, float4)
    FrameBufferRange faceIndices;                          // u32
    FrameBufferRange testZIndices;                         // u32, its capacity
    FrameBufferRange rdpParams, rdpTiles, gpuTiles, renderParams;
};

struct FramebufferInput {
    RenderWorker* worker = nullptr;
    RenderFramebufferStorage* targets = nullptr;
    const Workload* workload = nullptr;
    u32 fbPairIndex = 0;
    u32 nativeWidth = 0;
    u32 targetSize[2] = {};
    const RasterShaderLookup* shaderCache = nullptr;
    const FrameDrawBuffers* buffers = nullptr;
    float resolutionScale[2] = {1.0f, 1.0f};
    float consoleAspect = 4.0f / 3.0f;
    float targetAspect = 4.0f / 3.0f;
    float extendedAspect = 0.0f;
    float horizontalMisalignment = 0.0f;
    bool ubershadersOnly = false;
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
    u32 maxDrawCalls = 0xFFFFFFFF;
};

enum class DrawInstructionType : u32 {
    None = 0,
    RSPTriangles = 2,
    RawTriangles = 3,
    Rectangle = 4,
    Clear = 5,
    VertexTestZ = 6,
};

struct DrawInstruction {
    DrawInstructionType type = DrawInstructionType::None;
    u32 words[4] = {}; // draws: ccL, ccH, omL, omH; clears: the rectangle; test Z: scale x, y, vertex, source start
    u32 value[4] = {}; // draws: flags; clears: colour or depth as floats; test Z: destination start, index count
    const grael::RenderPipeline* pipeline = nullptr;
    float screenScale[2] = {1.0f, 1.0f};
    float screenOffset[2] = {};
    s32 scissor[4] = {};
    u32 start = 0;
    u32 triangleCount = 0;
    u8 drawFlags = 0; // bit 0 test-Z indices, bit 1 post-blend noise, bit 2 negative noise
};

struct FramebufferPass {
    std::unique_ptr<grael::RenderBuffer> framebufferParamsBuffer;
    std::unique_ptr<FramebufferParamsDescriptorSet> setWithDepth;
    std::unique_ptr<FramebufferParamsDescriptorSet> setWithDummyDepth;
    RenderFramebufferStorage* target = nullptr;
    std::vector<std::vector<u32>> segments;
    std::vector<u32> segmentOrder;
    grael::RenderViewport viewport;
    u32 testZIndexCount = 0;
};

class FramebufferRenderer {
public:
    // The texture table's capacity: the bindless array has this many descriptors.
    static constexpr u32 kMaxTextureSlots = TextureArrayDescriptorSet::kTextureSlots;

    FramebufferRenderer(RenderWorker& worker, const ShaderLibrary& library);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    // Drops the dummy targets (after a sample-count change); the next frame makes them again.
    void resetResources();
    void beginFrame(RenderWorker& worker, bool viewUbershaders, float ditherNoiseStrength,
                    const grael::RenderMultisampling& multisampling);
    void addFramebuffer(const FramebufferInput& input);
    void updateTextureTable(DrawTextureTable& table);
    // Fills gpuTiles[i] from tiles[i]; tile copies come from the GPU's copies, by id.
    void resolveGPUTiles(const DrawCallTile* tiles, u32 count, GPUTile* gpuTiles,
                         const FramebufferOperations* tileCopies, DrawTextureTable& table, u64 submissionId);
    // Writes the frame's indices and parameters into their buffers and brings the
    // frame, texture and test-Z sets up to date.
    void uploadFrameData(RenderWorker& worker, const FrameDrawBuffers& buffers);
    // Barriers the frame needs before the passes.
    void recordSetup(RenderWorker& worker);
    void recordFramebuffer(RenderWorker& worker, u32 passIndex);
    void advanceFrameCounter() { frameParams.frameCount++; }

    u32 passCount = 0;
    std::vector<FramebufferPass> passes;
    std::vector<DrawInstruction> instructions;
    std::vector<RenderIndices> renderIndices;
    FrameParams frameParams;

    // The texture table copy and what the texture set holds.
    TextureTableSnapshot table;
    u32 textureCount = 0;
    struct PendingBinding {
        grael::RenderTexture* texture = nullptr;
        u32 slot = 0;
    };
    std::vector<PendingBinding> pendingTextureBindings;
    std::vector<grael::RenderTextureBarrier> textureBarriers;
    std::unique_ptr<TextureArrayDescriptorSet> textureSet;
    std::vector<u32> boundTextureVersions;
    std::vector<u8> boundSlots; // 1 where a real texture is bound, 0 where the placeholder is
    u32 boundTableVersion = 0;
    bool boundUseReplacements = true;
    // Bound in slot 0 and in every slot without a texture, so that a draw never
    // samples an empty or released descriptor.
    std::unique_ptr<grael::RenderTexture> placeholderTexture;

private:
    void makeDummies(RenderWorker& worker, const grael::RenderMultisampling& multisampling);
    void bindRasterState(grael::RenderCommandList& list, const FramebufferPass& pass, bool readOnlyDepth);
    u32 takeTextureSlot();
    void ensureTextureSet(RenderWorker& worker);

    const ShaderLibrary& shaderLibrary;
    grael::RenderDevice* device = nullptr;
    std::unique_ptr<FramebufferRendererDescriptorSet> frameSet;
    std::unique_ptr<RSPVertexTestZDescriptorSet> testZSet;
    std::unique_ptr<grael::RenderBuffer> frameParamsBuffer;
    std::unique_ptr<grael::RenderBuffer> renderIndicesBuffer;
    u64 renderIndicesCapacity = 0;
    std::unique_ptr<grael::RenderTexture> dummyColorTexture, dummyDepthTexture;
    bool dummiesReady = false;
    bool placeholderReady = false;
    std::unique_ptr<grael::RenderBuffer> placeholderUpload;
    const grael::RenderPipelineLayout* rasterLayout = nullptr;
    const grael::RenderPipeline* noisePipelines[3] = {};
    const FrameDrawBuffers* buffers = nullptr;
    grael::RenderBuffer* testZIndexBuffer = nullptr;
    // Slots handed to tile copies this frame, by copy id.
    std::vector<std::pair<u64, u32>> tileCopySlots;
};

// The colour of a fill: the RGBA5551 and RGBA8888 readings of a fill word.
void rgba16ToFloat4(u32 color, float out[4]);
void rgba32ToFloat4(u32 color, float out[4]);
// A 32-bit fill word as a colour target holds it (coverage in the alpha's low steps).
void rgba32ToTargetColor(u32 color, bool highColor, float out[4]);

} // namespace Prismo
