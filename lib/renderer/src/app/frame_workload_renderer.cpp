/*
 * Draws a game frame's recorded workload as one or more display frames. For each workload, prepare
 * takes the configuration, matches the workload against the previous one and readies its arrays;
 * renderDisplayFrame then runs once per display frame with its own interpolation weights. A
 * display frame is recorded into a single command list, from uploads and vertex passes to the
 * framebuffer pairs in order, and is waited for before the call returns. Framebuffer records and
 * render targets are shared with the present thread, which is why the locks are taken in a fixed
 * order and often for short stretches.
 */
#include "app/frame_workload_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/interpolation.h"
#include "framebuffer_renderer/texture_table_tluts.h"
#include "app/idle_thread.h"
#include "frame/present_timing.h"
#include "gpu/framebuffer_upload_helper.h"
#include "gpu/render_worker.h"
#include "prismo/services.h"
#include "shaders/shader_library.h"

namespace Prismo {

using S = DrawBufferSlot;

// ---- LocalFrameConfiguration ----

FrameConfiguration LocalFrameConfiguration::take() {
    // The three change flags are handed out once: they are cleared under the same lock that copies
    // them, so a change set by another thread lands either in this copy or in the next one. The
    // settings themselves stay for later calls.
    std::lock_guard<std::mutex> lock(mutex);
    FrameConfiguration out = configuration;
    configuration.swapChainSizeChanged = false;
    configuration.discardFramebuffers = false;
    configuration.userConfigChanged = false;
    return out;
}

// The callback is copied under the lock and called after it is released. Called inside, a callback
// that used published() or isApplied() would lock the same non-recursive mutex twice.
void LocalFrameConfiguration::publish(const FrameSettings& s) {
    std::function<void(u32)> report;
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = s;
        report = onTargetRate;
    }
    if (report) report(s.targetRate);
}

void LocalFrameConfiguration::applied() {
    std::lock_guard<std::mutex> lock(mutex);
    userConfigApplied = true;
}

// Starts a handshake: isApplied() turns false here, prepare takes the settings up, and applied()
// turns it true again once the first display frame drawn with them is finished.
void LocalFrameConfiguration::setUserConfiguration(const UserConfiguration& user, bool discard) {
    std::lock_guard<std::mutex> lock(mutex);
    configuration.user = user;
    configuration.userConfigChanged = true;
    configuration.discardFramebuffers = discard;
    userConfigApplied = false;
}

void LocalFrameConfiguration::setDisplay(u32 width, u32 height, u32 refreshRate) {
    std::lock_guard<std::mutex> lock(mutex);
    // The flag is raised here but never lowered; only take() clears it. A size going from 1280 to
    // 1920 and back before the next take is therefore still reported as a change.
    if (width != configuration.swapChainWidth || height != configuration.swapChainHeight)
        configuration.swapChainSizeChanged = true;
    configuration.swapChainWidth = width;
    configuration.swapChainHeight = height;
    configuration.displayRefreshRate = refreshRate;
}

FrameSettings LocalFrameConfiguration::published() {
    std::lock_guard<std::mutex> lock(mutex);
    return last;
}

bool LocalFrameConfiguration::isApplied() {
    std::lock_guard<std::mutex> lock(mutex);
    return userConfigApplied;
}

// ---- FrameWorkloadRenderer ----

namespace {

// The upload keeps a pointer into the vector, not a copy. The vector must not be resized or
// destroyed until the uploader has finished with it.
template <typename T>
BufferUpload wholeArray(const std::vector<T>& v, u64 count, UploadBuffers& target) {
    // The GPU buffer holds `count` elements of the array it mirrors; an array
    // shorter than that (hostile data) is uploaded as far as it goes.
    return BufferUpload{v.data(), 0,      std::min<u64>(count, v.size()), sizeof(T), grael::RenderBufferFlag::STORAGE,
                        {},       &target};
}

// The count is cut to the whole elements that fit the allocation: 100 elements of 16 bytes in a
// buffer of 1024 bytes give a range of 64. A buffer not yet made gives an empty range.
FrameBufferRange range(const UploadBuffers& slot, u64 count, u64 stride) {
    if (!slot.gpuBuffer) return {};
    return {slot.gpuBuffer.get(), std::min<u64>(count, slot.capacity / std::max<u64>(stride, 1))};
}

// Unlike the overload above, this one divides by the stride as given, so it must not be 0;
// bindDrawBuffers passes 16 and 8.
FrameBufferRange range(const OutputBuffer& out, u64 count, u64 stride) {
    if (!out.buffer) return {};
    return {out.buffer.get(), std::min<u64>(count, out.capacity / stride)};
}

} // namespace

FrameWorkloadRenderer::FrameWorkloadRenderer(const FrameWorkloadRendererSetup& setup) : in(setup) {
    // Three uploaders, because their batches have different lifetimes: draw arrays once per game
    // frame, interpolated arrays once per display frame, and tiles later in the same list, after
    // the passes are added.
    drawUploader = std::make_unique<BufferUploader>(in.device);
    frameUploader = std::make_unique<BufferUploader>(in.device);
    tileUploader = std::make_unique<BufferUploader>(in.device);
    renderer = std::make_unique<FramebufferRenderer>(*in.worker, *in.shaderLibrary);
    renderFramebuffers = std::make_unique<RenderFramebufferManager>(in.device);
    rsp = std::make_unique<RSPProcessor>(*in.device);
    worldPass = std::make_unique<RSPWorldPass>(*in.device);
    // Without a texture table this stays null, and recordPair hands that null on to the
    // operations.
    if (in.textureTable != nullptr) tluts = std::make_unique<TextureTableTLUTs>(*in.textureTable);
    // A software rasteriser finishes all work recorded before a timestamp
    // query when it reaches one, so on a CPU device the display frame's list
    // runs without them and its submission and fence wait are timed instead:
    // they are the device's whole execution of the list there.
    if (in.device->getDescription().type != grael::RenderDeviceType::CPU) timestamps = in.device->createQueryPool(2);
}

