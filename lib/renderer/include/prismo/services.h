#pragma once
// Narrow interfaces to the GPU-side services the interpreter hands work to,
// and the configuration records it reads. The frame renderer, the shader
// pipeline and the texture cache implement them; tests use recording fakes.
#include <filesystem>
#include <vector>

#include "prismo/records/draw_call.h"
#include "prismo/records/framebuffer.h"
#include "prismo/records/framebuffer_operation.h"
#include "prismo/records/rdp_records.h"
#include "prismo/types.h"
#include "prismo/user_configuration.h"

namespace Prismo {

struct Workload;

struct EmulatorConfiguration {
    bool postBlendNoise = true;
    bool postBlendNoiseNegative = false;
    bool renderToRAM = true;
    bool copyWithGPU = true;
};

struct EnhancementConfiguration {
    enum PresentationMode : u32 { Console = 0, SkipBuffering = 1, PresentEarly = 2 };
    bool reinterpretationFixULS = true;
    u32 presentationMode = SkipBuffering;
    bool removeBlackBorders = true;
    bool fixRectLR = true;           // "Fix LR with Scissor"
    bool forceBranch = false;        // "Force Branch"
    bool fixBilerpMismatch = true;   // "Fix Bilerp Mismatch"
    bool framebufferFastPath = true; // "Framebuffer Fast Path"
    bool scaleLOD = false;           // "Scale LOD"
};


// What a draw-call tile's texture is made from, as the RDP holds it when the
// tile is sampled (after the draw call's loads were replayed). Every pointer is
// the interpreter's and valid only for the call it is passed to.
struct TextureSource {
    const u8* tmem = nullptr;                 // 4096 bytes
    const u16* palette = nullptr;             // the TLUT copy: 256 entries, entry e at index e
    const LoadOperation* loads = nullptr;     // 512 records, the last load into each TMEM word
    const LoadOperation* drawLoads = nullptr; // the draw call's own load records
    u32 drawLoadCount = 0;
    const u8* rdram = nullptr; // console RAM, 32-bit words in host order
    u32 rdramSize = 0;
    u64 frame = 0; // the workload number: the cache's clock
    // Where textures are dumped; empty (or null) while dumping is off.
    const std::filesystem::path* dumpFolder = nullptr;
};

// The texture cache as the interpreter uses it.
class TextureService {
public:
    virtual ~TextureService() = default;
    virtual bool hasAnyHashSetEntry(u64 hash) = 0;
    // Hash a tile's texture and queue its upload once per hash; each returns the hash.
    virtual u64 uploadTMEM(const TextureSource& source, const DrawCallTile& tile) = 0;
    // For tiles whose texels run past TMEM: TMEM bytes [offset, offset + count) hashed raw.
    virtual u64 uploadRawTMEM(const TextureSource& source, const DrawCallTile& tile, u16 offset, u16 count) = 0;
    virtual void uploadWithoutTMEM(const TextureSource& source, u64 hash, const DrawCallTile& tile) = 0;
    // The TMEM image holding a palette that a reinterpreted framebuffer copy reads,
    // queued once under `paletteHash` (the hash of the palette's bytes), by which
    // the reinterpretation looks it up. A service without palettes ignores it:
    // the reinterpretation then reads the placeholder palette.
    virtual void uploadPalette(const TextureSource& source, u64 paletteHash) {}
    virtual void waitForUploads() = 0;
    virtual void incrementLock() = 0;
    virtual void decrementLock() = 0;
    virtual bool evict(u64 frameCounter, std::vector<u64>& evicted) = 0;
};

// The raster shader cache.
class ShaderService {
public:
    virtual ~ShaderService() = default;
    virtual void submit(const ShaderDescription& description) = 0;
    virtual void waitForPipelineCreation() = 0;
    // Whether waitForPipelineCreation would return at once; never blocks.
    virtual bool pipelineCreationFinished() const { return true; }
    virtual bool highPrecisionColor() const { return false; }
};

class FramebufferManager;
struct PresentRequest;

// Where the RAM contents of changed framebuffers go. At the start of a display
// list they go into the change pool of the workload being recorded, and are
// drawn into the targets when that workload's pairs are; at a screen update
// they go into the pool of the present request being filled, and are drawn
// before the image is shown.
enum class FramebufferUploadKind : u32 { DisplayListStart, ScreenUpdate };

struct FramebufferUploadRequest {
    FramebufferUploadKind kind = FramebufferUploadKind::DisplayListStart;
    Workload* workload = nullptr;      // DisplayListStart: the destination pool's owner
    PresentRequest* present = nullptr; // ScreenUpdate: likewise
    // Console RAM; uploads read only inside [rdram, rdram + rdramSize).
    const u8* rdram = nullptr;
    u32 rdramSize = 0;
};

// GPU work of a frame: buffer uploads, the RSP vertex pass, framebuffer uploads
// and render-to-RAM. One interface so the State has one seam to the device.
class FrameGPUService {
public:
    virtual ~FrameGPUService() = default;
    // Once, when the interpreter is made: the RAM it reads and writes.
    virtual void setup(u8* rdram, u32 rdramSize) {}
    virtual void uploadDrawData(Workload& workload) = 0;
    virtual void processRSP(Workload& workload, float previousWeight, float currentWeight) = 0;
    // Uploads CPU writes of the given framebuffers into their render targets.
    virtual void uploadChangedFramebuffers(const FramebufferUploadRequest& request,
                                           const std::vector<Framebuffer*>& changed,
                                           std::vector<FramebufferOperation>& operations,
                                           std::vector<u32>& discardAddresses) = 0;
    // Renders the workload's pairs [first, last) and writes them back into
    // RDRAM, through the interpreter's records of the framebuffers.
    virtual void renderFramebufferPairs(Workload& workload, FramebufferManager& framebuffers, u8* rdram,
                                        u32 rdramSize, u32 first, u32 last) = 0;
    // The user's sample count changed: targets made for the old one must go.
    // Returns the count the device honours for it (1 where it cannot), which
    // the interpreter's draws then use.
    virtual u32 updateMultisampling(u32 sampleCount) { return sampleCount; }
    // A full sync submitted frame number `frameCounter` (the texture cache's
    // clock for eviction).
    virtual void endFrame(u64 frameCounter) {}
};

} // namespace Prismo
