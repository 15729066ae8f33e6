// State: draw-state capture of tiles, the full sync's shader descriptions and
// diagnostics, extended commands, and screen updates.
#include "rig.h"

namespace Prismo::test {
namespace {

class PrismoState : public ::testing::Test {
protected:
    Rig rig;
    RDP& rdp() { return *rig.state->rdp; }
    DrawCall lastDraw() {
        rig.state->flush();
        const auto calls = rig.drawCalls(rig.current());
        return calls.empty() ? DrawCall() : *calls.back();
    }
    void rectangle() { rdp().texRect(0, 0, 64, 64, 0, 0, 0, 1024, 1024, false); }
};

TEST_F(PrismoState, TileCountFollowsTheCombinerAndTheLODBit) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    for (u32 t = 0; t < 8; t++) rdp().setTile(static_cast<u8>(t), 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    struct Case {
        u32 combine0, omH;
        u32 tiles;
    };
    const Case cases[] = {
        {0xFC000000 | (2u << 20), 1u << 20, 2}, // two-cycle, texel 1 in the first cycle
        {0xFC000000 | (1u << 20), 1u << 20, 1}, // two-cycle, texel 0 only
        {0xFC000000 | (2u << 5), 0, 1},         // one-cycle reading texel 1 still counts one
        {0xFC000000, 2u << 20, 1},              // copy mode
        {0xFC000000 | (1u << 5), 3u << 20, 0},  // fill mode
    };
    for (const Case& c : cases) {
        rdp().setCombine(c.combine0, 0);
        rdp().setOtherMode(c.omH, 0);
        rectangle();
        EXPECT_EQ(lastDraw().tileCount, c.tiles) << std::hex << c.combine0 << " " << c.omH;
    }
    // With the texture-LOD bit the level count decides.
    rdp().setOtherMode(1u << 16, 0);
    float pos[12] = {0, 0, 0, 1, 10, 0, 0, 1, 0, 10, 0, 1}, tc[6] = {}, col[12] = {};
    rdp().drawTriangles(1, pos, tc, col, 2, 3);
    EXPECT_EQ(lastDraw().tileCount, 4u);
}

TEST_F(PrismoState, TileRecordsCarrySizesSamplersAndOverflow) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setCombine(0xFC000000 | (2u << 20), 0);
    rdp().setOtherMode(1u << 20, 0);
    // Tile 0: 64 x 64 wrapped, line 16: 63 * 16 * 8 + 128 bytes overflow TMEM.
    rdp().setTile(0, 0, 2, 16, 0, 0, 0, 0, 6, 6, 0, 0);
    // Tile 1: line 0, not valid.
    rdp().setTile(1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    rectangle();
    DrawCall dc = lastDraw();
    const DrawData& d = rig.data();
    ASSERT_EQ(dc.tileCount, 2u);
    const DrawCallTile &t0 = d.callTiles[dc.tileIndex], &t1 = d.callTiles[dc.tileIndex + 1];
    EXPECT_TRUE(t0.valid);
    EXPECT_EQ(t0.width, 64);
    EXPECT_TRUE(t0.tmemOverflow);
    EXPECT_FALSE(t1.valid);
    EXPECT_EQ(d.rdpTiles[dc.tileIndex].masks, 64);

    // Clamped, mask 32 and a clamp region of exactly 32 texels: a native sampler (clamp, clamp).
    for (u16 lrs : {static_cast<u16>(31 << 2), static_cast<u16>(30 << 2)}) {
        rdp().setTile(0, 0, 2, 8, 0, 0, 2, 2, 5, 5, 0, 0);
        rdp().setTileSize(0, 0, 0, lrs, 31 << 2);
        rectangle();
        dc = lastDraw();
        EXPECT_EQ(rig.data().rdpTiles[dc.tileIndex].nativeSampler, lrs == (31 << 2) ? 9u : 0u);
        EXPECT_FALSE(rig.data().callTiles[dc.tileIndex].tmemOverflow);
    }
}

TEST_F(PrismoState, AttributeChangesSplitDrawCallsOnlyWhenTheyDraw) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().fillRect(0, 0, 4, 4);
    rdp().setEnvColor(1);
    rdp().setEnvColor(2); // changed twice without drawing: still one new draw call
    rdp().fillRect(0, 0, 4, 4);
    rig.state->flush();
    EXPECT_EQ(rig.current().drawCallCount, 2u);
}

TEST_F(PrismoState, PlaceholderFrameIsOneClearedImageSubmittedAsAFrame) {
    // What the game's last frame left in the RDP: a fill colour and a scissor over the image.
    rdp().setFillColor(0xF801F801u);
    rdp().setScissor(0, 0, 0, 320 * 4, 240 * 4);
    const u64 before = rig.state->workloadId;
    rig.interpreter->drawPlaceholderFrame(0x100000);
    EXPECT_EQ(rig.state->workloadId, before + 1);
    Workload& w = rig.submitted();
    ASSERT_EQ(w.fbPairCount, 1u);
    const FramebufferPair& p = w.fbPairs[0];
    // A 320-pixel-wide 16-bit RGBA image at the given address.
    EXPECT_EQ(p.colorAddress, 0x100000u);
    EXPECT_EQ(p.colorFmt, 0u);
    EXPECT_EQ(p.colorSiz, 2u);
    EXPECT_EQ(p.colorWidth, 320u);
    ASSERT_EQ(p.projectionCount, 1u);
    EXPECT_EQ(p.projections[0].type, ProjectionType::Rectangles);
    ASSERT_EQ(p.projections[0].drawCallCount, 1u);
    // One rectangle over all of 320 x 240 pixels, in quarter pixels.
    EXPECT_EQ(p.drawColorArea, FixedRect(0, 0, 320 * 4, 240 * 4));
}

TEST_F(PrismoState, FullSyncBuildsShaderFlagsAndBlenderDiagnostics) {
    rig.user.developerMode = true;
    rdp().setColorImage(0, 2, 320, 0x100000);
    struct Case {
        u32 omH, omL;
        u32 mode;
        bool message;
    };
    const Case cases[] = {
        {1u << 20, 0x00504000, 1, false}, // two-cycle, force blend, both cycles pixel over memory
        {0, 0x00504000, 0, false},        // one-cycle: reads memory but is standard
        {0, 0x00444000, 0, true},         // one-cycle M = memory colour, B = memory alpha
    };
    for (const Case& c : cases) {
        rdp().setOtherMode(c.omH, c.omL);
        rdp().fillRect(0, 0, 8, 8);
    }
    rdp().setOtherMode(3u << 20, 0); // fill mode: never submitted
    rdp().fillRect(0, 0, 8, 8);
    rig.state->fullSync();
    Workload& w = rig.submitted();
    ASSERT_EQ(w.drawData.renderParams.size(), 4u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ((w.drawData.renderParams[i].flags >> 5) & 3, cases[i].mode) << i;
        EXPECT_EQ(w.drawData.renderParams[i].flags & 0xB, 0xBu) << i; // rectangle, no near clip, smooth
    }
    size_t blenderMessages = 0;
    for (const WorkloadMessage& m : w.diagnostics) blenderMessages += m.kind == WorkloadMessageKind::Blender;
    EXPECT_EQ(blenderMessages, 1u);
    EXPECT_EQ(rig.shaders.submitted.size(), 3u);
    EXPECT_EQ(w.drawData.rdpParams.size(), 4u);
    EXPECT_EQ(w.drawData.extraParams.size(), 4u);
    EXPECT_EQ(rig.textures.evictions, 1);
}

TEST_F(PrismoState, OnlyFramesThatDrawWithRasterPipelinesWaitForTheUbershader) {
    // Fill-mode draws are clears: a frame of them alone (the placeholder shown
    // while no game runs) waits only once the pipeline threads are done anyway.
    enum Draw { None, Fill, OneCycle, CopyMode, FillThenTextured };
    struct Case {
        Draw draw;
        bool finished;
        int waits;
    };
    const Case cases[] = {
        {None, false, 0},     {None, true, 1},     {Fill, false, 0},     {Fill, true, 1},
        {OneCycle, false, 1}, {CopyMode, false, 1}, {FillThenTextured, false, 1},
    };
    for (const Case& c : cases) {
        Rig r;
        r.shaders.finished = c.finished;
        RDP& d = *r.state->rdp;
        d.setColorImage(0, 2, 320, 0x100000);
        if (c.draw == Fill || c.draw == FillThenTextured) {
            d.setOtherMode(0x00382C30, 0); // the placeholder's fill mode
            d.fillRect(0, 0, 1280, 960);
        }
        if (c.draw == OneCycle || c.draw == FillThenTextured) {
            d.setOtherMode(0, 0);
            d.texRect(0, 0, 64, 64, 0, 0, 0, 1024, 1024, false);
        }
        if (c.draw == CopyMode) {
            d.setOtherMode(2u << 20, 0);
            d.texRect(0, 0, 64, 64, 0, 0, 0, 4096, 1024, false);
        }
        r.state->fullSync();
        EXPECT_EQ(r.shaders.waits, c.waits) << "draw " << c.draw << ", finished " << c.finished;
        EXPECT_EQ(r.submitted().drawCallCount != 0, c.draw != None) << "draw " << c.draw;
    }
}

TEST_F(PrismoState, TwoFullSyncsHandOverAnEmptyWorkloadWithANewId) {
    rig.state->fullSync();
    rig.state->fullSync();
    Workload& w = rig.submitted();
    EXPECT_EQ(w.workloadId, 2u);
    EXPECT_EQ(w.drawCallCount, 0u);
    EXPECT_EQ(rig.state->frameCounter, 2u);
}

TEST_F(PrismoState, GPUServiceHearsSetupFramesAndSampleCounts) {
    ASSERT_EQ(rig.gpu.setups.size(), 1u);
    EXPECT_EQ(rig.gpu.setups[0].first, rig.ram.data());
    EXPECT_EQ(rig.gpu.setups[0].second, static_cast<u32>(rig.ram.size()));
    rig.state->fullSync();
    rig.state->fullSync();
    EXPECT_EQ(rig.gpu.endedFrames, (std::vector<u64>{0, 1}));
    rig.user.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    rig.state->updateMultisampling();
    EXPECT_EQ(rig.gpu.sampleCounts, (std::vector<u32>{4}));
    EXPECT_EQ(rig.state->getSampleCountShift(), 2u);
}

// At the start of the first display list (after start-up or a full sync that
// rendered to RAM) the CPU's writes go into the pool of the workload being
// recorded, read from the console's RAM window; the operations reach the next
// pair the interpreter closes.
TEST_F(PrismoState, DisplayListStartUploadsGoToTheWorkloadBeingRecorded) {
    Framebuffer* fb = rig.state->framebufferManager.get(0x100000, 2, 320, 240);
    fb->ramSize = 320 * 240 * 2;
    fb->ramHash = 1;
    ListWriter(rig, 0x8000).add(0xDF000000, 0);
    rig.run(0x8000);
    ASSERT_EQ(rig.gpu.uploadRequests.size(), 1u);
    const FramebufferUploadRequest& request = rig.gpu.uploadRequests[0];
    EXPECT_EQ(request.kind, FramebufferUploadKind::DisplayListStart);
    EXPECT_EQ(request.workload, &rig.current());
    EXPECT_EQ(request.present, nullptr);
    EXPECT_EQ(request.rdram, rig.ram.data());
    EXPECT_EQ(request.rdramSize, static_cast<u32>(rig.ram.size()));
    EXPECT_EQ(rig.gpu.framebufferUploads, std::vector<u32>{0x100000});
    // Only once until the next full sync that renders to RAM.
    rig.run(0x8000);
    EXPECT_EQ(rig.gpu.uploadRequests.size(), 1u);
}

// Rendering to RAM hands the pairs to the framebuffer-pair renderer with the
// interpreter's framebuffer records and the RAM it writes back into.
TEST_F(PrismoState, FramebufferPairsAreRenderedWithTheRecordsAndRAM) {
    rig.state->fullSync();
    EXPECT_TRUE(rig.gpu.renders.empty()) << "rendering to RAM is off";
    rig.emulator.renderToRAM = true;
    rig.gpu.renders.clear();
    rig.state->fullSync();
    ASSERT_EQ(rig.gpu.renders.size(), 1u);
    EXPECT_EQ(rig.gpu.renders[0].first, 0u);
    EXPECT_EQ(rig.gpu.renders[0].second, rig.submitted().fbPairCount);
    EXPECT_EQ(rig.gpu.renderManagers[0], &rig.state->framebufferManager);
    EXPECT_EQ(rig.gpu.renderRAM[0].first, rig.ram.data());
    EXPECT_EQ(rig.gpu.renderRAM[0].second, static_cast<u32>(rig.ram.size()));
}

// A palette loaded from a framebuffer that a pair drew since RAM was last
// brought up to date reads stale bytes, so its TMEM region is marked as read
// from the drawn area (the draw then needs a sync). Once a full sync rendered
// to RAM, loads from it, in that frame or any later one, read what was drawn.
TEST_F(PrismoState, PalettesFromAFramebufferRenderedToRAMAreNotStale) {
    rig.emulator.copyWithGPU = true;
    Framebuffer* fb = rig.state->framebufferManager.get(0x100000, 2, 320, 240);
    fb->ramChanged = true; // as a pair's draw leaves it
    const auto paletteFromDrawnArea = [&] {
        rdp().setTextureImage(0, 2, 320, 0x100000);
        rdp().setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
        rdp().loadTLUT(7, 0, 0, 255 << 2, 0);
        const std::vector<TMEMRegion>& regions = rig.state->framebufferManager.tmemRegions;
        EXPECT_FALSE(regions.empty());
        return !regions.empty() && regions.back().start == 256 && regions.back().fromDrawnArea;
    };
    EXPECT_TRUE(paletteFromDrawnArea());
    rig.state->fullSync(); // not rendered to RAM: still stale
    EXPECT_TRUE(paletteFromDrawnArea());
    rig.emulator.renderToRAM = true;
    rig.state->fullSync();
    EXPECT_FALSE(paletteFromDrawnArea());
    rig.state->fullSync();
    rig.state->fullSync();
    EXPECT_FALSE(paletteFromDrawnArea()) << "two frames later";
}

TEST_F(PrismoState, MultisamplingTakesTheCountTheDeviceHonours) {
    using AA = UserConfiguration::Antialiasing;
    struct Case {
        AA user;
        u32 honoured, shift;
    } cases[] = {
        {AA::MSAA4X, 4, 2},
        {AA::MSAA8X, 1, 0}, // no 8-sample targets on the device
        {AA::MSAA2X, 4, 2}, // the device rounds up
        {AA(7), 0, 0},      // not a setting: one sample, as asked
        {AA::None, 1, 0},
    };
    for (const Case& c : cases) {
        rig.gpu.honouredSampleCount = c.honoured;
        rig.user.antialiasing = c.user;
        rig.state->updateMultisampling();
        EXPECT_EQ(rig.state->getSampleCountShift(), c.shift) << static_cast<int>(c.user) << " " << c.honoured;
    }
    EXPECT_EQ(rig.gpu.sampleCounts, (std::vector<u32>{4, 8, 2, 1, 1}));
}

TEST_F(PrismoState, TileCheckReportsClampWithReversedCoordinates) {
    for (bool developer : {false, true}) {
        rig.user.developerMode = developer;
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setCombine(0xFC000000 | (1u << 5), 0);
        rdp().setTile(0, 0, 2, 2, 0, 0, 0, 2, 0, 0, 0, 0);
        rdp().setTileSize(0, 8, 0, 4, 0);
        rectangle();
        rig.state->fullSync();
        size_t tileMessages = 0;
        for (const WorkloadMessage& m : rig.submitted().diagnostics)
            tileMessages += m.kind == WorkloadMessageKind::TextureTile;
        EXPECT_EQ(tileMessages, developer ? 1u : 0u);
    }
}

TEST_F(PrismoState, ExtendedCommandsAlignRectanglesAndSetTheFrameRate) {
    ListWriter(rig, 0x20000)
        .add(0xFF100000 | 319, 0x100000)
        .add(0xE0000000 | 0x51A7C3, 0x10000064)
        .add(0x64000000 | 2, (1024u << 3) | (1024u << 15)) // aligned texture rectangle, both origins 1024
        .add((0u << 16) | 0, (64u << 16) | 64)             // ulx, uly; lrx, lry
        .add(0, (1024u << 16) | 1024)                      // s, t; dsdx, dtdy
        .add(0x64000000 | 9, 30)                           // refresh rate 30
        .add(0x64000000 | 13, 3)                           // pop three modelview groups: never below one
        .add(0xE9000000, 0)
        .add(0xDF000000, 0);
    rig.run(0x20000);
    Workload& w = rig.submitted();
    const auto calls = rig.drawCalls(w);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->rect, FixedRect(1280, 0, 1280 + 64, 64));
    EXPECT_EQ(calls[0]->rectLeftOrigin, 1024);
    EXPECT_EQ(w.frameRate, 30u);
    EXPECT_EQ(rig.state->rsp->modelViewGroupsSize, 1);
    EXPECT_EQ(rig.processor->extendedOpcode, 0); // cleared by the full sync
    rig.state->fullSync();
    EXPECT_EQ(rig.submitted().frameRate, 0u); // back to the rate of the VI history
}

