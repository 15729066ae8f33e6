/*
 * Turns a present request into pixels on the swap-chain framebuffer. frameCount has to run first
 * for each request: it applies the pending framebuffer operations, chooses a render target or
 * uploads the image from RAM, and leaves the choice and the settings in members that draw then
 * reads for each display frame. An image that is not handed over through the counters is read
 * under the render lock, which stays held between calls until frameFinished reports frame 0. Where
 * both are needed, the render lock is taken before the framebuffer lock.
 */
#include "app/vi_present_painter.h"

#include <algorithm>

#include "framebuffer_renderer/texture_table_tluts.h"
#include "gpu/render_worker.h"
#include "shaders/shader_library.h"

namespace Prismo {

namespace {

// One recording on the worker, executed and waited for before it goes.
class ScopedRecording {
public:
    // The destructor blocks until the GPU is done, so whatever the recording uses has to outlive
    // this object. A lock declared before it in the same scope is released only after that wait.
    explicit ScopedRecording(RenderWorker* worker) : worker(worker) { worker->commandList->begin(); }
    ~ScopedRecording() {
        worker->commandList->end();
        worker->execute();
        worker->wait();
    }
    ScopedRecording(const ScopedRecording&) = delete;
    ScopedRecording& operator=(const ScopedRecording&) = delete;

private:
    RenderWorker* worker;
};

// What the walk over the display candidates needs of a framebuffer record,
// copied under the framebuffer lock.
struct RecordView {
    u32 address = 0;
    u32 width = 0;
    u8 siz = 0;
    bool displayed = false;
    FixedRect changedRegion;
    // With 0 or ColorUsage the colour target is shown as it is; another value makes chooseImage
    // copy changedRegion from the target of that kind.
    u32 changedRegionKind = 0;

