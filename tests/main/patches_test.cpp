/*
 * Checks the game patches by setting up guest RAM as the game would have it, running a patch
 * function and reading RAM back. Options drive kvn_apply_cheats, which stands for one frame and
 * also passes output modes to the renderer. Overlay tests first fill the game's overlay table and
 * then send a request through the loader hook, because what is loaded decides which cheats apply
 * and where they write. The patches remember state between calls, so the order of loads, option
 * changes and frames matters in these tests.
 */
#include <bit>

#include <gtest/gtest.h>

#include "fixture/fixture_game.h"
#include "kvn/patches.h"
#include "patch_state.h"
#include "settings_fixture.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace {

using namespace kvn_test;

// Stands in for the renderer and keeps each mode it is given, in order. Tests read the newest with
// back(), which needs at least one kvn_apply_cheats call before it, since back() on an empty
// vector is undefined.
class RecordingRenderer : public kvn::RendererService {
public:
    const char* gpu_description() override { return ""; }
    void set_screen_filter_mode(int mode) override { filters.push_back(mode); }
    void set_bloom_mode(int mode) override { blooms.push_back(mode); }
    void set_transform_offset_callback(kvn::TransformOffsetCallback callback) override { offset_callback = callback; }
    std::vector<int> filters, blooms;
    kvn::TransformOffsetCallback offset_callback = nullptr;
};

constexpr std::uint32_t health = 0x800D5A98, time_left = 0x800D5A94, score = 0x800D5AA0;
constexpr std::uint32_t table = 0x800597AC;
constexpr std::uint32_t live = 0x80075DD0, saved = 0x80075DAC;
constexpr std::uint32_t request = 0x80300000;

// Fixture with cleared console RAM, loaded settings and a recording renderer. Its helpers take
// 32-bit guest addresses and convert them on each access.
class Patches : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        declare_all();
        load_all();
        kvn::set_renderer_service(&renderer);
        fixture::clear_console_ram();
        rdram = fixture::rdram();
    }
    void TearDown() override {
        // The renderer is a member of the fixture, so the service must let go of it before the
        // fixture is destroyed.
        kvn::set_renderer_service(nullptr);
        // The widening is global and outlives a test; 1.0 is the neutral value that the next test
        // may count on.
        kvn::kvn_set_hud_widening(1.0f);
        SettingsFixture::TearDown();
    }
    std::uint32_t r32(std::uint32_t a) { return tarnix::read_u32(rdram, tarnix::guest_address(a)); }
    void w32(std::uint32_t a, std::uint32_t v) { tarnix::write_u32(rdram, tarnix::guest_address(a), v); }
    std::uint8_t r8(std::uint32_t a) { return tarnix::read_u8(rdram, tarnix::guest_address(a)); }
    void w8(std::uint32_t a, std::uint8_t v) { tarnix::write_u8(rdram, tarnix::guest_address(a), v); }
    // Fills one 20-byte entry of the overlay table: ROM start at 0, load address at 4, end address
    // at 8 and data block at 16. The word at 12 is not written.
    void record(std::uint32_t index, std::uint32_t rom, std::uint32_t load, std::uint32_t end, std::uint32_t block) {
        const std::uint32_t at = table + 20 * index;
        w32(at, rom);
        w32(at + 4, load);
        w32(at + 8, end);
        w32(at + 16, block);
    }
    void cheat(const char* id, bool on) { cheats->set_option_value(id, on); }
    // Loads an overlay through the game's loader hook.
    void load(std::uint32_t rom, std::uint32_t end, std::uint32_t address) {
        // The request is three words: ROM start, ROM end and load address. The hook gets the guest
        // address of the request, not a host pointer.
        w32(request, rom);
        w32(request + 4, end);
        w32(request + 8, address);
        kvn::kvn_load_overlay_hook(rdram, request);
    }

    kvn::detail::FreshState<kvn::detail::PatchState> patch_state;
    RecordingRenderer renderer;
    std::uint8_t* rdram = nullptr;
};

