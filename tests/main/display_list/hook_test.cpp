// The hook's widescreen rewrites, its prologue and its undo, each checked on
// the list's words and on what the interpreter records from them.
#include "hook_rig.h"

namespace kvn::test::hook_tests {
namespace {

constexpr u32 Frame = 0x80100000, Identity = 0x80110000, Vertices = 0x80120000;
constexpr float Wide = 1.3333334f; // 16:9 over 4:3

struct Rect {
    u32 ulx, uly, lrx, lry;
    u32 w0() const { return 0xF6000000 | lrx << 12 | lry; }
    u32 w1() const { return ulx << 12 | uly; }
};

class HookTest : public ::testing::Test {
protected:
    HookRig h;
    void SetUp() override {
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        h.matrix(HudProjection, identity);
        h.matrix(Identity, identity);
        for (u32 i = 0; i < 4; i++)
            h.vertex(Vertices + 16 * i, static_cast<short>(10 * i), static_cast<short>(5 * i), 0);
    }
    // The frame's opening: colour image, full scissor, one-cycle mode (so
    // rectangles keep their exact corners), the HUD projection.
    List open(u32 at = Frame) {
        List l(h, at);
        l.add(0xFF10013F, ColorImage).add(0xED000000, 0x005003C0).add(0xE3000A01, 0).add(0xDA380007, HudProjection);
        return l;
    }
    static constexpr Rect Left{80, 40, 240, 80}, Right{1040, 40, 1200, 80}, Middle{480, 40, 800, 80};
    void hud_frame() {
        List l = open();
        for (const Rect& r : {Left, Right, Middle}) l.add(r.w0(), r.w1());
        l.add(0xE9000000, 0).add(0xDF000000, 0);
        h.task(Frame);
    }
    // The calls that draw the game's own rectangles (after any prologue).
    static std::vector<const Prismo::DrawCall*> last(const std::vector<const Prismo::DrawCall*>& calls, size_t n) {
        EXPECT_GE(calls.size(), n);
        return std::vector<const Prismo::DrawCall*>(calls.end() - std::min(n, calls.size()), calls.end());
    }
    void expect_rect(const Prismo::DrawCall& c, s32 ulx, s32 uly, s32 lrx, s32 lry, u32 origin) {
        EXPECT_EQ(c.rect.ulx, ulx);
        EXPECT_EQ(c.rect.uly, uly);
        EXPECT_EQ(c.rect.lrx, lrx);
        EXPECT_EQ(c.rect.lry, lry);
        EXPECT_EQ(c.rectLeftOrigin, origin);
        EXPECT_EQ(c.rectRightOrigin, origin);
    }
};

TEST_F(HookTest, WidescreenAnchorsTopBandPiecesToTheirEdgesAndLeavesTheMiddle) {
    hud_frame();
    const auto before = h.snapshot(Frame, Frame + 0x100);
    h.game.widening = Wide;
    const auto calls = last(h.frame(), 3);

    // Both side pieces now call wrappers in ring 1 (the first frame's), left first.
    const u32 left = 0x807A0000 + 0x14000, right = left + 0x80;
    EXPECT_EQ(h.command(Frame + 32), (CommandWords{0xDE000000, left}));
    EXPECT_EQ(h.command(Frame + 40), (CommandWords{0xDE000000, right}));
    EXPECT_EQ(h.command(Frame + 48), (CommandWords{Middle.w0(), Middle.w1()}));
    const CommandWords wrapper[11] = {
        {ExtEnable, 0x10000064},  {0x64000017, 0},        {0x64000005, 0x01000000}, {0, 0x3C0}, {0x64000006, 0},
        {0xFFC00000, 0xFFC00000}, {Left.w0(), Left.w1()}, {0x64000006, 0x00800800}, {0, 0},     {0x64000018, 0},
        {0xDF000000, 0}};
    for (u32 i = 0; i < 11; i++) EXPECT_EQ(h.command(left + 8 * i), wrapper[i]) << i;
    EXPECT_EQ(h.command(right + 32), (CommandWords{0x64000006, 0x00400400}));
    EXPECT_EQ(h.command(right + 40), (CommandWords{0xFB400000, 0xFB400000}));
    EXPECT_EQ(h.command(right + 48), (CommandWords{Right.w0(), Right.w1()}));

    // Left: x 16 px from the window's left edge; right: 320 px of the right
    // origin less 304 px of offset; middle: as drawn.
    expect_rect(*calls[0], 80 - 64, 40, 240 - 64, 80, 0);
    expect_rect(*calls[1], 1040 + 1280 - 1216, 40, 1200 + 1280 - 1216, 80, 0x400);
    expect_rect(*calls[2], 480, 40, 800, 80, 2048);

    h.hook->undo(h.rig.ram.data());
    EXPECT_EQ(h.snapshot(Frame, Frame + 0x100), before);
}

// A game with two list buffers: the renderer may still read list A while list
// B is hooked, so hooking B leaves A as it is; A's rewrites are put back and
// made again only when A is submitted again, and a list not submitted for four
// calls is put back as the game wrote it.
TEST_F(HookTest, TwoListBuffersAreEachRewrittenOnlyWhenSubmittedAgain) {
    h.game.widening = Wide;
    const u32 a = Frame, b = Frame + 0x1000;
    for (u32 at : {a, b}) {
        List l = open(at);
        for (const Rect& r : {Left, Right, Middle}) l.add(r.w0(), r.w1());
        l.add(0xE9000000, 0).add(0xDF000000, 0);
    }
    const auto original_a = h.snapshot(a, a + 0x100), original_b = h.snapshot(b, b + 0x100);
    const auto submit = [&](u32 list) {
        h.task(list);
        return h.frame();
    };
    submit(a);
    const auto rewritten_a = h.snapshot(a, a + 0x100);
    ASSERT_NE(rewritten_a, original_a);
    submit(b);
    EXPECT_EQ(h.snapshot(a, a + 0x100), rewritten_a);
    const auto rewritten_b = h.snapshot(b, b + 0x100);
    ASSERT_NE(rewritten_b, original_b);

    // A again, in the third call: its pieces call wrappers of ring 3 now.
    const auto calls = last(submit(a), 3);
    EXPECT_EQ(h.command(a + 32), (CommandWords{0xDE000000, 0x807A0000 + 3 * 0x14000}));
    EXPECT_EQ(h.command(a + 40), (CommandWords{0xDE000000, 0x807A0000 + 3 * 0x14000 + 0x80}));
    expect_rect(*calls[0], 80 - 64, 40, 240 - 64, 80, 0);
    expect_rect(*calls[2], 480, 40, 800, 80, 2048);
    EXPECT_EQ(h.snapshot(b, b + 0x100), rewritten_b);

    // B was last walked in the second call: it stays through the fifth and is
    // put back at the sixth, before that call reuses B's ring of wrappers.
    submit(a);
    submit(a);
    EXPECT_EQ(h.snapshot(b, b + 0x100), rewritten_b);
    submit(a);
    EXPECT_EQ(h.snapshot(b, b + 0x100), original_b);
    h.hook->undo(h.rig.ram.data());
    EXPECT_EQ(h.snapshot(a, a + 0x100), original_a);
    EXPECT_TRUE(h.hook->state().journal.empty());
}

TEST_F(HookTest, AtFourThreeNothingMoves) {
    hud_frame();
    const auto before = h.snapshot(Frame, Frame + 0x100);
    const auto calls = h.frame();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(h.snapshot(Frame, Frame + 0x100), before);
    EXPECT_EQ(h.r32(Task + 0x30), Frame); // no prologue
    expect_rect(*calls[0], 80, 40, 240, 80, 2048);
    expect_rect(*calls[1], 1040, 40, 1200, 80, 2048);
    expect_rect(*calls[2], 480, 40, 800, 80, 2048);
}

TEST_F(HookTest, CrosshairLinesBecomeQuadsWithTheReticlesId) {
    h.game.reticle = reticle_key(0, 10, 20);
    h.game.reticle_x = 10;
    h.game.reticle_y = 20;
    h.game.history = {{10, 20}};
    // A 2-pixel-high line across the screen at y = 100 (the reticle's row),
    // and a 1-pixel-wide one down the screen at x = 170 (its column).
    const Rect across{0, 400, 1280, 408}, down{678, 0, 682, 960};
    // A world matrix first: its tag block switches the extended commands on.
    List(h, Frame).add(0xDA380003, Identity).add(0xDE000000, Frame + 0x40).add(0xDF000000, 0);
    open(Frame + 0x40).add(across.w0(), across.w1()).add(down.w0(), down.w1()).add(0xE9000000, 0).add(0xDF000000, 0);
    h.task(Frame);
    const auto before = h.snapshot(Frame, Frame + 0x100);
    const auto calls = h.frame();

    const u32 l0 = 0x807F5040 + 32 * 192, l1 = l0 + 192; // ring 1
    EXPECT_EQ(h.command(Frame + 0x60), (CommandWords{0xDE000000, l0}));
    EXPECT_EQ(h.command(Frame + 0x68), (CommandWords{0xDE000000, l1}));
    const u32 key = reticle_key(0, 10, 20);
    EXPECT_EQ(h.command(l0), (CommandWords{0x6400000C, key}));
    EXPECT_EQ(h.command(l0 + 0x40), (CommandWords{across.w0(), across.w1()}));
    const auto xy = [](int x, int y) { return static_cast<u32>(x & 0xFFFF) << 16 | static_cast<u32>(y & 0xFFFF); };
    // Across: x spans -4000..4000, y 120 - 100 = 20 down to 120 - 102 = 18.
    const u32 across_v[4] = {xy(-4000, 20), xy(-4000, 18), xy(4000, 18), xy(4000, 20)};
    // Down: x 169.5 - 160 and 170.5 - 160, rounded away from zero; y spans -4000..4000.
    const u32 down_v[4] = {xy(10, 4000), xy(10, -4000), xy(11, -4000), xy(11, 4000)};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(h.r32(l0 + 0x60 + 16 * i), across_v[i]) << i;
        EXPECT_EQ(h.r32(l1 + 0x60 + 16 * i), down_v[i]) << i;
        EXPECT_EQ(h.r32(l0 + 0x6C + 16 * i), 0xFFFFFFFFu);
    }
    // Drawn as triangles whose transform carries the reticle's key.
    // One draw call of both quads, under world transforms that carry the key.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->triangleCount, 4u);
    const Prismo::DrawData& d = h.drawn();
    for (u32 m = calls[0]->minWorldMatrix; m <= calls[0]->maxWorldMatrix; m++)
        EXPECT_EQ(d.transformGroups.at(d.worldTransformGroupIndices.at(m)).id, key) << m;
    h.hook->undo(h.rig.ram.data());
    EXPECT_EQ(h.snapshot(Frame, Frame + 0x100), before);
}

TEST_F(HookTest, FullScreenPicturesGetTheirTopStripsRedrawn) {
    // After a first drawing, a band of the colour image from y = 8 to 14 is
    // copied onto the screen: its texture image starts at row 8.
    const u32 settimg = 0xFD10013F, image = ColorImage + 640 * 8;
    const u32 rect0 = 0xE4000000 | 0x500 << 12 | 0x38, rect1 = 0x00000020;
    List l = open();
    l.add(0xF6000000 | 4 << 12 | 4, 0) // a fill rectangle: something is drawn
        .add(0xDA380007, Identity)     // off the HUD projection
        .add(settimg, image)
        .add(0xE6000000, 0)
        .add(0xF5100000, 0x07000000)
        .add(0xF3000000, 0x0727F100)
        .add(rect0, rect1)
        .add(0xE1000000, 0x00000000)
        .add(0xF1000000, 0x04000400)
        .add(0xE9000000, 0)
        .add(0xDF000000, 0);
    h.task(Frame);
    const auto before = h.snapshot(Frame, Frame + 0x100);
    h.game.widening = Wide;
    const auto calls = h.frame();

    const u32 a = Frame + 48, block = 0x80740000 + 0x1000; // ring 1, slot 0
    const u32 n = 7;
    EXPECT_EQ(h.command(a), (CommandWords{0xDE000000, block}));
    for (u32 i = 1; i < n; i++) EXPECT_EQ(h.command(a + 8 * i), (CommandWords{0, 0})) << i;
    EXPECT_EQ(h.command(block), (CommandWords{0, n}));
    EXPECT_EQ(h.command(block + 8), (CommandWords{0, 2 + 2 * n}));
    // Strip of rows 0-2, then rows 2-8, then the game's own band.
    EXPECT_EQ(h.command(block + 16), (CommandWords{settimg, 0x80200000}));
    EXPECT_EQ(h.command(block + 16 + 32), (CommandWords{(rect0 & ~0xFFFu) | 8, 0}));
    EXPECT_EQ(h.command(block + 16 + 8 * n), (CommandWords{settimg, 0x80200000 + 2 * 640}));
    EXPECT_EQ(h.command(block + 16 + 8 * n + 32), (CommandWords{(rect0 & ~0xFFFu) | 32, 8}));
    EXPECT_EQ(h.command(block + 16 + 16 * n), (CommandWords{settimg, image}));
    EXPECT_EQ(h.command(block + 16 + 24 * n), (CommandWords{0xDF000000, 0}));

    // The three texture rectangles cover rows 0-2, 2-8 and 8-14.
    const auto rects = last(calls, 3);
    const s32 rows[3][2] = {{0, 8}, {8, 32}, {32, 56}};
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(rects[i]->rect.uly, rows[i][0]) << i;
        EXPECT_EQ(rects[i]->rect.lry, rows[i][1]) << i;
        EXPECT_EQ(rects[i]->rect.lrx, 0x500) << i;
    }
    h.hook->undo(h.rig.ram.data());
    EXPECT_EQ(h.snapshot(Frame, Frame + 0x100), before);
}

