#pragma once
// Render-to-RAM: the interpreter's GPU service that draws framebuffer pairs at
// once, on its own worker, and writes their pixels back into RDRAM, so that game
// code reading its framebuffers sees what was drawn. The render targets are at
// the console's resolution (scale 1), one sample.
//
// Runs on the interpreter's thread only.
#include <memory>
#include <unordered_map>
#include <vector>

#include "framebuffer_renderer/framebuffer_renderer.h"
#include "draw_data/draw_buffers.h"
#include "gpu/buffer_uploader.h"
#include "passes/rsp_processor.h"
#include "gpu/framebuffer_upload_helper.h"
#include "prismo/records/queues.h"
#include "prismo/services.h"
#include "targets/framebuffer_operations.h"
#include "targets/render_target_caches.h"

namespace Prismo {

struct RenderWorker;
class ShaderLibrary;

class RenderToRAM final : public FrameGPUService {
public:
    // textures: the cache the interpreter uploads into (waited for before each
    // render), table: its slot table. Either may be null (draws then sample the
    // placeholder).
    RenderToRAM(grael::RenderDevice* device, const ShaderLibrary& library, const RasterShaderLookup* shaders,
                TextureService* textures, DrawTextureTable* table);
    ~RenderToRAM() override;
    RenderToRAM(const RenderToRAM&) = delete;
    RenderToRAM& operator=(const RenderToRAM&) = delete;

    void setup(u8* rdram, u32 rdramSize) override;
    // The frame's draw arrays go up at every full sync, as the workload queue's do.
    void uploadDrawData(Workload& workload) override;
    // The RSP vertex pass runs at the start of the next render, with these weights.
    void processRSP(Workload& workload, float previousWeight, float currentWeight) override;
    // A new workload: the vertex pass starts from its first vertex again.
    void endFrame(u64) override { drawBuffers.resetCounters(); }
    // The game's CPU writes into framebuffers already drawn, as draw-changes
    // operations for the threads that draw what is displayed: at the start of a
    // display list into the pool of the workload being recorded (a framebuffer
    // rewritten heavily is given up instead), at a screen update into the present
    // requests' pool. Nothing is made before setChangePools. (This object's own
    // targets notice RAM writes at render time by the bytes' hash.)
    void uploadChangedFramebuffers(const FramebufferUploadRequest& request, const std::vector<Framebuffer*>& changed,
                                   std::vector<FramebufferOperation>& operations,
                                   std::vector<u32>& discardAddresses) override;
    // workloadPools: four, one per slot of `queue`'s ring.
    void setChangePools(const WorkloadQueue* queue, RenderTargetPool* workloadPools, RenderTargetPool* presentPool);
    void renderFramebufferPairs(Workload& workload, FramebufferManager& framebuffers, u8* rdram, u32 rdramSize,
                                u32 first, u32 last) override;
    // The targets take the sample count the shader cache's pipelines are built
    // for; what was made for the previous count goes. The write-back resolves.
    void setMultisampling(const grael::RenderMultisampling& multisampling);

    // Draw with the ubershaders even where a specialised shader is ready.
    bool ubershadersOnly = false;
    // The emulated console's post-blend noise over noise-dithered rectangles, and its
    // darkening-only variant (off: the RAM image keeps the colours drawn).
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
    // When on, timestamps around each pair's draws give the device time they
    // took, kept in lastDrawNanoseconds after every render (0 when none drew).
    bool timeDraws = false;
    u64 lastDrawNanoseconds = 0;

    std::unique_ptr<RenderWorker> worker;
    RenderTargetManager targets;
    std::unique_ptr<RenderFramebufferManager> framebuffers;
    std::unique_ptr<FramebufferRenderer> renderer;
    FramebufferUploadHelper transfers;
    std::unique_ptr<BufferUploader> uploader;
    // The frame's transforms, beside the draw arrays' batch that may still be pending.
    std::unique_ptr<BufferUploader> transformUploader;
    WorkloadBuffers drawBuffers;
    std::unique_ptr<RSPProcessor> rsp;
    RenderTargetPool changes;
    // The pairs' draw-changes operations carry CPU writes for the displayed
    // targets; these targets take RAM in by its hash, so the operations find
    // nothing here.
    RenderTargetPool noChanges;
    // Tile copies and reinterpretations the pairs' operations make, which their draws sample.
    FramebufferOperations operations;

private:
    struct GrowingBuffer {
        std::unique_ptr<grael::RenderBuffer> buffer;
        u64 capacity = 0;
    };
    FrameBufferRange upload(GrowingBuffer& target, const void* data, u64 bytes, u64 count, u32 flags);
    // Brings RDRAM's bytes of an image into its target when they changed since
    // the target last matched them.
    void uploadRAM(RenderTarget* target, u32 address, u32 width, u32 height, u8 siz, u8 fmt, const u8* rdram,
                   u32 rdramSize);

    grael::RenderDevice* device = nullptr;
    const ShaderLibrary& library;
    const RasterShaderLookup* shaders = nullptr;
    TextureService* textures = nullptr;
    DrawTextureTable* table = nullptr;
    // Palettes of reinterpretations, from the table; null without one.
    std::unique_ptr<TLUTSource> tluts;
    std::unique_ptr<RenderTarget> dummyDepth;
    std::unique_ptr<grael::RenderQueryPool> drawTimestamps;
    // Per target, the hash of the RDRAM bytes it last matched.
    std::unordered_map<const RenderTarget*, u64> ramHashes;
    // Per colour target, the words RAM holds for its texels: those it was uploaded
    // from, then those its write-back wrote (none once another target's pixels
    // went over it, or when its upload failed). Its next write-back keeps them
    // where nothing drew. A texel drawn before that write-back goes back as the same word only
    // when converted with the same dither again (ditherPattern; AnyDither when no
    // drawn texel is carried).
    static constexpr u32 AnyDither = ~0u;
    struct KeptWords {
        GrowingBuffer words;
        u64 bytes = 0;
        u32 ditherPattern = AnyDither;
    };
    std::unordered_map<const RenderTarget*, KeptWords> keptWords;
    void keepWords(const RenderTarget* target, const u8* bytes, u64 count, u32 ditherPattern);
    GrowingBuffer positions, texcoords, colors, rdpParams, rdpTiles, gpuTiles, renderParams;
    std::vector<u8> scratch;
    const WorkloadQueue* changeQueue = nullptr;
    RenderTargetPool* workloadChangePools = nullptr;
    RenderTargetPool* presentChangePool = nullptr;
    // Per workload slot, the submission whose CPU writes its pool holds.
    u64 poolSubmission[4] = {~u64{0}, ~u64{0}, ~u64{0}, ~u64{0}};
    // The draw arrays' copies wait for the next render's list (or the next
    // arrays, which send them on their own first).
    void recordDrawDataCopies();
    void flushDrawDataCopies();
    bool drawCopiesPending = false;
    bool rspPending = false;
    float rspWeights[2] = {0, 1};
};

} // namespace Prismo
