// State: full sync (frame submission) and screen updates.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <xxhash.h>

#include "inspector_state/presets.h"
#include "interpreter/display_list_processor.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"

namespace Prismo {

// Turns the recorded workload into a submitted frame and screen updates into present requests.
// fullSync() closes the last pair and then works in passes: tiles are settled, shader descriptions
// are built from them, textures are uploaded while TMEM loads are replayed, and materials are
// applied before the queue cursor moves on. With render-to-RAM, uploads alternate with rendering,
// because a texture may read what an earlier pair drew. updateScreen() starts from the VI
// registers and ties each request to the latest workload id. Both share the id counters, the VI
// history and the framebuffer manager.
bool computeTMEMOverflow(const DrawCallTile& t, u32 tlutBits);

namespace {

// Blender fast path of a draw: 0 none, 1 or 2. standard reports whether the blender behaves as usual.
u32 blenderMode(u32 omL, u32 omH, bool& standard) {
    const u32 cycleType = (omH >> 20) & 3;
    // Counts the cycles that really blend. With the force-blend bit 0x4000 these are all cycles of
    // one-cycle and two-cycle modes. Without it two-cycle mode still blends in its first cycle and
    // one-cycle mode not at all. Copy and fill give 0.
    u32 cycles = 0;
    if (omL & 0x4000)
        cycles = cycleType == 0 ? 1 : cycleType == 1 ? 2 : 0;
    else if (cycleType == 1)
        cycles = 1;
    standard = true;
    if (cycles == 0) return 0;
    struct Cycle {
        u32 p, a, m, b;
    };
    const Cycle c[2] = {{(omL >> 30) & 3, (omL >> 26) & 3, (omL >> 22) & 3, (omL >> 18) & 3},
                        {(omL >> 28) & 3, (omL >> 24) & 3, (omL >> 20) & 3, (omL >> 16) & 3}};
    // A cycle is simple when its result is one input colour: either weight is zero, or both inputs
    // are the same and their weights add up to one.
    const auto simple = [](const Cycle& x) { return x.a == 3 || x.b == 3 || (x.b == 0 && x.p == x.m); };
    // With memory alpha or a constant one as the second weight, the two weights need not add up to
    // one.
    const auto nonStandard = [&](const Cycle& x) { return !simple(x) && (x.b == 1 || x.b == 2); };
    const auto readsMemory = [](const Cycle& x) { return x.p == 1 || x.m == 1; };
    if (cycles == 1) {
        standard = !(nonStandard(c[0]) && readsMemory(c[0]));
        return 0;
    }
    // No special path is needed if the first cycle does not truly mix in memory and the second
    // does not mix it with unusual weights.
    if ((!readsMemory(c[0]) || simple(c[0])) && !(nonStandard(c[1]) && readsMemory(c[1]))) return 0;
    // In 0x0050 both M selectors are 1, which is memory, and all the other selectors are 0: both
    // cycles blend their colour over memory in the usual way.
    if ((omL >> 16) == 0x0050) return 1;
    if (c[0].m == 1 && c[1].m == 1 && c[0].b == 0 && c[1].b == 0 && c[1].p == 0 && c[0].p != 1) return 2;
    standard = false;
    return 0;
}

// Whether a draw of the workload is drawn with a raster pipeline: every draw but
// those in fill mode, which the framebuffer renderer turns into clears.
bool drawsWithRasterPipelines(const Workload& w) {
    bool any = false;
    forEachDrawCall(w, [&](const FramebufferPair&, const Projection&, const DrawCall& call) {
        any = any || ((call.otherMode[1] >> 20) & 3) != 3;
    });
    return any;
}

} // namespace

// Restores the members' initial values, so extended settings last one frame. fullSync() must read
// them before it calls this.
void State::resetExtendedState() {
    extendedOffsets[0] = extendedOffsets[1] = 8092.0f;
    refreshRate = 0xFFFF;
    // -1 means that the list made no choice, so the emulator configuration decides.
    renderToRAM = -1;
    vertexTestOpen = false;
    extendedFloat = 1.0f;
    extendedAddresses = false;
}

// Waits for the full sync because a tile's sampled bounds grow with the draws that use it. It has
// to run before prepareDrawCalls() and the uploads, which act on the fromFramebuffer and
// tmemOverflow values left here.
void State::checkTiles() {
    Workload& w = workload();
    DrawData& d = w.drawData;
    for (u32 u = 0; u < d.callTiles.size(); u++) {
        DrawCallTile& t = d.callTiles[u];
        if (!t.valid) continue;
        const TileDescriptor& td = t.tile;
        const bool clampS = (td.cms & 2) || td.masks == 0, clampT = (td.cmt & 2) || td.maskt == 0;
        if (developerMode()) {
            char text[256];
            if (clampS && td.lrs < td.uls) {
                std::snprintf(text, sizeof(text),
                              "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher "
                              "value than the right coordinate. Only one column of pixels can be used.",
                              u);
                addWorkloadMessage(WorkloadMessageKind::TextureTile, text, u, 0, 0);
            }
            if (clampT && td.lrt < td.ult) {
                std::snprintf(text, sizeof(text),
                              "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher "
                              "value than the bottom coordinate. Only one row of pixels can be used.",
                              u);
                addWorkloadMessage(WorkloadMessageKind::TextureTile, text, u, 0, 0);
            }
        }
        if (!t.fromFramebuffer && !t.tmemOverflow) continue;
        // A tile without recorded bounds keeps these limits and so counts as sampled without end;
        // no framebuffer copy can cover it.
        s64 s0 = INT32_MIN, s1 = INT32_MAX, t0 = INT32_MIN, t1 = INT32_MAX;
        if (t.maxS >= t.minS && t.maxT >= t.minT) {
            const auto factor = [](u8 code) {
                static const float high[5] = {32, 16, 8, 4, 2};
                return code <= 10 ? 1.0f / static_cast<float>(1u << code) : high[(code - 11) % 5];
            };
            const auto range = [&](s32 lo, s32 hi, u8 shift, u16 ul, u16 lr, bool clamp, u8 mask, s64& a, s64& b) {
                const float f = factor(shift);
                // Turns sampled coordinates into texels relative to the tile: 10 to 40 with shift
                // 1 is 5 to 20, and with uls 16, which is 4 texels, becomes 1 to 16. Limiting the
                // float to 1e9 keeps the cast to an integer defined.
                a = static_cast<s64>(std::trunc(std::fmax(std::fmin(f * lo, 1e9f), -1e9f))) - (ul >> 2);
                b = static_cast<s64>(std::ceil(std::fmax(std::fmin(f * hi, 1e9f), -1e9f))) - (ul >> 2);
                if (clamp) {
                    a = std::max<s64>(a, 0);
                    b = std::min<s64>(b, (static_cast<s64>(lr) - ul + 3) / 4);
                }
                // Masked coordinates repeat, so nothing past one period is read. A negative start
                // wraps round to the period's end, so the full period is needed: mask 5 starting
                // at -1 gives 32.
                if (mask != 0) {
                    const s64 m = s64(1) << std::min<u8>(mask, 15);
                    b = std::min(b, m);
                    if (a < 0) b = m;
                }
            };
            range(t.minS, t.maxS, td.shifts, td.uls, td.lrs, clampS, td.masks, s0, s1);
            range(t.minT, t.maxT, td.shiftt, td.ult, td.lrt, clampT, td.maskt, t0, t1);
        }
        // A copy is used if it covers the furthest texel read, and then TMEM's size no longer
        // matters. A copy 64 wide with reads up to 80 is given up, and the tile goes back to its
        // TMEM data.
        if (t.fromFramebuffer) {
            if (t.tileCopyWidth >= s1 && t.tileCopyHeight >= t1)
                t.tmemOverflow = false;
            else
                t.fromFramebuffer = false;
        }
        // A wide mask can claim far more than is drawn: mask 15 gives 32768 texels, but if reads
        // end at 60 the width becomes 60 and the tile may fit after all. The lower bound of 1
        // keeps the size valid for computeTMEMOverflow().
        if (t.tmemOverflow && (t.width > 4096 || t.height > 4096)) {
            if (t.width > 4096) t.width = static_cast<u16>(std::clamp<s64>(s1, 1, 0xFFFF));
            if (t.height > 4096) t.height = static_cast<u16>(std::clamp<s64>(t1, 1, 0xFFFF));
            t.tmemOverflow = computeTMEMOverflow(t, t.tlut);
        }
        if (t.tmemOverflow && developerMode()) {
            char text[256];
            std::snprintf(text, sizeof(text),
                          "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big "
                          "mask or big clamp coordinates. Unable to provide a fast path for texture sampling.",
                          u);
            addWorkloadMessage(WorkloadMessageKind::TextureTile, text, u, 0, 0);
        }
    }
}

void State::prepareDrawCalls() {
    Workload& w = workload();
    DrawData& d = w.drawData;
    // RSP draws and the other draws index two separate arrays, so each has its own running
    // position, which moves on by three per triangle. The walk must visit draws in recording order
    // for the starts to match.
    u32 rspPosition = w.startFaceIndexCount;
    u32 rdpPosition = w.startExtendedCount;
    const bool highPrecision = external.shaderCache != nullptr && external.shaderCache->highPrecisionColor();
    forEachDrawCall(w, [&](FramebufferPair& pair, Projection& proj, DrawCall& dc, const DrawCallLocation& at) {
        // A default that applyMaterials() may replace later with a matching preset's setting.
        dc.interpolationEnabled = true;
        dc.fullSyncScratch = 0;
        const bool rsp = proj.isRSP();
        if (rsp) {
            dc.faceIndicesStart[1] = rspPosition;
            rspPosition += 3 * dc.triangleCount;
        } else {
            dc.faceIndicesStart[0] = rdpPosition;
            rdpPosition += 3 * dc.triangleCount;
        }
        const u32 omL = dc.otherMode[0], omH = dc.otherMode[1];
        const u32 cycle = (omH >> 20) & 3;
        u32 flags = 0;
        if (proj.type == ProjectionType::Rectangles) flags |= 1;
        if (!rsp || dc.noNearClipping) flags |= 2;
        if (rsp && (dc.geometryMode & dc.cullBothMask) != 0) flags |= 4;
        if (!rsp || (dc.geometryMode & dc.smoothShadingBit) != 0) flags |= 8;
        // A two-bit override: 2 sets the flag outright, and 1 sets it if the other mode asks for
        // bilinear filtering. Any other value leaves the choice to the user's setting.
        const u32 filterField = (dc.extendedRDPFlags >> 1) & 3;
        if (!user().threePointFiltering || filterField == 2 || (filterField == 1 && ((omH >> 12) & 3) == 2))
            flags |= 16;
        bool standard = true;
        flags |= blenderMode(omL, omH, standard) << 5;
        // Checked before pointers into both tile arrays are formed; a draw without tiles leaves
        // the tile bits at zero.
        if (dc.tileCount > 0 && dc.tileIndex + dc.tileCount <= d.callTiles.size()) {
            const DrawCallTile* tiles = &d.callTiles[dc.tileIndex];
            const RDPTile* rdpTiles = &d.rdpTiles[dc.tileIndex];
            const bool lod = (omH >> 16) & 1;
            bool differ = false;
            for (u32 i = 1; i < dc.tileCount; i++) {
                const TileDescriptor &a = tiles[0].tile, &b = tiles[i].tile;
                if (a.cms != b.cms || a.cmt != b.cmt || a.fmt != b.fmt || a.siz != b.siz) differ = true;
            }
            // LOD levels that differ in addressing or format cannot share one set of sampler bits,
            // so the flag is set and the bits below stay clear.
            const bool lodDiffer = lod && dc.tileCount >= 2 && differ;
            bool overflow = false;
            for (u32 i = 0; i < dc.tileCount; i++) {
                overflow |= tiles[i].tmemOverflow;
                // The tile was captured before its draw was flushed, perhaps while another pair
                // was current, so the pair that really holds the draw is marked here.
                if (tiles[i].sourceWritten && !tiles[i].fromFramebuffer) pair.needsSync = true;
            }
            if (lodDiffer) flags |= 1u << 7;
            if (overflow) flags |= 1u << 8;
            if (!lodDiffer) {
                // A single tile, or LOD levels that all agree, repeat tile 0's settings in the
                // second slot. Without LOD the second slot describes tile 1.
                const u32 second = (dc.tileCount == 1 || lod) ? 0 : 1;
                flags |= (tiles[0].tile.cms & 3u) << 9 | (tiles[0].tile.cmt & 3u) << 11;
                flags |= (tiles[second].tile.cms & 3u) << 13 | (tiles[second].tile.cmt & 3u) << 15;
                flags |= (rdpTiles[0].nativeSampler & 0xFu) << 19 | (rdpTiles[second].nativeSampler & 0xFu) << 23;
            }
        }
        const bool strict = cycle == 0;
        if (combinerUsesTexel(dc.combine, dc.otherMode, 0, strict)) flags |= 1u << 17;
        if (combinerUsesTexel(dc.combine, dc.otherMode, 1, strict)) flags |= 1u << 18;
        bool upscale = true;
        if (proj.type == ProjectionType::Rectangles) {
            const auto mode = user().upscale2D;
            // A step of 1024 is one texel per pixel, and 0xFC00 is the same step backwards.
            // ScaledOnly upscales a rectangle if either axis has another step: dsdx 512, a picture
            // drawn at double width, qualifies whatever dtdy is.
            upscale = mode == UserConfiguration::Upscale2D::All || (dc.extendedRDPFlags & 1) ||
                      (mode == UserConfiguration::Upscale2D::ScaledOnly &&
                       ((dc.dsdx != 1024 && static_cast<u16>(dc.dsdx) != 0xFC00) ||
                        (dc.dtdy != 1024 && static_cast<u16>(dc.dtdy) != 0xFC00)));
        }
        if (upscale) flags |= 1u << 27;
        if (((omH >> 16) & 1) && (enhancement().scaleLOD || (dc.extendedRDPFlags & 8))) flags |= 1u << 28;
        if (highPrecision) flags |= 1u << 29;
        // Two bits are enough for a shift of 0 to 3; 4 samples put 2 into bits 30 and 31.
        flags |= (sampleCountShift & 3) << 30;
        dc.shaderDescription = ShaderDescription{dc.combine[0], dc.combine[1], omL, omH, flags};
        if (developerMode() && !standard) {
            addWorkloadMessage(WorkloadMessageKind::Blender,
                               "Unable to provide a fast rendering path for blender with non-standard behavior. The "
                               "render mode might not be intentional.",
                               at.pair, at.projection, at.drawCall);
        }
        if (cycle != 3 && external.shaderCache != nullptr) external.shaderCache->submit(dc.shaderDescription);
        // One entry per draw goes into each array. applyMaterials() appends extraParams in the
        // same walk order, so the three arrays stay in step.
        d.rdpParams.push_back(dc.rdpParams);
        d.renderParams.push_back(dc.shaderDescription);
    });
}

void State::applyMaterials() {
    Workload& w = workload();
    PresetLibrary& presets = external.inspector->presetLibrary();
    // Scene lights: every enabled light of every enabled light preset, as stored.
    for (const auto& [name, preset] : presets.lightPresets()) {
        if (!preset.enabled) continue;
        for (const auto& [lightName, light] : preset.lights)
            if (light.enabled) w.presetLights.push_back(light.description.toLightRecord());
    }
    const bool anyPresets = !presets.empty();
    forEachDrawCall(w, [&](FramebufferPair&, Projection&, DrawCall& dc) {
        MaterialBlock m;
        m.rspLightDiffuseMix = useRSPLightDiffuseMix ? rspLightDiffuseMix : 0.0f;
        const u32 omL = dc.otherMode[0];
        // Depth mode 3 marks decals, which lie on another surface and get a small bias so that
        // their depths do not compete.
        if (((omL >> 10) & 3) == 3) m.depthOrderBias = m.depthDecalBias = 0.02f;
        // A draw that neither tests nor writes depth is no part of the lit scene, so it shows its
        // full colour and takes no light group.
        if ((omL & 0x30) == 0) {
            m.selfLight[0] = m.selfLight[1] = m.selfLight[2] = 1.0f;
            m.lightGroupMaskBits = 0;
        }
        if (anyPresets) {
            const DrawCallKey key = DrawCallKey::fromDrawCall(dc, w.drawData);
            // Several presets may match one draw. They are applied in turn to the same block, so
            // the last one decides interpolation, while each adds its own lights.
            for (const u32 index : findDrawCallPreset(presets, key)) {
                const PresetMaterial& material = presets.cachedMaterial(index);
                material.description.applyTo(m);
                dc.interpolationEnabled = material.interpolationEnabled;
                addPresetLights(material, dc);
            }
        }
        dc.material = m;
        w.drawData.extraParams.push_back(m);
    });
}

void State::addPresetLights(const PresetMaterial& material, const DrawCall& dc) {
    if (material.lightPresetName.empty()) return;
    const auto& lightPresets = external.inspector->presetLibrary().lightPresets();
    const auto found = lightPresets.find(material.lightPresetName);
    if (found == lightPresets.end()) return;
    Workload& w = workload();
    // Without a valid world matrix the lights stay relative to the scene's origin. Otherwise row 3
    // of the draw's highest matrix gives the translation.
    float origin[3] = {};
    if (dc.maxWorldMatrix < w.drawData.worldTransforms.size()) {
        const Mat4& world = w.drawData.worldTransforms[dc.maxWorldMatrix];
        for (int i = 0; i < 3; i++) origin[i] = world.m[3][i];
    }
    const float* prim = dc.rdpParams.primColor;
    const float* env = dc.rdpParams.envColor;
    for (const auto& [name, light] : found->second.lights) {
        if (!light.enabled) continue;
        LightRecord r = light.description.toLightRecord();
        // The scale applies to the offset alone: an origin of 100, an offset of 10 and a scale of
        // 2 place the light at 120.
        for (int i = 0; i < 3; i++) r.position[i] = origin[i] + r.position[i] * material.lightScale;
        const auto tint = [&](float t, const float* colour) {
            // Written as a negated comparison so that NaN is turned away along with zero and
            // negative amounts.
            if (!(t > 0.0f)) return;
            for (int i = 0; i < 3; i++) {
                // Moves the factor from 1 towards the colour: amount 0.5 with colour 0.2
                // multiplies by 0.6, and amount 1 by the colour itself.
                r.diffuseColor[i] *= 1.0f + t * (colour[i] - 1.0f);
                r.specularColor[i] *= 1.0f + t * (colour[i] - 1.0f);
            }
        };
        tint(material.lightPrimColorTint, prim);
        tint(material.lightEnvColorTint, env);
        r.attenuationRadius *= material.lightScale;
        // Works like the tint, with alpha acting on the radius: a full amount with alpha 0.25
        // leaves a quarter of it.
        if (material.lightPrimAlphaAttenuation > 0.0f)
            r.attenuationRadius *= 1.0f + material.lightPrimAlphaAttenuation * (prim[3] - 1.0f);
        if (material.lightEnvAlphaAttenuation > 0.0f)
            r.attenuationRadius *= 1.0f + material.lightEnvAlphaAttenuation * (env[3] - 1.0f);
        w.presetLights.push_back(r);
    }
}

// Gathers what makes two readings of one copy differ, so that draws with equal keys share a
// reinterpretation. The palette is hashed from TMEM as it is now, so the draw's loads must have
// been replayed before.
TileCopyKey State::tileCopyKey(const DrawCall& dc, const DrawCallTile& t) const {
    TileCopyKey key;
    key.tileCopyId = t.hash;
    if (t.tlut != 0) {
        // 8-bit tiles read the whole palette half of TMEM; 4-bit tiles their
        // palette's 256 bytes, cut at the end of TMEM for the last palettes.
        const u32 start = t.tile.siz == 0 ? 2048u + 128u * t.tile.palette : 2048u;
        // For 4-bit palette 15 the start is 2048 + 1920 = 3968, so 128 bytes remain and are hashed
        // instead of 256.
        const u32 length = std::min<u32>(t.tile.siz == 0 ? 256u : 2048u, sizeof(rdp->tmem) - start);
        key.paletteHash = XXH3_64bits(rdp->tmem + start, length);
    }
    key.flags[0] = t.flags[0];
    key.flags[1] = t.flags[1];
    const s32 dsdx = dc.dsdx;
    const s32 g = dsdx / 1024;
    // True for steps of 2, 4, 8 and so on whole texels per pixel: dsdx 2048 gives 2, while 3072
    // gives 3 and fails the power-of-two test.
    const bool wholeStep = dsdx > 0 && dsdx % 1024 == 0 && g >= 2 && (g & (g - 1)) == 0;
    // A tile with smaller texels than its copy that also skips texels reads just some parts of
    // each copied pixel. The step and the start within it then belong to the key: step 2 with uls
    // 4 gives offset 1.
    if (t.tile.siz < t.tileCopySiz && wholeStep && t.tile.uls % 4 == 0) {
        key.step = -g;
        key.offset = static_cast<u32>((t.tile.uls / 4) % g);
        // Applies when the tile starts within one copied texel: an 8-bit view of a 16-bit copy has
        // ratio 2, so uls up to 8 qualifies. The zero reaches the operation as a false flag.
        if (enhancement().reinterpretationFixULS && (1u << (t.tileCopySiz - t.tile.siz)) >= t.tile.uls / 4u)
            key.ulScaleX = 0;
    }
    return key;
}

void State::reinterpretTileCopy(FramebufferPair& pair, const DrawCall& dc, DrawCallTile& t) {
    const TileCopyKey key = tileCopyKey(dc, t);
    bool created = false;
    const u64 id = framebufferManager.findOrCreateReinterpretation(key, t.tileCopyWidth, t.tileCopyHeight, created);
    // An existing reinterpretation needs no second operation; its id is simply reused.
    if (created) {
        // The reinterpretation finds its palette in the texture cache by this hash.
        if (key.paletteHash != 0 && external.textureCache != nullptr)
            external.textureCache->uploadPalette(textureSource(dc), key.paletteHash);
        const u32 shift[2] = {0, 0}, mask[2] = {0xFFFFFFFF, 0xFFFFFFFF};
        // The reinterpretation reads the palette's entries by their type (RGBA16
        // or IA16, the other modes' TLUT bits).
        pair.startOperations.push_back(framebufferManager.makeReinterpretOperation(
            t.hash, t.tileCopySiz, t.tileCopyFmt, id, t.tile.siz, t.tile.fmt, key.ulScaleX != 0, true, shift, mask,
            key.paletteHash, s32(t.tlut)));
    }
    // The tile now names the new copy. It must not pass through here again, or the
    // reinterpretation would be taken for the source; the tile cursor sees to that by visiting
    // each tile once.
    t.hash = id;
}

// The result points into the RDP's buffers and the workload's load list, so it holds until the
// next replayed load or until the list grows.
TextureSource State::textureSource(const DrawCall& dc) {
    const std::vector<LoadOperation>& loads = workload().drawData.loadOperations;
    TextureSource s;
    s.tmem = rdp->tmem;
    s.palette = rdp->paletteCopy;
    s.loads = rdp->tmemLoads;
    const u32 first = static_cast<u32>(std::max(0, dc.loadIndex));
    if (first < loads.size()) {
        s.drawLoads = loads.data() + first;
        s.drawLoadCount =
            std::min<u32>(static_cast<u32>(std::max(0, dc.loadCount)), static_cast<u32>(loads.size()) - first);
    }
    s.rdram = rdram.base;
    s.rdramSize = rdram.size;
    s.frame = frameCounter;
    s.dumpFolder = &textureDumpFolder;
    return s;
}

// Both cursors carry on from pair to pair, so the pairs must be passed in order. Each load is
// replayed once, just before the first draw that needs it, and TMEM then holds what that draw saw.
void State::uploadFramebufferPairTextures(FramebufferPair& pair, u32& loadCursor, u32& tileCursor) {
    Workload& w = workload();
    DrawData& d = w.drawData;
    TextureService* tc = external.textureCache;
    forEachDrawCall(pair, [&](Projection&, const DrawCall& dc) {
        const u32 loadEnd = std::min<u32>(static_cast<u32>(std::max(0, dc.loadIndex + dc.loadCount)),
                                          static_cast<u32>(d.loadOperations.size()));
        // Replays even without a texture cache, because palettes of reinterpreted copies are
        // hashed from this TMEM as well.
        for (; loadCursor < loadEnd; loadCursor++) rdp->replayLoad(d.loadOperations[loadCursor]);
        const u32 tileEnd = std::min<u32>(dc.tileIndex + dc.tileCount, static_cast<u32>(d.callTiles.size()));
        for (; tileCursor < tileEnd; tileCursor++) {
            DrawCallTile& t = d.callTiles[tileCursor];
            if (!t.valid) continue;
            if (t.fromFramebuffer) {
                // The tile samples its tile copy by id, or a reinterpretation of it.
                if (t.flags[0]) reinterpretTileCopy(pair, dc, t);
                continue;
            }
            if (tc == nullptr) continue;
            const TextureSource source = textureSource(dc);
            // A hash set beforehand names the texture, so TMEM is not decoded. A tile too big for
            // TMEM gets a raw copy of all of it instead of a decoded image.
            if (t.hash != 0)
                tc->uploadWithoutTMEM(source, t.hash, t);
            else if (t.tmemOverflow)
                t.hash = tc->uploadRawTMEM(source, t, 0, sizeof(rdp->tmem));
            else
                t.hash = tc->uploadTMEM(source, t);
        }
    });
}

bool State::presentEarly(Workload& w) {
    if (external.presentQueue == nullptr || external.presentQueue->showRAMFramebuffer.load()) return false;
    if (enhancement().presentationMode != 2 || w.fbPairCount == 0) return false;
    for (s32 i = static_cast<s32>(w.fbPairCount) - 1; i >= 0; i--) {
        const FramebufferPair& p = w.fbPairs[i];
        bool later = false;
        // An image that a later pair draws to again was unfinished here, so only the last pair for
        // each address is considered.
        for (u32 k = static_cast<u32>(i) + 1; k < w.fbPairCount; k++)
            if (w.fbPairs[k].colorAddress == p.colorAddress) later = true;
        if (later || !p.isDisplayCandidate()) continue;
        // The current VI is tried first, then the other history entries. Address, width and texel
        // size must all match before the image counts as the one on screen.
        const int order[3] = {viHistory.viIndex, 1, 2};
        for (int o : order) {
            const VI& vi = viHistory.entries[o].vi;
            if (vi.framebufferAddress() == p.colorAddress && vi.width == p.colorWidth &&
                vi.framebufferSiz() == p.colorSiz) {
                // Has to be forced: in this presentation mode an ordinary update returns before it
                // makes a request.
                updateScreen(vi, true);
                return true;
            }
        }
    }
    return false;
}

void State::fullSync() {
    // The last draw must be in its pair before the pair closes, or its area and its depth use
    // would be missed.
    flush();
    closeFramebufferPair(FlushReason::ProcessedAllDisplayLists);
    Workload& w = workload();
    // Entries remain here if the last pair had been closed before or none was opened. They go to
    // the last pair, and an empty pair is made when there is nothing else to carry them.
    if (!pendingFramebufferOperations.empty() || !pendingDiscardedFramebuffers.empty()) {
        if (w.fbPairCount == 0)
            w.addFramebufferPair(rdp->colorImage.address, rdp->colorImage.fmt, rdp->colorImage.siz,
                                 rdp->colorImage.width, rdp->depthImageAddress);
        FramebufferPair& last = w.fbPairs[w.fbPairCount - 1];
        last.startOperations.insert(last.startOperations.end(), pendingFramebufferOperations.begin(),
                                    pendingFramebufferOperations.end());
        last.discardedFramebuffers.insert(last.discardedFramebuffers.end(), pendingDiscardedFramebuffers.begin(),
                                          pendingDiscardedFramebuffers.end());
        pendingFramebufferOperations.clear();
        pendingDiscardedFramebuffers.clear();
    }
    w.ditherNoiseStrength = extendedFloat;
    w.tcWrapPeriod[0] = extendedOffsets[0];
    w.tcWrapPeriod[1] = extendedOffsets[1];
    const bool toRAM = renderToRAM == 0 || renderToRAM == 1 ? renderToRAM == 1 : emulator().renderToRAM;

    checkTiles();
    prepareDrawCalls();

    w.drawData.gpuTiles.resize(w.drawData.callTiles.size());
    w.drawData.updateCounts();
    // The arrays are for render-to-RAM's own draws; the workload thread uploads its copy.
    if ((toRAM || uploadDrawDataAlways) && external.gpu != nullptr) external.gpu->uploadDrawData(w);
    if (toRAM && external.gpu != nullptr) external.gpu->processRSP(w, 0.0f, 1.0f);
    // Fill-mode draws become clears and use no raster pipeline, so a frame of them
    // alone (the placeholder shown while no game runs) does not wait for the
    // ubershader's pipelines; it only picks up their report once they are done.
    if (external.shaderCache != nullptr &&
        (drawsWithRasterPipelines(w) || external.shaderCache->pipelineCreationFinished()))
        external.shaderCache->waitForPipelineCreation();

    u32 loadCursor = 0, tileCursor = 0;
    if (!toRAM) {
        for (u32 i = 0; i < w.fbPairCount; i++) uploadFramebufferPairTextures(w.fbPairs[i], loadCursor, tileCursor);
        if (external.textureCache != nullptr) external.textureCache->waitForUploads();
    } else {
        // The lock spans rendering and the eviction below, and is released only after both.
        if (external.textureCache != nullptr) external.textureCache->incrementLock();
        u32 rendered = 0;
        for (u32 i = 0; i < w.fbPairCount; i++) {
            FramebufferPair& p = w.fbPairs[i];
            // Without GPU copies a later pair can see earlier results only through RAM, so each
            // pair after the first waits for those before it.
            if (!emulator().copyWithGPU && i > 0) p.needsSync = true;
            // Renders the pairs from `rendered` up to but not including i before pair i's textures
            // are read. With five pairs and syncs at 2 and 4, pairs 0 and 1 are rendered, then 2
            // and 3, and the call after the loop takes 4.
            if (p.needsSync && external.gpu != nullptr && i > rendered) {
                external.gpu->renderFramebufferPairs(w, framebufferManager, rdram.base, rdram.size, rendered, i);
                rendered = i;
            }
            uploadFramebufferPairTextures(p, loadCursor, tileCursor);
        }
        if (external.gpu != nullptr)
            external.gpu->renderFramebufferPairs(w, framebufferManager, rdram.base, rdram.size, rendered,
                                                 w.fbPairCount);
    }
    if (external.textureCache != nullptr) {
        evictedTextures.clear();
        external.textureCache->evict(frameCounter, evictedTextures);
        if (toRAM) external.textureCache->decrementLock();
    }
    if (toRAM) {
        // Hashes RAM after the renderer's own writes, so that the next check reports only what
        // changed since.
        framebufferManager.hashFramebuffers(rdram.base, rdram.size);
        framebufferManager.clearRAMChangeFlags();
        checkRAMChanges = true;
    }
    // 0xFFFF means that the list set no rate, and the rate measured from the VI history is used.
    w.frameRate = refreshRate != 0xFFFF ? refreshRate : viHistory.currentFrameRate();
    if (viHistory.current().vi.visible()) viHistory.current().vi.framebufferSize(w.viOutput[0], w.viOutput[1]);
    displayListTimer.end();
    displayListTimer.log();
    updateScreenTimer.log();
    updateScreenTimer.clear();
    WorkloadQueue& queue = external.workloadQueue != nullptr ? *external.workloadQueue : *ownQueue;
    lastWorkloadCursor = queue.cursor();
    buildGameEditorWindow();

    if (estimateLights) {
        for (u32 i = 0; i < w.fbPairCount; i++)
            for (u32 j = 0; j < w.fbPairs[i].projectionCount; j++) {
                Projection& p = w.fbPairs[i].projections[j];
                if (p.type == ProjectionType::Perspective)
                    p.addLight(p.lightEstimate.toLightRecord(lightEstimateRange[0], lightEstimateRange[1]));
            }
    }
    applyMaterials();

    workloadId++;
    w.workloadId = workloadId;
    // The latest present id at this moment; an early present made below gets a higher one.
    w.presentId = presentId;
    external.inspector->copyInto(w);
    w.paused = false;
    // All writes the queue's consumer relies on must be done by now, because moving the cursor
    // hands the workload over. The reference w still names the submitted slot, while workload()
    // names the next one.
    queue.advanceCursor();
    activeWorkload = &queue.current();
    displayListTimer.clear();
    displayListTimer.start();

    // Comes after workloadId was raised, so that the present request waits for this workload and
    // not the one before.
    presentEarly(w);

    if (external.gpu != nullptr) external.gpu->endFrame(frameCounter);
    // The slot may hold an older frame, so it is emptied before anything is recorded into it. The
    // counter goes up after its value has been used.
    queue.current().resetForSubmission(frameCounter++);
    framebufferManager.resetOperations();
    framebufferManager.resetFrameCounters();
    if (external.processor != nullptr) external.processor->extendedOpcode = 0;
    resetExtendedState();
    rsp->resetExtendedState();
    rsp->onNewWorkload();
    rdp->resetExtendedState();
    commandsThisFrame = 0;
    // Tiles and loads are records of one workload: the next draw captures them anew.
    setChanged(DrawAttribute::Texture);
}

void State::updateScreen(const VI& vi, bool forced) {
    PresentQueue* pq = external.presentQueue;
    if (pq == nullptr) return;
    if (external.inspector->paused() && !forced) {
        buildGameEditorWindow();
        WorkloadQueue* wq = external.workloadQueue;
        if (wq != nullptr) {
            // Both queues must have finished before their previous slots are changed and submitted
            // again.
            wq->waitForWorkloadId(workloadId);
            wq->waitForIdle();
        }
        pq->waitForPresentId(presentId);
        pq->waitForIdle();
        // The replayed workload keeps the present id it was made with, which has
        // been presented: the workload thread waits for nothing, and the repeated
        // present waits for the new workload id.
        if (wq != nullptr) {
            Workload& prev = wq->slot(wq->previousCursor());
            prev.workloadId = ++workloadId;
            external.inspector->copyInto(prev);
            prev.paused = true;
        }
        PresentRequest& prevPresent = pq->requests[pq->previousCursor()];
        prevPresent.presentId = ++presentId;
        prevPresent.workloadId = workloadId;
        prevPresent.repeat = true;
        prevPresent.debuggerSecondIndex = 0;
        prevPresent.drawCallSelected = external.inspector->drawCallSelected();
        if (wq != nullptr) wq->repeatLastWorkload();
        pq->repeatLastPresent();
        return;
    }
    PresentRequest& slot = pq->current();
    slot.ramImage.clear();
    slot.framebufferOperations.clear();
    const bool earlyMode = !pq->showRAMFramebuffer.load() && enhancement().presentationMode == 2;
    const u32 address = vi.framebufferAddress();
    u32 width, height;
    vi.framebufferSize(width, height);
    const u8 siz = vi.framebufferSiz();
    const bool visible = vi.visible();
    bool viChanged = false;
    // Forced updates show an image early and are no new VI event, so they leave lastVI and the
    // interval history untouched.
    if (!forced) {
        viChanged = vi.differs(lastVI);
        lastVI = vi;
        if (visible && viChanged) {
            viChangeTimer.logAndRestart();
            viHistory.pushVI(vi, vi.width);
            // The change itself counts as one update: after two unchanged updates the third pushes
            // an interval of 3.
            viHistory.pushInterval(viIntervalCount + 1);
            viIntervalCount = 0;
        } else if (visible) {
            viIntervalCount++;
        }
        // Ordinary updates keep only the history in this mode; fullSync() makes the presents
        // through presentEarly().
        if (earlyMode) return;
    }
    updateScreenTimer.start();
    bool uploaded = false, screenChanged = false;
    if (visible) {
        if (Framebuffer* fb = framebufferManager.find(address); fb != nullptr && fb->width == width && fb->siz == siz) {
            // Limits the hashed range to RDRAM; an image that starts outside gives zero bytes.
            const u32 n = fb->address < rdram.size ? std::min(fb->ramSize, rdram.size - fb->address) : 0;
            const u64 h = XXH3_64bits(rdram.base + std::min(fb->address, rdram.size), n);
            // A different hash means that RAM was written since the image was last hashed, so
            // those changes are laid over it for this present.
            if (h != fb->ramHash && external.gpu != nullptr) {
                std::vector<Framebuffer*> one{fb};
                std::vector<u32> discarded;
                std::lock_guard<std::mutex> lock(pq->operationsMutex);
                external.gpu->uploadChangedFramebuffers(
                    {FramebufferUploadKind::ScreenUpdate, nullptr, &slot, rdram.base, rdram.size}, one,
                    slot.framebufferOperations, discarded);
                // Only a list that begins with drawn changes is kept. Otherwise it is emptied and
                // the stored hash stays old, so the next update tries again.
                if (!slot.framebufferOperations.empty() &&
                    slot.framebufferOperations.front().type == FramebufferOperationType::DrawChanges) {
                    fb->ramHash = h;
                    uploaded = true;
                } else {
                    slot.framebufferOperations.clear();
                }
            }
        }
        if (siz == 2 || siz == 3) {
            // The shift turns pixels into bytes, 2 each for siz 2 and 4 for siz 3: 320x240 at 16
            // bits is 153600.
            const u64 bytes = static_cast<u64>(width) * height << (siz - 1);
            const u32 n = address < rdram.size ? static_cast<u32>(std::min<u64>(bytes, rdram.size - address)) : 0;
            slot.ramImage.assign(rdram.base + std::min(address, rdram.size),
                                 rdram.base + std::min(address, rdram.size) + n);
            const u64 h = XXH3_64bits(slot.ramImage.data(), slot.ramImage.size());
            screenChanged = h != lastScreenHash;
            lastScreenHash = h;
        }
    }
    // If nothing changed no request is made and the cursor stays, so the next update fills the
    // same slot again.
    if (forced || viChanged || uploaded || screenChanged) {
        slot.vi = vi;
        slot.presentId = ++presentId;
        slot.workloadId = workloadId;
        slot.repeat = false;
        slot.debuggerSecondIndex = 0;
        slot.drawCallSelected = external.inspector->drawCallSelected();
        pq->advanceCursor();
        if (!forced && !viChanged && !uploaded) {
            // New content under unchanged registers also ends an interval. This update was already
            // counted above, so nothing is added here.
            viHistory.pushInterval(viIntervalCount);
            viIntervalCount = 0;
        }
    }
    updateScreenTimer.end();
}

void State::updateMultisampling() {
    // The device decides what the user's count becomes; the draws must say the
    // count their targets really have.
    u32 requested = user().msaaSampleCount();
    // An unsupported request falls back to the count in use now, so a bad setting changes nothing.
    if (requested != 1 && requested != 2 && requested != 4 && requested != 8) requested = 1u << sampleCountShift;
    const u32 applied = external.gpu != nullptr ? external.gpu->updateMultisampling(requested) : requested;
    switch (applied) {
    case 1: sampleCountShift = 0; break;
    case 2: sampleCountShift = 1; break;
    case 4: sampleCountShift = 2; break;
    case 8: sampleCountShift = 3; break;
    // An unexpected answer from the device means one sample here, whereas setup() keeps the former
    // shift.
    default: sampleCountShift = 0; break;
    }
}

} // namespace Prismo
