// The walker's tags and ids, the crosshair and overlay of mods, the known
// list, and its bounds on hostile lists.
#include "hook_rig.h"

namespace kvn::test::walker_tests {
namespace {

constexpr u32 Frame = 0x80100000, Vertices = 0x80120000, Matrices = 0x80130000;

class WalkerTest : public ::testing::Test {
protected:
    HookRig h;
    void SetUp() override {
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        h.matrix(HudProjection, identity);
        for (u32 i = 0; i < 4; i++)
            h.vertex(Vertices + 16 * i, static_cast<short>(10 * i), static_cast<short>(5 * i), 0);
    }
    // A matrix load followed by one triangle.
    static void object(List& l, u32 matrix) { l.add(0xDA380003, matrix).add(0x01003006, Vertices).add(0x05000204, 0); }
    // The transform ids of the frame's world transforms, in load order.
    std::vector<u32> world_ids() {
        const Prismo::DrawData& d = h.drawn();
        std::vector<u32> ids;
        for (u32 g : d.worldTransformGroupIndices) ids.push_back(d.transformGroups.at(g).id);
        return ids;
    }
};

TEST_F(WalkerTest, TaggedMatricesKeepTheirIdsAcrossFramesAndNewObjectsGetNewOnes) {
    const u32 group = Matrices, slot_a = Matrices + 0x40, slot_b = Matrices + 0x80, slot_c = Matrices + 0xC0,
              reticle_like = Matrices + 0x100;
    h.translation(group, 5, 0, 0);
    h.translation(slot_a, 100, 0, 0);
    h.translation(slot_b, 200, 0, 0);
    h.translation(reticle_like, 7, 0, 0);
    h.game.tags[group & 0x1FFFFFFF] = {0x111, 5, 0};
    h.game.tags[slot_a & 0x1FFFFFFF] = {0x222, 0x80000001, 1};
    h.game.tags[slot_b & 0x1FFFFFFF] = {0x333, 0x80000002, 1};
    h.game.tags[reticle_like & 0x1FFFFFFF] = {0x5E001234, 6, 0}; // an id in the reticle keys' range
    List one(h, Frame);
    for (u32 m : {group, slot_a, slot_b, reticle_like}) object(one, m);
    one.add(0xE9000000, 0).add(0xDF000000, 0);
    h.task(Frame);
    h.frame();
    const u32 at100 = 0x00C00000 | 100, at200 = 0x00C00000 | 200, at300 = 0x00C00000 | 300;
    std::vector<u32> first = world_ids();
    ASSERT_GE(first.size(), 4u);
    first.erase(first.begin(), first.end() - 4);
    EXPECT_EQ(first, (std::vector<u32>{0x111, at100, at200, 0x5F001234}));
    ASSERT_EQ(h.game.tracked.size(), 1u);
    EXPECT_EQ(h.game.tracked[0], (std::vector<u32>{5, 6, 0x80000001, 0x80000002}));
    // The blocks: the first switches the extended commands on; object flags 1.
    const u32 t = 0x80700000 + 0x10000; // ring 1
    EXPECT_EQ(h.command(Frame), (CommandWords{0xDE000000, t}));
    EXPECT_EQ(h.command(t), (CommandWords{ExtEnable, 0x10000064}));
    EXPECT_EQ(h.command(t + 16), (CommandWords{0x02008AA8, 0}));
    EXPECT_EQ(h.command(t + 24), (CommandWords{0xDA380003, group}));
    EXPECT_EQ(h.command(t + 40), (CommandWords{0, 0}));
    EXPECT_EQ(h.command(t + 40 + 16), (CommandWords{0x02008AAC, 0}));

    // The next frame: the objects swapped memory slots and got new keys, a new
    // object stands at x = 300, and the list draws them in another order.
    h.translation(slot_a, 200, 0, 0);
    h.translation(slot_b, 100, 0, 0);
    h.translation(slot_c, 300, 0, 0);
    h.game.tags[slot_a & 0x1FFFFFFF] = {0x222, 0x80000003, 1};
    h.game.tags[slot_b & 0x1FFFFFFF] = {0x333, 0x80000004, 1};
    h.game.tags[slot_c & 0x1FFFFFFF] = {0x444, 0x80000005, 1};
    List two(h, Frame);
    for (u32 m : {slot_a, group, slot_c, slot_b}) object(two, m);
    two.add(0xE9000000, 0).add(0xDF000000, 0);
    h.frame();
    std::vector<u32> second = world_ids();
    ASSERT_GE(second.size(), 4u);
    second.erase(second.begin(), second.end() - 4);
    EXPECT_EQ(second, (std::vector<u32>{at200, 0x111, at300, at100}));
}

TEST_F(WalkerTest, TheModelViewStackPlacesObjectsByTheProductOfItsMatrices) {
    // A pushed parent translation times a child's: the object stands at 30 + 12.
    const u32 parent = Matrices, child = Matrices + 0x40;
    h.translation(parent, 30, 1, 2);
    h.translation(child, 12, 3, 4);
    h.game.tags[child & 0x1FFFFFFF] = {0x999, 0x80000009, 1};
    List(h, Frame).add(0xDA380002, parent).add(0xDA380000, child).add(0xD8380002, 0x40).add(0xDF000000, 0);
    h.task(Frame);
    h.frame();
    ASSERT_EQ(h.game.placed.count(0x80000009), 1u);
    EXPECT_EQ(h.game.placed[0x80000009], (std::vector<float>{42, 4, 6}));
    EXPECT_EQ(h.hook->state().matrix_depth, 1);
}

class ModReticle : public WalkerTest {
protected:
    static constexpr u32 ModList = 0x80150000, Hud = Matrices;
    void SetUp() override {
        WalkerTest::SetUp();
        h.translation(Hud, 50, 30, 0);
        List l(h, Frame);
        l.add(0xFF10013F, ColorImage).add(0xE3000A01, 0).add(0xDA380007, HudProjection);
        object(l, Hud);
        l.add(0xE9000000, 0).add(0xDF000000, 0);
        List(h, ModList).add(0xF6000000 | 600 << 12 | 500, 400 << 12 | 300).add(0xDF000000, 0);
        h.task(Frame);
    }
    void mod(double age) {
        ModSlot& s = h.game.slots[2];
        s.live = true;
        s.x[1] = 50.5f;
        s.y[1] = 30.2f;
        s.last = h.game.now - age;
        h.game.overlay = ModList;
        h.game.overlay_stamp = h.game.now - age;
    }
};

TEST_F(ModReticle, ALiveSlotsCrosshairGetsItsKeyAndTheOverlayIsDrawnLast) {
    mod(0.1);
    const auto calls = h.frame();
    const u32 key = reticle_key(2, 50, 30), t = 0x80710000;
    EXPECT_EQ(h.command(t + 8), (CommandWords{0x6400000C, key}));
    EXPECT_EQ(h.command(t + 16), (CommandWords{0x02020004, 0}));
    EXPECT_EQ(world_ids().back(), key);
    EXPECT_EQ(h.command(Frame + 48), (CommandWords{0xDE010000, 0x807FC000}));
    const CommandWords call[6] = {{ExtEnable, 0x10000064}, {0x6400002C, 1}, {0xDE000000, ModList},
                                  {0x6400002C, 0},         {0xE9000000, 0}, {0xDF000000, 0}};
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(h.command(0x807FC000 + 8 * i), call[i]) << i;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()->rect.ulx, 400);
    EXPECT_EQ(calls.back()->rect.lry, 500);
}

TEST_F(ModReticle, AStaleSlotAndOverlayAreNot) {
    mod(0.3);
    const auto calls = h.frame();
    EXPECT_EQ(h.command(0x80710000 + 8), (CommandWords{0x6400000C, 0xFFFFFFFF}));
    EXPECT_EQ(h.command(Frame + 48), (CommandWords{0xE9000000, 0}));
    for (const auto* c : calls) EXPECT_NE(c->rect.ulx, 400);
}

TEST_F(ModReticle, AnOverlayListOutsideTheWindowIsNotCalled) {
    mod(0.1);
    h.game.overlay = 0x80FFFFF8;
    h.frame();
    EXPECT_EQ(h.command(Frame + 48), (CommandWords{0xE9000000, 0}));
    EXPECT_EQ(h.command(0x807FC000), (CommandWords{0, 0}));
}

// Twelve matched crosshair lines and a mod overlay in every frame: the overlay
// call lists lie clear of all four rings of line blocks, so no ring's blocks
// are written over by an overlay list (ring 3's eleventh block once was).
TEST_F(ModReticle, CrosshairLinesAndTheOverlayListsKeepApartInEveryRing) {
    mod(0.1);
    h.game.reticle = reticle_key(0, 10, 20);
    h.game.reticle_x = 10;
    h.game.reticle_y = 20;
    h.game.history = {{10, 20}};
    List(h, ModList).add(0xDF000000, 0);
    // y = 100 to 102, the reticle's row (120 - 20), across the screen.
    const CommandWords line{0xF6000000 | 1280 << 12 | 408, 400};
    constexpr u32 Lines = 12;
    // A world matrix first: its tag block switches the extended commands on.
    h.translation(Matrices + 0x200, 0, 0, 0);
    List l(h, Frame);
    l.add(0xFF10013F, ColorImage).add(0xDA380003, Matrices + 0x200).add(0xE3000A01, 0).add(0xDA380007, HudProjection);
    for (u32 i = 0; i < Lines; i++) l.add(line.w0, line.w1);
    const u32 sync = l.next();
    l.add(0xE9000000, 0).add(0xDF000000, 0);
    const u32 key = reticle_key(0, 10, 20);
    for (u32 frame = 1; frame <= 8; frame++) {
        SCOPED_TRACE(frame);
        const auto calls = h.frame();
        const u32 ring = frame % 4, overlay = 0x807FC000 + 48 * ((frame - 1) % 8);
        for (u32 i = 0; i < Lines; i++) {
            const u32 b = 0x807F5040 + (ring * 32 + i) * 192;
            EXPECT_EQ(h.command(Frame + 32 + 8 * i), (CommandWords{0xDE000000, b})) << i;
            const CommandWords block[9] = {{0x6400000C, key},      {0x02020005, 0},          {0xDA380002, 0x807F5000},
                                           {0x01004008, b + 0x60}, {0x06000204, 0x00040600}, {0xD8380002, 0x40},
                                           {0x6400000D, 1},        {0xDF000000, 0},          line};
            for (u32 k = 0; k < 9; k++) EXPECT_EQ(h.command(b + 8 * k), block[k]) << i << " " << k;
        }
        EXPECT_EQ(h.command(sync), (CommandWords{0xDE010000, overlay}));
        EXPECT_EQ(h.command(overlay + 16), (CommandWords{0xDE000000, ModList}));
        EXPECT_EQ(h.command(overlay + 40), (CommandWords{0xDF000000, 0}));
        u32 triangles = 0;
        for (const auto* c : calls) triangles += c->triangleCount;
        EXPECT_EQ(triangles, 2 * Lines);
    }
}

// The undo rules meet a call into an overlay list before a call into a line
// block: a game list that calls the overlay area is closed again with the full
// sync, whatever the line blocks hold.
TEST_F(WalkerTest, AStaleCallIntoAnOverlayListBecomesTheFullSyncAgain) {
    for (u32 slot : {0u, 7u}) {
        SCOPED_TRACE(slot);
        List(h, Frame).add(0xDE010000, 0x807FC000 + 48 * slot).add(0xDF000000, 0);
        h.task(Frame);
        h.frame();
        EXPECT_EQ(h.command(Frame), (CommandWords{0xE9000000, 0}));
    }
    // Just past the last overlay list a call is the game's own and stays.
    List(h, Frame).add(0xDE000000, 0x807FC180).add(0xDF000000, 0);
    h.put(0x807FC180, 0xDF000000, 0);
    h.frame();
    EXPECT_EQ(h.command(Frame), (CommandWords{0xDE000000, 0x807FC180}));
}

// The list that the build names by its FNV-1a value: a texture image, 270
// pipe syncs numbered 1 to 270, and the end.
void known_list(HookRig& h, u32 at, u32 changed_sync = 0) {
    List l(h, at);
    l.add(0xFD100000, 0x80190000);
    for (u32 k = 1; k <= 270; k++) l.add(0xE7000000, k == changed_sync ? k + 1000 : k);
    l.add(0xDF000000, 0);
}

TEST_F(WalkerTest, TheKnownListAloneGetsItsSideWalls) {
    const u32 t = 0x80180000;
    h.translation(Matrices, 0, 0, 0);
    for (u32 changed : {0u, 100u}) {
        known_list(h, t, changed);
        List(h, Frame).add(0xDA380003, Matrices).add(0xDE000000, t).add(0xE9000000, 0).add(0xDF000000, 0);
        h.task(Frame);
        const auto before = h.snapshot(Frame, Frame + 0x20);
        const auto calls = h.frame();
        u32 triangles = 0;
        for (const auto* c : calls) triangles += c->triangleCount;
        if (changed != 0) {
            EXPECT_EQ(h.command(Frame + 8), (CommandWords{0xDE000000, t}));
            EXPECT_EQ(triangles, 0u);
            continue;
        }
        EXPECT_EQ(h.command(Frame + 8), (CommandWords{0xDE000000, 0x807F4000}));
        const u32 e = 0x807F4000;
        EXPECT_EQ(h.command(e), (CommandWords{0xDE000000, t}));
        for (u32 i = 0; i < 14; i++) {
            EXPECT_EQ(h.command(e + 8 + 8 * i), (CommandWords{0xE7000000, 0x7B8 / 8 + i})) << i;
            EXPECT_EQ(h.command(e + 8 * 18 + 8 * i), (CommandWords{0xE7000000, 0x4B8 / 8 + i})) << i;
        }
        EXPECT_EQ(h.command(e + 8 * 15), (CommandWords{0x01008010, 0x807F4200}));
        EXPECT_EQ(h.command(e + 8 * 16), (CommandWords{0x06000604, 0x00000402}));
        EXPECT_EQ(h.command(e + 8 * 17), (CommandWords{0x06080C0E, 0x00080A0C}));
        EXPECT_EQ(h.command(e + 8 * 32), (CommandWords{0x0100C018, 0x807F4280}));
        EXPECT_EQ(h.command(e + 8 * 36), (CommandWords{0x06121416, 0x00121014}));
        EXPECT_EQ(h.command(e + 8 * 37), (CommandWords{0xDF000000, 0}));
        // Vertex 2: (-450, 100, 300), s -9960, t 4096, the lighter colour.
        EXPECT_EQ(h.r32(0x807F4220), 0xFE3E0064u);
        EXPECT_EQ(h.r32(0x807F4224), 0x012C0000u);
        EXPECT_EQ(h.r32(0x807F4228), static_cast<u32>(static_cast<u16>(-9960)) << 16 | 4096);
        EXPECT_EQ(h.r32(0x807F422C), 0x001E28FFu);
        EXPECT_EQ(triangles, 12u);
        h.hook->undo(h.rig.ram.data());
        EXPECT_EQ(h.snapshot(Frame, Frame + 0x20), before);
    }
}

// Commands that point outside the 8 MiB window are left alone; nothing is
// read or written outside it (AddressSanitizer watches the host side).
TEST_F(WalkerTest, CommandsPointingOutsideRdramAreLeftAlone) {
    struct Case {
        CommandWords command;
        const char* what;
    };
    const Case cases[] = {
        {{0xDE000000, 0x80900000}, "a call beyond the window"},
        {{0xDE010000, 0x00F00000}, "a branch whose segment address resolves beyond it"},
        {{0xDA380003, 0x80FFFFF0}, "a matrix beyond it"},
        {{0x01004008, 0x8FFFFFC0}, "four vertices beyond it"},
        {{0xFD10013F, 0x7FFFFFF0}, "a texture image below it"},
        {{0xDE000000, 0xFFFFFFF8}, "a call at the top of the address space"},
    };
    h.game.widening = 1.3333334f;
    for (const Case& c : cases) {
        List(h, Frame)
            .add(0xFF10013F, ColorImage)
            .add(0xF6000000, 0)
            .add(c.command.w0, c.command.w1)
            .add(0xDF000000, 0);
        h.task(Frame);
        h.frame();
        EXPECT_EQ(h.command(Frame + 16), c.command) << c.what;
    }
    // A task record beyond the window is ignored; so is one straddling its end.
    h.hook->run(h.rig.ram.data(), 0x80800000);
    h.hook->run(h.rig.ram.data(), 0x807FFFE0);
    // A texture rectangle in the window's last command reads no neighbours.
    h.put(0x807FFFF8, 0xE4000000, 0);
    h.task(0x807FFFF8);
    h.hook->run(h.rig.ram.data(), Task);
    EXPECT_EQ(h.command(0x807FFFF8), (CommandWords{0xE4000000, 0}));
}

TEST_F(WalkerTest, AListThatCallsItselfEndsWithOneWarning) {
    const u32 a = Frame, b = Frame + 0x100;
    List(h, a).add(0xDE000000, a).add(0xDE000000, b).add(0xDF000000, 0);
    List(h, b).add(0xDE000000, a).add(0xDF000000, 0);
    h.task(a);
    h.frame();
    h.frame();
    const std::string warnings = h.warn.text();
    EXPECT_EQ(warnings, "[WARN] Display list 80100000 calls itself; the call is not followed.\n");
}

TEST_F(WalkerTest, AListTreeThatFansOutEndsAtTheFrameBudget) {
    // Ten levels of lists, each calling the next eight times: 8^10 walks.
    for (u32 level = 0; level < 10; level++) {
        List l(h, Frame + 0x100 * level);
        for (int i = 0; i < 8; i++) l.add(0xDE000000, Frame + 0x100 * (level + 1));
        l.add(0xDF000000, 0);
    }
    List(h, Frame + 0x1000).add(0xE7000000, 0).add(0xDF000000, 0);
    h.task(Frame);
    h.hook->run(h.rig.ram.data(), Task);
    EXPECT_EQ(h.hook->state().frame_commands, 2000000u);
    EXPECT_EQ(h.warn.text(), "[WARN] A frame's display lists ran more than 2000000 commands; the walk ends here.\n");
}

TEST_F(WalkerTest, TagsBeyondTheRingsBlocksStayUntouched) {
    // 1639 matrix loads: the last one keeps the game's command.
    h.translation(Matrices, 1, 2, 3);
    List l(h, Frame);
    for (int i = 0; i < 1639; i++) l.add(0xDA380003, Matrices);
    l.add(0xDF000000, 0);
    h.task(Frame);
    u32 untagged = 0;
    h.game.tags.clear();
    DisplayListServices s = h.game.services(h.dump.file, h.warn.file);
    s.interp_log_frame = [&](u32 u, u32) { untagged = u; };
    h.hook = std::make_unique<DisplayListHook>(s);
    h.hook->run(h.rig.ram.data(), Task);
    EXPECT_EQ(h.command(Frame + 8 * 1637).w0, 0xDE000000u);
    EXPECT_EQ(h.command(Frame + 8 * 1638), (CommandWords{0xDA380003, Matrices}));
    EXPECT_EQ(untagged, 1u);
}

} // namespace
} // namespace kvn::test::walker_tests