TEST_F(HookTest, TheFrameClosesWithLetterboxBars) {
    // The letterbox scissor before anything is drawn, then a full-screen picture.
    List l(h, Frame);
    l.add(0xFF10013F, ColorImage)
        .add(0xE3000A01, 0)
        .add(0xED000020, 0x0050039C)
        .add(0xE4000000 | 0x500 << 12 | 0x3C0, 0)
        .add(0xE1000000, 0)
        .add(0xF1000000, 0x04000400)
        .add(0xE9000000, 0)
        .add(0xDF000000, 0);
    h.task(Frame);
    const auto before = h.snapshot(Frame, Frame + 0x100);
    h.game.widening = Wide;
    const auto calls = h.frame();

    EXPECT_EQ(h.command(Frame + 16), (CommandWords{0xED000020, 0x0050039C})); // nothing drawn yet
    EXPECT_EQ(h.command(Frame + 48), (CommandWords{0xDE010000, 0x807F3000}));
    const CommandWords bars[8] = {{0xE3000A01, 0x00300000}, {0xFF10013F, ColorImage}, {0xED000000, 0x005003C0},
                                  {0xF7000000, 0x00010001}, {0xF64FC01C, 0},          {0xF64FC3BC, 0x3A0},
                                  {0xE9000000, 0},          {0xDF000000, 0}};
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(h.command(0x807F3000 + 8 * i), bars[i]) << i;
    // A full-screen picture first: the plain prologue clears the one image.
    const u32 prologue = h.r32(Task + 0x30);
    EXPECT_EQ(prologue, 0x807F2000u);
    EXPECT_EQ(h.command(prologue + 0x1F8), (CommandWords{0xDE010000, Frame}));
    // Clear, picture, then the two bars (fill mode: lower corners inclusive).
    const auto drawn = last(calls, 2);
    EXPECT_EQ(drawn[0]->rect.uly, 0);
    EXPECT_EQ(drawn[0]->rect.lry, 31);
    EXPECT_EQ(drawn[1]->rect.uly, 928);
    EXPECT_EQ(drawn[1]->rect.lry, 959);

    h.hook->undo(h.rig.ram.data());
    EXPECT_EQ(h.snapshot(Frame, Frame + 0x100), before);
    EXPECT_EQ(h.r32(Task + 0x30), Frame);
}