FrameWorkloadRenderer::~FrameWorkloadRenderer() {
    // Framebuffers over the targets go before the targets.
    renderFramebuffers.reset();
    fallbackDepthTarget.reset();
    timestamps.reset();
    renderer.reset();
    worldPass.reset();
    rsp.reset();
    tileUploader.reset();
    frameUploader.reset();
    drawUploader.reset();
}

// A workload is identified by its address within the queue's ring, not by its contents. One that
// is not in the ring is given slot 0 and so shares that slot's buffers.
u32 FrameWorkloadRenderer::slotOf(const Workload& workload) const {
    for (u32 i = 0; i < 4; i++)
        if (&in.workloadQueue->workloads[i] == &workload) return i;
    return 0;
}

// Drops framebuffers and renderer resources but leaves the shared managers and their targets in
// place; discardFramebuffers is the one that empties those.
void FrameWorkloadRenderer::resetRenderTargets() {
    renderFramebuffers->reset();
    fallbackDepthTarget.reset();
    renderer->resetResources();
}

void FrameWorkloadRenderer::discardFramebuffers() {
    // The present thread may still show frames of this game frame from the
    // interpolation targets, and a framebuffer it shows without the counters
    // under renderMutex: both must be done before anything goes.
    if (in.handOff != nullptr && !in.handOff->waitUntilPresented()) return;
    // Both locks are taken here, in the documented order, so the caller must hold neither. If the
    // wait above returns false, nothing at all is discarded.
    std::lock_guard<std::mutex> render(*in.targets.renderMutex);
    std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
    // These framebuffers refer to the targets, so they are dropped before destroyAll removes the
    // targets beneath them.
    renderFramebuffers->reset();
    fallbackDepthTarget.reset();
    in.targets.renderTargetManager->destroyAll();
    in.targets.framebufferManager->resetTileCopies();
    operations.resetTileCopies();
    in.targets.interpolationTargets->clear();
}

// Walks the pairs from last to first, so the most recent drawing to an address decides for it.
// With pairs drawing A, B, A, the list becomes A, B. If the last pair drawing A is no display
// candidate, A is left out even when an earlier pair would have qualified, because the address is
// already noted as seen. The first listed address whose record is marked displayed becomes
// displayedKey and displayedPair, which the extra display frames rely on.
void FrameWorkloadRenderer::listDisplayCandidates(const Workload& w) {
    displayedKey = RenderTargetKey();
    displayedPair = -1;
    std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
    std::vector<u32>& list = *in.targets.displayCandidates;
    list.clear();
    candidateScratch.clear();
    const u32 count = std::min<u32>(w.fbPairCount, static_cast<u32>(w.fbPairs.size()));
    for (u32 i = count; i-- > 0;) {
        const FramebufferPair& p = w.fbPairs[i];
        if (p.drawColorArea.isEmpty()) continue;
        if (std::find(candidateScratch.begin(), candidateScratch.end(), p.colorAddress) != candidateScratch.end())
            continue;
        candidateScratch.push_back(p.colorAddress);
        if (!p.isDisplayCandidate()) continue;
        list.push_back(p.colorAddress);
        if (displayedPair >= 0) continue;
        const Framebuffer* fb = in.targets.framebufferManager->find(p.colorAddress);
        if (fb != nullptr && fb->displayed) {
            displayedKey = RenderTargetKey(p.colorAddress, p.colorWidth, p.colorSiz, RenderTargetKey::ColorUsage);
            displayedPair = static_cast<s32>(i);
        }
    }
}

// Needs an open command list. Clearing the flag makes sure that later display frames of the same
// game frame do not record the copies again.
void FrameWorkloadRenderer::recordDrawDataCopies() {
    RenderWorker& worker = *in.worker;
    drawUploader->commandListBeforeBarriers(&worker);
    drawUploader->commandListCopyResources(&worker);
    drawUploader->commandListAfterBarriers(&worker);
    drawCopiesPending = false;
}

void FrameWorkloadRenderer::flushDrawDataCopies() {
    // Still pending here means that the previous prepare was not followed by a display frame that
    // would have recorded the copies. They then get a submission of their own, before the uploader
    // is used for new data.
    if (!drawCopiesPending) return;
    RenderWorker& worker = *in.worker;
    worker.commandList->begin();
    recordDrawDataCopies();
    worker.commandList->end();
    worker.execute();
    worker.wait();
}

// Must run before the workload's display frames, since it sets the settings, the match,
// displayedKey and the slot's buffers they use. The result tells whether a framebuffer marked as
// displayed was found among those drawn, not whether preparing succeeded.
bool FrameWorkloadRenderer::prepare(Workload& w) {
    const u32 d = slotOf(w);
    const FrameConfiguration configuration = in.configuration->take();
    settings = computeFrameSettings(configuration, w.viOutput[0], w.viOutput[1]);
    in.configuration->publish(settings);
    configurationChanged = configuration.userConfigChanged;
    if (configurationChanged && in.idleThread != nullptr) in.idleThread->setActive(configuration.user.idleWorkActive);
    // Done before any lock is taken here, because discardFramebuffers locks the render and
    // framebuffer mutexes itself, and before the candidates are looked up in the records.
    if (configuration.discardFramebuffers || configuration.swapChainSizeChanged) discardFramebuffers();

    matches.beginWorkload(d, w.paused);
    matches.current().build(WorkloadRing(in.workloadQueue->workloads), &d, 1);
    listDisplayCandidates(w);
    // Reset first, so that with a target rate of 0, when no matching runs, nothing from the
    // previous game frame's match is left over.
    match = MatchResult();
    if (settings.targetRate != 0) {
        ProfilingTimer& timer = in.workloadQueue->matchingTimer;
        timer.clear();
        timer.start();
        match = matchFrames(matches.current(), WorkloadRing(in.workloadQueue->workloads), matches.previous());
        timer.end();
        timer.log();
    }

    // The arrays go up after the matching, which rewrites the velocities: their
    // copies lead the first display frame's list, which saves a submission and
    // its wait per game frame.
    std::lock_guard<std::mutex> idleWork(in.workloadQueue->idleWorkMutex);
    // Leftover copies have to go out before the uploader is given this workload's arrays. The
    // idle-work lock is already held, as flushing uses the shared worker.
    flushDrawDataCopies();
    slotBuffers[d].prepare(*in.worker, *drawUploader, w);
    drawUploader->wait();
    drawCopiesPending = true;
    return displayedPair >= 0;
}

