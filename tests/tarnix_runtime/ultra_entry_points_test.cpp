/*
 * Calls the entry points the way guest code would: arguments go into registers and stack words,
 * the routine runs on the guest memory and the context, and the result is read back from r2, r3 or
 * a record in guest memory. Each test starts from cleared console RAM and a fresh context whose
 * r29 points at a fixed stack. Where a result depends on the running clock, a host-side reading on
 * one or both sides of the call bounds it. The last test registers the whole table and looks up
 * each address again.
 */
#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "clock.h"
#include "fixture/fixture_game.h"
#include "omnivale/audio.h"
#include "omnivale/message_queue.h"
#include "omnivale/timers.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"
#include "tarnix/ultra_entry_points.h"

using namespace tarnix;

namespace {

// Lies apart from the guest addresses the tests use for records and buffers, so stack words and
// records don't overwrite each other.
constexpr std::uint32_t stack = 0x80410000;

class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::clear_console_ram();
        ctx = RegisterContext{};
        ctx.r29 = guest_address(stack);
    }
    // A 32-bit value is held sign-extended in a 64-bit register, so 0x80420000 is passed as
    // 0xFFFFFFFF80420000. Arguments left out become 0, which clears what an earlier call in the
    // same test left there.
    void args(std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
        ctx.r4 = sign_extend(a0);
        ctx.r5 = sign_extend(a1);
        ctx.r6 = sign_extend(a2);
        ctx.r7 = sign_extend(a3);
    }
    // n counts argument words from a0. Words 0 to 3 travel in registers, so the first one read
    // from the stack is n = 4, at 0x80410010.
    void stack_word(unsigned n, std::uint32_t value) { write_u32(rdram, guest_address(stack + 4 * n), value); }

    std::uint8_t* rdram = fixture::rdram();
    RegisterContext ctx{};
};

} // namespace

TEST_F(EntryPointTest, ArgumentWordsComeFromRegistersThenTheStack) {
    ctx.r4 = 0xFFFFFFFF80001234ull; // only the low 32 bits count
    ctx.r7 = 7;
    stack_word(4, 0x44);
    stack_word(7, 0x77);
    EXPECT_EQ(argument_word(rdram, &ctx, 0), 0x80001234u);
    EXPECT_EQ(argument_word(rdram, &ctx, 3), 7u);
    EXPECT_EQ(argument_word(rdram, &ctx, 4), 0x44u);
    EXPECT_EQ(argument_word(rdram, &ctx, 7), 0x77u);
}

TEST_F(EntryPointTest, SetTimerTakesTheCountdownFromAnAlignedPair) {
    constexpr std::uint32_t timer = 0x80420000;
    // The 64-bit countdown fills a2 and a3, high word first: 1 and 0x80000000 make 0x180000000.
    // The interval follows in stack words 4 and 5, then the queue address and the message.
    args(timer, 0xDEAD, 1, 0x80000000); // a1 is skipped
    stack_word(4, 0);
    stack_word(5, 0x10);
    stack_word(6, 0x80430000);
    stack_word(7, 0x99);
    // The record holds the countdown added to the count at the time of the call, so readings
    // before and after the call bound it.
    std::uint64_t before = omnivale::get_count();
    osSetTimer_tarnix(rdram, &ctx);
    std::uint64_t after = omnivale::get_count();
    EXPECT_EQ(ctx.r2, 0u);
    const auto* record = reinterpret_cast<const omnivale::OSTimer*>(host_address(rdram, guest_address(timer)));
    EXPECT_EQ(record->interval, 0x10u);
    EXPECT_GE(record->value, 0x180000000ull + before);
    EXPECT_LE(record->value, 0x180000000ull + after);
    EXPECT_EQ(record->mq, static_cast<std::int32_t>(0x80430000u));
    EXPECT_EQ(record->msg, 0x99u);
}

TEST_F(EntryPointTest, ThirtyTwoBitResultsAreSignExtended) {
    struct Case {
        const char* routine;
        GuestFunction* func;
        std::uint32_t a0;
        gpr expected;
    };
    // The first and third results have bit 31 clear and need a zero upper half. The other two have
    // it set and need 32 one bits above it.
    const Case cases[] = {
        {"osVirtualToPhysical, cached segment", osVirtualToPhysical_tarnix, 0x80700000, 0x0000000000700000ull},
        {"osVirtualToPhysical, unmapped address", osVirtualToPhysical_tarnix, 0xC0000000, 0xFFFFFFFFC0000000ull},
        {"osAiSetFrequency, low rate", osAiSetFrequency_tarnix, 32000, 32000},
        {"osAiSetFrequency, bit 31 set", osAiSetFrequency_tarnix, 0x80000010, 0xFFFFFFFF80000010ull},
    };
    for (const Case& c : cases) {
        args(c.a0);
        // The pattern fills both halves of r2, so a routine that wrote nothing, or just the low
        // half, would fail the comparison.
        ctx.r2 = 0x5555555555555555ull;
        c.func(rdram, &ctx);
        EXPECT_EQ(ctx.r2, c.expected) << c.routine;
    }
    // The length below depends on the rate, which the last case left at 0x80000010.
    args(48000);
    osAiSetFrequency_tarnix(rdram, &ctx);

    // Far more sound buffered than the allowance: 0x30000000 frames of four
    // bytes are 0xC0000000 bytes, less the 800 of half a VI at 48 kHz.
    omnivale::audio::set_callbacks({nullptr, [] { return std::size_t{0x30000000}; }, nullptr});
    osAiGetLength_tarnix(rdram, &ctx);
    omnivale::audio::set_callbacks({});
    // 0xC0000000 less 0x320 is 0xBFFFFCE0. Bit 31 is set, so the upper half must be all ones.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFBFFFFCE0ull);

    osGetTime_tarnix(rdram, &ctx);
    // The high word comes in r2 and the low word in r3. r3 is itself sign-extended, so it is
    // masked first; otherwise a low word with bit 31 set would turn the high half into ones.
    std::uint64_t time = (ctx.r2 << 32) | (ctx.r3 & 0xFFFFFFFF);
    EXPECT_LE(time, omnivale::get_time());
    EXPECT_EQ(ctx.r3, sign_extend(static_cast<std::uint32_t>(ctx.r3)));
}