TEST_F(Patches, CheatsAppliedEachFrame) {
    // The health and time cheats raise a value to a floor and never lower it: health 99 becomes
    // 100 but 150 stays. Zero stays zero, so a player who has run out is not brought back.
    struct Case {
        const char* option;
        std::uint32_t address;
        std::uint32_t before;
        std::uint32_t after;
    } cases[] = {
        {"infinite_health", health, 0, 0},     {"infinite_health", health, 1, 100},
        {"infinite_health", health, 99, 100},  {"infinite_health", health, 150, 150},
        {"infinite_time", time_left, 1, 99},   {"infinite_time", time_left, 98, 99},
        {"infinite_time", time_left, 0, 0},    {"infinite_time", time_left, 99, 99},
        {"max_score", score, 1234, 999999999},
    };
    for (const Case& c : cases) {
        cheat(c.option, true);
        w32(c.address, c.before);
        kvn::kvn_apply_cheats(rdram);
        EXPECT_EQ(r32(c.address), c.after) << c.option << " " << c.before;
        // The second pass starts from the same value with the option off, which shows that a cheat
        // leaves RAM alone once disabled.
        cheat(c.option, false);
        w32(c.address, c.before);
        kvn::kvn_apply_cheats(rdram);
        EXPECT_EQ(r32(c.address), c.before) << c.option << " off";
    }
}

TEST_F(Patches, OutputOptionsGoToTheRenderer) {
    graphics->set_option_value("screen_filter", std::uint32_t{2});
    graphics->set_option_value("bloom", std::uint32_t{1});
    graphics->set_option_value("screen_filter_menus_only", true);
    graphics->save();
    kvn::kvn_apply_cheats(rdram);
    EXPECT_EQ(renderer.filters.back(), 0) << "menus only, and no menu loaded";
    EXPECT_EQ(renderer.blooms.back(), 1);
    // The table entry must exist before the load, as the hook looks requests up there. This ROM
    // start is the one recognised as a menu overlay.
    record(0, 0x683640, 0x800E4780, 0x800E5780, 0);
    load(0x683640, 0x684640, 0x800E4780);
    EXPECT_TRUE(kvn::kvn_menu_overlay_loaded());
    kvn::kvn_apply_cheats(rdram);
    EXPECT_EQ(renderer.filters.back(), 2);
    // The score is left alone in the menus.
    cheat("max_score", true);
    // With no menu loaded the same cheat would write 999999999, so an unchanged 5 shows the menu
    // check at work.
    w32(score, 5);
    kvn::kvn_apply_cheats(rdram);
    EXPECT_EQ(r32(score), 5u);
}

TEST_F(Patches, InvincibilityFollowsTheStage) {
    // Records 0..3 are other overlays; 4.. are stages with data blocks.
    for (std::uint32_t i = 0; i < 4; i++) {
        record(i, 0x100000 + 0x1000 * i, 0x80200000, 0x80200100, 0);
    }
    record(4, 0x700000, 0x800E4780, 0x800E5000, 0x80400000);
    record(5, 0x710000, 0x800E4780, 0x800E5000, 0x80410000);
    for (std::uint32_t i = 6; i <= 13; i++) {
        // Continues the pattern of entries 4 and 5: entry 6 gets ROM 0x720000 and block
        // 0x80420000, and entry 13, the last stage, gets 0x790000 and 0x80490000.
        record(i, 0x700000 + 0x10000 * (i - 4), 0x800E4780, 0x800E5000, 0x80400000 + 0x10000 * (i - 4));
    }
    cheat("invincible", true);
    cheat("infinite_air_jumps", true);
    load(0x700000, 0x701000, 0x800E4780);
    // Byte 604 of the stage's data block counts air jumps used and byte 635 is the invincibility
    // flag. Resetting the count to 0 each frame is what allows another jump.
    w8(0x80400000 + 604, 3);
    kvn::kvn_apply_cheats(rdram);
    EXPECT_EQ(r8(0x80400000 + 635), 1);
    EXPECT_EQ(r8(0x80400000 + 604), 0) << "another air jump allowed";

    load(0x710000, 0x711000, 0x800E4780);
    kvn::kvn_apply_cheats(rdram);
    // The first stage is no longer the loaded one, yet its flag is cleared, so the patch has to
    // remember which block it wrote to.
    EXPECT_EQ(r8(0x80400000 + 635), 0) << "moved with the stage";
    EXPECT_EQ(r8(0x80410000 + 635), 1);
    cheat("invincible", false);
    kvn::kvn_apply_cheats(rdram);
    EXPECT_EQ(r8(0x80410000 + 635), 0) << "switched off: cleared";

    // The last stage keeps the Earth's health full instead.
    cheat("invincible", true);
    load(0x790000, 0x791000, 0x800E4780);
    tarnix::write_u16(rdram, tarnix::guest_address(0x80100E08), 1234);
    kvn::kvn_apply_cheats(rdram);
    // 50000 does not fit a signed 16-bit value, so the field is read as unsigned.
    EXPECT_EQ(tarnix::read_u16(rdram, tarnix::guest_address(0x80100E08)), 50000);
    // On this stage the usual flag is not set in the data block, although the same option is on.
    EXPECT_EQ(r8(0x80490000 + 635), 0);
}