class PrismoScreen : public ::testing::Test {
protected:
    Rig rig;
    VI vi = screen320x240();
    u64 presentId() const { return rig.state->presentId; }
};

TEST_F(PrismoScreen, PresentsOnlyWhenSomethingChanged) {
    rig.state->updateScreen(vi, false);
    EXPECT_EQ(presentId(), 1u);
    const PresentRequest& r = rig.presents.requests[0];
    EXPECT_EQ(r.ramImage.size(), 320u * 240 * 2);
    EXPECT_EQ(r.vi.origin, vi.origin);
    rig.state->updateScreen(vi, false);
    EXPECT_EQ(presentId(), 1u);
    // The game's CPU writes a pixel of the shown framebuffer.
    rig.w16(0x100000 + 100, 0xF801);
    rig.state->updateScreen(vi, false);
    EXPECT_EQ(presentId(), 2u);
    // Double buffering: a new origin presents and enters the history.
    vi.origin += 320 * 240 * 2;
    rig.state->updateScreen(vi, false);
    EXPECT_EQ(presentId(), 3u);
    EXPECT_EQ(rig.state->viHistory.current().vi.origin, vi.origin);
}

TEST_F(PrismoScreen, TrackedFramebuffersWrittenByTheCPUAreUploaded) {
    Framebuffer* fb = rig.state->framebufferManager.get(0x100000, 2, 320, 240);
    fb->ramSize = 320 * 240 * 2;
    fb->ramHash = 1;
    rig.state->updateScreen(vi, false);
    ASSERT_EQ(rig.gpu.framebufferUploads.size(), 1u);
    EXPECT_EQ(rig.gpu.framebufferUploads[0], 0x100000u);
    EXPECT_NE(fb->ramHash, 1u);
    // A screen update's changes go to the present request being filled.
    ASSERT_EQ(rig.gpu.uploadRequests.size(), 1u);
    const FramebufferUploadRequest& request = rig.gpu.uploadRequests[0];
    EXPECT_EQ(request.kind, FramebufferUploadKind::ScreenUpdate);
    EXPECT_EQ(request.workload, nullptr);
    EXPECT_EQ(request.present, &rig.presents.requests[0]);
    EXPECT_EQ(request.rdram, rig.ram.data());
    EXPECT_EQ(request.rdramSize, static_cast<u32>(rig.ram.size()));
}

TEST_F(PrismoScreen, EightBitImagesAreNotCompared) {
    vi.status = 1;
    rig.state->updateScreen(vi, false);
    EXPECT_TRUE(rig.presents.requests[0].ramImage.empty());
    rig.state->updateScreen(vi, false);
    EXPECT_EQ(presentId(), 1u);
}

} // namespace
} // namespace Prismo::test
