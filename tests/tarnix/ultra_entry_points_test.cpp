/*
 * Calls the guest-facing routines as game code does: argument words go into r4 to r7 and onto the
 * guest stack, a routine gets the guest memory and the register context, and the checks read r2,
 * r3 and guest memory afterwards. Memory and registers start afresh for each test, while the
 * clock, the host callbacks and the function table are shared by the process, so tests that
 * install callbacks take them out again. Two further tests compare the table of entry points with
 * a list kept by hand and with what address lookup returns.
 */
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clock.h"
#include "event_state.h"
#include "fixture/fixture_game.h"
#include "omnivale/audio.h"
#include "omnivale/input.h"
#include "omnivale/message_queue.h"
#include "omnivale/threads.h"
#include "omnivale/timers.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"
#include "tarnix/ultra_entry_points.h"

using namespace tarnix;

namespace {

// Stack words are written from here upwards, so word 7 lands at 0x8041001C, clear of the records
// the tests place at 0x80420000 and above.
constexpr std::uint32_t stack_top = 0x80410000;

// Within one test the context carries over from call to call, so a register keeps what the last
// call or the last args() left in it.
class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::clear_console_ram();
        ctx = RegisterContext{};
        // Has to follow the reset of the context: argument words from number 4 on are found
        // through r29, and stack_word() writes relative to the same address.
        ctx.r29 = guest_address(stack_top);
    }
    // Loads all four argument registers, so an argument left out becomes 0 instead of a leftover
    // of the previous call. Values are sign-extended as on the 64-bit console CPU: 0x80440000 is
    // held as 0xFFFFFFFF80440000.
    void args(std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
        ctx.r4 = sign_extend(a0);
        ctx.r5 = sign_extend(a1);
        ctx.r6 = sign_extend(a2);
        ctx.r7 = sign_extend(a3);
    }
    // Here n counts argument words from 0, and words 0 to 3 are the slots reserved for a0 to a3.
    // The first argument really passed on the stack is therefore n = 4, at stack_top + 16.
    void stack_word(unsigned n, std::uint32_t value) { write_u32(rdram, guest_address(stack_top + 4 * n), value); }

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

// A 64-bit argument must start at an even word, so the countdown takes a2 (high) and a3 (low): 1
// and 0x80000000 make 0x180000000. The interval follows in stack words 4 and 5, the queue in 6 and
// the message in 7. The odd value in a1 would show up in the record if the padding word were read.
TEST_F(EntryPointTest, SetTimerTakesTheCountdownFromAnAlignedPair) {
    constexpr std::uint32_t timer = 0x80420000;
    args(timer, 0xDEAD, 1, 0x80000000); // a1 is skipped
    stack_word(4, 0);
    stack_word(5, 0x10);
    stack_word(6, 0x80430000);
    stack_word(7, 0x99);
    // The record holds an absolute count, the current one plus the countdown. The exact reading
    // inside the call is unknown, so readings on both sides give its bounds.
    std::uint64_t before = omnivale::get_count();
    osSetTimer_tarnix(rdram, &ctx);
    std::uint64_t after = omnivale::get_count();
    EXPECT_EQ(ctx.r2, 0u);
    // Reads the record in place through the host structure, which checks the field layout as well
    // as the values.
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
    // Bit 31 of the 32-bit result decides the upper half. 0x80700000 becomes 0x00700000 with the
    // bit clear, so the upper half is zero; 0xC0000000 comes back unchanged with the bit set, so
    // the upper half is all ones.
    const Case cases[] = {
        {"osVirtualToPhysical, cached segment", osVirtualToPhysical_tarnix, 0x80700000, 0x0000000000700000ull},
        {"osVirtualToPhysical, unmapped address", osVirtualToPhysical_tarnix, 0xC0000000, 0xFFFFFFFFC0000000ull},
        {"osAiSetFrequency, low rate", osAiSetFrequency_tarnix, 32000, 32000},
        {"osAiSetFrequency, bit 31 set", osAiSetFrequency_tarnix, 0x80000010, 0xFFFFFFFF80000010ull},
    };
    for (const Case& c : cases) {
        args(c.a0);
        // Fills both halves with a pattern, so a routine that writes only the low half, or leaves
        // r2 alone, fails the comparison.
        ctx.r2 = 0x5555555555555555ull;
        c.func(rdram, &ctx);
        EXPECT_EQ(ctx.r2, c.expected) << c.routine;
    }
    // The last case left the rate at 0x80000010; the length worked out below depends on a rate of
    // 48000.
    args(48000);
    osAiSetFrequency_tarnix(rdram, &ctx);

    // Far more sound buffered than the allowance: 0x30000000 frames of four
    // bytes are 0xC0000000 bytes, less the 800 of half a VI at 48 kHz.
    omnivale::audio::set_callbacks({nullptr, [] { return std::size_t{0x30000000}; }, nullptr});
    osAiGetLength_tarnix(rdram, &ctx);
    omnivale::audio::set_callbacks({});
    // 0xC0000000 - 0x320 (800) = 0xBFFFFCE0. Bit 31 is set, so this large length must come back
    // with an upper half of ones.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFBFFFFCE0ull);

    osGetTime_tarnix(rdram, &ctx);
    // The time comes back as high word in r2 and low word in r3. The mask is needed because r3 is
    // sign-extended: a low word of 0x90000000 would otherwise OR ones over the high word.
    std::uint64_t time = (ctx.r2 << 32) | (ctx.r3 & 0xFFFFFFFF);
    EXPECT_LE(time, omnivale::get_time());
    // Holds for any time: r3 must equal its own low half, sign-extended.
    EXPECT_EQ(ctx.r3, sign_extend(static_cast<std::uint32_t>(ctx.r3)));
}

