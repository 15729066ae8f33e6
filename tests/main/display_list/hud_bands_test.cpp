// The HUD band pass: framed boxes shift away from the centre, tall bars run
// across the window, and a top-band group is split where a piece spans the
// middle. Checked on the wrappers' words and the recorded rectangles.
#include "hook_rig.h"

namespace kvn::test::hud_band_tests {
namespace {

constexpr u32 Frame = 0x80100000;

struct Rect {
    u32 ulx, uly, lrx, lry;
    u32 w0() const { return 0xF6000000 | lrx << 12 | lry; }
    u32 w1() const { return ulx << 12 | uly; }
};

class HudBands : public ::testing::Test {
protected:
    HookRig h;
    void SetUp() override {
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        h.matrix(HudProjection, identity);
    }
    // One HUD group of fill rectangles; returns the calls that draw them.
    std::vector<const Prismo::DrawCall*> group(const std::vector<Rect>& pieces, float widening) {
        List l(h, Frame);
        l.add(0xFF10013F, ColorImage).add(0xE3000A01, 0).add(0xDA380007, HudProjection);
        for (const Rect& r : pieces) l.add(r.w0(), r.w1());
        l.add(0xE9000000, 0).add(0xDF000000, 0);
        h.task(Frame);
        h.game.widening = widening;
        auto calls = h.frame();
        calls.erase(calls.begin(), calls.end() - static_cast<long>(std::min(pieces.size(), calls.size())));
        return calls;
    }
    // The wrapper of piece i, when it has one (0 otherwise).
    u32 wrapper(u32 i) {
        const CommandWords c = h.command(Frame + 24 + 8 * i);
        return c.w0 == 0xDE000000 ? c.w1 : 0;
    }
};

TEST_F(HudBands, AFramedBoxLeftOfTheCentreMovesLeft) {
    // A box 100 pixels tall from x = 20 to 100 at factor 2: a = 560 / 704, b = -1,
    // so its thin edges move by -(640 + 64) x a = -560 quarter pixels.
    const std::vector<Rect> box = {
        {80, 40, 400, 48}, {80, 432, 400, 440}, {80, 40, 88, 440}, {392, 40, 400, 440}, {200, 200, 300, 300}};
    const auto calls = group(box, 2.0f);
    for (u32 i = 0; i < 4; i++) {
        const u32 w = wrapper(i);
        ASSERT_NE(w, 0u) << i;
        EXPECT_EQ(h.command(w + 32), (CommandWords{0x64000006, 0x00800800})) << i;
        EXPECT_EQ(h.command(w + 40), (CommandWords{0xFDD00000, 0xFDD00000})) << i;
        EXPECT_EQ(calls[i]->rect.ulx, static_cast<s32>(box[i].ulx) - 560) << i;
    }
    EXPECT_EQ(wrapper(4), 0u); // the content inside stays
    EXPECT_EQ(calls[4]->rect.ulx, 200);
}

TEST_F(HudBands, ATallBarStoredFarRightIsDrawnAtItsNegativePosition) {
    const auto calls = group({{4000, 0, 4004, 960}}, 1.3333334f);
    const u32 w = wrapper(0);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(h.command(w + 40), (CommandWords{0xF0000000, 0xF0000000}));
    EXPECT_EQ(calls[0]->rect.ulx, 4000 - 4096);
}

TEST_F(HudBands, APieceSpanningTheMiddleLeavesItsLeftGroup) {
    // Touching: one from 10 to 140 pixels, one from 120 to 150 that spans the middle.
    const auto calls = group({{40, 40, 560, 80}, {480, 40, 600, 80}}, 1.3333334f);
    const u32 w = wrapper(0);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(h.command(w + 32), (CommandWords{0x64000006, 0}));
    EXPECT_EQ(h.command(w + 40), (CommandWords{0xFFC00000, 0xFFC00000}));
    EXPECT_EQ(wrapper(1), 0u);
    EXPECT_EQ(calls[0]->rect.ulx, 40 - 64);
    EXPECT_EQ(calls[1]->rect.ulx, 480);
    // The same band in the next frame is not logged again.
    group({{40, 40, 560, 80}, {480, 40, 600, 80}}, 1.3333334f);
    EXPECT_EQ(h.game.aim_lines,
              (std::vector<std::string>{"hud  top band: [x 10-140 y 10-20, 1 pieces: left] [x 120-150 y 10-20, 1 "
                                        "pieces: middle]"}));
}

TEST_F(HudBands, TheRingsLastWrapperSlotIsTheLast) {
    // 641 anchored pieces in one frame: the 641st stays as the game drew it.
    std::vector<Rect> pieces;
    for (u32 i = 0; i < 641; i++) pieces.push_back({40, 40, 80, 80});
    group(pieces, 1.3333334f);
    EXPECT_NE(wrapper(639), 0u);
    EXPECT_EQ(wrapper(640), 0u);
    EXPECT_EQ(h.hook->state().hud_piece_blocks, 640u);
}

} // namespace
} // namespace kvn::test::hud_band_tests