// Chooses, array by array, between interpolated and recorded data and lists the result in
// frameUploads. Nothing is sent here: beginFrameList submits the list. Its entries point into the
// workload's own vectors, so those must stay put until submitFrame has waited for the uploader.
void FrameWorkloadRenderer::interpolate(Workload& w, const FrameWeights& weights, WorkloadBuffers& buffers) {
    FrameMatch& current = matches.current();
    const bool matched = current.matched != 0;
    const WorkloadRing ring(in.workloadQueue->workloads);
    const FrameInterpolationContext ctx{ring,        &current,     matched ? &matches.previous() : nullptr,
                                        weights.cur, weights.prev, settings.aspectScale};
    DrawData& dd = w.drawData;
    DrawBuffers& b = buffers.drawBuffers;
    frameUploads.clear();

    // A workload the matching could not pair with the previous frame (the first
    // one, say) gets no interpolated arrays: it is drawn as recorded.
    const u32 id = slotOf(w);
    const bool validMatch =
        ctx.previous != nullptr && id < current.workloadMatches.size() && current.workloadMatches[id].valid;
    const u64 views = dd.viewProjTransforms.size();
    const std::vector<Mat4>* viewProj = &dd.viewProjTransforms;
    // Projections take this path even without a match when the aspect scale differs from 1, since
    // that scale reaches them through the context. A scale of 1.33 on the very first frame
    // therefore still applies, with a null previous frame.
    if (std::fabs(settings.aspectScale - 1.0f) > 1e-6f || matched || current.usesFreeCamera(ring)) {
        interpolateProjectionGroups(ctx);
        if (dd.interpViewProjTransforms.size() == views) viewProj = &dd.interpViewProjTransforms;
    }
    frameUploads.push_back(wholeArray(*viewProj, views, b[S::ViewProjTransforms]));
    const u64 worlds = dd.worldTransforms.size();
    worldInterpolated = false;
    if (matched) {
        interpolateTransformGroups(ctx);
        // The three arrays are used together or not at all: each must have as many entries as the
        // recorded one. renderDisplayFrame later reads this flag to decide whether the world pass
        // runs.
        worldInterpolated = validMatch && dd.interpWorldTransforms.size() == worlds &&
                            dd.prevWorldTransforms.size() == worlds && dd.invWorldTransforms.size() == worlds;
    }
    if (worldInterpolated) {
        frameUploads.push_back(wholeArray(dd.interpWorldTransforms, worlds, b[S::WorldTransforms]));
        frameUploads.push_back(wholeArray(dd.prevWorldTransforms, worlds, b[S::PrevWorldTransforms]));
        frameUploads.push_back(wholeArray(dd.invWorldTransforms, worlds, b[S::InvTWorldTransforms]));
    } else {
        frameUploads.push_back(wholeArray(dd.worldTransforms, worlds, b[S::WorldTransforms]));
    }
    frameUploads.push_back(wholeArray(dd.worldTransforms, worlds, b[S::CurWorldTransforms]));
    // When no tile changed, nothing is listed and the buffer keeps what it already holds. The
    // look-at vectors below follow the same rule.
    if (match.tileChanged && validMatch) {
        interpolateTiles(ctx);
        frameUploads.push_back(wholeArray(dd.interpTiles, dd.rdpTiles.size(), b[S::RDPTiles]));
    }
    if (match.lookAtMatched && validMatch) {
        interpolateLookAts(ctx);
        frameUploads.push_back(wholeArray(dd.interpLookAts, dd.rspLookAtVector.size(), b[S::LookAt]));
    }
}