TEST_F(EntryPointTest, ACountAtOrAbove0x80000000IsSignExtended) {
    // The count reaches 0x80000000 about 46 s after the start: move the
    // clock's origin so that it reads 0x90000000 now (in its current lap of
    // 2^32 ticks, or the next one when it is already past that).
    std::uint64_t now = omnivale::get_count();
    // Keeps the lap number and replaces the low 32 bits. If now is 0x95000000, the first result is
    // 0x90000000, which has already passed, so the step below makes it 0x190000000. The clock then
    // only jumps forward.
    std::uint64_t target = (now & ~0xFFFFFFFFull) + 0x90000000ull;
    if (target <= now) {
        target += 1ull << 32;
    }
    // The distance is the time at which the count would read target, less the time that has really
    // passed.
    omnivale::detail::move_clock_origin_back(
        std::chrono::nanoseconds(omnivale::nanoseconds_from_count(target) - omnivale::time_since_start()));

    std::uint32_t before = static_cast<std::uint32_t>(omnivale::get_count());
    osGetCount_tarnix(rdram, &ctx);
    std::uint32_t after = static_cast<std::uint32_t>(omnivale::get_count());
    // Both conditions are needed before the comparisons mean anything: bit 31 must be set for the
    // upper half to be ones, and the low words can be ordered only if no wrap fell between the two
    // readings.
    ASSERT_GE(before, 0x90000000u);
    ASSERT_LE(before, after) << "the count wrapped during the test";
    EXPECT_EQ(ctx.r2 >> 32, 0xFFFFFFFFu) << std::hex << ctx.r2;
    EXPECT_GE(static_cast<std::uint32_t>(ctx.r2), before);
    EXPECT_LE(static_cast<std::uint32_t>(ctx.r2), after);
}

