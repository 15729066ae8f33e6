// The dump of every n-th frame's list and the aim-log lines about the
// crosshair matching, checked as text.
#include "hook_rig.h"

namespace kvn::test::diagnostics_tests {
namespace {

// Guest addresses well apart inside the rig's 8 MiB, so lists, vertices and matrix don't overwrite
// each other.
constexpr u32 Frame = 0x80100000, Vertices = 0x80120000, Matrix = 0x80130000;

// Each test gets its own rig, with an identity HUD projection and one vertex already in RDRAM for
// the lists to point at.
class Diagnostics : public ::testing::Test {
protected:
    HookRig h;
    void SetUp() override {
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        h.matrix(HudProjection, identity);
        h.vertex(Vertices, 10, 5, -3);
    }
    // Runs frames of a one-command list; returns how many headers were dumped.
    int headers(int frames) {
        // 0xDF000000 ends a display list, so this is the shortest list a frame can have.
        List(h, Frame).add(0xDF000000, 0);
        h.task(Frame);
        for (int i = 0; i < frames; i++) h.hook->run(h.rig.ram.data(), Task);
        const std::string out = h.dump.text();
        int n = 0;
        for (size_t p = out.find("---- frame"); p != std::string::npos; p = out.find("---- frame", p + 1)) n++;
        return n;
    }
};

TEST_F(Diagnostics, ADumpedFrameListsEachCommandAsTheWalkerSeesIt) {
    // The rig's constructor has already made a hook with an empty environment, so the variables
    // are set first and the hook is made anew. The empty KVN_DL_DIAG still counts as set.
    h.game.env = {{"KVN_DL_DIAG", ""}, {"KVN_DL_DIAG_INTERVAL", "1"}};
    h.make_hook();
    h.translation(Matrix, 2.5f, -1, 0);
    // Rectangle corners are in quarter pixels: 240 and 82 give 60.00 and 20.50, and the scissor's
    // 0x500 and 0x3C0 give 320 and 240. Image widths are stored less one, so 0x13F is 320. The
    // 0xE7000000 command leaves no line in the dump.
    List(h, Frame)
        .add(0xFF10013F, ColorImage)
        .add(0xDA380003, Matrix)
        .add(0xDE000000, Frame + 0x100)
        .add(0xF6000000 | 240 << 12 | 82, 80 << 12 | 40)
        .add(0xED000000, 0x005003C0)
        .add(0xFD10013F, 0x80250000)
        .add(0xE7000000, 0)
        .add(0xDF000000, 0);
    // The nested list's lines are indented one step more, and its end returns to the fill
    // rectangle in the outer list.
    List(h, Frame + 0x100).add(0x01001002, Vertices).add(0xDF000000, 0);
    h.task(Frame);
    h.game.widening = 1.5f;
    // A clock that doesn't start at 0: the first frame must still read 0.0 s and the second, 1.5e9
    // ns later, 1.5 s.
    h.game.clock = 7000000000ull;
    h.hook->run(h.rig.ram.data(), Task);
    h.game.clock += 1500000000ull;
    h.hook->run(h.rig.ram.data(), Task);
    const std::string body = "[DL] color image 80200000 width 320\n"
                             "[DL] matrix DA380003 80130000\n"
                             "[DL]   m 1.0000 0.0000 0.0000 0.0000 0.0000 1.0000 0.0000 0.0000 0.0000 0.0000 1.0000 "
                             "0.0000 2.5000 -1.0000 0.0000 1.0000\n"
                             "[DL] display list DE000000 80100100\n"
                             "[DL]  vertices 01001002 80120000\n"
                             "[DL]    v 10 5 -3 rgba FFFFFFFF\n"
                             "[DL] fill rect 20.00,10.00 - 60.00,20.50\n"
                             "[DL] scissor 0.00,0.00 - 320.00,240.00\n"
                             "[DL] texture image 80250000 fmt 0 siz 2 width 320\n";
    EXPECT_EQ(h.dump.text(), "[DL] ---- frame 0 at 0.0 s, display list 80100000 (widened)\n" + body +
                                 "[DL] ---- frame 1 at 1.5 s, display list 80100000 (widened)\n" + body);
}

TEST_F(Diagnostics, TheIntervalPicksTheFramesAndUnusableValuesFallBackOnce) {
    struct Case {
        const char* value; // null: unset
        int frames, dumped;
        bool warned;
    };
    // Frame 0 is dumped, then every n-th: 301 frames at 300 give frames 0 and 300, " -5x" counts
    // as 5 and gives 0 and 5 of six. Zero, text without a number and values too large for the
    // count fall back to 300 with a warning.
    const Case cases[] = {
        {nullptr, 301, 2, false}, {"1", 3, 3, false},    {" -5x", 6, 2, false},         {"+7", 8, 2, false},
        {"0", 301, 2, true},      {"abc", 301, 2, true}, {"-2147483648", 301, 2, true}, {"99999999999", 301, 2, true},
    };
    for (const Case& c : cases) {
        HookRig fresh;
        fresh.game.env = {{"KVN_DL_DIAG", "1"}};
        // An unset variable must have no entry at all, since the fake getenv returns null just for
        // names it can't find.
        if (c.value != nullptr) fresh.game.env["KVN_DL_DIAG_INTERVAL"] = c.value;
        fresh.make_hook();
        // From here h.hook is the fresh hook, while the rig's own waits in fresh.
        std::swap(h.hook, fresh.hook);
        // headers() reads this rig's captures; the fresh hook writes to fresh's.
        List(fresh, Frame).add(0xDF000000, 0);
        fresh.task(Frame);
        for (int i = 0; i < c.frames; i++) h.hook->run(fresh.rig.ram.data(), Task);
        const std::string out = fresh.dump.text();
        int n = 0;
        for (size_t p = out.find("---- frame"); p != std::string::npos; p = out.find("---- frame", p + 1)) n++;
        EXPECT_EQ(n, c.dumped) << (c.value ? c.value : "(unset)");
        const std::string warned = fresh.warn.text();
        // The captured text is compared whole, so a warning repeated on a later frame would fail.
        if (c.warned)
            EXPECT_EQ(warned, std::string("[WARN] KVN_DL_DIAG_INTERVAL \"") + c.value +
                                  "\" is not a frame count; every 300-th frame is dumped.\n");
        else
            EXPECT_EQ(warned, "");
        // Has to be undone before the round ends: the fresh hook's services point into fresh,
        // which is destroyed here, and h needs its own hook back.
        std::swap(h.hook, fresh.hook);
    }
}

TEST_F(Diagnostics, WithoutKvnDlDiagNothingIsDumped) { EXPECT_EQ(headers(5), 0); }

TEST_F(Diagnostics, TheAimLogDescribesThePreviousFramesMatching) {
    // A live reticle at (10, 20) and a HUD matrix at (12, 21): 2 off, no match.
    h.translation(Matrix, 12, 21, 0);
    List(h, Frame).add(0xDA380007, HudProjection).add(0xDA380003, Matrix).add(0xDF000000, 0);
    h.task(Frame);
    h.game.reticle = reticle_key(0, 10, 20);
    h.game.reticle_x = 10;
    h.game.reticle_y = 20;
    h.game.history = {{10, 20}};
    // A run logs the matching of the frame before it, so this first one adds no line, and the five
    // runs of this test give four.
    h.hook->run(h.rig.ram.data(), Task);
    h.game.reticle = 0;
    h.hook->run(h.rig.ram.data(), Task);
    h.hook->run(h.rig.ram.data(), Task);
    // Now the matrix stands within 1.0 of the second-newest prediction.
    h.game.reticle = reticle_key(0, 10, 20);
    // Newest first: the matrix at (12, 21) is 2 off entry 0 but 0.5 off entry 1, hence "reticle 1"
    // in the last line.
    h.game.history = {{10, 20}, {12.5f, 21}, {13, 22}};
    h.hook->run(h.rig.ram.data(), Task);
    h.hook->run(h.rig.ram.data(), Task);
    ASSERT_EQ(h.game.aim_lines.size(), 4u);
    // The distance is the larger of the two axis differences, 2 in x and 1 in y, not the diagonal
    // of 2.24.
    EXPECT_EQ(h.game.aim_lines[0], "list  reticle at 10.00 20.00: 1 HUD matrices, 0 with its live ID, nearest at 12.00 "
                                   "21.00 (2.00 off); matched frames back: reticle -1, lines -1 (0 lines moved onto "
                                   "the reticle)");
    EXPECT_EQ(h.game.aim_lines[1], "list  no live ID: 1 HUD matrices");
    EXPECT_EQ(h.game.aim_lines[2], "list  no live ID: 1 HUD matrices");
    // The match came from an older prediction, yet the distance is still measured from the live
    // reticle, so it stays 2.00.
    EXPECT_EQ(h.game.aim_lines[3], "list  reticle at 10.00 20.00: 1 HUD matrices, 1 with its live ID, nearest at 12.00 "
                                   "21.00 (2.00 off); matched frames back: reticle 1, lines -1 (0 lines moved onto "
                                   "the reticle)");
    // The matched key came from prediction 1; the reticle drawn with it comes from prediction 2.
    ASSERT_FALSE(h.game.recorded_keys.empty());
    // The key holds quarter units: 12.5 becomes 50 and 21 becomes 84, which packs to 0x5E032054.
    EXPECT_EQ(h.game.recorded_keys.back(), std::make_tuple(reticle_key(0, 12.5f, 21), 13.0f, 22.0f));
    EXPECT_EQ(h.command(0x80700000 + 8), // the fourth frame's ring, 0
              (CommandWords{0x6400000C, reticle_key(0, 12.5f, 21)}));
}

} // namespace
} // namespace kvn::test::diagnostics_tests