// The unlock bytes at offsets 7, 8 and 9, which have the same offsets in the live and save
// records.
struct Unlocks {
    std::uint8_t b7, b8, b9;
};

TEST_F(Patches, RealUnlocksSurviveUnlockEverything) {
    // Covers partly set bytes, a mix of full and empty ones, everything already unlocked and
    // nothing unlocked. The full case matters because real 0xFF bytes look just like the ones the
    // option writes.
    const Unlocks cases[] = {{0x01, 0x00, 0x3F}, {0xFF, 0x00, 0xFF}, {0xFF, 0xFF, 0xFF}, {0, 0, 0}};
    for (const Unlocks& real : cases) {
        SCOPED_TRACE(testing::Message() << int(real.b7) << " " << int(real.b8) << " " << int(real.b9));
        // Each pass gets its own patch state, so real bytes remembered for one case are not
        // carried into the next.
        const kvn::detail::FreshState<kvn::detail::PatchState> fresh_patches;
        w8(live + 7, real.b7);
        w8(live + 8, real.b8);
        w8(live + 9, real.b9);
        enhancements->set_option_value("unlock_options", true);
        kvn::kvn_apply_cheats(rdram);
        // On the second frame the live record already holds the forced 0xFF bytes. Taking those
        // for the real unlocks would lose the player's progress, which the later checks would
        // show.
        kvn::kvn_apply_cheats(rdram);
        EXPECT_EQ(r8(live + 7), 0xFF);
        EXPECT_EQ(r8(live + 8), 0xFF);
        EXPECT_EQ(r8(live + 9), 0xFF);
        // The game copies its live record into the save record: the save gets the real bytes.
        for (int i = 7; i <= 9; i++) {
            w8(saved + i, 0xFF);
        }
        // Runs after the game's copy, since it replaces the forced bytes in the save record with
        // the remembered ones.
        kvn::kvn_restore_real_unlocks(rdram);
        EXPECT_EQ(r8(saved + 7), real.b7);
        EXPECT_EQ(r8(saved + 8), real.b8);
        EXPECT_EQ(r8(saved + 9), real.b9);
        enhancements->set_option_value("unlock_options", false);
        kvn::kvn_apply_cheats(rdram);
        EXPECT_EQ(r8(live + 7), real.b7);
        EXPECT_EQ(r8(live + 8), real.b8);
        EXPECT_EQ(r8(live + 9), real.b9);
        // Off: the save record is the game's own business.
        w8(saved + 7, 0x42);
        // 0x42 matches none of the real values, so any write by the patch would show.
        kvn::kvn_restore_real_unlocks(rdram);
        EXPECT_EQ(r8(saved + 7), 0x42);
    }
}

