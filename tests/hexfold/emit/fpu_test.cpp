// The float operations, emitted live.

#include <cmath>

#include "emit/live_fixture.h"

namespace {

using namespace hexfold_test::live;

constexpr std::uint32_t kS = 0x46000000, kD = 0x46200000, kW = 0x46800000, kL = 0x46A00000;
std::uint32_t fp(std::uint32_t fmt, std::uint32_t function, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft = 0) {
    return fmt | ft << 16 | fs << 11 | fd << 6 | function;
}
std::uint32_t mtc1(std::uint32_t rt, std::uint32_t fs) { return 0x44800000 | rt << 16 | fs << 11; }
std::uint32_t mfc1(std::uint32_t rt, std::uint32_t fs) { return 0x44000000 | rt << 16 | fs << 11; }

std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

TEST_F(LiveGeneratorTest, FloatArithmeticComparesAndConversions) {
    ctx_.f2.fl = 1.5f;
    ctx_.f4.fl = 2.25f;
    ctx_.f8.d = 1.5;
    ctx_.f10.d = -4.0;
    ctx_.f12.fl = std::nanf("");
    ctx_.f14.fl = 2.5f;
    ctx_.f16.d = -1.5;
    ctx_.f20.s32l = -7;
    ASSERT_TRUE(run({fp(kS, 0x00, 0, 2, 4),  // add.s $f0,$f2,$f4        = 3.75
                     fp(kD, 0x02, 6, 8, 10), // mul.d $f6,$f8,$f10       = -6.0
                     fp(kD, 0x05, 22, 10),   // abs.d $f22,$f10          = 4.0
                     fp(kS, 0x07, 24, 4),    // neg.s $f24,$f4           = -2.25
                     fp(kS, 0x04, 26, 4),    // sqrt.s $f26,$f4          = 1.5
                     fp(kS, 0x3C, 0, 2, 4),  // c.lt.s $f2,$f4           true
                     0x45010002,             // bc1t +2
                     nop,
                     addiu(v0, zero, 1),      // skipped when taken
                     fp(kS, 0x32, 0, 12, 12), // c.eq.s NaN,NaN           false
                     0x45000002,              // bc1f +2
                     nop,
                     addiu(v1, zero, 1),   // skipped when taken
                     fp(kS, 0x24, 28, 14), // cvt.w.s $f28,$f14: 2.5 to nearest even = 2
                     fp(kS, 0x0C, 30, 14), // round.w.s $f30,$f14: away from zero = 3
                     fp(kD, 0x0F, 18, 16), // floor.w.d $f18,$f16 = -2
                     fp(kD, 0x0E, 19, 16), // ceil.w.d $f19,$f16 = -1 (odd: through the view)
                     fp(kW, 0x21, 20, 20), // cvt.d.w $f20,$f20 = -7.0
                     fp(kD, 0x0D, 25, 16), // trunc.w.d $f25,$f16 = -1: the upper half of $f24
                     jr(ra),
                     nop}));
    EXPECT_EQ(ctx_.f0.fl, 3.75f);
    EXPECT_EQ(ctx_.f6.d, -6.0);
    EXPECT_EQ(ctx_.f22.d, 4.0);
    EXPECT_EQ(ctx_.f24.fl, -2.25f);
    EXPECT_EQ(static_cast<std::int32_t>(ctx_.f24.u64 >> 32), -1);
    EXPECT_EQ(ctx_.f26.fl, 1.5f);
    EXPECT_EQ(ctx_.r2, 0u);
    EXPECT_EQ(ctx_.r3, 0u);
    EXPECT_EQ(ctx_.f28.s32l, 2);
    EXPECT_EQ(ctx_.f30.s32l, 3);
    EXPECT_EQ(ctx_.f18.s32l, -2);
    // FR = 0: odd register 19 is the upper half of 18's slot.
    EXPECT_EQ(static_cast<std::int32_t>(ctx_.f18.u64 >> 32), -1);
    EXPECT_EQ(ctx_.f20.d, -7.0);
    EXPECT_EQ(static_cast<std::int32_t>(ctx_.f20.u64 >> 32), static_cast<std::int32_t>(bits(-7.0) >> 32));
}

TEST_F(LiveGeneratorTest, OddFloatRegistersFollowTheFloatMode) {
    for (bool fr : {false, true}) {
        std::memset(&ctx_.f0, 0, sizeof(tarnix::FloatRegister) * 32);
        ctx_.f_odd = tarnix::odd_register_view(ctx_, fr);
        ctx_.r4 = 0x3F800000;
        ctx_.r5 = tarnix::guest_address(kData);
        std::uint32_t stored = 0x40490FDB;
        std::memcpy(tarnix::host_address(rdram(), tarnix::guest_address(kData)), &stored, 4);
        // mtc1 a0,$f1; lwc1 $f3,0(a1); mfc1 v0,$f1; swc1 $f1,4(a1); swc1 $f3,8(a1)
        ASSERT_TRUE(run({mtc1(a0, 1), i_type(0x31, a1, 3, 0), mfc1(v0, 1), i_type(0x39, a1, 1, 4),
                         i_type(0x39, a1, 3, 8), jr(ra), nop}));
        EXPECT_EQ(ctx_.r2, 0x3F800000u);
        EXPECT_EQ(host_word(kData + 4), 0x3F800000u);
        EXPECT_EQ(host_word(kData + 8), stored);
        if (fr) {
            EXPECT_EQ(ctx_.f1.u32l, 0x3F800000u);
            EXPECT_EQ(ctx_.f3.u32l, stored);
            EXPECT_EQ(ctx_.f0.u64, 0u);
            EXPECT_EQ(ctx_.f2.u64, 0u);
        } else {
            EXPECT_EQ(ctx_.f0.u64, 0x3F80000000000000ull); // upper half of f0
            EXPECT_EQ(ctx_.f2.u64, std::uint64_t{stored} << 32);
            EXPECT_EQ(ctx_.f1.u64, 0u);
            EXPECT_EQ(ctx_.f3.u64, 0u);
        }
    }
    (void)bits(1.0f);
}

TEST_F(LiveGeneratorTest, AWordConversionOutOfRangeGivesTheMipsDefault) {
    // MIPS leaves 0x7FFFFFFF where the word cannot hold the result (the host's
    // own conversions give 0x80000000); -2^31 itself converts.
    constexpr std::uint32_t kCvt = 0x24, kRound = 0x0C, kTrunc = 0x0D, kCeil = 0x0E, kFloor = 0x0F;
    struct Case {
        std::uint32_t fmt, function;
        double value;
        std::uint32_t expected;
    } cases[] = {
        {kS, kCvt, 3e9, 0x7FFFFFFF},
        {kS, kCvt, -3e9, 0x7FFFFFFF},
        {kS, kCvt, -2147483648.0, 0x80000000},
        {kS, kTrunc, std::nan(""), 0x7FFFFFFF},
        {kS, kTrunc, 2147483648.0, 0x7FFFFFFF},
        {kS, kRound, 1e10, 0x7FFFFFFF},
        {kD, kCvt, 2147483647.4, 0x7FFFFFFF}, // in range: 2^31 - 1 itself
        {kD, kCvt, 2147483647.6, 0x7FFFFFFF}, // rounds up to 2^31
        {kD, kCvt, -2147483648.4, 0x80000000},
        {kD, kCvt, -2147483648.6, 0x7FFFFFFF},
        {kD, kTrunc, -2147483648.9, 0x80000000},
        {kD, kTrunc, -2147483649.0, 0x7FFFFFFF},
        {kD, kTrunc, 1e300, 0x7FFFFFFF},
        {kD, kTrunc, -7.9, 0xFFFFFFF9},
        {kD, kFloor, -2147483648.5, 0x7FFFFFFF},
        {kD, kCeil, 2147483647.5, 0x7FFFFFFF},
        {kD, kCeil, 2147483646.5, 0x7FFFFFFF}, // in range: 2^31 - 1 itself
        {kD, kCeil, std::nan(""), 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fmt << " " << c.function << " " << c.value);
        if (c.fmt == kS) {
            ctx_.f2.u64 = bits(static_cast<float>(c.value));
        } else {
            ctx_.f2.d = c.value;
        }
        ctx_.f0.u64 = 0;
        ASSERT_TRUE(run({fp(c.fmt, c.function, 0, 2), jr(ra), nop}));
        EXPECT_EQ(ctx_.f0.u32l, c.expected);
    }
}

TEST_F(LiveGeneratorTest, FloatResultsKeptInHostRegistersAreSeenThroughBothViews) {
    // add.d $f2,$f4,$f4; add.s $f2,$f2,$f6; mfc1 v0,$f3; mfc1 v1,$f2; jr ra; nop.
    // The single keeps the upper half of the double below it; with FR = 0 the
    // odd register is that half, with FR = 1 a register of its own.
    for (bool fr : {false, true}) {
        SCOPED_TRACE(fr);
        ctx_.f_odd = tarnix::odd_register_view(ctx_, fr);
        ctx_.f4.d = 1.5;
        ctx_.f6.fl = 2.0f;
        ctx_.f3.u64 = 0x1111111122222222;
        ASSERT_TRUE(run({fp(kD, 0x00, 2, 4, 4), fp(kS, 0x00, 2, 2, 6), mfc1(v0, 3), mfc1(v1, 2), jr(ra), nop}));
        EXPECT_EQ(ctx_.f2.u64, 0x4008000040000000u); // 3.0 with 0.0 + 2.0 in its low half
        EXPECT_EQ(ctx_.r2, fr ? 0x22222222u : 0x40080000u);
        EXPECT_EQ(ctx_.r3, 0x40000000u);
    }
}

TEST_F(LiveGeneratorTest, AWordMovedIntoADoublesCopyKeepsItsUpperHalf) {
    // add.d $f2,$f4,$f4; mtc1 t0,$f2; dmfc1 v0,$f2; mtc1 t0,$f6; add.s $f8,$f6,$f6; mfc1 v1,$f8.
    ctx_.f4.d = 1.5;
    ctx_.f6.u64 = 0xAAAAAAAA00000000;
    ctx_.r8 = 0x40000000; // 2.0f
    ASSERT_TRUE(run({fp(kD, 0x00, 2, 4, 4), mtc1(t0, 2), 0x44200000 | v0 << 16 | 2 << 11, mtc1(t0, 6),
                     fp(kS, 0x00, 8, 6, 6), mfc1(v1, 8), jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, 0x4008000040000000u); // 3.0's upper half, the word below it
    EXPECT_EQ(ctx_.f2.u64, 0x4008000040000000u);
    EXPECT_EQ(ctx_.f6.u64, 0xAAAAAAAA40000000u);
    EXPECT_EQ(ctx_.r3, 0x40800000u); // 4.0f
    EXPECT_EQ(ctx_.f8.u32l, 0x40800000u);
}

TEST_F(LiveGeneratorTest, FloatValuesStayRightAcrossALoopAndACall) {
    // f: loop: add.s $f0,$f0,$f2; mul.s $f2,$f2,$f4; jal g; addiu t0,t0,-1;
    //    bne t0,zero,loop; nop; jr ra; nop.
    // g: add.s $f4,$f4,$f6; jr ra; nop (writes a register f keeps).
    LiveModule module;
    std::size_t f =
        module.add({fp(kS, 0x00, 0, 0, 2), fp(kS, 0x02, 2, 2, 4), 0x0C000000 | ((kBase + 10 * 4) >> 2 & 0x3FFFFFF),
                    addiu(t0, t0, -1), bne(t0, zero, -5), nop, jr(ra), nop, nop, nop});
    std::size_t g = module.add({fp(kS, 0x00, 4, 4, 6), jr(ra), nop});
    ASSERT_EQ(module.address_of(g), kBase + 10 * 4);
    ASSERT_TRUE(module.build());
    ctx_.r8 = 3;
    ctx_.f0.fl = 0.0f;
    ctx_.f2.fl = 1.0f;
    ctx_.f4.fl = 2.0f;
    ctx_.f6.fl = 1.0f;
    module.run(f, ctx_, rdram());
    // f2 = 1, 2, 6, 24 (times 2, 3, 4); f0 = 1 + 2 + 6.
    EXPECT_EQ(ctx_.f0.fl, 9.0f);
    EXPECT_EQ(ctx_.f2.fl, 24.0f);
    EXPECT_EQ(ctx_.f4.fl, 5.0f);
    EXPECT_EQ(ctx_.r8, 0u);
}

TEST_F(LiveGeneratorTest, AJumpBackSkipsALoopsHeadMovesOnlyWhereTheWordsAreThereAlready) {
    // Each loop runs three times (t0), starting with v0 = 1.0f, f2 = 2.0, f0 = 1.0
    // and t1 = 1 << 23 (added to a float's bits, it doubles the float).
    const std::uint32_t head = mtc1(v0, 4), mul = fp(kS, 0x02, 4, 4, 2), add = fp(kS, 0x00, 4, 4, 0),
                        count = addiu(t0, t0, -1);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        float v0, v1, f4; // worked by hand
    };
    const Case cases[] = {
        // v0 = f4 = 2 v0 + 1: 3, 7, 15.
        {"carried", {head, mul, add, mfc1(v0, 4), count, bne(t0, zero, -6), nop, jr(ra), nop}, 15, 0, 15},
        // The delay slot doubles v0 after the move back, on the way round and
        // after the loop: 6, 26, 106; f4 = 3, 13, 53.
        {"changed after the move back",
         {head, mul, add, mfc1(v0, 4), count, bne(t0, zero, -6), addu(v0, v0, t1), jr(ra), nop},
         106,
         0,
         53},
        // f4 + 1 after the move back: the head must bring v0 back into f4.
        {"float changed after the move back",
         {head, mul, add, mfc1(v0, 4), add, count, bne(t0, zero, -7), nop, jr(ra), nop},
         15,
         0,
         16},
        // Moved back into another register: every round starts from v0 = 1 again.
        {"moved back elsewhere", {head, mul, add, mfc1(v1, 4), count, bne(t0, zero, -6), nop, jr(ra), nop}, 1, 3, 3},
        // Two head moves, both skipped: v0 doubles (f4), v1 (f6) counts up from 0.
        {"two moves",
         {head, mtc1(v1, 6), mul, fp(kS, 0x00, 6, 6, 0), mfc1(v0, 4), mfc1(v1, 6), count, bne(t0, zero, -8), nop,
          jr(ra), nop},
         8,
         3,
         8},
    };
    for (bool fr : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", FR " << fr);
            std::memset(&ctx_.f0, 0, sizeof(tarnix::FloatRegister) * 32);
            ctx_.f_odd = tarnix::odd_register_view(ctx_, fr);
            ctx_.f0.fl = 1.0f;
            ctx_.f2.fl = 2.0f;
            ctx_.f4.u64 = 0xDEADBEEF00000000;
            ctx_.r2 = bits(1.0f);
            ctx_.r3 = 0;
            ctx_.r8 = 3;
            ctx_.r9 = 1u << 23;
            // v0 and v1 come into the loop in host registers, as a loop's
            // values mostly do.
            std::vector<std::uint32_t> code = {or_(v0, v0, zero), or_(v1, v1, zero)};
            code.insert(code.end(), c.code.begin(), c.code.end());
            ASSERT_TRUE(run(code));
            EXPECT_EQ(ctx_.r2, bits(c.v0));
            EXPECT_EQ(ctx_.r3, bits(c.v1));
            EXPECT_EQ(ctx_.f4.u32l, bits(c.f4));
            // A word move leaves the upper half of the slot alone.
            EXPECT_EQ(ctx_.f4.u64 >> 32, 0xDEADBEEFu);
            EXPECT_EQ(ctx_.r8, 0u);
        }
    }
}

} // namespace