bool FrameWorkloadRenderer::setUpFramebufferPair(const Workload& w, u32 k, RenderTarget* interpolation,
                                                 u32 targetNumber, PairSetup& out) {
    const FramebufferPair& p = w.fbPairs[k];
    out = PairSetup();
    // Set before the early returns, because setUpPairs passes the scale to the pair's operations
    // even when the pair draws nothing.
    out.scale[0] = settings.resolutionScale[0];
    out.scale[1] = settings.resolutionScale[1];
    if (p.drawColorArea.isEmpty()) return false;
    out.width = p.colorWidth;
    // The height is measured from the image's first row to the bottom of the drawn area: drawing
    // rows 100 to 240 needs 240 rows, not 140. The clamp keeps odd coordinates from asking for a
    // negative or enormous target.
    out.height = static_cast<u32>(std::clamp(p.drawColorArea.bottom(true), 0, 16384));
    if (out.width == 0 || out.height == 0) return false;
    u32 downsample = settings.downsampleMultiplier;
    // Images far taller than the game's output (a high-resolution mode) are drawn
    // at half the scale, so that their targets do not grow fourfold.
    const u32 h = w.viOutput[1];
    // With an output height of 240 the limit is 360 rows. A 480-row image at scale 4 is then drawn
    // at scale 2, and a downsample multiplier of 2 becomes 1; neither value drops below 1. An
    // unknown output height of 0 uses 360 as well.
    if (out.scale[1] >= 2.0f && out.height >= (h != 0 ? (3 * h) / 2 : 360u)) {
        out.scale[0] = std::max(out.scale[0] / 2.0f, 1.0f);
        out.scale[1] = std::max(out.scale[1] / 2.0f, 1.0f);
        downsample = std::max(downsample / 2, 1u);
    }
    std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
    FramebufferManager& fbm = *in.targets.framebufferManager;
    RenderTargetManager& rtm = *in.targets.renderTargetManager;
    if (p.depthRead || p.depthWrite || p.depthFill) {
        // For a depth fill, the image at the colour address is itself the depth image. The pair
        // then gets a depth record there and no colour record, a case the later steps have to
        // allow for.
        out.depth = fbm.get(p.depthFill ? p.colorAddress : p.depthAddress, 2, out.width, out.height);
        out.depth->usedAsDepth = true;
    }
    if (!p.depthFill) out.color = fbm.get(p.colorAddress, p.colorSiz, out.width, out.height);
    if (out.color != nullptr) {
        out.key.colorKey = RenderTargetKey(out.color->address, out.width, p.colorSiz, RenderTargetKey::ColorUsage);
        out.colorTarget = rtm.get(out.key.colorKey);
        // During an override the manager returns the interpolation target under the ordinary
        // colour key. The modifier gives the framebuffer over it a key of its own, so it is not
        // mistaken for the one over the framebuffer's usual target.
        if (interpolation != nullptr && out.colorTarget == interpolation) out.key.modifier = targetNumber;
    }
    RenderTarget::computeFixedResolutionScale(out.width, out.scale);
    u32 misalignment = 0;
    RenderTarget::computeScaledSize(out.width, out.height, out.scale, out.targetSize[0], out.targetSize[1],
                                    misalignment);
    if (out.depth != nullptr) {
        out.key.depthKey = RenderTargetKey(out.depth->address, out.width, 2, RenderTargetKey::DepthUsage);
        out.depthTarget = rtm.get(out.key.depthKey);
        out.ownDepth = true;
        out.depthTarget->resolutionScale[0] = out.scale[0];
        out.depthTarget->resolutionScale[1] = out.scale[1];
        // The wanted size is raised to what the target already has, so a smaller pair does not
        // shrink it. A pair needing 240 rows in a target of 480 rows asks for 480.
        out.targetSize[0] = std::max(out.targetSize[0], out.depthTarget->width);
        out.targetSize[1] = std::max(out.targetSize[1], out.depthTarget->height);
    }
    RenderTarget* main = out.colorTarget != nullptr ? out.colorTarget : out.depthTarget;
    if (out.colorTarget != nullptr) {
        out.targetSize[0] = std::max(out.targetSize[0], out.colorTarget->width);
        out.targetSize[1] = std::max(out.targetSize[1], out.colorTarget->height);
    }
    if (main != nullptr) {
        main->resolutionScale[0] = out.scale[0];
        main->resolutionScale[1] = out.scale[1];
        main->downsampleMultiplier = downsample;
        main->misalignmentX = misalignment;
        // The remainder up to one scaled pixel: a scale of 4 with a misalignment of 1 gives 3,
        // while no misalignment gives 0.
        main->invMisalignmentX =
            misalignment == 0 ? 0 : static_cast<u32>(std::max<long>(std::lround(out.scale[1]) - misalignment, 0));
    }
    out.drawn = true;
    return true;
}

// Numbers start at 1, and 0 means the framebuffer's own target. Asking for 3 with an empty list
// creates three targets and returns the last. The function locks framebufferMutex itself, so
// callers must not hold it. The returned pointer survives later growth, since the list stores
// owning pointers rather than the targets.
RenderTarget* FrameWorkloadRenderer::interpolationTarget(u32 number) {
    if (number == 0) return nullptr;
    std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
    auto& list = *in.targets.interpolationTargets;
    // The list only grows here; the present thread reads it by index under the same lock.
    while (list.size() < number)
        list.push_back(std::make_unique<RenderTarget>(displayedKey.address, RenderTargetKey::ColorUsage,
                                                      grael::RenderMultisampling(),
                                                      in.targets.renderTargetManager->usesHDR));
    return list[number - 1].get();
}

// Draws the rows of an image that its target has not yet taken from RAM. readHeight counts the
// rows already dealt with, so only those from there to the record's height are considered. The
// caller holds framebufferMutex, as the record is changed. True means that rows were drawn into
// the target.
bool FrameWorkloadRenderer::uploadLoggedRAM(const Workload& w, u32 k, Framebuffer& record, RenderTarget* target,
                                            bool depth, u8 fmt, WorkloadBuffers& buffers) {
    if (record.readHeight >= record.height || target == nullptr || target->isEmpty()) {
        record.readHeight = std::max(record.readHeight, record.height);
        return false;
    }
    const u32 first = record.readHeight;
    const u32 rows = transferRowCount(record.width, record.height - first, record.siz);
    const u64 rowBytes = imageByteCount(record.width, 1, record.siz);
    // Moved forward before the log is searched: rows the log cannot supply are not looked for
    // again unless something sets readHeight back to 0.
    record.readHeight = record.height;
    const RAMLog::Entry* e = w.ramLog.find(k, record.address);
    if (e == nullptr || rows == 0 || rowBytes == 0) return false;
    // The rows' bytes as RAM held them when the pair began, if the log has them all.
    const u64 offset = u64(record.address - e->address) + u64(first) * rowBytes;
    // For a record 640 bytes into the entry, with rows of 640 bytes and 200 rows done, the offset
    // is 640 + 128000 = 128640. Forty more rows need 25600 bytes, so the entry must be at least
    // 154240 bytes long.
    const u64 bytes = u64(rows) * rowBytes;
    if (offset + bytes > e->length || u64(e->position) + e->length > w.ramLog.bytes.size()) return false;
    // The log keeps RAM's host-order words (framebuffers start on a word); the
    // transfer reads the console's byte order.
    const u8* words = w.ramLog.entryBytes(*e);
    bytesScratch.resize(static_cast<size_t>(bytes));
    for (u64 i = 0; i < bytes; i++) {
        // Flipping the low two bits reverses the bytes within each four-byte word: 0 reads 3, 1
        // reads 2, and 4 reads 7. If the entry ends inside a word, the index can pass its end, and
        // such a byte becomes 0.
        const u64 at = (offset + i) ^ 3;
        bytesScratch[i] = at < e->length ? words[at] : 0;
    }
    // The helper is made on first use and stays with the record. The cast below depends on
    // gpuState holding no other type.
    if (!record.gpuState) record.gpuState = std::make_unique<FramebufferUploadHelper>();
    auto* helper = static_cast<FramebufferUploadHelper*>(record.gpuState.get());
    FramebufferChanges* changes =
        buffers.changePool.use(in.worker, depth, record.width, rows, in.shaderLibrary->usesHDR);
    helper->uploadRAM(in.worker, changes, record.width, rows, record.siz, depth ? 5 : fmt, bytesScratch.data(), true,
                      in.shaderLibrary);
    target->drawChanges(in.worker, changes, record.width, rows, first, in.shaderLibrary);
    return true;
}

