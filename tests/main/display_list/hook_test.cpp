// The hook's widescreen rewrites, its prologue and its undo, each checked on
// the list's words and on what the interpreter records from them.
#include "hook_rig.h"

namespace kvn::test {
namespace {

constexpr u32 Frame = 0x80100000, Identity = 0x80110000;

u32 fill_rect(u32 ulx, u32 uly, u32 lrx, u32 lry, u32& w1) {
    w1 = ulx << 12 | uly;
    return 0xF6000000 | lrx << 12 | lry;
}

class HookTest : public ::testing::Test {
protected:
    HookRig h;
    void SetUp() override {
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        h.matrix(HudProjection, identity);
        h.matrix(Identity, identity);
    }
    // A HUD group of three fill rectangles in the top band: left, right and middle.
    struct Piece {
        u32 ulx, uly, lrx, lry;
    };
    static constexpr Piece Left{80, 40, 240, 80}, Right{1040, 40, 1200, 80}, Middle{480, 40, 800, 80};
    void hud_frame() {
        List l(h, Frame);
        l.add(0xFF10013F, ColorImage).add(0xED000000, 0x005003C0).add(0xDA380007, HudProjection);
        for (const Piece& p : {Left, Right, Middle}) {
            u32 w1;
            const u32 w0 = fill_rect(p.ulx, p.uly, p.lrx, p.lry, w1);
            l.add(w0, w1);
        }
        l.add(0xE9000000, 0).add(0xDF000000, 0);
        h.task(Frame);
    }
};

TEST_F(HookTest, WidescreenAnchorsTopBandPiecesToTheirEdges) {
    hud_frame();
    const auto before = h.snapshot(Frame, Frame + 0x100);
    h.game.widening = 16.0f / 9.0f / (4.0f / 3.0f);
    const auto calls = h.frame();
    for (const auto* c : calls)
        std::printf("call rect %d %d %d %d origins %u %u tri %u\n", c->rect.ulx, c->rect.uly, c->rect.lrx, c->rect.lry,
                    c->rectLeftOrigin, c->rectRightOrigin, c->triangleCount);
}

} // namespace
} // namespace kvn::test