    static RecordView of(const Framebuffer& fb) {
        // The values are matched to the fields by position, so a change in the order of the fields
        // has to be made here too.
        return {fb.address, fb.width, fb.siz, fb.displayed, fb.changedRegion, fb.changedRegionKind};
    }
};

} // namespace

VIPresentPainter::VIPresentPainter(const VIPresentPainterSetup& setup) : in(setup) {
    // Without a texture table tluts stays null, and performOperations passes that null on.
    if (in.textureTable != nullptr) tluts = std::make_unique<TextureTableTLUTs>(*in.textureTable);
}

VIPresentPainter::~VIPresentPainter() { releaseRenderLock(); }

void VIPresentPainter::releaseRenderLock() {
    // A std::mutex must be unlocked by the thread that locked it, so the calls that take and
    // release this lock belong on one thread. Calling this without holding the lock does nothing.
    if (renderLock.owns_lock()) renderLock.unlock();
}

// Runs the request's framebuffer operations on the GPU and returns once they are finished.
// operationsMutex is held to the end because the change pool is used under it, including the
// releases after the recording.
void VIPresentPainter::performOperations(const PresentRequest& request, const PresentSettings& settings) {
    if (request.framebufferOperations.empty() || in.presentQueue == nullptr) return;
    std::lock_guard<std::mutex> operationsLock(in.presentQueue->operationsMutex);
    // The interpreter uploaded the request's CPU writes into the shared pool.
    RenderTargetPool& changes =
        in.targets.presentChangePool != nullptr ? *in.targets.presentChangePool : operationsTargetPool;
    // Palettes the recording binds stay in the cache until its GPU work is done.
    if (in.textureLock != nullptr) in.textureLock->incrementLock();
    {
        // The shared managers are the workload thread's too: the whole call holds their lock.
        std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
        // Declared after the framebuffer lock and so destroyed before it: the GPU work is waited
        // for while the managers are still locked.
        ScopedRecording recording(in.worker);
        resizedScratch.clear();
        operations.performAndRecordOperations(in.worker, changes, in.shaderLibrary, tluts.get(),
                                              request.framebufferOperations, settings.resolutionScale,
                                              *in.targets.framebufferManager, *in.targets.renderTargetManager,
                                              resizedScratch, 0);
    }
    // The recording's scope has ended and its work was waited for, so the palettes are no longer
    // in use.
    if (in.textureLock != nullptr) in.textureLock->decrementLock();
    // The change textures were drawn and waited for: they go back to the pool.
    for (const FramebufferOperation& op : request.framebufferOperations)
        if (op.changesId != 0) changes.release(op.changesId);
}

// Builds a target from the image bytes carried by the request, for when no framebuffer record can
// be shown. Returns null for an empty or unsupported image. The target stays owned by ramTarget
// and is replaced when a later image has another key.
RenderTarget* VIPresentPainter::uploadRAMImage(const PresentRequest& request) {
    const VI& vi = request.vi;
    u32 width = 0, height = 0;
    vi.framebufferSize(width, height);
    const u8 siz = vi.framebufferSiz();
    // Only 16- and 32-bit images are handed over; rows the bytes do not cover stay black.
    const u64 rowBytes = imageByteCount(width, 1, siz);
    if (width == 0 || height == 0 || rowBytes == 0 || siz < 2) return nullptr;
    // Only whole rows count: with 640 bytes per row, 100000 bytes hold 156 rows and the remainder
    // is left out. The check above has ruled out a division by zero.
    const u32 rows =
        static_cast<u32>(std::min<u64>(transferRowCount(width, height, siz), request.ramImage.size() / rowBytes));
    const RenderTargetKey key(vi.framebufferAddress(), width, siz, RenderTargetKey::ColorUsage);
    // The height is not part of the key, so a change of height alone keeps the target and is left
    // to the resize below.
    if (!ramTarget || !(ramTargetKey == key)) {
        ramTarget = std::make_unique<RenderTarget>(key.address, RenderTargetKey::ColorUsage,
                                                   grael::RenderMultisampling(), in.shaderLibrary->usesHDR);
        ramTargetKey = key;
    }
    RenderTarget* target = ramTarget.get();
    // The RAM image has one pixel per console pixel. draw reads both values, and a multiplier of 1
    // sends it down the resolve path.
    target->resolutionScale[0] = target->resolutionScale[1] = 1.0f;
    target->downsampleMultiplier = 1;
    ramTransfers.collapseToLatest();
    {
        ScopedRecording recording(in.worker);
        target->resize(in.worker, width, height);
        target->clearColorTarget(in.worker);
        if (rows > 0) {
            // RDRAM keeps host-order words; the transfer reads the console's byte order.
            const size_t bytes = static_cast<size_t>(rowBytes * rows);
            consoleBytes.resize(bytes);
            // The index is mirrored within each group of four: bytes 0, 1, 2, 3 come from 3, 2, 1,
            // 0, and byte 4 comes from 7.
            for (size_t i = 0; i < bytes; i++) consoleBytes[i] = request.ramImage[i ^ 3];
            FramebufferChanges* changes = ramTargetPool.use(in.worker, false, width, rows, in.shaderLibrary->usesHDR);
            ramTransfers.uploadRAM(in.worker, changes, width, rows, siz, 0, consoleBytes.data(), true,
                                   in.shaderLibrary);
            target->drawChanges(in.worker, changes, width, rows, 0, in.shaderLibrary);
        }
    }
    // Has to follow the recording's scope, whose end waits for the draw that reads the change
    // texture.
    ramTargetPool.resetUsage();
    return target;
}

// Sets chosen and frames for the request. With a framebuffer record at the VI's address a render
// target is shown, otherwise the RAM image. chosen stays null when the VI shows nothing or the
// target is empty, and draw then leaves the frame black.
void VIPresentPainter::chooseImage(const PresentRequest& request, const InterpolationCounters& counters,
                                   const PresentSettings& settings) {
    const VI& vi = request.vi;
    u32 viWidth = 0, viHeight = 0;
    vi.framebufferSize(viWidth, viHeight);
    if (!vi.visible() || viWidth == 0 || viHeight == 0) return;

    const bool ramOnly = in.showRAMFramebuffer != nullptr && in.showRAMFramebuffer->load();
    const u32 viAddress = vi.framebufferAddress();
    bool haveViFb = false, haveChosen = false;
    RecordView viFb, chosenRecord;
    {
        std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
        FramebufferManager& fbm = *in.targets.framebufferManager;
        if (!ramOnly) {
            if (const Framebuffer* fb = fbm.find(viAddress)) {
                viFb = RecordView::of(*fb);
                haveViFb = true;
            }
        }
        // The alternate replaces the VI's own framebuffer only if it has a record. It does not
        // stand in for a missing record at the VI's address: that case still goes to the RAM
        // upload.
        const Framebuffer* alternate = request.alternateAddressValid ? fbm.find(request.alternateAddress) : nullptr;
        if (alternate != nullptr && !ramOnly) {
            chosenRecord = RecordView::of(*alternate);
            haveChosen = true;
        } else if (haveViFb) {
            chosenRecord = viFb;
            haveChosen = true;
        }
        if (haveViFb && haveChosen) {
            // The first candidate that is the chosen image, or (skipping the
            // console's buffering) one of the images the VI showed last, is shown.
            const bool skipBuffering =
                settings.presentationMode == EnhancementConfiguration::SkipBuffering && !request.alternateAddressValid;
            bool taken = false;
            for (const u32 address : *in.targets.displayCandidates) {
                Framebuffer* fb = fbm.find(address);
                if (fb == nullptr) continue;
                // The walk goes on after a match so that the flag is cleared on the remaining
                // candidates too, leaving at most one of them marked as displayed.
                fb->displayed = false;
                if (taken) continue;
                bool take = fb->address == chosenRecord.address;
                // The order of the list decides: with candidates A, B and B chosen, A is taken if
                // it matches one of the last three history entries. The entry's value is the
                // framebuffer width stored by pushVI.
                for (int h = 0; h < 3 && !take && skipBuffering; h++) {
                    const VI& shown = viHistory.entry(h).vi;
                    take = shown.framebufferAddress() == fb->address && viHistory.entry(h).value == fb->width &&
                           shown.framebufferSiz() == fb->siz && shown.sameResolution(vi);
                }
                if (take) {
                    fb->displayed = true;
                    // Copied again after the flag is set, because the displayed value in this copy
                    // decides below whether the render lock is needed.
                    chosenRecord = RecordView::of(*fb);
                    taken = true;
                }
            }
        }
    }

    if (haveViFb && haveChosen) {
        // The framebuffer lock was released above because renderMutex has to be taken before it.
        // The copied record carries the choice across that gap.
        if (chosenRecord.displayed) {
            // A total of 0 still shows one frame; a total of 3 shows three.
            frames = std::max(counters.total, 1u);
        } else {
            // Not handed over through the counters: the workload thread must not
            // draw or replace it while it is read.
            renderLock = std::unique_lock<std::mutex>(*in.targets.renderMutex);
            frames = 1;
        }
        RenderTarget* target = nullptr;
        RenderTarget* other = nullptr;
        {
            std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
            RenderTargetManager& rtm = *in.targets.renderTargetManager;
            target = rtm.get(RenderTargetKey(chosenRecord.address, chosenRecord.width, chosenRecord.siz,
                                             RenderTargetKey::ColorUsage),
                             true);
            // An empty target has nothing to show and counts as none.
            if (target->isEmpty()) target = nullptr;
            if (target != nullptr && chosenRecord.changedRegionKind != 0 &&
                chosenRecord.changedRegionKind != RenderTargetKey::ColorUsage) {
                other = rtm.get(RenderTargetKey(chosenRecord.address, chosenRecord.width, chosenRecord.siz,
                                                chosenRecord.changedRegionKind),
                                true);
                if (other->isEmpty()) other = nullptr;
            }
        }
        if (target != nullptr && other != nullptr && !chosenRecord.changedRegion.isEmpty()) {
            // The image was last drawn as the other kind (a depth buffer cleared as
            // colour): its pixels come from that target.
            const FixedRect& r = chosenRecord.changedRegion;
            // The region is clipped to both targets: one reaching from -4 to 330 across, on
            // targets 320 and 400 wide, is copied from 0 to 320. If nothing is left, no recording
            // is made.
            const s32 left = std::max(r.left(false), 0), top = std::max(r.top(false), 0);
            const s32 right = std::min<s32>(r.right(true), s32(std::min(target->width, other->width)));
            const s32 bottom = std::min<s32>(r.bottom(true), s32(std::min(target->height, other->height)));
            if (right > left && bottom > top) {
                ScopedRecording recording(in.worker);
                target->copyFromTarget(in.worker, other, u32(left), u32(top), u32(right - left), u32(bottom - top),
                                       in.shaderLibrary);
            }
        }
        chosen = target;
        // Repeats and unchanged VI states are not pushed, so they do not crowd older images out of
        // the entries the buffering check looks at. The width belongs to the record at the VI's
        // address, even if another image was chosen.
        if (!request.repeat && vi.differs(viHistory.current().vi)) viHistory.pushVI(vi, viFb.width);
        return;
    }

    // No render lock is needed here, since the RAM target belongs to this painter alone.
    chosen = uploadRAMImage(request);
    ramImageShown = chosen != nullptr;
    frames = 1;
    if (!request.repeat && vi.differs(viHistory.current().vi)) viHistory.pushVI(vi, viWidth);
}

u32 VIPresentPainter::frameCount(const PresentRequest& request, const InterpolationCounters& counters) {
    // A request that ended before its first frame finished gives the lock back here.
    releaseRenderLock();
    // Read once per request, so that its display frames are drawn with the same filtering and
    // border settings.
    current = in.settings ? in.settings() : PresentSettings();
    chosen = nullptr;
    frames = 1;
    ramImageShown = false;
    // Runs before the choice because the operations work on the same framebuffer records and
    // render targets that chooseImage looks up.
    performOperations(request, current);
    chooseImage(request, counters, current);
    return frames;
}

void VIPresentPainter::draw(grael::RenderCommandList* list, grael::RenderFramebuffer* framebuffer,
                            const PresentRequest& request, u32 frame, u32 frameCount) {
    RenderTarget* target = chosen;
    const u32 samples = in.targets.renderTargetManager->multisampling.sampleCount;
    // With four frames and one sample, frame 0 shows the chosen target and frames 1 to 3 use
    // interpolation targets 0 to 2. With four samples, frames 0 to 3 use targets 0 to 3. A single
    // frame shows the chosen target whatever the sample count.
    if (frameCount >= 2 && (frame > 0 || samples >= 2)) {
        // Display frame `frame` was rendered into interpolation target frame - 1,
        // or, multisampled, resolved into target `frame` (the first one as well).
        const u32 t = samples >= 2 ? frame : frame - 1;
        std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
        const auto& extra = *in.targets.interpolationTargets;
        target = t < extra.size() ? extra[t].get() : nullptr;
        if (target != nullptr && target->isEmpty()) target = nullptr;
    }
    if (target == nullptr) return;

    VIRenderParams p;
    p.device = in.device;
    p.commandList = list;
    p.outputWidth = framebuffer->getWidth();
    p.outputHeight = framebuffer->getHeight();
    p.shaderLibrary = in.shaderLibrary;
    p.resolutionScale[0] = target->resolutionScale[0];
    p.resolutionScale[1] = target->resolutionScale[1];
    p.filtering = current.filtering;
    p.vi = &request.vi;
    p.removeBlackBorders = current.removeBlackBorders;
    const u32 m = target->downsampleMultiplier;
    if (m >= 2) {
        target->downsampleTarget(in.worker, in.shaderLibrary);
        p.texture = target->downsampledTexture.get();
        // The division drops the remainder, so 641 at a multiplier of 2 gives 320. A side shorter
        // than the multiplier counts as 1, which keeps the size from becoming 0.
        p.textureWidth = target->width < m ? 1 : target->width / m;
        p.textureHeight = target->height < m ? 1 : target->height / m;
        p.downsampleMultiplier = m;
    } else {
        target->resolveTarget(in.worker, in.shaderLibrary);
        p.texture = target->getResolvedTexture();
        p.textureWidth = target->width;
        p.textureHeight = target->height;
        p.downsampleMultiplier = 1;
    }
    if (p.texture == nullptr) return;
    viRenderer.renderBloom(p);
    // The resolve and the bloom passes left the swap-chain framebuffer; its clear
    // is kept (the render pass loads it).
    list->setFramebuffer(framebuffer);
    // The VI pass samples this texture, so it has to be in the shader-read layout before that pass
    // is recorded.
    const grael::RenderTextureBarrier toRead{p.texture, grael::RenderTextureLayout::SHADER_READ};
    list->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    viRenderer.render(p);
}

void VIPresentPainter::frameFinished(const PresentRequest&, u32 frame) {
    // The lock is taken only for requests with a single display frame, so frame 0 is the last one
    // that needs it. For other requests this does nothing.
    if (frame == 0) releaseRenderLock();
}

} // namespace Prismo