TEST_F(HookTest, WidescreenPrologueClearsBesideThePictureInTheFogColour) {
    open()
        .add(0xF8000000, 0xFF0000FF)
        .add(0x01004008, Vertices)
        .add(0x05000204, 0)
        .add(0xE9000000, 0)
        .add(0xDF000000, 0);
    h.task(Frame);
    h.game.widening = 2.0f;
    h.frame();
    const u32 p = h.r32(Task + 0x30);
    ASSERT_EQ(p, 0x807F2000u);
    const u32 w = 644; // 160 px beside the picture, plus one
    const CommandWords expected[18] = {{ExtEnable, 0x10000064},
                                       {0xE3000A01, 0x00300000},
                                       {0xF7000000, 0xF801F801},
                                       {0x64000017, 0},
                                       {0x64000005, 0x01000000},
                                       {0, 0x3C0},
                                       {0xFF10013F, ColorImage},
                                       {0x64000006, 0},
                                       {0, 0},
                                       {0xF6000000 | w << 12 | 0x3BC, 0},
                                       {0x64000006, 0x00400400},
                                       {0xFB000000, 0xFB000000},
                                       {0xF64FC3BC, (0x500 - w) << 12},
                                       {0x64000006, 0x00800800},
                                       {0, 0},
                                       {0x64000018, 0},
                                       {0xFF10013F, ColorImage},
                                       {0, 0}};
    for (u32 i = 0; i < 18; i++) EXPECT_EQ(h.command(p + 8 * i), expected[i]) << i;
    EXPECT_EQ(h.command(p + 0x1F8), (CommandWords{0xDE010000, Frame}));
}

