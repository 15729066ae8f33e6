// State: construction, draw-state capture, draw calls and framebuffer pairs.
#include "interpreter/state.h"

#include <algorithm>
#include <chrono>

#include "interpreter/display_list_processor.h"
#include "interpreter/gbi.h"
#include "platform/log.h"

namespace Prismo {

// Records a frame's drawing by gathering RSP and RDP registers into one draw call in progress and
// appending it to a framebuffer pair of the active workload. Handlers set bits in `changes`; the
// old call is flushed before updateDrawState copies the marked registers in, so each recorded call
// keeps the state it was drawn with. Closing a pair registers its images with the framebuffer
// manager and decides whether it must be synced to RAM. uploadChangedFramebuffers goes the other
// way, from RAM to the GPU, and leaves its operations pending until a closing pair takes them. The
// remaining functions serve the display-list walk: return addresses, interrupts, extended settings
// and messages.
State::State(const RdramView& r, u32* mi, std::function<void(State&)> check)
    : rdram(r), miInterrupt(mi), checkInterrupts(std::move(check)) {
    // With a queue of its own the State can record before setup() runs, and afterwards too when
    // setup() is given no workload queue.
    ownQueue = std::make_unique<WorkloadQueue>();
    ownQueue->cursors.selfConsuming = true;
    activeWorkload = &ownQueue->current();
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    drawState = DrawCall();
    changes = DrawAttribute::All;
}

State::~State() = default;

// Has to run before isPaused() or a full sync, because external.inspector is null until then and
// both dereference it.
void State::setup(const External& e) {
    external = e;
    // The active workload belongs to a queue, so it is taken again once the queue is known;
    // anything already recorded in the own queue is not carried over.
    activeWorkload = external.workloadQueue != nullptr ? &external.workloadQueue->current() : &ownQueue->current();
    if (external.processor != nullptr) rdp->setupCommandTable(external.processor->gbiManager.getRDPGBI());
    if (external.gpu != nullptr) external.gpu->setup(rdram.base, rdram.size);
    const u32 samples = user().msaaSampleCount();
    // sampleCountShift is the base-2 logarithm of the count, so 8 samples give 3. A count other
    // than these four leaves the shift as it was.
    switch (samples) {
    case 1: sampleCountShift = 0; break;
    case 2: sampleCountShift = 1; break;
    case 4: sampleCountShift = 2; break;
    case 8: sampleCountShift = 3; break;
    default: break;
    }
}

// currentPair() comes here when the workload has no pair, so its callers can rely on getting a
// valid reference. The pair takes the image registers as they stand now.
FramebufferPair& State::openFirstPair() {
    // Draws before any image was set still need a pair to land in.
    Workload& w = workload();
    {
        w.addFramebufferPair(rdp->colorImage.address, rdp->colorImage.fmt, rdp->colorImage.siz, rdp->colorImage.width,
                             rdp->depthImageAddress);
    }
    return w.currentFramebufferPair();
}

bool State::commandReadable(const u8* command, u32 length) const {
    u32 offset;
    if (rdram.offsetOf(command, length, offset)) return true;
    const u8* carry = rdp->carryBuffer;
    // Both ends are tested before the subtraction, so the room left cannot be negative and wrap to
    // a huge size_t. A command 8 bytes before the end passes with length 8 and fails with 9.
    return command >= carry && command <= carry + sizeof(rdp->carryBuffer) &&
           length <= static_cast<size_t>(carry + sizeof(rdp->carryBuffer) - command);
}

// The counter stays above the limit until fullSync() sets it back to 0, so all further commands of
// the frame are refused as well.
bool State::commandLimitPassed() {
    KVN_LOG_ERROR_ONCE("[WARN] [Prismo] More than %llu display-list commands in one frame; the walk ends here.",
                       static_cast<unsigned long long>(commandLimit));
    return false;
}

// A refused push leaves the stack unchanged. With the default limit 1024 addresses fit and the
// 1025th nested call returns false.
bool State::pushReturnAddress(const u8* command) {
    if (callStack.size() >= callStackLimit) {
        KVN_LOG_ERROR_ONCE("[WARN] [Prismo] Display-list calls nest deeper than %u; the walk ends here.",
                           callStackLimit);
        return false;
    }
    callStack.push_back(command);
    return true;
}

// Null means that no call is open, so the caller can tell the end of the outermost list from a
// return.
const u8* State::popReturnAddress() {
    if (callStack.empty()) return nullptr;
    const u8* p = callStack.back();
    callStack.pop_back();
    return p;
}

void State::setExtendedOpcode(u8 opcode) {
    if (external.processor != nullptr) external.processor->extendedOpcode = opcode;
}
// Zero stands for no extended opcode. fullSync() writes the same value, so an opcode does not
// outlive its frame.
void State::disableExtendedOpcode() {
    if (external.processor != nullptr) external.processor->extendedOpcode = 0;
}

// The low 16 bits are a signed number with two fraction bits: 0xFFFC is -4 and gives -1.0, and
// 32368 gives 8092.0, the default.
void State::setExtendedOffsets(s32 a, s32 b) {
    extendedOffsets[0] = static_cast<float>(static_cast<s16>(a)) / 4.0f;
    extendedOffsets[1] = static_cast<float>(static_cast<s16>(b)) / 4.0f;
}

// Repeating the same non-null source continues the open group. For another source the draw in
// progress is flushed first, so that it counts towards the group it was recorded under.
// endDrawCallGroup() is what stores a group, so it has to be called before a different one begins.
void State::beginDrawCallGroup(const void* source) {
    if (drawCallGroup.source == source && source != nullptr) return;
    flush();
    drawCallGroup = DrawCallGroup();
    // A null source marks a closed group, so a group begun without one uses this State's address
    // as its key. Two such begins in a row start two groups.
    drawCallGroup.source = source != nullptr ? source : this;
}

void State::endDrawCallGroup() {
    if (drawCallGroup.source == nullptr) return;
    // The flush can raise the group's count, so it must come before the test; a group without
    // draws is not stored.
    flush();
    if (drawCallGroup.count > 0) workload().s2dCommands.push_back(drawCallGroup);
    drawCallGroup = DrawCallGroup();
}

void State::dpInterrupt() {
    // The flag is ORed in to keep other pending interrupts, and set before the callback so that
    // the callback sees it.
    if (miInterrupt != nullptr) *miInterrupt |= 0x20;
    if (checkInterrupts) checkInterrupts(*this);
}
void State::spInterrupt() {
    if (miInterrupt != nullptr) *miInterrupt |= 0x01;
    if (checkInterrupts) checkInterrupts(*this);
}

void State::addWorkloadMessage(WorkloadMessageKind kind, std::string text, u32 i0, u32 i1, u32 i2) {
    WorkloadMessage m;
    m.kind = kind;
    m.text = std::move(text);
    m.indices[0] = i0;
    m.indices[1] = i1;
    m.indices[2] = i2;
    workload().diagnostics.push_back(std::move(m));
}

namespace {

// Scale for a tile's shift code. Codes up to 10 shift right, so 3 gives 1/8; codes 11 to 15 shift
// left, so 11 gives 32 and 15 gives 2. The modulo keeps larger codes inside the table.
float shiftFactor(u8 code) {
    static const float high[5] = {32, 16, 8, 4, 2};
    return code <= 10 ? 1.0f / static_cast<float>(1u << code) : high[(code - 11) % 5];
}

// Texels along one axis: the smaller of the clamp region and the mask's period. Coordinates are in
// quarter texels, so ul 0 and lr 124 give (124 + 4) >> 2 = 32. A limit that does not apply becomes
// 0xFFFF and drops out of the minimum. An inverted tile counts as 1, so the result is never zero.
u16 tileExtent(u16 ul, u16 lr, u8 mask, bool clamp) {
    const s32 diff = static_cast<s32>(lr) - static_cast<s32>(ul);
    const u32 clampWidth =
        (mask == 0 || clamp) ? static_cast<u32>(std::max(1, (diff + (diff < -4 ? 7 : 4)) >> 2)) : 0xFFFFu;
    const u32 maskWidth = mask == 0 ? 0xFFFFu : (1u << std::min<u8>(mask, 15));
    return static_cast<u16>(std::min({clampWidth, maskWidth, 0xFFFFu}));
}

// 0 wraps, 1 mirrors and 2 clamps. Clamp wins over mirror, and an axis without a mask has no
// period to repeat, so it clamps too.
u32 axisMode(u8 cm, u8 mask) {
    if ((cm & 2) || mask == 0) return 2;
    return (cm & 1) ? 1 : 0;
}

// Whether one sampler address mode describes the axis. With clamp and mask together the clamp
// region must equal the period: lr 124 with mask 5 gives 32 = 1 << 5 and passes, while lr 252
// gives 64, where the texture repeats before it clamps.
bool nativeAxis(u8 cm, u8 mask, u16 ul, u16 lr) {
    if (mask == 0 || !(cm & 2)) return true;
    const s32 region = (lr / 4) + 1 - (ul / 4);
    return region == (1 << std::min<u8>(mask, 15));
}

} // namespace

bool computeTMEMOverflow(const DrawCallTile& t, u32 tlutBits) {
    const bool rgba32 = t.tile.fmt == 0 && t.tile.siz == 3;
    const u64 capacity = (tlutBits != 0 || rgba32) ? 2048 : 4096;
    const u64 need = ((static_cast<u64>(t.width) << std::min<u8>(t.tile.siz, 2)) / 2) +
                     (static_cast<u64>(t.height) - 1) * t.tile.line * 8;
    return capacity < need;
}

void State::captureTextureTiles() {
    Workload& w = workload();
    DrawData& d = w.drawData;
    DrawCall& ds = drawState;
    const u32 omH = ds.otherMode[1];
    u32 count;
    // With LOD on, the draw's level count decides, capped at the eight descriptors. Otherwise a
    // combiner that reads texel 1 needs two tiles even if it ignores texel 0, because texel 1
    // comes from the second one.
    if (omH & (1u << 16))
        count = std::min<u32>(ds.textureLevels, 8);
    else if (combinerUsesTexel(ds.combine, ds.otherMode, 1, false))
        count = 2;
    else if (combinerUsesTexel(ds.combine, ds.otherMode, 0, false))
        count = 1;
    else
        count = 0;
    ds.tileIndex = static_cast<u32>(d.rdpTiles.size());
    ds.tileCount = count;
    // Both arrays grow together because one tileIndex addresses both. The references in the loop
    // are taken after the resize, which may move the storage.
    d.rdpTiles.resize(ds.tileIndex + count);
    d.callTiles.resize(ds.tileIndex + count);
    for (u32 i = 0; i < count; i++) {
        // Descriptor numbers wrap: three tiles from number 6 read 6, 7 and 0.
        const u32 number = (ds.textureTile + i) % 8;
        const TileDescriptor& t = rdp->tiles[number];
        DrawCallTile& ct = d.callTiles[ds.tileIndex + i];
        RDPTile& rt = d.rdpTiles[ds.tileIndex + i];
        ct = DrawCallTile();
        rt = RDPTile();
        if (t.line == 0) {
            ct.valid = false;
            continue;
        }
        const bool rgba32 = t.fmt == 0 && t.siz == 3;
        ct.valid = true;
        ct.tile = t;
        ct.tlut = omH & 0xC000;
        ct.resetBounds();
        // A TMEM line is 64 bits, which is 16 texels at siz 0 and 4 at siz 2. 32-bit RGBA also
        // gets 4 per line, since each half of TMEM holds 16 bits of a texel.
        ct.lineTexels = static_cast<u16>(t.line << ((rgba32 ? 5 : 4) - t.siz));
        ct.width = tileExtent(t.uls, t.lrs, t.masks, (t.cms & 2) != 0);
        ct.height = tileExtent(t.ult, t.lrt, t.maskt, (t.cmt & 2) != 0);
        ct.tmemOverflow = computeTMEMOverflow(ct, ct.tlut);

        rt.fmt = t.fmt;
        rt.siz = t.siz;
        rt.stride = t.line * 8;
        rt.address = t.tmem * 8;
        rt.palette = t.palette;
        rt.masks = t.masks == 0 ? 0 : 1 << std::min<u8>(t.masks, 15);
        rt.maskt = t.maskt == 0 ? 0 : 1 << std::min<u8>(t.maskt, 15);
        rt.shifts = shiftFactor(t.shifts);
        rt.shiftt = shiftFactor(t.shiftt);
        rt.uls = t.uls;
        rt.ult = t.ult;
        rt.lrs = t.lrs;
        rt.lrt = t.lrt;
        rt.cms = t.cms | (t.masks == 0 ? 2 : 0);
        rt.cmt = t.cmt | (t.maskt == 0 ? 2 : 0);
        // With texturing off the shader's tile shrinks to its upper-left corner and clamps on both
        // axes. The DrawCallTile keeps the real size, and the sampler code below still follows the
        // descriptor.
        if (!ds.textureEnabled) {
            rt.lrs = rt.uls;
            rt.lrt = rt.ult;
            rt.cms |= 2;
            rt.cmt |= 2;
        }
        // Codes run from 1 to 9 as 1 + 3 * S + T: wrap on S with clamp on T gives 3.
        if (nativeAxis(t.cms, t.masks, t.uls, t.lrs) && nativeAxis(t.cmt, t.maskt, t.ult, t.lrt))
            rt.nativeSampler = 1 + 3 * axisMode(t.cms, t.masks) + axisMode(t.cmt, t.maskt);

        const bool half = rgba32 || ct.tlut != 0;
        const u32 limit = half ? 256 : 512;
        u32 start = half ? (t.tmem % 256) : t.tmem % 512;
        u32 end = start + (((static_cast<u32>(ct.height) - 1) * t.line * 16 +
                            (static_cast<u32>(ct.width) << std::min<u8>(t.siz, 2))) >>
                           4);
        // A tile that runs past the limit wraps to the start of TMEM, so the whole range is
        // searched.
        if (end > limit) {
            end = limit;
            start = 0;
        }
        const TMEMTileQuery q =
            framebufferManager.findTMEMTile(start, end, ct.lineTexels, t.siz, t.fmt, ct.tlut != 0, t.palette);
        // From here the hash holds the id of a framebuffer copy. flags[0] asks the full sync to
        // replace it by a reinterpreted copy, needed for a palette or another format.
        if (q.tileCopyId != 0 && emulator().copyWithGPU) {
            ct.fromFramebuffer = true;
            ct.hash = q.tileCopyId;
            ct.tileCopyWidth = static_cast<u16>(std::min<u32>(q.width, 0xFFFF));
            ct.tileCopyHeight = static_cast<u16>(std::min<u32>(q.height, 0xFFFF));
            ct.tileCopySiz = q.siz;
            ct.tileCopyFmt = q.fmt;
            ct.flags[0] = ct.tlut != 0 || q.reinterpret;
            ct.flags[1] = q.reinterpret;
            ct.flags[2] = q.tmemOverlap;
        } else {
            ct.hash = rdp->tileHashOverride[number];
            // The texels overlap a framebuffer's copy but will be read through RAM, so earlier
            // pairs must be rendered back before this tile's texture is made.
            if (q.tmemOverlap) {
                ct.sourceWritten = true;
                currentPair().needsSync = true;
            }
        }
    }
}

// Overwrites the draw call in place, so the previous one has to be flushed before this runs.
// Groups whose bit is clear keep their values from the last call.
void State::updateDrawState() {
    DrawCall& ds = drawState;
    const u32 c = changes;
    const auto has = [c](u32 bit) { return (c & (1u << bit)) != 0; };
    if (has(DrawAttribute::Combine)) {
        ds.combine[0] = rdp->combineStack[rdp->combineStackSize - 1][0];
        ds.combine[1] = rdp->combineStack[rdp->combineStackSize - 1][1];
    }
    if (has(DrawAttribute::OtherMode)) {
        ds.otherMode[0] = rdp->otherModeLow;
        ds.otherMode[1] = rdp->otherModeHigh;
    }
    if (has(DrawAttribute::GeometryMode)) ds.geometryMode = rsp->geometryMode();
    RDPParams& p = ds.rdpParams;
    if (has(DrawAttribute::PrimColor)) {
        std::copy(rdp->primColorStack[rdp->primColorStackSize - 1],
                  rdp->primColorStack[rdp->primColorStackSize - 1] + 4, p.primColor);
        // The LOD values have no stack size of their own; the primitive colour's size indexes
        // both.
        std::copy(rdp->primLODStack[rdp->primColorStackSize - 1], rdp->primLODStack[rdp->primColorStackSize - 1] + 2,
                  p.primLOD);
    }
    if (has(DrawAttribute::PrimDepth))
        std::copy(rdp->primDepthStack[rdp->primDepthStackSize - 1],
                  rdp->primDepthStack[rdp->primDepthStackSize - 1] + 2, p.primDepth);
    if (has(DrawAttribute::EnvColor))
        std::copy(rdp->envColorStack[rdp->envColorStackSize - 1], rdp->envColorStack[rdp->envColorStackSize - 1] + 4,
                  p.envColor);
    if (has(DrawAttribute::FogColor))
        std::copy(rdp->fogColorStack[rdp->fogColorStackSize - 1], rdp->fogColorStack[rdp->fogColorStackSize - 1] + 4,
                  p.fogColor);
    if (has(DrawAttribute::FillColor)) ds.fillColor = rdp->fillColorStack[rdp->fillColorStackSize - 1];
    if (has(DrawAttribute::BlendColor))
        std::copy(rdp->blendColorStack[rdp->blendColorStackSize - 1],
                  rdp->blendColorStack[rdp->blendColorStackSize - 1] + 4, p.blendColor);
    if (has(DrawAttribute::Convert)) std::copy(rdp->convert, rdp->convert + 6, p.convertK);
    if (has(DrawAttribute::Key)) {
        std::copy(rdp->keyCenter, rdp->keyCenter + 3, p.keyCenter);
        std::copy(rdp->keyScale, rdp->keyScale + 3, p.keyScale);
    }
    if (has(DrawAttribute::Scissor)) {
        const int d = rdp->scissorStackSize - 1;
        ds.scissor = rdp->scissorStack[d];
        ds.scissorMode = rdp->scissorModeStack[d];
        ds.scissorLeftOrigin = rdp->scissorLeftOrigin[d];
        ds.scissorRightOrigin = rdp->scissorRightOrigin[d];
    }
    // Must follow the combiner and other-mode copies above, because the number of tiles is worked
    // out from the new values.
    if (has(DrawAttribute::Combine) || has(DrawAttribute::OtherMode) || has(DrawAttribute::Texture))
        captureTextureTiles();
    if (has(DrawAttribute::Lights)) lightsPresent = rsp->lightCount > 0;
    if (has(DrawAttribute::ObjRenderMode)) ds.objRenderMode = rsp->objRenderMode;
    if (has(DrawAttribute::VertexTestZ)) {
        ds.vertexTestPhase = rsp->vertexTestZMode;
        ds.vertexTestIndex = rsp->vertexTestZIndex;
    }
    if (has(DrawAttribute::ExtendedRDPFlags)) ds.extendedRDPFlags = rdp->extendedFlags;
    changes = 0;

    Workload& w = workload();
    const u32 n = static_cast<u32>(w.drawData.loadOperations.size());
    // Adds the loads made since the last call to those the draw already owns. If 5 were counted
    // before and there are 7 now, a fresh draw gets count 2 and index 5. Without new loads the
    // count is 0 and the index is the end of the list.
    ds.loadCount += static_cast<s32>(n - w.lastLoadOperationCount);
    ds.loadIndex = static_cast<s32>(n) - ds.loadCount;
    w.lastLoadOperationCount = n;
}

void State::flush() {
    DrawCall& ds = drawState;
    // Leaving early keeps the pending changes and the load count, so loads made before any
    // triangle go to the next draw that has some.
    if (ds.triangleCount == 0) return;
    Workload& w = workload();
    ds.noNearClipping = rsp->noN != 0;
    ds.cullBothMask = rsp->cullBothMask;
    ds.smoothShadingBit = rsp->shadingSmoothMask;
    ds.changesAtFlush = changes;
    ds.callIndex = static_cast<s32>(w.drawCallCount++);
    FramebufferPair& pair = currentPair();
    if (pair.projectionCount > 0) ds.projectionType = pair.lastProjection().type;
    pair.addDrawCall(ds);
    if (drawCallGroup.source != nullptr) {
        // Runs after addDrawCall, so each count minus one is the place where the group's first
        // draw landed.
        if (drawCallGroup.count == 0) {
            drawCallGroup.pairIndex = static_cast<s32>(w.fbPairCount) - 1;
            drawCallGroup.projectionIndex = static_cast<s32>(pair.projectionCount) - 1;
            drawCallGroup.firstDrawCall = static_cast<s32>(pair.lastProjection().drawCallCount) - 1;
        }
        drawCallGroup.count++;
    }
    if (lightsPresent) {
        const InterpreterLights lights = rsp->interpreterLights();
        const bool skip =
            rsp->currentGBI != nullptr && rsp->currentGBI->pointLighting && (rsp->geometryMode() & 0x00400000);
        LightEstimate& e = pair.lastProjection().lightEstimate;
        for (s32 i = 0; i < rsp->lightCount; i++) e.addDirectional(lights, static_cast<u32>(i), skip);
        // The ambient light is stored right behind the directional ones, at index lightCount.
        e.addAmbient(lights, static_cast<u32>(rsp->lightCount));
    }
    // Phase 1 opens a vertex depth test and phase 2 closes it. Just the draws between them add
    // their indices, three per triangle, so 10 triangles add 30.
    if (ds.vertexTestPhase == 2)
        vertexTestOpen = false;
    else if (ds.vertexTestPhase == 1)
        vertexTestOpen = true;
    else if (vertexTestOpen)
        w.testZIndexCount += 3 * ds.triangleCount;
    ds.dsdx = ds.dtdy = 0;
    ds.loadIndex = ds.loadCount = 0;
    // Minimum above maximum is the empty range, from which the next draw's matrix indices can be
    // gathered.
    ds.minWorldMatrix = 0xFFFF;
    ds.maxWorldMatrix = 0;
    ds.triangleCount = 0;
}

void State::closeFramebufferPair(FlushReason reason) {
    Workload& w = workload();
    // Returns when there is no pair or the last one is closed already, so closing twice is
    // harmless. Pending operations then stay queued for fullSync() to place.
    if (w.closedPairCount >= w.fbPairCount) return;
    FramebufferPair& pair = w.currentFramebufferPair();
    pair.flushReason = reason;
    pair.startOperations.insert(pair.startOperations.end(), pendingFramebufferOperations.begin(),
                                pendingFramebufferOperations.end());
    pair.discardedFramebuffers.insert(pair.discardedFramebuffers.end(), pendingDiscardedFramebuffers.begin(),
                                      pendingDiscardedFramebuffers.end());
    pendingFramebufferOperations.clear();
    pendingDiscardedFramebuffers.clear();

    Framebuffer *color = nullptr, *depth = nullptr;
    u32 colorWidth = 0;
    if (!pair.drawColorArea.isEmpty()) {
        const u32 height = static_cast<u32>(std::max(0, pair.drawColorArea.bottom(true)));
        colorWidth = pair.colorWidth;
        // An image has no height register, so the drawn area supplies it. If no more than one row
        // was drawn, the width is cut to the drawn part too: 64 pixels into a 320-wide image
        // register as 64.
        if (height < 2)
            colorWidth = std::min<u32>(colorWidth, static_cast<u32>(std::max(0, pair.drawColorArea.right(true))));
        color = framebufferManager.get(pair.colorAddress, pair.colorSiz, colorWidth, height);
        // The change flags have to be read before clearFlags() wipes them. The depth image below
        // follows the same order.
        pair.colorReset = (color->widthChanged || color->sizChanged) ? true : color->overwritten;
        color->clearFlags();
        color->addCounters(pair.ditherCounts);
    }
    if (pair.depthRead || pair.depthWrite) {
        const u32 height =
            pair.drawDepthArea.isEmpty() ? 0 : static_cast<u32>(std::max(0, pair.drawDepthArea.bottom(true)));
        depth = framebufferManager.get(pair.depthAddress, 2, pair.colorWidth, height);
        pair.depthReset = (depth->widthChanged || depth->sizChanged) ? true : depth->overwritten;
        depth->clearFlags();
        depth->usedAsDepth = true;
        const u32 index = w.currentFramebufferPairIndex();
        if (index > 0) {
            FramebufferPair& previous = w.fbPairs[index - 1];
            // A pair of nothing but fill rectangles into what is now the 16-bit depth image was a
            // depth clear, which shows only once this pair names the address as depth.
            if (previous.fillRectsOnly && previous.colorAddress == pair.depthAddress && previous.colorSiz == 2)
                previous.depthFill = true;
        }
    }
    if (pair.colorReset || pair.depthReset) pair.needsSync = true;
    const auto written = [&](Framebuffer* fb, u32 width, u8 fmt) {
        const u32 bytes = fb->imageRowBytes(width) * fb->height;
        fb->ramSize = std::max(fb->ramSize, bytes);
        // Subtracts what this pair wrote and stops at zero: 100 pending bytes less 150 leave 0
        // instead of wrapping.
        fb->pendingChangeBytes = fb->pendingChangeBytes > bytes ? fb->pendingChangeBytes - bytes : 0;
        fb->lastWriteFmt = fmt;
        fb->lastWriteTimestamp = framebufferManager.nextWriteTimestamp();
        fb->ramChanged = true;
        framebufferManager.markOverwritten(fb, fb->address, fb->address + bytes);
    };
    if (color != nullptr) written(color, colorWidth, pair.colorFmt);
    if (depth != nullptr) written(depth, pair.colorWidth, 5);
    // The sync renders this pair and those before it back to RAM.
    if (pair.needsSync) framebufferManager.clearRAMChangeFlags();
    pair.displayListAddress = displayListAddress;
    pair.displayListCount = displayListCount;
    rdp->colorImageChanged = 1;
    rdp->depthImageChanged = 1;
    w.closedPairCount++;
}

void State::uploadChangedFramebuffers() {
    // Runs once after each request: the flag starts out true, and fullSync() raises it again after
    // rendering to RAM.
    if (!checkRAMChanges) return;
    Workload& w = workload();
    framebufferManager.logFramebuffers(w.ramLog, rdram.base, rdram.size, w.currentFramebufferPairIndex());
    // Without a GPU service nothing takes the writes over: the hashes stay, and
    // the next check finds them again.
    framebufferManager.findChangedFramebuffers(rdram.base, rdram.size, changedFramebuffers, external.gpu != nullptr);
    if (!changedFramebuffers.empty() && external.gpu != nullptr)
        external.gpu->uploadChangedFramebuffers(
            {FramebufferUploadKind::DisplayListStart, &w, nullptr, rdram.base, rdram.size}, changedFramebuffers,
            pendingFramebufferOperations, pendingDiscardedFramebuffers);
    // The upload above fills the discard list, so it has to run first. The list itself is kept for
    // the pair that closes next.
    framebufferManager.discardFramebuffers(pendingDiscardedFramebuffers);
    checkRAMChanges = false;
}

} // namespace Prismo