// Draws one display frame from start to finish. Target 0 draws into the framebuffers' own targets,
// and a higher number selects an interpolation target. The order of the calls matters: targets are
// sized before passes are made over them, buffers are bound before the passes refer to them, and
// tiles go up after the passes are known.
void FrameWorkloadRenderer::renderDisplayFrame(Workload& w, const FrameWeights& weights, u32 target, u32 frame, u32) {
    std::lock_guard<std::mutex> render(*in.targets.renderMutex);
    ProfilingTimer& cpuTimer = in.workloadQueue->renderCPUTimer;
    cpuTimer.start();
    // The worker is the idle thread's too: it skips its dispatch meanwhile.
    std::lock_guard<std::mutex> idleWork(in.workloadQueue->idleWorkMutex);
    WorkloadBuffers& buffers = slotBuffers[slotOf(w)];
    RenderTargetManager& rtm = *in.targets.renderTargetManager;
    interpolate(w, weights, buffers);
    const bool matched = worldInterpolated;
    beginFrameList();
    // Without multisampling an extra display frame draws the shown framebuffer
    // straight into its interpolation target.
    RenderTarget* interpolation = nullptr;
    const bool overridden = target != 0 && rtm.multisampling.sampleCount < 2 && !displayedKey.isEmpty();
    if (overridden) {
        // Fetched before the lock below, since interpolationTarget takes the same mutex. The
        // override is then in place before setUpPairs asks the manager for targets, and it is
        // removed after the frame is done so that later lookups find the usual target again.
        interpolation = interpolationTarget(target);
        std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
        rtm.setOverride(displayedKey, interpolation);
    }
    prepareVertexPasses(w, weights, buffers, matched);

    const u32 pairCount = std::min<u32>(w.fbPairCount, static_cast<u32>(w.fbPairs.size()));
    // The first pass limit is the index of the last pair to draw: a negative value draws all
    // pairs, and 2 draws at most the first three.
    const u32 P = w.passLimits[0] < 0 ? pairCount : std::min<u32>(pairCount, u32(w.passLimits[0]) + 1);
    setUpPairs(w, P, interpolation, target);
    beginFramebufferPasses(w, P);
    bindDrawBuffers(w.drawData, buffers);
    addFramebufferPasses(w, P);
    uploadTiles(w, buffers);
    renderer->recordSetup(*in.worker);
    rsp->record(*in.worker->commandList, *in.shaderLibrary);
    if (matched) worldPass->record(*in.worker->commandList, *in.shaderLibrary);
    for (u32 k = 0; k < P; k++) recordPair(w, k, target, buffers);
    submitFrame();
    // Textures the frame sampled may be released again.
    if (in.textureLock != nullptr) in.textureLock->decrementLock();
    // The change textures can be reused now because submitFrame has waited for the GPU work that
    // read them.
    buffers.changePool.resetUsage();

    if (overridden) {
        std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
        rtm.removeOverride(displayedKey);
    }
    renderer->advanceFrameCounter();
    framesRendered.fetch_add(1);
    // Reported after the first display frame has finished, so whoever polls isApplied() knows a
    // frame with the new settings exists.
    if (configurationChanged && frame == 0) {
        in.configuration->applied();
        configurationChanged = false;
    }
    cpuTimer.end();
    cpuTimer.log();
    cpuTimer.clear();
}

// One list for the whole display frame. The game frame's draw arrays (with its
// first display frame) and the interpolated arrays go first: the vertex pass
// binds the buffers they make, and the interpolated ones replace some.
void FrameWorkloadRenderer::beginFrameList() {
    RenderWorker& worker = *in.worker;
    worker.commandList->begin();
    if (timestamps) {
        // Query 0 marks the start of the list and query 1, written in submitFrame, its end. The
        // pool is reset first, as a query must be before it is written again.
        worker.commandList->resetQueryPool(timestamps.get(), 0, 2);
        worker.commandList->writeTimestamp(timestamps.get(), 0);
    }
    if (drawCopiesPending) recordDrawDataCopies();
    frameUploader->submit(&worker, frameUploads);
    frameUploader->commandListBeforeBarriers(&worker);
    frameUploader->commandListCopyResources(&worker);
    frameUploader->commandListAfterBarriers(&worker);
    std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
    in.targets.framebufferManager->resetFrameCounters();
}

// Buffer capacity is ensured before the passes are prepared, because they are given those buffers,
// and before bindDrawBuffers takes raw pointers to them. The world pass is prepared under the same
// condition that later decides whether it is recorded.
void FrameWorkloadRenderer::prepareVertexPasses(Workload& w, const FrameWeights& weights, WorkloadBuffers& buffers,
                                                bool matched) {
    DrawData& dd = w.drawData;
    OutputBuffers& out = buffers.outputBuffers;
    out.resetScreenCounters();
    out.ensureCapacity(*in.device, dd.vertexCount(), w.testZIndexCount);
    rsp->prepare(RSPProcessContext{&dd, &buffers.drawBuffers, &out, weights.prev, weights.cur});
    if (matched) {
        out.resetWorldCounters();
        worldPass->prepare(dd, buffers.drawBuffers, out, weights.prev, weights.cur);
    }
}