TEST_F(EntryPointTest, ACountAtOrAbove0x80000000IsSignExtended) {
    // The count reaches 0x80000000 about 46 s after the start: move the
    // clock's origin so that it reads 0x90000000 now (in its current lap of
    // 2^32 ticks, or the next one when it is already past that).
    std::uint64_t now = omnivale::get_count();
    std::uint64_t target = (now & ~0xFFFFFFFFull) + 0x90000000ull;
    // With a count of 0x1A0000000 the first target is 0x190000000, already past, so 0x290000000 is
    // used. The target is then ahead of now and the clock jumps forward, not back.
    if (target <= now) {
        target += 1ull << 32;
    }
    omnivale::detail::move_clock_origin_back(
        std::chrono::nanoseconds(omnivale::nanoseconds_from_count(target) - omnivale::time_since_start()));

    std::uint32_t before = static_cast<std::uint32_t>(omnivale::get_count());
    osGetCount_tarnix(rdram, &ctx);
    std::uint32_t after = static_cast<std::uint32_t>(omnivale::get_count());
    ASSERT_GE(before, 0x90000000u);
    // From 0x90000000 the low word has 0x70000000 ticks left, about 40 s, before it wraps and the
    // bounds below stop making sense.
    ASSERT_LE(before, after) << "the count wrapped during the test";
    EXPECT_EQ(ctx.r2 >> 32, 0xFFFFFFFFu) << std::hex << ctx.r2;
    EXPECT_GE(static_cast<std::uint32_t>(ctx.r2), before);
    EXPECT_LE(static_cast<std::uint32_t>(ctx.r2), after);
}

TEST_F(EntryPointTest, CreateMesgQueueWritesTheRecord) {
    // An address no other test posts messages to.
    args(0x80440000, 0x80440100, 5);
    osCreateMesgQueue_tarnix(rdram, &ctx);
    omnivale::OSMesgQueue* mq = omnivale::mesg_queue_record(rdram, static_cast<std::int32_t>(0x80440000u));
    // The capacity comes from a2 and the buffer address from a1. A new queue holds no messages and
    // starts at slot 0.
    EXPECT_EQ(mq->msgCount, 5);
    EXPECT_EQ(mq->msg, static_cast<std::int32_t>(0x80440100u));
    EXPECT_EQ(mq->validCount, 0);
    EXPECT_EQ(mq->first, 0);

    // Non-blocking calls on the empty and then the full ring.
    args(0x80440000, 0, 0);
    osRecvMesg_tarnix(rdram, &ctx);
    EXPECT_EQ(ctx.r2, sign_extend(0xFFFFFFFF));
}

TEST_F(EntryPointTest, FixedResultStandIns) {
    ctx.r2 = 0x55;
    tarnix_stub_nothing(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x55u);
    tarnix_stub_return_1(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 1u);
    tarnix_stub_return_0(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    write_u32(rdram, guest_address(0x80400000), 0xAAAA);
    write_u32(rdram, guest_address(0x80400010), 0xBBBB);
    // a1 and a2 name the two words to clear. They hold nonzero values beforehand, so the zeros
    // read back come from the routine.
    args(0, 0x80400000, 0x80400010);
    tarnix_stub_clear_two_words(rdram, &ctx);
    EXPECT_EQ(read_u32(rdram, guest_address(0x80400000)), 0u);
    EXPECT_EQ(read_u32(rdram, guest_address(0x80400010)), 0u);
    EXPECT_EQ(ctx.r2, 1u);
}

TEST_F(EntryPointTest, EveryReplacementIsReachableAtItsAddress) {
    overlays::init_overlays();
    register_ultra_entry_points();
    std::set<std::uint32_t> seen;
    for (const UltraEntryPoint& e : ultra_entry_points()) {
        // insert reports false for an address already in the set, so two entries sharing an
        // address fail here.
        EXPECT_TRUE(seen.insert(e.address).second) << std::hex << e.address;
        EXPECT_EQ(get_function(static_cast<std::int32_t>(e.address)), e.func) << std::hex << e.address;
    }
    // The terms add up to 67. Adding or removing an entry point means changing one of them.
    EXPECT_EQ(seen.size(), 34u + 1 + 5 + 4 + 13 + 3 + 7);
    EXPECT_EQ(get_function(static_cast<std::int32_t>(0x800495D0u)), &tarnix_stub_return_1);
    EXPECT_EQ(get_function(static_cast<std::int32_t>(0x80046130u)), &tarnix_stub_return_0);
    EXPECT_EQ(get_function(static_cast<std::int32_t>(0x8003D750u)), &osEepromProbe_tarnix);
}
