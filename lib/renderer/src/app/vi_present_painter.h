#pragma once
// The present thread's painter: decides which image a present request shows (a
// framebuffer the workload thread rendered, the interpolation target of an extra
// display frame, or the framebuffer's bytes in RAM) and draws it into the
// swap-chain framebuffer through the video-interface pass.
//
// Threads: every call runs on the present thread. The image of a framebuffer
// that was not handed over through the counters is read under renderMutex, taken
// by frameCount and given back by frameFinished after the first frame's GPU work.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "app/frame_targets.h"
#include "framebuffer_renderer/draw_texture_table.h"
#include "interpreter/vi_history.h"
#include "app/present_thread.h"
#include "gpu/framebuffer_upload_helper.h"
#include "prismo/passes/vi_renderer.h"
#include "prismo/services.h"
#include "targets/framebuffer_operations.h"

namespace Prismo {

class ShaderLibrary;

// The settings one present reads, taken together under the configuration lock.
struct PresentSettings {
    float resolutionScale[2] = {1.0f, 1.0f};
    u32 presentationMode = EnhancementConfiguration::SkipBuffering;
    bool removeBlackBorders = true;
    u32 filtering = static_cast<u32>(UserConfiguration::Filtering::AntiAliasedPixelScaling);
};

struct VIPresentPainterSetup {
    grael::RenderDevice* device = nullptr;
    RenderWorker* worker = nullptr; // the present worker, whose list the present thread records
    const ShaderLibrary* shaderLibrary = nullptr;
    PresentQueue* presentQueue = nullptr; // its operations lock
    SharedFrameTargets targets;
    // Called once per request; empty: the defaults above.
    std::function<PresentSettings()> settings;
    // The F3 debug switch: always show the RAM image. Null: off.
    const std::atomic<bool>* showRAMFramebuffer = nullptr;
    // Where the requests' reinterpretations find their palettes, and the frame
    // lock that keeps them while the operations are recorded. Null: none.
    DrawTextureTable* textureTable = nullptr;
    TextureService* textureLock = nullptr;
};

class VIPresentPainter final : public PresentPainter {
public:
    explicit VIPresentPainter(const VIPresentPainterSetup& setup);
    ~VIPresentPainter() override;
    VIPresentPainter(const VIPresentPainter&) = delete;
    VIPresentPainter& operator=(const VIPresentPainter&) = delete;

    u32 frameCount(const PresentRequest& request, const InterpolationCounters& counters) override;
    void draw(grael::RenderCommandList* list, grael::RenderFramebuffer* framebuffer, const PresentRequest& request,
              u32 frame, u32 frameCount) override;
    void frameFinished(const PresentRequest& request, u32 frame) override;

    // What the last frameCount chose, for tests: the target shown by frame 0
    // (null: only the cleared background) and whether it was the RAM image.
    const RenderTarget* chosenTarget() const { return chosen; }
    bool showedRAMImage() const { return ramImageShown; }

private:
    void performOperations(const PresentRequest& request, const PresentSettings& settings);
    void chooseImage(const PresentRequest& request, const InterpolationCounters& counters,
                     const PresentSettings& settings);
    RenderTarget* uploadRAMImage(const PresentRequest& request);
    void releaseRenderLock();

    VIPresentPainterSetup in;
    VIRenderer viRenderer;
    VIHistory viHistory;
    // The RAM image's own target and transfers; it never enters the shared managers.
    std::unique_ptr<RenderTarget> ramTarget;
    RenderTargetKey ramTargetKey;
    FramebufferUploadHelper ramTransfers;
    RenderTargetPool ramTargetPool;
    RenderTargetPool operationsTargetPool;
    FramebufferOperations operations;
    std::unique_ptr<TLUTSource> tluts;
    std::set<RenderTarget*> resizedScratch;
    std::unique_lock<std::mutex> renderLock;
    PresentSettings current;
    RenderTarget* chosen = nullptr;
    u32 frames = 1;
    bool ramImageShown = false;
    std::vector<u8> consoleBytes;
};

} // namespace Prismo