// Every pair's targets at their size for this frame (a resized target loses the
// framebuffers made over it), and the pairs' start and end operations.
void FrameWorkloadRenderer::setUpPairs(const Workload& w, u32 P, RenderTarget* interpolation, u32 target) {
    RenderWorker& worker = *in.worker;
    RenderTargetManager& rtm = *in.targets.renderTargetManager;
    FramebufferManager& fbm = *in.targets.framebufferManager;
    pairs.assign(P, PairSetup());
    marked.clear();
    for (u32 k = 0; k < P; k++) {
        PairSetup& s = pairs[k];
        if (setUpFramebufferPair(w, k, interpolation, target, s)) {
            if (s.colorTarget != nullptr && s.colorTarget->resize(&worker, s.targetSize[0], s.targetSize[1])) {
                marked.insert(s.colorTarget);
                // A resized target has lost its contents, so the count of rows taken from RAM
                // starts over and uploadLoggedRAM may draw them again.
                s.color->readHeight = 0;
            }
            if (s.depthTarget != nullptr) {
                if (s.depthTarget->resize(&worker, s.targetSize[0], s.targetSize[1])) {
                    marked.insert(s.depthTarget);
                    s.depth->readHeight = 0;
                }
            } else {
                // A pair without a depth image still needs a depth attachment. All such pairs
                // share this one target, which has no record behind it and for which ownDepth
                // stays false.
                if (!fallbackDepthTarget) {
                    fallbackDepthTarget =
                        std::make_unique<RenderTarget>(0, RenderTarget::DepthUsage, rtm.multisampling, rtm.usesHDR);
                    fallbackDepthTarget->setupDepth(&worker, s.targetSize[0], s.targetSize[1]);
                }
                if (fallbackDepthTarget->resize(&worker, s.targetSize[0], s.targetSize[1]))
                    marked.insert(fallbackDepthTarget.get());
                s.depthTarget = fallbackDepthTarget.get();
            }
        }
        const FramebufferPair& p = w.fbPairs[k];
        std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
        // Operations are performed for pairs that draw nothing too, which is why this stands
        // outside the condition above.
        operations.performOperations(&worker, p.startOperations, s.scale, fbm, rtm, marked);
        operations.performOperations(&worker, p.endOperations, s.scale, fbm, rtm, marked);
    }
    // A second round is needed because a colour target may have grown for a later pair. If pair 0
    // sized its depth to 240 rows and pair 3 raised the shared colour target to 480, the depth
    // target follows here, so that both attachments agree.
    for (PairSetup& s : pairs) {
        if (!s.drawn || s.colorTarget == nullptr || s.depthTarget == nullptr) continue;
        if (s.depthTarget->resize(&worker, s.colorTarget->width, s.colorTarget->height)) marked.insert(s.depthTarget);
    }
    // Done after all resizing and before addFramebufferPasses fetches framebuffers, so those
    // fetched there are built over the current textures.
    for (RenderTarget* t : marked) renderFramebuffers->destroyAllWithRenderTarget(t);
}

// From here until the frame's GPU work is done the texture cache keeps every
// texture the frame may sample.
void FrameWorkloadRenderer::beginFramebufferPasses(const Workload& w, u32 P) {
    // Balanced by the decrement in renderDisplayFrame after the GPU wait. An early return between
    // the two would keep the textures locked.
    if (in.textureLock != nullptr) in.textureLock->incrementLock();
    if (in.textureTable != nullptr) renderer->updateTextureTable(*in.textureTable);
    {
        FramebufferManager& fbm = *in.targets.framebufferManager;
        std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
        for (u32 k = 0; k < P; k++) fbm.discardFramebuffers(w.fbPairs[k].discardedFramebuffers);
        // A pair may list its own images for removal: the records it set up are
        // looked up again, and one that went is not drawn into.
        for (PairSetup& s : pairs) {
            if (s.color != nullptr) s.color = fbm.find(s.key.colorKey.address);
            if (s.depth != nullptr) s.depth = fbm.find(s.key.depthKey.address);
        }
    }
    targetPool.resetUsage();
    operations.resetReinterpretSets();
    const bool visible = in.ubershadersVisible != nullptr && in.ubershadersVisible->load();
    renderer->beginFrame(*in.worker, visible, w.ditherNoiseStrength, in.targets.renderTargetManager->multisampling);
}

// The frame's GPU buffers as the passes read them.
void FrameWorkloadRenderer::bindDrawBuffers(const DrawData& dd, WorkloadBuffers& buffers) {
    // Ranges hold raw buffer pointers and are rebuilt for each display frame. Positions and
    // colours take four values per 16-byte element and texture coordinates two per 8 bytes, so 400
    // extended position values make 100 elements. The GPU tile range stays empty until uploadTiles
    // has uploaded the tiles.
    const u64 vertices = dd.vertexCount();
    const OutputBuffers& out = buffers.outputBuffers;
    DrawBuffers& b = buffers.drawBuffers;
    drawBuffers = FrameDrawBuffers();
    drawBuffers.screenPos = range(out.screenPosBuffer, vertices, 16);
    drawBuffers.screenTc = range(out.screenTcBuffer, vertices, 8);
    drawBuffers.screenCol = range(out.screenColBuffer, vertices, 16);
    drawBuffers.faceIndices = range(b[S::FaceIndices], dd.faceIndices.size(), 4);
    if (out.testZIndexBuffer.buffer)
        drawBuffers.testZIndices = {out.testZIndexBuffer.buffer.get(), out.testZIndexBuffer.capacity / 4};
    drawBuffers.extendedPos = range(b[S::ExtendedPos], dd.extendedPosVector.size() / 4, 16);
    drawBuffers.extendedTc = range(b[S::ExtendedTc], dd.extendedTcVector.size() / 2, 8);
    drawBuffers.extendedCol = range(b[S::ExtendedCol], dd.extendedColVector.size() / 4, 16);
    drawBuffers.rdpParams = range(b[S::RDPParams], dd.rdpParams.size(), sizeof(RDPParams));
    drawBuffers.rdpTiles = range(b[S::RDPTiles], dd.rdpTiles.size(), sizeof(RDPTile));
    drawBuffers.renderParams = range(b[S::RenderParams], dd.renderParams.size(), sizeof(ShaderDescription));
}

