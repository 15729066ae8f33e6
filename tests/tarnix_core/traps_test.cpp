/*
 * Exercises the runtime support that translated code calls: status register access, the view of
 * odd float registers, and the fatal traps. A register context carries the status word, the float
 * mode and a pointer to the odd view, and these three have to agree. Fatal paths run in a child
 * process, whose exit code and redirected standard output are matched against the expected
 * message.
 */
#include <gtest/gtest.h>

#include "death_helpers.h"
#include "fixture/fixture_game.h"
#include "tarnix/game_thread_entry.h"
#include "tarnix/rdram.h"
#include "tarnix/traps.h"

namespace {

// Bit 26 of the status register, which selects between the two layouts of the float registers.
constexpr std::uint32_t fr_bit = 0x04000000;

// The view points into the context itself, so contexts are set up in place.
#define FRESH_CONTEXT(ctx)                                                                                             \
    tarnix::RegisterContext ctx;                                                                                       \
    tarnix::init_entry_context(ctx)

TEST(StatusRegister, WritesThatChangeOnlyFrSwitchTheOddView) {
    struct Case {
        const char* what;
        std::uint32_t before;
        std::uint32_t written;
        std::uint8_t float_mode;
        bool view_at_f1;
    };
    for (Case c : {Case{"FR 0 -> 1", 0, fr_bit, 1, true}, Case{"FR 1 -> 0", fr_bit, 0, 0, false},
                   Case{"same value, FR 0", 0, 0, 0, false},
                   Case{"same value with other bits", 0x20000001 | fr_bit, 0x20000001 | fr_bit, 1, true}}) {
        SCOPED_TRACE(c.what);
        FRESH_CONTEXT(ctx);
        // Status, mode and view are set together because the write acts on the difference from the
        // old status; a stale view would survive a write of the same value.
        ctx.status = c.before;
        ctx.float_mode = (c.before & fr_bit) ? 1 : 0;
        ctx.f_odd = tarnix::odd_register_view(ctx, (c.before & fr_bit) != 0);
        tarnix::cop0_status_write(&ctx, c.written);
        tarnix::cop0_status_write(&ctx, c.written); // a repeated write changes nothing
        EXPECT_EQ(ctx.status, c.written);
        EXPECT_EQ(ctx.float_mode, c.float_mode);
        EXPECT_EQ(ctx.f_odd, tarnix::odd_register_view(ctx, c.view_at_f1));
    }
}

TEST(StatusRegister, ReadIsSignExtended) {
    FRESH_CONTEXT(ctx);
    ctx.status = 0x80000001;
    // Bit 31 is copied into the upper 32 bits, as for a 32-bit value held in a 64-bit register;
    // with it clear, as below, the upper half is zero.
    EXPECT_EQ(tarnix::cop0_status_read(&ctx), 0xFFFFFFFF80000001ull);
    ctx.status = fr_bit;
    EXPECT_EQ(tarnix::cop0_status_read(&ctx), fr_bit);
}

TEST(StatusRegisterDeathTest, ChangingOtherBitsIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Bit 26 is left out of the report; the other changed bits are printed.
    EXPECT_EXIT(
        {
            KVN_STDOUT_TO_STDERR();
            FRESH_CONTEXT(ctx);
            tarnix::cop0_status_write(&ctx, fr_bit | 0x1);
        },
        testing::ExitedWithCode(1), "Unhandled status register bits changed: 0x00000001\n$");
    // Cleared bits count as changed too: 0x10 against 0x20000000 differs in 0x20000010.
    EXPECT_EXIT(
        {
            KVN_STDOUT_TO_STDERR();
            FRESH_CONTEXT(ctx);
            ctx.status = 0x10;
            tarnix::cop0_status_write(&ctx, 0x20000000);
        },
        testing::ExitedWithCode(1), "Unhandled status register bits changed: 0x20000010\n$");
}

TEST(OddFloatRegisters, Fr0ViewsTheUpperHalfOfTheEvenRegister) {
    std::uint8_t* rdram = fixture::rdram();
    FRESH_CONTEXT(ctx);
    tarnix::write_u64(rdram, tarnix::guest_address(0x80000200), 0x400921FB54442D18ull); // pi
    tarnix::load_double(rdram, tarnix::guest_address(0x80000200), ctx.f2);
    EXPECT_EQ(ctx.f2.d, 3.141592653589793);
    // The index counts odd registers, not register numbers: index 1 is f3 and index 15 is f31.
    EXPECT_EQ(tarnix::odd_float_register(ctx, 1), 0x400921FBu); // f3 = high word of f2

    tarnix::odd_float_register(ctx, 1) = 0x3FF00000; // writing f3 rewrites f2's high word
    EXPECT_EQ(ctx.f2.u64, 0x3FF0000054442D18ull);
}

TEST(OddFloatRegisters, Fr1GivesEveryRegisterItsOwnEntry) {
    FRESH_CONTEXT(ctx);
    // Going through the status write, rather than setting the fields by hand, also moves the odd
    // view off the even registers' upper halves.
    tarnix::cop0_status_write(&ctx, fr_bit);
    ctx.f2.u64 = 0x1111111122222222ull;
    tarnix::odd_float_register(ctx, 1) = 0x33333333;  // f3
    tarnix::odd_float_register(ctx, 15) = 0x44444444; // f31
    // With FR set, the write to f3 must leave both halves of f2 alone.
    EXPECT_EQ(ctx.f2.u64, 0x1111111122222222ull);
    EXPECT_EQ(ctx.f3.u32l, 0x33333333u);
    EXPECT_EQ(ctx.f31.u32l, 0x44444444u);
}

TEST(TrapsDeathTest, MessagesAndExitStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The closing newline and end anchor in the pattern require the message to be the last thing
    // printed.
    EXPECT_EXIT(
        {
            KVN_STDOUT_TO_STDERR();
            tarnix::switch_error("func_80045620", 0x80045678, 0x800F1000);
        },
        testing::ExitedWithCode(1),
        "Switch-case out of bounds in func_80045620 at 0x80045678 for jump table at 0x800F1000\n$");
    EXPECT_EXIT(
        {
            KVN_STDOUT_TO_STDERR();
            tarnix::do_break(0x8002ABCC);
        },
        testing::ExitedWithCode(1), "Encountered break at original vram 0x8002ABCC\n$");
}

TEST(TrapsDeathTest, PendingStandardOutputIsFlushedBeforeExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The earlier line still sits in the 4096-byte buffer when the trap fires, so an exit without
    // a flush would lose it; the pattern also fixes the order of the two lines.
    EXPECT_EXIT(
        {
            KVN_STDOUT_TO_STDERR();
            std::setvbuf(stdout, nullptr, _IOFBF, 4096); // fully buffered, as when piped to a log
            std::printf("earlier line\n");
            tarnix::do_break(0x80000000);
        },
        testing::ExitedWithCode(1), "earlier line\nEncountered break at original vram 0x80000000\n$");
}

} // namespace
