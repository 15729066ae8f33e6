/*
 * Runs the fixture's game functions on a register context and checks what they leave in registers
 * and guest memory: sign-extended results, stack arguments, 64-bit pairs, indirect calls and byte
 * order. The functions are reached through the function table, so the boot range has to be loaded
 * before the first call. The last test starts a function through the game thread entry instead and
 * reads back the registers it recorded.
 */
#include <gtest/gtest.h>

#include "fixture/fixture_game.h"
#include "tarnix/game_definition.h"
#include "tarnix/game_thread_entry.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"
#include "tarnix/runtime_state.h"

namespace {

using namespace fixture;
using tarnix::guest_address;

class CallingConvention : public testing::Test {
protected:
    void SetUp() override {
        fixture::clear_console_ram();
        register_and_init();
        // 0x140 bytes take in the boot section and the second section, so addr::second can be
        // called as well.
        tarnix::overlays::load_overlays(rom::boot, static_cast<std::int32_t>(addr::boot), 0x140);
        tarnix::init_entry_context(ctx);
        // Set after init_entry_context so that the stack pointer is the test's own; the fifth
        // argument is written relative to it.
        ctx.r29 = guest_address(0x80300000);
    }
    void call(std::uint32_t address) {
        tarnix::get_function(static_cast<std::int32_t>(address))(fixture::rdram(), &ctx);
    }
    tarnix::RegisterContext ctx;
};

TEST_F(CallingConvention, ResultsAreSignExtendedThirtyTwoBitValues) {
    ctx.r4 = tarnix::sign_extend(0x7FFFFFFF), ctx.r5 = 1, ctx.r6 = 0, ctx.r7 = 0;
    tarnix::write_u32(fixture::rdram(), ctx.r29 + 16, 0); // fifth argument on the stack
    call(addr::boot);
    // The function adds its five arguments: 0x7FFFFFFF + 1 = 0x80000000, which has bit 31 set.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000000ull);
}

TEST_F(CallingConvention, IndirectCallsGoThroughTheFunctionTableAndKeepTheStack) {
    ctx.r4 = guest_address(addr::second);
    // Any recognisable return address will do; it and the stack pointer must be unchanged after
    // the nested call.
    ctx.r31 = guest_address(0x80001234);
    tarnix::gpr sp = ctx.r29;
    call(addr::call_indirect);
    EXPECT_EQ(ctx.r2, 3u);
    EXPECT_EQ(ctx.r29, sp);
    EXPECT_EQ(ctx.r31, guest_address(0x80001234));
}

TEST_F(CallingConvention, SixtyFourBitResultsSplitAcrossV0AndV1) {
    // a0 and a1 form 0x1FFFFFFFF. The expected pair 2, 0 is 0x200000000, one more, so the carry
    // out of the low word has to reach v0.
    ctx.r4 = 0x00000001, ctx.r5 = tarnix::sign_extend(0xFFFFFFFF);
    call(addr::make_u64);
    EXPECT_EQ(ctx.r2, 2u);
    EXPECT_EQ(ctx.r3, 0u);
}

TEST_F(CallingConvention, StoresFollowTheByteSwizzle) {
    ctx.r4 = 0x41, ctx.r5 = guest_address(0x80000800), ctx.r6 = 0xCAFE;
    call(addr::store_bytes);
    EXPECT_EQ(tarnix::read_u32(fixture::rdram(), guest_address(0x80000800)), 0x4142CAFEu);
}

TEST(GameThreadEntry, StartsWithArgumentAndStackOnly) {
    fixture::clear_console_ram();
    register_and_init();
    tarnix::overlays::load_overlays(rom::boot, static_cast<std::int32_t>(addr::boot), 0x140);

    // Static, so that the callback can count without capturing anything.
    static int callbacks = 0;
    tarnix::GameDefinition game;
    game.thread_create_callback = [](std::uint8_t*, tarnix::RegisterContext* ctx) {
        callbacks++;
        EXPECT_EQ(ctx->r4, tarnix::sign_extend(0x80123456));
    };
    tarnix::set_running_game(&game);
    tarnix::run_game_thread_entry(fixture::rdram(), addr::record_entry, 0x80123456, 0x80400000);
    // The running game is a pointer to a local object, so it is cleared before that object goes
    // away.
    tarnix::set_running_game(nullptr);

    std::uint8_t* rdram = fixture::rdram();
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(tarnix::read_u32(rdram, guest_address(addr::entry_record)), 0x80123456u);
    EXPECT_EQ(tarnix::read_u32(rdram, guest_address(addr::entry_record + 4)), 0x80400000u);
    EXPECT_EQ(tarnix::read_u32(rdram, guest_address(addr::entry_record + 8)), 1u);  // everything else zero
    EXPECT_EQ(tarnix::read_u32(rdram, guest_address(addr::entry_record + 12)), 1u); // FR = 0 view
}

} // namespace