// One framebuffer-renderer pass per drawn pair, each with what is left of the
// frame's draw-call budget.
void FrameWorkloadRenderer::addFramebufferPasses(Workload& w, u32 P) {
    // The second limit is the index of the last draw call: 9 allows ten calls. With pairs of 6 and
    // 8 calls the allowances are 6 and 4, and any later pair gets 0. Pairs that are not drawn use
    // up budget as well, so the limit counts calls as recorded in the workload.
    const u64 budget = w.passLimits[1] < 0 ? ~u64{0} : u64(w.passLimits[1]) + 1;
    u64 callsBefore = 0;
    u32 passes = 0;
    passScratch.assign(P, ~0u);
    for (u32 k = 0; k < P; k++) {
        const FramebufferPair& p = w.fbPairs[k];
        const PairSetup& s = pairs[k];
        const u64 calls = p.drawCallCount;
        const u64 allowance = callsBefore >= budget ? 0 : std::min<u64>(calls, budget - callsBefore);
        callsBefore += calls;
        if (!s.drawn) continue;
        FramebufferInput input;
        input.worker = in.worker;
        input.targets = renderFramebuffers->get(s.key, s.colorTarget, s.depthTarget);
        input.workload = &w;
        input.fbPairIndex = k;
        input.nativeWidth = s.width;
        input.targetSize[0] = s.targetSize[0];
        input.targetSize[1] = s.targetSize[1];
        input.shaderCache = in.shaders;
        input.buffers = &drawBuffers;
        input.resolutionScale[0] = s.scale[0];
        input.resolutionScale[1] = s.scale[1];
        input.consoleAspect = settings.consoleAspect;
        input.targetAspect = settings.targetAspect;
        input.extendedAspect = settings.extendedAspect;
        const RenderTarget* main = s.colorTarget != nullptr ? s.colorTarget : s.depthTarget;
        input.horizontalMisalignment = static_cast<float>(main->misalignmentX);
        input.ubershadersOnly = in.ubershadersOnly != nullptr && in.ubershadersOnly->load();
        input.postBlendNoise = settings.postBlendNoise;
        input.postBlendNoiseNegative = settings.postBlendNoiseNegative;
        input.maxDrawCalls = static_cast<u32>(allowance);
        renderer->addFramebuffer(input);
        // Passes are numbered in the order they are added, skipping undrawn pairs. If pair 1 of
        // three is not drawn, pairs 0 and 2 get passes 0 and 1, and pair 1 keeps ~0, which
        // recordPair never uses.
        passScratch[k] = passes++;
    }
}

// The draw calls' tiles, resolved against the texture table, go up last: the
// passes added above decided which framebuffers they sample.
void FrameWorkloadRenderer::uploadTiles(Workload& w, WorkloadBuffers& buffers) {
    DrawData& dd = w.drawData;
    DrawBuffers& b = buffers.drawBuffers;
    RenderWorker& worker = *in.worker;
    // Resolving writes one GPU tile per call tile, so it is skipped when the destination array is
    // shorter. The array is uploaded in either case.
    if (!dd.callTiles.empty() && dd.gpuTiles.size() >= dd.callTiles.size() && in.textureTable != nullptr) {
        std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
        renderer->resolveGPUTiles(dd.callTiles.data(), static_cast<u32>(dd.callTiles.size()), dd.gpuTiles.data(),
                                  &operations, *in.textureTable, w.submissionId);
    }
    tileUploads.clear();
    tileUploads.push_back(wholeArray(dd.gpuTiles, dd.gpuTiles.size(), b[S::GPUTiles]));
    tileUploader->submit(&worker, tileUploads);
    tileUploader->commandListBeforeBarriers(&worker);
    tileUploader->commandListCopyResources(&worker);
    tileUploader->commandListAfterBarriers(&worker);
    // Taken after the upload is submitted, so the range refers to the buffer that now holds the
    // tiles. The frame data uploaded next receives drawBuffers with this range filled in.
    drawBuffers.gpuTiles = range(b[S::GPUTiles], dd.gpuTiles.size(), sizeof(GPUTile));
    renderer->uploadFrameData(worker, drawBuffers);
}

// Before a pair draws into a record's target: a reset clears the target;
// otherwise what a target of the other kind drew into the record's changed
// region is copied over first.
void FrameWorkloadRenderer::takeOverChanges(Framebuffer& record, RenderTarget* into, bool reset, u32 usage) {
    // Expects framebufferMutex to be held, as it changes the record and looks up a target. It has
    // to run before uploadLoggedRAM: a reset sets readHeight back to 0, so that RAM rows are drawn
    // over the cleared target and not wiped by the clear.
    const bool depth = usage == RenderTargetKey::DepthUsage;
    if (reset) {
        record.clearChangedRegion();
        if (depth)
            into->clearDepthTarget(in.worker);
        else
            into->clearColorTarget(in.worker);
        record.readHeight = 0;
        return;
    }
    if (!record.hasChangesOfOtherKind(usage)) return;
    RenderTarget* other = in.targets.renderTargetManager->get(
        RenderTargetKey(record.address, record.width, record.siz, record.changedRegionKind));
    if (!other->isEmpty() && !record.changedRegion.isEmpty()) {
        const FixedRect& r = record.changedRegion;
        // The region is already in scaled target pixels. It is cut to the smaller of the two
        // targets: a right edge of 700 with widths of 640 and 720 becomes 640. If nothing remains,
        // no copy is made, yet the region is still cleared below.
        const s32 left = std::max(r.left(false), 0), top = std::max(r.top(false), 0);
        const s32 right = std::min<s32>(r.right(true), s32(std::min(into->width, other->width)));
        const s32 bottom = std::min<s32>(r.bottom(true), s32(std::min(into->height, other->height)));
        if (right > left && bottom > top)
            into->copyFromTarget(in.worker, other, u32(left), u32(top), u32(right - left), u32(bottom - top),
                                 in.shaderLibrary);
    }
    record.clearChangedRegion();
}

