/*
 * Runs the mod-facing natives on emulated RAM and checks the registers, memory and C++ results
 * they leave behind. Most tests put arguments in guest memory, call a native by its exported name
 * through call_native, then read back v0, the bytes written or the matching host function. What
 * natives store, such as reticle reports and the overlay list, ages against fake_now, which moves
 * only when a test steps it. Natives must therefore be registered and the fake clock installed
 * before a test body starts.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fake_input.h"
#include "kvn/clock.h"
#include "kvn/natives.h"
#include "kvn/players.h"
#include "native_call.h"
#include "native_state.h"
#include "omnivale/input.h"
#include "player_state.h"
#include "settings_fixture.h"

namespace {

using namespace kvn_test;

// Fixture that gives each test its own input source, a clock at 100 seconds and registered
// natives. Base SetUp comes first and base TearDown last, so the settings exist for as long as the
// services are in use.
class Natives : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        declare_all();
        load_all();
        fixture::clear_console_ram();
        kvn::set_input_service(&input);
        kvn::set_now_seconds_source(fake_clock);
        fake_now = 100.0;
        // call_native finds its function in the export registry, so without this step each lookup
        // by name would fail.
        kvn::kvn_register_natives();
    }
    void TearDown() override {
        kvn::set_now_seconds_source(nullptr);
        // The service points at the input member, which dies with the fixture, so the pointer is
        // dropped first.
        kvn::set_input_service(nullptr);
        SettingsFixture::TearDown();
    }
    std::uint8_t byte(std::uint32_t address) {
        return tarnix::read_u8(fixture::rdram(), tarnix::guest_address(address));
    }

    kvn::detail::FreshState<kvn::detail::PlayerState> player_state;
    kvn::detail::FreshState<kvn::detail::NativeState> native_state;
    FakeInput input;
};

constexpr std::uint32_t pad = 0x80500000;

TEST_F(Natives, PlayerCountAndPads) {
    EXPECT_EQ(call_native("kvn_get_player_count", {}).r2, 1u);
    // Two controllers; the second joins while Co-op Mod is chosen.
    general->set_option_value("second_player", std::uint32_t{2});
    // Controller 11 presses first and becomes player one; 22 presses on a later update and becomes
    // player two.
    input.controllers = {11, 22};
    input.buttons_down = {11};
    kvn::players::update_second_player();
    input.buttons_down = {22};
    kvn::players::update_second_player();
    ASSERT_EQ(kvn::players::player_two_controller(), 22);
    EXPECT_EQ(call_native("kvn_get_player_count", {}).r2, 2u);
    general->set_option_value("second_player", std::uint32_t{1}); // the game's mode: mods see one
    EXPECT_EQ(call_native("kvn_get_player_count", {}).r2, 1u);
    general->set_option_value("second_player", std::uint32_t{2});

    // The pad record holds the buttons high byte first (0x9020 becomes 0x90, 0x20), then stick x
    // and y as signed bytes, then an error byte that is 0 on success.
    input.pads[1] = {0x9020, 0.5f, -0.25f};
    auto ctx = call_native("kvn_get_player_pad", {1, pad});
    EXPECT_EQ(ctx.r2, 1u);
    const auto [sx, sy] = omnivale::input::stick_to_octagon(0.5f, -0.25f);
    EXPECT_EQ(byte(pad), 0x90);
    EXPECT_EQ(byte(pad + 1), 0x20);
    EXPECT_EQ(static_cast<std::int8_t>(byte(pad + 2)), sx);
    EXPECT_EQ(static_cast<std::int8_t>(byte(pad + 3)), sy);
    EXPECT_EQ(byte(pad + 4), 0);

    // As signed numbers these are -1, one past the last player, and the lowest 32-bit value, so
    // both ends of the index check are covered.
    for (std::uint32_t bad_index : {0xFFFFFFFFu, 2u, 0x80000000u}) {
        // The nonzero fill shows that the native clears the four data bytes itself rather than
        // leaving them alone.
        tarnix::write_u32(fixture::rdram(), tarnix::guest_address(pad), 0x11223344);
        ctx = call_native("kvn_get_player_pad", {bad_index, pad});
        EXPECT_EQ(ctx.r2, 0u);
        EXPECT_EQ(tarnix::read_u32(fixture::rdram(), tarnix::guest_address(pad)), 0u);
        EXPECT_EQ(byte(pad + 4), 8) << "no response";
    }
    // No record: nothing written; a record outside RAM: nothing written either.
    tarnix::write_u32(fixture::rdram(), tarnix::guest_address(pad), 0x11223344);
    // Player 0 is a valid index, so v0 is still 1 although no record can be written.
    EXPECT_EQ(call_native("kvn_get_player_pad", {0, 0}).r2, 1u);
    EXPECT_EQ(call_native("kvn_get_player_pad", {0, 0x00001000}).r2, 1u);
    EXPECT_EQ(tarnix::read_u32(fixture::rdram(), tarnix::guest_address(pad)), 0x11223344u);
}

constexpr std::uint32_t record = 0x80510000;

// Writes a seven-word report, six floats at offsets 0 to 20 and the shown flag at 24, then passes
// its address to the native. call_native presets v0 to 0xDEADBEEF, so finding that value again
// means the native returned nothing.
void report(int slot, float x, float y, float vx, float vy, float limit_x, float limit_y, std::uint32_t shown) {
    const float w[] = {x, y, vx, vy, limit_x, limit_y};
    for (int i = 0; i < 6; i++) {
        put_float(record + 4 * i, w[i]);
    }
    tarnix::write_u32(fixture::rdram(), tarnix::guest_address(record + 24), shown);
    tarnix::RegisterContext ctx = call_native("kvn_set_live_reticle", {static_cast<std::uint32_t>(slot), record});
    EXPECT_EQ(ctx.r2, 0xDEADBEEFu) << "v0 is left alone";
}

TEST_F(Natives, ReticleKeyPacking) {
    // Coordinates are stored in quarter units: 10.3 * 4 = 41.2 gives 41. Below the top byte 0x5E,
    // x takes 12 bits, the slot 2 bits and y 10 bits, so -20 is stored as 0x3EC.
    EXPECT_EQ(kvn::kvn_pack_reticle_key(2, 10.3f, -5.1f), 0x5E029BECu);     // x 41, slot 2, y -20
    EXPECT_EQ(kvn::kvn_pack_reticle_key(0, 1000.0f, -200.0f), 0x5E7FF200u); // clamped to 2047 and -512
    EXPECT_EQ(kvn::kvn_pack_reticle_key(1, -0.125f, 0.125f), 0x5EFFF401u);  // halves away from zero: -1, 1
}

TEST_F(Natives, LiveReticleSlotsMatchWithinToleranceWhileFresh) {
    enhancements->set_option_value("smooth_aiming", true);
    for (float x : {10.0f, 20.0f, 30.0f, 40.0f}) {
        report(2, x, 5.0f, 1.0f, 0.0f, 100.0f, 100.0f, 1);
        fake_now += 1.0 / 30.0;
    }
    // Takes back the last step, so the clock stands exactly at the time of the newest report.
    fake_now -= 1.0 / 30.0;
    // History newest first: 40, 30, 20, 10. The third-newest is 20.
    EXPECT_EQ(kvn::kvn_match_mod_reticle(20.9f, 5.5f), kvn::kvn_pack_reticle_key(2, 20.9f, 5.5f));
    EXPECT_EQ(kvn::kvn_match_mod_reticle(21.0f, 5.0f), 0u) << "exactly 1.0 away";
    // 10 is the oldest of the four positions held, so it still matches until a fifth report
    // arrives.
    EXPECT_EQ(kvn::kvn_match_mod_reticle(10.5f, 5.0f), kvn::kvn_pack_reticle_key(2, 10.5f, 5.0f));
    report(2, 50.0f, 5.0f, 1.0f, 0.0f, 100.0f, 100.0f, 1); // 10 drops out
    EXPECT_EQ(kvn::kvn_match_mod_reticle(10.5f, 5.0f), 0u);

    // Invalid reports and slots change nothing; a NaN velocity clears live, keeps the position.
    report(0, 0, 0, 0, 0, 1, 1, 1);
    report(4, 0, 0, 0, 0, 1, 1, 1);
    tarnix::RegisterContext none = call_native("kvn_set_live_reticle", {1, 0});
    (void)none;
    // The refused reports were all at 0, 0, so a match here would mean one of them had been
    // stored.
    EXPECT_EQ(kvn::kvn_match_mod_reticle(0, 0), 0u);
    report(2, 70.0f, 5.0f, std::nanf(""), 0.0f, 100.0f, 100.0f, 1);
    EXPECT_EQ(kvn::kvn_match_mod_reticle(50.0f, 5.0f), 0u);
    report(2, 60.0f, 5.0f, 1.0f, 0.0f, 100.0f, 100.0f, 1);
    EXPECT_NE(kvn::kvn_match_mod_reticle(50.0f, 5.0f), 0u) << "50 was kept";
    EXPECT_EQ(kvn::kvn_match_mod_reticle(70.0f, 5.0f), 0u) << "the NaN report stored nothing";

    fake_now += 0.21;
    EXPECT_EQ(kvn::kvn_match_mod_reticle(60.0f, 5.0f), 0u) << "stale after 0.2 s";
    // Winds the clock back so the report is fresh again and only the option can cause the next
    // refusal.
    fake_now -= 0.21;
    enhancements->set_option_value("smooth_aiming", false);
    EXPECT_EQ(kvn::kvn_match_mod_reticle(60.0f, 5.0f), 0u) << "only with Smooth Aiming";
}

TEST_F(Natives, ModReticleOffsetPredictsFromVelocity) {
    report(1, 10.0f, 20.0f, 6.0f, -4.0f, 12.0f, 100.0f, 1);
    float dx = 0, dy = 0;
    // Half an average interval (1/30 s) after the report.
    fake_now += 1.0 / 60.0;
    // Half an interval adds half the velocity: x is 10 + 3 = 13, held to 12, and y is 20 - 2 = 18.
    // The offset is that prediction minus the position passed in.
    ASSERT_TRUE(kvn::kvn_mod_reticle_offset(1, 9.0f, 19.0f, &dx, &dy));
    EXPECT_FLOAT_EQ(dx, 12.0f - 9.0f) << "13 clamped to the reach of 12";
    EXPECT_FLOAT_EQ(dy, 18.0f - 19.0f);
    fake_now += 1.0; // beyond one interval the prediction stops at one velocity step
    EXPECT_FALSE(kvn::kvn_mod_reticle_offset(1, 9.0f, 19.0f, &dx, &dy)) << "stale";
    EXPECT_FALSE(kvn::kvn_mod_reticle_offset(0, 9.0f, 19.0f, &dx, &dy));
    EXPECT_FALSE(kvn::kvn_mod_reticle_offset(2, 9.0f, 19.0f, &dx, &dy));
    // This report is made at the current time, so the refusal comes from the shown flag and not
    // from age.
    report(1, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0); // hidden
    EXPECT_FALSE(kvn::kvn_mod_reticle_offset(1, 0.0f, 0.0f, &dx, &dy));
}

TEST_F(Natives, OverlayListLastsFor200Milliseconds) {
    EXPECT_EQ(call_native("kvn_draw_overlay", {0x80420000}).r2, 0xDEADBEEFu);
    EXPECT_EQ(kvn::kvn_get_overlay_list(), 0x80420000u);
    fake_now += 0.19;
    EXPECT_EQ(kvn::kvn_get_overlay_list(), 0x80420000u);
    fake_now += 0.02;
    EXPECT_EQ(kvn::kvn_get_overlay_list(), 0u);
    // Stores a fresh list first, so the 0 below comes from the bad address and not from expiry.
    call_native("kvn_draw_overlay", {0x80420000});
    call_native("kvn_draw_overlay", {0x00001000});
    EXPECT_EQ(kvn::kvn_get_overlay_list(), 0u) << "not a KSEG0 address: cleared";
}

} // namespace