// Follows one queue of five slots from creation through empty and full to the first message taken
// out.
TEST_F(EntryPointTest, CreateMesgQueueWritesTheRecord) {
    // An address no other test posts messages to.
    args(0x80440000, 0x80440100, 5);
    osCreateMesgQueue_tarnix(rdram, &ctx);
    // This points at the record in guest memory, so the same pointer shows the counts as they
    // change after the sends below.
    omnivale::OSMesgQueue* mq = omnivale::mesg_queue_record(rdram, static_cast<std::int32_t>(0x80440000u));
    EXPECT_EQ(mq->msgCount, 5);
    EXPECT_EQ(mq->msg, static_cast<std::int32_t>(0x80440100u));
    EXPECT_EQ(mq->validCount, 0);
    EXPECT_EQ(mq->first, 0);

    // Non-blocking calls on the empty and then the full ring.
    args(0x80440000, 0, 0);
    osRecvMesg_tarnix(rdram, &ctx);
    // Failure is -1 as a 32-bit result, so all 64 bits of r2 are ones.
    EXPECT_EQ(ctx.r2, sign_extend(0xFFFFFFFF));
    // Sends reach the ring only from a game thread; elsewhere they are posted.
    std::thread([&] {
        // Must come before the first send, or the messages would be posted instead of going into
        // the ring. The thread uses ctx and mq by reference; the join() at its end keeps the test
        // from touching them at the same time.
        omnivale::init_game_thread_context();
        for (std::uint32_t m = 1; m <= 5; m++) {
            args(0x80440000, m, 0);
            osSendMesg_tarnix(rdram, &ctx);
            EXPECT_EQ(ctx.r2, 0u) << m;
        }
        EXPECT_EQ(mq->validCount, 5);
        args(0x80440000, 6, 0);
        osSendMesg_tarnix(rdram, &ctx);
        EXPECT_EQ(ctx.r2, sign_extend(0xFFFFFFFF));
        // A jam puts its message in front of the first one, so it would move first back from 0 to
        // slot 4. On a full ring it has to fail before that, which the checks of validCount and
        // first show.
        args(0x80440000, 7, 0);
        osJamMesg_tarnix(rdram, &ctx);
        EXPECT_EQ(ctx.r2, sign_extend(0xFFFFFFFF));
        EXPECT_EQ(mq->validCount, 5);
        EXPECT_EQ(mq->first, 0);
        // The ring keeps the five in order: receiving takes the first.
        args(0x80440000, 0x80440200, 0);
        osRecvMesg_tarnix(rdram, &ctx);
        EXPECT_EQ(ctx.r2, 0u);
        // The message is stored where a1 points. It is 1, the oldest, so neither the refused 6 nor
        // the refused 7 displaced anything.
        EXPECT_EQ(read_u32(rdram, guest_address(0x80440200)), 1u);
    }).join();
}