// A pair's start operations, its pass (after what RAM and other targets changed
// in its images), and its end operations.
void FrameWorkloadRenderer::recordPair(const Workload& w, u32 k, u32 target, WorkloadBuffers& buffers) {
    RenderWorker& worker = *in.worker;
    RenderTargetManager& rtm = *in.targets.renderTargetManager;
    FramebufferManager& fbm = *in.targets.framebufferManager;
    const FramebufferPair& p = w.fbPairs[k];
    PairSetup& s = pairs[k];
    // The pairs' change operations carry the interpreter's uploads of CPU writes.
    RenderTargetPool& cpuWrites =
        in.targets.workloadChangePools != nullptr ? in.targets.workloadChangePools[slotOf(w)] : buffers.changePool;
    {
        std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
        operations.recordOperations(&worker, cpuWrites, in.shaderLibrary, tluts.get(), p.startOperations, fbm, rtm,
                                    w.submissionId);
    }
    if (s.drawn) {
        // The records' regions are read by the present thread under the
        // framebuffer lock; they change here under it too.
        std::unique_lock<std::mutex> records(*in.targets.framebufferMutex);
        if (s.color != nullptr && s.colorTarget != nullptr) {
            // Older contents come first: changes made through the other kind of target, then rows
            // from RAM, and only then the pair's own drawing on top.
            takeOverChanges(*s.color, s.colorTarget, p.colorReset, RenderTargetKey::ColorUsage);
            uploadLoggedRAM(w, k, *s.color, s.colorTarget, false, p.colorFmt, buffers);
        }
        bool depthDrawnFromRAM = false, depthWasColor = false;
        if (s.depth != nullptr && s.ownDepth) {
            // Read before takeOverChanges, which clears the record's changed region and so may
            // lose this information.
            depthWasColor = s.depth->changedRegionKind == RenderTargetKey::ColorUsage;
            // Without a colour record the pair is a depth fill whose image sits at the colour
            // address, so the colour reset flag is the one that applies.
            takeOverChanges(*s.depth, s.depthTarget, s.color != nullptr ? p.depthReset : p.colorReset,
                            RenderTargetKey::DepthUsage);
            depthDrawnFromRAM = uploadLoggedRAM(w, k, *s.depth, s.depthTarget, true, 5, buffers);
        }
        // Released by hand because interpolationTarget and markDrawnRegions lock the same
        // non-recursive mutex again.
        records.unlock();
        renderer->recordFramebuffer(worker, passScratch[k]);
        grael::RenderTextureBarrier done[2];
        u32 doneCount = 0;
        if (s.colorTarget != nullptr && s.colorTarget->texture)
            done[doneCount++] = {s.colorTarget->texture.get(), grael::RenderTextureLayout::SHADER_READ};
        // The fallback depth target is left out, since no record refers to it and so no later pair
        // looks it up by address.
        if (s.ownDepth && s.depthTarget->texture)
            done[doneCount++] = {s.depthTarget->texture.get(), grael::RenderTextureLayout::SHADER_READ};
        worker.commandList->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, done, doneCount);
        // Multisampled, the shown framebuffer is drawn into its own target as
        // always, and the display frame is its resolve.
        if (target != 0 && rtm.multisampling.sampleCount >= 2 && s32(k) == displayedPair && s.colorTarget != nullptr &&
            !s.colorTarget->isEmpty()) {
            RenderTarget* resolved = interpolationTarget(target);
            resolved->resize(&worker, s.colorTarget->width, s.colorTarget->height);
            resolved->resolveFromTarget(&worker, s.colorTarget, in.shaderLibrary);
        }
        markDrawnRegions(p, s, depthDrawnFromRAM || depthWasColor);
    }
    std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
    operations.recordOperations(&worker, cpuWrites, in.shaderLibrary, tluts.get(), p.endOperations, fbm, rtm,
                                w.submissionId);
}

// What the pair drew, in its records: the region, its kind, format and time.
void FrameWorkloadRenderer::markDrawnRegions(const FramebufferPair& p, PairSetup& s, bool depthFromOtherSource) {
    // Runs after the pass and before the end operations, so those see what the pair has just
    // drawn. Colour and depth share one timestamp, as they come from the same pass.
    std::lock_guard<std::mutex> framebuffers(*in.targets.framebufferMutex);
    const u64 stamp = in.targets.framebufferManager->nextWriteTimestamp();
    if (s.color != nullptr) {
        // Regions are kept in target pixels: an area from 10 to 20 at scale 2 is merged as 20 to
        // 40. takeOverChanges uses them as they are when copying between targets.
        s.color->changedRegion.merge(p.drawColorArea.scaled(s.scale[0], s.scale[1]));
        s.color->changedRegionKind = RenderTargetKey::ColorUsage;
        s.color->lastWriteFmt = p.colorFmt;
        s.color->lastWriteTimestamp = stamp;
    }
    // With a colour image present, depth counts as changed only if the pair wrote it or if its
    // target was just filled from RAM or from colour. A pair that merely tests depth leaves the
    // record as it was.
    if (s.depth != nullptr && (s.color == nullptr || depthFromOtherSource || p.depthWrite)) {
        const FixedRect& area = s.color != nullptr ? p.drawDepthArea : p.drawColorArea;
        if (!area.isNull()) {
            s.depth->changedRegion.merge(area.scaled(s.scale[0], s.scale[1]));
            s.depth->changedRegionKind = RenderTargetKey::DepthUsage;
            s.depth->lastWriteFmt = 5;
            s.depth->lastWriteTimestamp = stamp;
        }
    }
}

// Runs the frame's list and logs its GPU time.
void FrameWorkloadRenderer::submitFrame() {
    RenderWorker& worker = *in.worker;
    if (timestamps) worker.commandList->writeTimestamp(timestamps.get(), 1);
    worker.commandList->end();
    // The list contains copies from the upload buffers, so both uploaders must be finished before
    // it is executed.
    frameUploader->wait();
    tileUploader->wait();
    const s64 submitted = timestamps ? 0 : steadyNanoseconds();
    worker.execute();
    // Renderer state, change textures and the texture lock are reused or released by the caller
    // right after this, which depends on the GPU being done here.
    worker.wait();
    if (timestamps) {
        timestamps->queryResults();
        const u64* ns = timestamps->getResults();
        // The values are unsigned, so an end before the start would wrap to a huge time; it is
        // logged as 0 instead. A difference of 16700000 is logged as 16.7 milliseconds.
        const u64 elapsed = ns[1] >= ns[0] ? ns[1] - ns[0] : 0;
        in.workloadQueue->renderGPUTimer.logValue(static_cast<double>(elapsed) / 1000000.0);
    } else {
        in.workloadQueue->renderGPUTimer.logValue(static_cast<double>(steadyNanoseconds() - submitted) / 1000000.0);
    }
}

} // namespace Prismo