TEST_F(Patches, OverlayLoadsThroughTheRuntime) {
    // The runtime must know the fixture's overlay sections before a load can make their functions
    // findable.
    fixture::register_and_init();
    // Stage A and B share their load address; the table ends at an empty record.
    record(0, fixture::rom::stage_a, fixture::addr::stage, fixture::addr::stage + fixture::rom::stage_a_size, 0);
    record(1, fixture::rom::stage_b, fixture::addr::stage, fixture::addr::stage + fixture::rom::stage_b_size, 0);
    record(3, 0x9000, fixture::addr::stage, fixture::addr::stage + 0x20, 0); // after the end: never seen

    load(fixture::rom::stage_a, fixture::rom::stage_a + fixture::rom::stage_a_size, fixture::addr::stage);
    EXPECT_EQ(tarnix::overlays::find_loaded_function(static_cast<std::int32_t>(fixture::addr::stage)),
              &fixture::func_stage_a_80100000);
    EXPECT_EQ(tarnix::overlays::find_loaded_function(static_cast<std::int32_t>(fixture::addr::stage_a_second)),
              &fixture::func_stage_a_80100020);
    // Stage B takes the same address, so the first lookup must now give B's function, and A's
    // second function must not stay reachable.
    load(fixture::rom::stage_b, fixture::rom::stage_b + fixture::rom::stage_b_size, fixture::addr::stage);
    EXPECT_EQ(tarnix::overlays::find_loaded_function(static_cast<std::int32_t>(fixture::addr::stage)),
              &fixture::func_stage_b_80100000);
    EXPECT_EQ(tarnix::overlays::find_loaded_function(static_cast<std::int32_t>(fixture::addr::stage_a_second)), nullptr)
        << "A was unloaded over the table's largest size";
    // Unknown requests change nothing.
    load(0x9000, 0x9020, fixture::addr::stage);
    // Stage A's ROM start is in the table, but with another load address, so this request must not
    // count as a match.
    load(fixture::rom::stage_a, fixture::rom::stage_a + 0x40, 0x80200000);
    EXPECT_EQ(tarnix::overlays::find_loaded_function(static_cast<std::int32_t>(fixture::addr::stage)),
              &fixture::func_stage_b_80100000);
    EXPECT_EQ(kvn::kvn_get_stage_overlay_rom(), 0u) << "not the stage area";
}

TEST_F(Patches, RdramDeltasFollowTheInstructionsInRam) {
    constexpr std::uint32_t hi = 0x80030000, lo = 0x80030004;
    w32(hi, 0x3C048012); // lui a0, 0x8012
    w32(lo, 0x24845678); // addiu a0, a0, 0x5678
    // An instruction address of 0 means there is nothing to compare, so the base value comes back
    // unchanged.
    EXPECT_EQ(kvn::kvn_add_rdram_deltas(rdram, 0x12345, 0, 0, 0, 0), 0x12345);
    EXPECT_EQ(kvn::kvn_add_rdram_deltas(rdram, 0x7FFF0000, hi, 0x3C048012, lo, 0x5678), 0x7FFF0000)
        << "unpatched instructions";
    w32(hi, 0x3C048013);
    w32(lo, 0x2484FFF0); // -16
    // The upper half went from 0x8012 to 0x8013, which adds 0x10000. The lower half is signed,
    // 0xFFF0 being -16, so it adds -16 - 0x5678. The result is 0x1A978.
    EXPECT_EQ(kvn::kvn_add_rdram_deltas(rdram, 0x10000, hi, 0x3C048012, lo, 0x5678),
              0x10000 + 0x10000 + (-16 - 0x5678));
    // Only the upper delta counts here, and the base may be negative: -1 + 0x10000 = 0xFFFF.
    EXPECT_EQ(kvn::kvn_add_rdram_deltas(rdram, -1, hi, 0x3C048012, 0, 0), 0xFFFF);
}

TEST_F(Patches, HudWidening) {
    // The factor is the window's aspect ratio over 4:3: 1920 / 1080 = 1.778, divided by 1.333,
    // gives 1.333. A narrower window such as 1280 by 1024, a zero width or a disabled option gives
    // 1.0.
    EXPECT_FLOAT_EQ(kvn::hud_widening_for_window(true, 1920, 1080), 1.3333333f);
    EXPECT_EQ(kvn::hud_widening_for_window(true, 1280, 1024), 1.0f);
    EXPECT_EQ(kvn::hud_widening_for_window(false, 1920, 1080), 1.0f);
    EXPECT_EQ(kvn::hud_widening_for_window(true, 0, 1080), 1.0f);
    // The function returns the bits of a float in an integer, hence the bit_cast. This check needs
    // the neutral widening, so it comes before the setter below.
    EXPECT_EQ(std::bit_cast<float>(kvn::kvn_widened_hud_offset(-1)), -144.0f);
    kvn::kvn_set_hud_widening(kvn::hud_widening_for_window(true, 1920, 1080));
    // Both results fit 160 * widening - 16: 144 at 1.0 and 213.33 - 16 = 197.33 at 1.333. The
    // margin of 16 is not scaled, and the argument's sign picks the side.
    EXPECT_NEAR(std::bit_cast<float>(kvn::kvn_widened_hud_offset(1)), 197.33f, 0.01f);
}

} // namespace