TEST_F(EntryPointTest, FixedResultStandIns) {
    // Each call starts with an r2 that differs from the result expected of the next one: 0x55 must
    // survive, then become 1, then 0, then 1 again.
    ctx.r2 = 0x55;
    tarnix_stub_nothing(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x55u);
    tarnix_stub_return_1(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 1u);
    tarnix_stub_return_0(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    write_u32(rdram, guest_address(0x80400000), 0xAAAA);
    write_u32(rdram, guest_address(0x80400010), 0xBBBB);
    // The two pointers are in a1 and a2, with a0 left at 0. The words lie 16 bytes apart and start
    // out different from zero, so both writes are seen separately.
    args(0, 0x80400000, 0x80400010);
    tarnix_stub_clear_two_words(rdram, &ctx);
    EXPECT_EQ(read_u32(rdram, guest_address(0x80400000)), 0u);
    EXPECT_EQ(read_u32(rdram, guest_address(0x80400010)), 0u);
    EXPECT_EQ(ctx.r2, 1u);
}

// The console library's routines and where the game has them, written out on
// their own so that a wrong or swapped address in the runtime's table shows.
TEST_F(EntryPointTest, EachReplacementSitsAtItsRoutinesAddress) {
    struct Expected {
        std::uint32_t address;
        GuestFunction* func;
    };
    const Expected named[] = {
        {0x80047270, osCreateThread_tarnix},
        {0x80047510, osStartThread_tarnix},
        {0x80047630, osStopThread_tarnix},
        {0x80047340, osDestroyThread_tarnix},
        {0x80047440, osSetThreadPri_tarnix},
        {0x80047420, osGetThreadPri_tarnix},
        {0x80045BB0, osCreateMesgQueue_tarnix},
        {0x80045D20, osRecvMesg_tarnix},
        {0x80045E50, osSendMesg_tarnix},
        {0x80045BE0, osJamMesg_tarnix},
        {0x80045F80, osSetEventMesg_tarnix},
        {0x800482B0, osViSetEvent_tarnix},
        {0x80046100, osGetCount_tarnix},
        {0x80047780, osGetTime_tarnix},
        {0x80047810, osSetTimer_tarnix},
        {0x800436C0, osVirtualToPhysical_tarnix},
        {0x800433B0, osContInit_tarnix},
        {0x800431D0, osContStartReadData_tarnix},
        {0x80043258, osContGetReadData_tarnix},
        {0x80043130, osContStartQuery_tarnix},
        {0x800431B0, osContGetQuery_tarnix},
        {0x80048C64, osMotorInit_tarnix},
        {0x80048B20, __osMotorAccess_tarnix},
        {0x8004646C, osSpTaskStartGo_tarnix},
        {0x8003F370, osAiSetFrequency_tarnix},
        {0x8003F490, osAiSetNextBuffer_tarnix},
        {0x8003F350, osAiGetLength_tarnix},
        {0x800484D0, osViSetYScale_tarnix},
        {0x80048880, osViBlack_tarnix},
        {0x80048360, osViSetSpecialFeatures_tarnix},
        {0x80047EF0, osViGetCurrentFramebuffer_tarnix},
        {0x80047F30, osViGetNextFramebuffer_tarnix},
        {0x80048520, osViSwapBuffer_tarnix},
        {0x80048310, osViSetMode_tarnix},
        {0x8004BAE8, tarnix_stub_nothing},
        {0x8003D750, osEepromProbe_tarnix},
        {0x8003D3A0, osEepromWrite_tarnix},
        {0x8003D7D0, osEepromLongWrite_tarnix},
        {0x8003D180, osEepromRead_tarnix},
        {0x8003D8C0, osEepromLongRead_tarnix},
        {0x8003EC50, osCartRomInit_tarnix},
        {0x8003F280, osPiStartDma_tarnix},
        {0x8003EBB0, osEPiStartDma_tarnix},
        {0x8003E9C0, osEPiRawStartDma_tarnix},
    };
    std::vector<Expected> expected(std::begin(named), std::end(named));
    for (std::uint32_t a : {0x8003E2A0u, 0x8003E310u, 0x8003E330u, 0x8003E550u, 0x80042F50u, 0x80043000u, 0x80043080u,
                            0x80043100u, 0x80046050u, 0x800461A0u, 0x80046260u, 0x800464A0u, 0x80047F70u}) {
        expected.push_back({a, tarnix_stub_nothing});
    }
    for (std::uint32_t a : {0x8003F360u, 0x80046130u, 0x800464C0u}) {
        expected.push_back({a, tarnix_stub_return_0});
    }
    for (std::uint32_t a :
         {0x800495D0u, 0x80049A00u, 0x80049C20u, 0x8004A060u, 0x8004A200u, 0x8004A3C0u, 0x8004A5D0u}) {
        expected.push_back({a, tarnix_stub_return_1});
    }
    overlays::init_overlays();
    register_ultra_entry_points();
    for (const Expected& e : expected) {
        // A lookup of an unmapped address ends the process with a message, so a missing entry
        // stops the run here, while a swapped one is reported as a failed comparison.
        EXPECT_EQ(get_function(static_cast<std::int32_t>(e.address)), e.func) << std::hex << e.address;
    }
    // The loop covers only the addresses listed above; the size catches an entry that the
    // runtime's table has in addition.
    EXPECT_EQ(ultra_entry_points().size(), expected.size()) << "the runtime registers routines not listed here";
}

namespace {
// Port 0 is one that osMotorInit accepts and every other port is empty, so the test can get both
// of its results, 0 and 4.
omnivale::input::ConnectedDeviceInfo port0_with_rumble(int port) {
    return port == 0 ? omnivale::input::ConnectedDeviceInfo{1, 1} : omnivale::input::ConnectedDeviceInfo{0, 0};
}
// The rumble callback captures nothing, so it records its calls here, in the order they arrive.
std::vector<std::pair<int, bool>> rumble_calls;
} // namespace

TEST_F(EntryPointTest, ControllerRumbleViAndPriorityCallsThroughTheirEntryPoints) {
    // osContInit writes the bit pattern as one byte at a1, off word alignment.
    omnivale::input::set_callbacks(
        {nullptr, nullptr, [](int port, bool on) { rumble_calls.emplace_back(port, on); }, port0_with_rumble});
    // The known pattern shows which byte is written. Guest words are big-endian, so 0x80450021 is
    // the second byte from the top, and a 1 there (bit 0, for port 0) gives 0xAA01AAAA.
    write_u32(rdram, guest_address(0x80450020), 0xAAAAAAAA);
    args(0, 0x80450021, 0x80450100);
    ctx.r2 = 0x55;
    osContInit_tarnix(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(read_u32(rdram, guest_address(0x80450020)), 0xAA01AAAAu);
    EXPECT_EQ(read_u16(rdram, guest_address(0x80450100)), 5u); // port 0: a standard controller
    // Status records are four bytes per port: a 16-bit type, a status byte and an error byte. Port
    // 1's record starts at offset 4, so its error byte is at offset 7.
    EXPECT_EQ(read_u8(rdram, guest_address(0x80450107)), 8u);  // port 1: no response

    // osMotorInit (a0 queue, a1 record, a2 channel), then __osMotorAccess (a0 record, a1 on).
    constexpr std::uint32_t pfs = 0x80450200;
    args(0x80450300, pfs, 1); // an empty port
    osMotorInit_tarnix(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 4u);
    args(0x80450300, pfs, 0);
    osMotorInit_tarnix(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    // The word at offset 8 of the record is the channel. __osMotorAccess is given only the record,
    // so it is from there that it knows the port.
    EXPECT_EQ(read_u32(rdram, guest_address(pfs + 8)), 0u);
    args(pfs, 1);
    __osMotorAccess_tarnix(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    args(pfs, 0);
    __osMotorAccess_tarnix(rdram, &ctx);
    // Comparing the whole list also shows that osContInit and the two osMotorInit calls did not
    // switch the motor themselves.
    EXPECT_EQ(rumble_calls, (std::vector<std::pair<int, bool>>{{0, true}, {0, false}}));
    omnivale::input::set_callbacks({});

    // osViBlack looks at a0's low byte only.
    auto black = [&] {
        // The flag is read from the next VI state, where the effect shows right after the call.
        // The lock ends with the lambda, so it is not held while osViBlack runs.
        std::lock_guard lock(omnivale::detail::events_mutex());
        return (omnivale::detail::vi_states().next().state & omnivale::detail::vi_state_black) != 0;
    };
    args(0x01);
    osViBlack_tarnix(rdram, &ctx);
    EXPECT_TRUE(black());
    // The word is not zero but its low byte is, so this must switch black off again after the call
    // above switched it on.
    args(0x100);
    osViBlack_tarnix(rdram, &ctx);
    EXPECT_FALSE(black());

    // osGetThreadPri reads the record's priority into v0, sign-extended.
    constexpr std::uint32_t thread = 0x80450400;
    // The priority is the word at offset 4 of the thread record. -3 is stored as 0xFFFFFFFD and
    // must come back as 0xFFFFFFFFFFFFFFFD.
    write_u32(rdram, guest_address(thread + 4), static_cast<std::uint32_t>(-3));
    args(thread);
    osGetThreadPri_tarnix(rdram, &ctx);
    EXPECT_EQ(ctx.r2, sign_extend(static_cast<std::uint32_t>(-3)));
    write_u32(rdram, guest_address(thread + 4), 127);
    // r4 still holds the record's address from the call before.
    osGetThreadPri_tarnix(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 127u);
}

// Starts from the runtime's own table: every address in it must occur once and lead to the
// function beside it.
TEST_F(EntryPointTest, EveryReplacementIsReachableAtItsAddress) {
    overlays::init_overlays();
    register_ultra_entry_points();
    std::set<std::uint32_t> seen;
    for (const UltraEntryPoint& e : ultra_entry_points()) {
        // With a duplicate address only one of the two functions could be reached, so a second
        // insert of the same address is an error.
        EXPECT_TRUE(seen.insert(e.address).second) << std::hex << e.address;
        EXPECT_EQ(get_function(static_cast<std::int32_t>(e.address)), e.func) << std::hex << e.address;
    }
    EXPECT_EQ(seen.size(), 34u + 1 + 5 + 4 + 13 + 3 + 7);
    EXPECT_EQ(get_function(static_cast<std::int32_t>(0x800495D0u)), &tarnix_stub_return_1);
    EXPECT_EQ(get_function(static_cast<std::int32_t>(0x80046130u)), &tarnix_stub_return_0);
    EXPECT_EQ(get_function(static_cast<std::int32_t>(0x8003D750u)), &osEepromProbe_tarnix);
}