TEST_F(HookTest, LeavingWidescreenClearsForSixMoreFramesAndResubmissionsRestoreTheList) {
    open().add(0xE9000000, 0).add(0xDF000000, 0);
    h.task(Frame);
    h.game.widening = Wide;
    h.frame();
    h.game.widening = 1.0f;
    std::vector<u32> lists;
    for (int i = 0; i < 7; i++) {
        // The game submits the same task record again: its pointer still names a prologue.
        h.hook->run(h.rig.ram.data(), Task);
        lists.push_back(h.r32(Task + 0x30));
    }
    for (int i = 0; i < 6; i++) EXPECT_EQ(lists[i], 0x807F2000u + 0x200 * ((i + 1) % 8)) << i;
    EXPECT_EQ(lists[6], Frame);
}

TEST_F(HookTest, OtherTasksPassUntouched) {
    hud_frame();
    h.task(Frame, 2);
    h.game.widening = Wide;
    const auto before = h.snapshot(Frame, Frame + 0x100);
    h.hook->run(h.rig.ram.data(), Task);
    EXPECT_EQ(h.snapshot(Frame, Frame + 0x100), before);
    EXPECT_EQ(h.game.cheats, 0);
    EXPECT_EQ(h.game.generations, 0u);
}

TEST_F(HookTest, SharpFilteringRewritesTheWorldAndHudFilters) {
    // Bilinear filtering for a world triangle, then for a HUD texture rectangle.
    List l(h, Frame);
    l.add(0xFF10013F, ColorImage)
        .add(0xE3001201, 0x00002000)
        .add(0xDA380007, Identity)
        .add(0xDA380003, Identity)
        .add(0x01004008, Vertices)
        .add(0x05000204, 0)
        .add(0xDA380007, HudProjection)
        .add(0xE3001201, 0x00002000)
        .add(0xE4000000 | 400 << 12 | 400, 100 << 12 | 100)
        .add(0xE1000000, 0)
        .add(0xF1000000, 0x04000400)
        .add(0xE9000000, 0)
        .add(0xDF000000, 0);
    h.task(Frame);
    const auto before = h.snapshot(Frame, Frame + 0x100);
    struct Case {
        bool world, hud;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        h.game.texture_sharp = c.world;
        h.game.hud_sharp = c.hud;
        const auto calls = h.frame();
        EXPECT_EQ(h.r32(Frame + 12), c.world ? 0u : 0x2000u) << c.world << c.hud;
        EXPECT_EQ(h.r32(Frame + 60), c.hud ? 0u : 0x2000u) << c.world << c.hud;
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0]->otherMode[1] & 0x3000, c.world ? 0u : 0x2000u);
        EXPECT_EQ(calls[1]->otherMode[1] & 0x3000, c.hud ? 0u : 0x2000u);
    }
    h.hook->undo(h.rig.ram.data());
    EXPECT_EQ(h.snapshot(Frame, Frame + 0x100), before);
}

TEST_F(HookTest, TheGpuWarningIsShownOnce) {
    open().add(0xDF000000, 0);
    h.task(Frame);
    h.game.ubershaders_failed = true;
    h.game.descriptor_indexing = true;
    h.frame();
    EXPECT_TRUE(h.game.warnings.empty());
    h.game.descriptor_indexing = false;
    for (int i = 0; i < 3; i++) h.frame();
    ASSERT_EQ(h.game.warnings.size(), 1u);
    EXPECT_EQ(h.game.warnings[0].first, "Korvane Tarnixed");
    EXPECT_EQ(h.game.warnings[0].second,
              "Your GPU (Test GPU, driver 0x1, Vulkan) lacks a Vulkan feature the game's renderer needs (descriptor "
              "indexing), so the game can't draw on this device: you'll hear it, but the screen stays black.\n\nOlder "
              "Mali GPUs, like the Mali-G52, are known to lack it.");
}

} // namespace
} // namespace kvn::test::hook_tests
