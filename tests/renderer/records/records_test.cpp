// Workload records, framebuffer tracking, the rings, VI registers and rectangles.
#include <thread>

#include "rig.h"

namespace Prismo::test {
namespace {

TEST(PrismoWorkloadRecords, ResetKeepsOneEmptyPairAndTheDefaultElements) {
    Workload w;
    EXPECT_EQ(w.fbPairs.size(), 1u);
    EXPECT_EQ(w.currentFramebufferPairIndex(), 0u);
    EXPECT_EQ(w.drawData.worldTransforms.size(), 1u);
    EXPECT_EQ(w.drawData.viewportClipRatios, (std::vector<s16>{1, 1, -1, -1}));
    EXPECT_EQ(w.drawData.transformGroups[0].id, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(w.drawData.rspViewportVector[0].scale[2], 1.0f);
}

TEST(PrismoWorkloadRecords, AnEmptyLastPairIsReused) {
    Workload w;
    w.addFramebufferPair(0x100, 0, 2, 320, 0x200);
    w.addFramebufferPair(0x300, 0, 2, 320, 0x200);
    EXPECT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(w.fbPairs[0].colorAddress, 0x300u);
    DrawCall dc;
    w.fbPairs[0].addProjection(0, ProjectionType::Rectangles);
    w.fbPairs[0].addDrawCall(dc);
    w.addFramebufferPair(0x400, 0, 2, 320, 0x200);
    EXPECT_EQ(w.fbPairCount, 2u);
    EXPECT_EQ(w.currentFramebufferPairIndex(), 1u);
}

TEST(PrismoWorkloadRecords, PairsTrackProjectionsAndDrawFlags) {
    FramebufferPair p;
    EXPECT_FALSE(p.matchesLastProjection(0, ProjectionType::Rectangles));
    EXPECT_EQ(p.addProjection(5, ProjectionType::Perspective), 0u);
    EXPECT_TRUE(p.isCurrentProjection(5, ProjectionType::Perspective));
    EXPECT_FALSE(p.isCurrentProjection(5, ProjectionType::Orthographic));
    DrawCall dc;
    dc.otherMode[0] = 0x30;
    dc.otherMode[1] = 3u << 20;
    p.addDrawCall(dc);
    EXPECT_TRUE(p.depthRead && p.depthWrite);
    EXPECT_FALSE(p.fillRectsOnly); // not a rectangle projection
    EXPECT_EQ(p.drawCallCount, 1u);
}

TEST(PrismoWorkloadRecords, DisplayCandidateSkipsASingleBlendedClear) {
    FramebufferPair p;
    p.addProjection(0, ProjectionType::Rectangles);
    DrawCall dc;
    dc.otherMode[0] = 0x0C840000 | 0x4000;
    p.addDrawCall(dc);
    EXPECT_FALSE(p.isDisplayCandidate());
    p.addDrawCall(dc);
    EXPECT_TRUE(p.isDisplayCandidate());
}

TEST(PrismoWorkloadRecords, LightEstimateMergesDirectionsAndDefaults) {
    LightEstimate e;
    LightRecord r = e.toLightRecord(2.0f, 100.0f);
    EXPECT_FLOAT_EQ(r.diffuseColor[0], 1.6f);
    u8 lights[3][16] = {};
    lights[0][0 ^ 3] = 255;
    lights[0][9 ^ 3] = 127;
    lights[1][1 ^ 3] = 255;
    lights[1][9 ^ 3] = 127;
    lights[2][3 ^ 3] = 1; // a point light
    const InterpreterLights table{lights, 3};
    e.addDirectional(table, 0, true);
    e.addDirectional(table, 1, true);
    e.addDirectional(table, 2, true);
    e.addDirectional(table, 7, true); // outside the table
    ASSERT_EQ(e.samples.size(), 1u);
    EXPECT_FLOAT_EQ(e.samples[0].weight, 2.0f);
    r = e.toLightRecord(1.0f, 10.0f);
    EXPECT_FLOAT_EQ(r.diffuseColor[0], 0.5f);
    EXPECT_FLOAT_EQ(r.position[1], 10.0f);
}

TEST(PrismoRAMLogRecord, AppendGrowsByHalfAgain) {
    RAMLog log;
    const u8 bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    log.append(3, 0x100, bytes, 10);
    EXPECT_EQ(log.bytes.size(), 15u);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].position, 0u);
    ASSERT_NE(log.find(3, 0x104), nullptr);
    EXPECT_EQ(log.find(2, 0x104), nullptr);
    log.clear();
    log.append(0, 0, bytes, 4);
    EXPECT_EQ(log.entries[0].position, 0u);
}

// Keys are framebuffer pair indices: a pair reads RAM as logged for it or,
// when nothing was logged for it, as logged for the latest pair before it.
TEST(PrismoRAMLogRecord, FindTakesTheLastEntryAtOrBeforeTheKeyHoldingTheAddress) {
    RAMLog log;
    const u8 a0[16] = {0xA0}, a1[16] = {0xA1}, b1[8] = {0xB1}, a3[16] = {0xA3}, a3bis[4] = {0xAB};
    log.append(0, 0x1000, a0, 16);
    log.append(1, 0x1000, a1, 16);
    log.append(1, 0x2000, b1, 8);
    log.append(3, 0x1000, a3, 16);
    log.append(3, 0x1004, a3bis, 4); // a later, narrower entry of the same pair
    struct Case {
        u32 key, address;
        int firstByte; // of the entry found, -1 for none
    } cases[] = {
        {0, 0x1000, 0xA0}, {0, 0x100F, 0xA0}, {0, 0x1010, -1}, // one past the range
        {1, 0x1008, 0xA1}, {2, 0x1008, 0xA1}, {2, 0x2007, 0xB1}, {0, 0x2000, -1},
        {3, 0x1000, 0xA3}, {3, 0x1004, 0xAB}, {3, 0x1008, 0xA3}, {9, 0x1005, 0xAB},
        {9, 0x2000, 0xB1}, {9, 0x0FFF, -1},
    };
    for (const Case& c : cases) {
        const RAMLog::Entry* e = log.find(c.key, c.address);
        if (c.firstByte < 0) {
            EXPECT_EQ(e, nullptr) << c.key << " " << std::hex << c.address;
        } else {
            ASSERT_NE(e, nullptr) << c.key << " " << std::hex << c.address;
            EXPECT_EQ(log.entryBytes(*e)[0], c.firstByte) << c.key << " " << std::hex << c.address;
        }
    }
    // An entry clipped to nothing by the RDRAM window holds no address.
    log.append(4, 0x3000, nullptr, 0);
    EXPECT_EQ(log.find(4, 0x3000), nullptr);
}

// RAM holds host-order words: console byte a sits at host byte a ^ 3. A
// 3-pixel 16-bit image at 8 ends at console byte 26, inside the word at 24,
// whose console bytes 24 and 25 are that word's host bytes 27 and 26. Logging
// the image's 18 bytes from host byte 8 would leave its last pixel behind.
TEST(PrismoFramebufferTracking, LoggedBytesAreWholeWordsAroundTheImage) {
    std::vector<u8> rdram(64);
    for (size_t i = 0; i < rdram.size(); i++) rdram[i] = static_cast<u8>(i);
    struct Case {
        u32 address, width, height, rdramSize;
        u32 entryAddress, entryLength;
    } cases[] = {
        {8, 3, 3, 64, 8, 20},   // ends two bytes into a word
        {10, 3, 1, 64, 8, 8},   // starts inside a word
        {40, 3, 3, 56, 40, 16}, // cut at the end of the window
        {40, 3, 3, 58, 40, 16}, // a ragged window end keeps its whole words only
        {64, 3, 3, 64, 64, 0},  // outside the window
    };
    for (const Case& c : cases) {
        FramebufferManager m;
        Framebuffer* fb = m.get(c.address, 2, c.width, c.height);
        fb->ramSize = fb->imageRowBytes(c.width) * c.height;
        RAMLog log;
        m.logFramebuffers(log, rdram.data(), c.rdramSize, 0);
        ASSERT_EQ(log.entries.size(), 1u);
        const RAMLog::Entry& e = log.entries[0];
        EXPECT_EQ(e.address, c.entryAddress) << c.address;
        EXPECT_EQ(e.length, c.entryLength) << c.address;
        for (u32 i = 0; i < e.length; i++) EXPECT_EQ(log.entryBytes(e)[i], rdram[e.address + i]) << c.address;
    }
}

TEST(PrismoFramebufferTracking, ClearRAMChangeFlagsClearsEveryEntry) {
    FramebufferManager m;
    m.get(0x1000, 2, 320, 240)->ramChanged = true;
    m.get(0x40000, 2, 320, 240)->ramChanged = true;
    m.get(0x80000, 3, 320, 240);
    m.clearRAMChangeFlags();
    for (const auto& [address, fb] : m.framebuffers) EXPECT_FALSE(fb.ramChanged) << address;
}

TEST(PrismoConfigurations, ShippedDefaults) {
    const EmulatorConfiguration emulator;
    EXPECT_TRUE(emulator.postBlendNoise);
    EXPECT_FALSE(emulator.postBlendNoiseNegative);
    EXPECT_TRUE(emulator.renderToRAM);
    EXPECT_TRUE(emulator.copyWithGPU);
    const EnhancementConfiguration enhancement;
    EXPECT_TRUE(enhancement.reinterpretationFixULS);
    EXPECT_EQ(enhancement.presentationMode, 1u); // SkipBuffering
    EXPECT_TRUE(enhancement.removeBlackBorders);
    EXPECT_TRUE(enhancement.fixRectLR);
    EXPECT_FALSE(enhancement.forceBranch);
    EXPECT_TRUE(enhancement.fixBilerpMismatch);
    EXPECT_TRUE(enhancement.framebufferFastPath);
    EXPECT_FALSE(enhancement.scaleLOD);
}

TEST(PrismoFramebufferTracking, GetReportsSizeChanges) {
    FramebufferManager m;
    Framebuffer* f = m.get(0x1000, 2, 320, 240);
    EXPECT_TRUE(f->widthChanged);
    EXPECT_EQ(f->addressEnd, 0x1000u + 153600);
    f = m.get(0x1000, 2, 320, 100);
    EXPECT_FALSE(f->widthChanged);
    EXPECT_EQ(f->height, 240u);
    f = m.get(0x1000, 2, 640, 100);
    EXPECT_TRUE(f->widthChanged);
    EXPECT_EQ(f->height, 100u);
    EXPECT_EQ(m.nextWriteTimestamp(), 1u);
    EXPECT_EQ(m.nextWriteTimestamp(), 2u);
}

TEST(PrismoFramebufferTracking, ErasingTMEMRangesSplitsAndWraps) {
    FramebufferManager m;
    m.insertTMEMRegions(0x1000, 0, 40, 511, false, false, nullptr);
    m.eraseTMEMRange(10, 10, 511, false);
    ASSERT_EQ(m.tmemRegions.size(), 2u);
    EXPECT_EQ(m.tmemRegions[0].start, 0u);
    EXPECT_EQ(m.tmemRegions[0].end, 10u);
    EXPECT_EQ(m.tmemRegions[1].start, 20u);
    EXPECT_EQ(m.tmemRegions[1].end, 40u);

    FramebufferManager w;
    w.insertTMEMRegions(0x1000, 490, 22, 511, false, false, nullptr); // 490..512
    w.insertTMEMRegions(0x1000, 0, 30, 511, false, false, nullptr);
    w.eraseTMEMRange(500, 30, 511, false); // [500, 512) and [0, 18)
    ASSERT_EQ(w.tmemRegions.size(), 2u);
    EXPECT_EQ(w.tmemRegions[0].end, 500u);
    EXPECT_EQ(w.tmemRegions[1].start, 18u);
}

// A 32-bit load writes words [t, t + n) of both halves of TMEM (the upper
// one 256 words on): what it overwrites goes in both.
TEST(PrismoFramebufferTracking, A32BitLoadErasesWhatItOverwritesInBothHalves) {
    FramebufferManager m;
    const auto spans = [&] {
        std::vector<std::pair<u32, u32>> out;
        for (const TMEMRegion& r : m.tmemRegions) out.emplace_back(r.start, r.end);
        return out;
    };
    using Spans = std::vector<std::pair<u32, u32>>;
    // The same framebuffer load at word 16, 32 words, every frame.
    for (int frame = 0; frame < 100; ++frame) {
        m.eraseTMEMRange(16, 32, 255, true);
        m.insertTMEMRegions(0x1000, 16, 32, 255, true, false, nullptr);
    }
    EXPECT_EQ(spans(), (Spans{{16, 48}, {272, 304}}));
    // A 32-bit load of words 40..55 cuts both at word 40.
    m.eraseTMEMRange(40, 16, 255, true);
    EXPECT_EQ(spans(), (Spans{{16, 40}, {272, 296}}));
    // A 32-bit load that wraps, words 250..255 and 0..19: the lower region
    // keeps 20..39, the upper one 276..295.
    m.eraseTMEMRange(250, 26, 255, true);
    EXPECT_EQ(spans(), (Spans{{20, 40}, {276, 296}}));
    // A 16-bit load of words 280..289 touches the upper half only.
    m.eraseTMEMRange(280, 10, 511, false);
    EXPECT_EQ(spans(), (Spans{{20, 40}, {276, 280}, {290, 296}}));
}

// A load that runs past the end of TMEM goes on at word 0 (of its half, for a
// 32-bit load), and so do its regions: loaded again, it leaves none behind.
TEST(PrismoFramebufferTracking, RegionsOfALoadPastTheEndOfTMEMWrapAround) {
    FramebufferManager m;
    const auto spans = [&] {
        std::vector<std::pair<u32, u32>> out;
        for (const TMEMRegion& r : m.tmemRegions) out.emplace_back(r.start, r.end);
        return out;
    };
    using Spans = std::vector<std::pair<u32, u32>>;
    for (int frame = 0; frame < 10; ++frame) {
        m.eraseTMEMRange(500, 40, 511, false);
        m.insertTMEMRegions(0x1000, 500, 40, 511, false, false, nullptr);
    }
    EXPECT_EQ(spans(), (Spans{{500, 512}, {0, 28}}));
    m.eraseTMEMRange(500, 40, 511, false);
    EXPECT_EQ(spans(), Spans{});
    // 32-bit: words 250..255 and 0..3 of each half.
    m.insertTMEMRegions(0x1000, 250, 10, 255, true, false, nullptr);
    EXPECT_EQ(spans(), (Spans{{250, 256}, {0, 4}, {506, 512}, {256, 260}}));
    m.eraseTMEMRange(250, 10, 255, true);
    EXPECT_EQ(spans(), Spans{});
}

TEST(PrismoFramebufferTracking, TilesOfLoadsLineUpWithRows) {
    FramebufferManager m;
    Framebuffer* f = m.get(0x10000, 2, 320, 240);
    FramebufferTile t;
    // Mid-row start spanning two rows: no tile.
    EXPECT_FALSE(m.makeFramebufferTile(*f, 0x10000 + 100, 0x10000 + 100 + 1280, 0, 0, t));
    // A start before the framebuffer moves down by whole rows.
    ASSERT_TRUE(m.makeFramebufferTile(*f, 0x10000 - 640 + 64, 0x10000 + 64 + 640 * 4, 16, 4, t));
    EXPECT_EQ(t.top, 0u);
    EXPECT_EQ(t.left, 32u);
    EXPECT_EQ(t.right, 48u);
    EXPECT_EQ(t.bottom, 4u);
    const u64 a = m.findOrCreateTileCopy(16, 4), b = m.findOrCreateTileCopy(16, 4);
    EXPECT_NE(a, b);
    m.resetOperations();
    // Both ids were handed out in the old epoch; either is free again, no new id is made.
    const u64 c = m.findOrCreateTileCopy(20, 10);
    EXPECT_TRUE(c == a || c == b);
}

TEST(PrismoFramebufferTracking, TMEMTileQueryReportsReinterpretation) {
    FramebufferManager m;
    std::vector<TMEMRegion*> made;
    m.insertTMEMRegions(0x1000, 0, 64, 511, false, true, &made);
    ASSERT_EQ(made.size(), 1u);
    made[0]->tile.right = 16;
    made[0]->tile.bottom = 4;
    made[0]->tile.siz = 2;
    made[0]->tile.fmt = 5; // drawn as depth
    made[0]->tile.lineWidth = 16;
    made[0]->tileCopyId = 9;
    TMEMTileQuery q = m.findTMEMTile(0, 32, 16, 2, 0, false, 0);
    EXPECT_EQ(q.tileCopyId, 9u);
    EXPECT_FALSE(q.reinterpret);
    EXPECT_TRUE(q.tmemOverlap);
    q = m.findTMEMTile(0, 32, 16, 2, 3, false, 0);
    EXPECT_TRUE(q.reinterpret);
}

TEST(PrismoRings, ProducerWaitsForTheReleasedSlot) {
    WorkloadQueue q;
    EXPECT_EQ(q.cursor(), 0u);
    EXPECT_EQ(q.previousCursor(), 3u);
    std::atomic<int> consumed{0};
    std::thread consumer([&] {
        u32 slot;
        while (q.cursors.acquire(slot)) {
            consumed++;
            q.setProcessedWorkloadId(q.slot(slot).workloadId);
            q.cursors.release();
        }
    });
    for (u64 id = 1; id <= 10; id++) {
        q.current().workloadId = id;
        q.advanceCursor();
    }
    q.waitForWorkloadId(10);
    EXPECT_EQ(consumed.load(), 10);
    EXPECT_EQ(q.cursor(), 10u % 4);
    q.stop();
    consumer.join();
}

TEST(PrismoRings, RepeatReplaysThePreviousSlot) {
    PresentQueue q;
    q.current().presentId = 7;
    q.advanceCursor();
    u32 slot;
    ASSERT_TRUE(q.cursors.acquire(slot));
    EXPECT_EQ(slot, 0u);
    q.repeatLastPresent();
    ASSERT_TRUE(q.cursors.acquire(slot));
    EXPECT_EQ(q.requests[slot].presentId, 7u);
    q.stop();
    EXPECT_FALSE(q.cursors.acquire(slot));
}

TEST(PrismoVIRegisters, SizesAddressesAndRates) {
    VI vi;
    EXPECT_EQ(vi.framebufferSiz(), 0);
    EXPECT_FALSE(vi.visible());
    vi.status = 2;
    vi.origin = 0x100000;
    vi.width = 320;
    vi.h_start = (108 << 16) | 748;
    vi.v_start = (37 << 16) | 511;
    vi.x_scale = 0x200;
    vi.y_scale = 0x400;
    u32 w, h;
    vi.framebufferSize(w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    EXPECT_EQ(vi.framebufferAddress(), 0x100000u - 640);
    EXPECT_TRUE(vi.visible());
    VI other = vi;
    other.origin = 0;
    EXPECT_TRUE(other.sameResolution(vi));
    EXPECT_TRUE(other.differs(vi));
    VIHistory history;
    for (u32 i : {1u, 2u, 3u}) {
        history.pushInterval(i);
        EXPECT_EQ(history.currentFrameRate(), 60 / i);
    }
    history.pushInterval(0);
    EXPECT_EQ(history.currentFrameRate(), 0u);
}

TEST(PrismoVIRegisters, SerratedFieldsHalveTheWidthAndMoveTheOddField) {
    VI vi;
    vi.status = 2 | 0x40;
    vi.origin = 0x200000;
    vi.width = 640;
    vi.v_current = 1;
    vi.h_start = (108u << 16) | 748;
    vi.v_start = (37u << 16) | 511;
    vi.x_scale = 0x200;
    vi.y_scale = 0x400;
    u32 w, h;
    vi.framebufferSize(w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(vi.framebufferAddress(), 0x200000u - 2 * 1280);
    vi.origin = 100; // smaller than a line: unchanged
    EXPECT_EQ(vi.framebufferAddress(), 100u);
}

// 4,294,967,060 rows from a span that ends before it starts made every screen
// update copy the rest of RDRAM.
TEST(PrismoVIRegisters, VerticalSpansWithoutLinesShowNothing) {
    VI vi;
    vi.status = 2;
    vi.origin = 0x100000;
    vi.width = 320;
    vi.h_start = (108 << 16) | 748;
    vi.x_scale = 0x200;
    struct Case {
        u32 vStart, yScale, width, height;
    } cases[] = {
        {(37u << 16) | 511, 0x400, 320, 240}, // f = 237
        {(37u << 16) | 36, 0x400, 0, 0},      // f = lround(-0.5) = -1
        {(511u << 16) | 37, 0x400, 0, 0},     // end before start
        {(37u << 16) | 37, 0x400, 0, 0},      // no lines
        {(37u << 16) | 511, 0, 0, 0},         // no vertical scale
        {(37u << 16) | 41, 0x400, 320, 4},    // f = 2: 4 * lround(1.0)
    };
    for (const Case& c : cases) {
        vi.v_start = c.vStart;
        vi.y_scale = c.yScale;
        u32 w = 99, h = 99;
        vi.framebufferSize(w, h);
        EXPECT_EQ(w, c.width) << std::hex << c.vStart << " " << c.yScale;
        EXPECT_EQ(h, c.height) << std::hex << c.vStart << " " << c.yScale;
    }
}

TEST(PrismoFixedRectangles, EmptyNullAndEdges) {
    FixedRect r;
    r.merge(FixedRect(0, 0, 4, 4));
    EXPECT_EQ(r, FixedRect(0, 0, 4, 4));
    EXPECT_TRUE(FixedRect(0, 0, 4, 4).intersection(FixedRect(8, 8, 12, 12)).isNull());
    EXPECT_TRUE(FixedRect(4, 0, 4, 8).isEmpty());
    EXPECT_FALSE(FixedRect(4, 0, 4, 8).isNull());
    EXPECT_EQ(FixedRect(5, 0, 0, 0).left(false), 1);
    EXPECT_EQ(FixedRect(5, 0, 0, 0).left(true), 2);
    EXPECT_EQ(FixedRect(-1, 0, 0, 0).left(false), -1);
    EXPECT_EQ(FixedRect(-1, 0, 0, 0).left(true), 0);
    EXPECT_EQ(FixedRect(4, 4, 10, 10).scaled(1.5f, 1.5f), FixedRect(4, 4, 20, 20));
}

TEST(PrismoMatrixHelpers, FixedPointConversionAndElementEdits) {
    u8 record[64] = {};
    const s32 values[2] = {0x00018000, static_cast<s32>(0xFFFF4000)}; // 1.5 and -0.75
    for (int i = 0; i < 2; i++) {
        const u16 hi = static_cast<u16>(static_cast<u32>(values[i]) >> 16), lo = static_cast<u16>(values[i]);
        std::memcpy(record + ((2 * i) ^ 2), &hi, 2);
        std::memcpy(record + ((32 + 2 * i) ^ 2), &lo, 2);
    }
    Mat4 m = fixedPointMatrixToFloat(record);
    EXPECT_FLOAT_EQ(m.m[0][0], 1.5f);
    EXPECT_FLOAT_EQ(m.m[0][1], -0.75f);
    setMatrixElementInteger(m, 0, 0, 2);
    EXPECT_FLOAT_EQ(m.m[0][0], 2.5f);
    setMatrixElementFraction(m, 0, 0, 0x4000);
    EXPECT_FLOAT_EQ(m.m[0][0], 2.25f);
    u32 state = 0;
    EXPECT_FLOAT_EQ(randomUnitFloat(state), 7271263 / 16777216.0f);
    EXPECT_EQ(state, 1013904223u);
    const Mat4 t = translationMatrix(1, 2, 3);
    EXPECT_TRUE(isAffineMatrix(t));
    EXPECT_TRUE(isIdentityMatrix(inverseMatrix(t) * t));
}

TEST(PrismoMatrixHelpers, CombinedViewProjectionSplitsIntoItsParts) {
    const Mat4 view = translationMatrix(0, 0, -10);
    Mat4 proj = Mat4::identity();
    proj.m[2][2] = -1.0f;
    proj.m[2][3] = -1.0f;
    proj.m[3][2] = -2.0f;
    proj.m[3][3] = 0.0f;
    const Mat4 combined = view * proj;
    ASSERT_TRUE(isCombinedViewProjection(combined));
    Mat4 v, p;
    estimateViewProjection(combined, v, p);
    EXPECT_LT(matrixDistance(v * p, combined), 1e-4f);
    EXPECT_FALSE(matrixHasNaN(v));
}

} // namespace
} // namespace Prismo::test
