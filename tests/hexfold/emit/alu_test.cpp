// The integer operations and multiplication and division, emitted live.

#include "emit/live_fixture.h"

namespace {

using namespace hexfold_test::live;

TEST_F(LiveGeneratorTest, IntegerArithmetic) {
    ASSERT_TRUE(run({lui(a0, 0x8000), ori(a0, a0, 1), // a0 = 0xFFFFFFFF80000001
                     addu_(v0, a0, a0),               // 32-bit: 0x00000002
                     r3(0x2D, v1, a0, a0),            // daddu: 0xFFFFFFFF00000002
                     shift(0x03, t0, a0, 4),          // sra: 0xF8000000
                     shift(0x02, t1, a0, 4),          // srl: 0x08000000
                     r3(0x2A, t2, a0, zero),          // slt a0 < 0: 1
                     r3(0x2B, 11, a0, zero),          // sltu: 0
                     r3(0x27, 12, zero, zero),        // nor: all ones
                     addiu(13, zero, -5),             // -5
                     jr(ra), nop}));
    EXPECT_EQ(ctx_.r4, 0xFFFFFFFF80000001ull);
    EXPECT_EQ(ctx_.r2, 0x2ull);
    EXPECT_EQ(ctx_.r3, 0xFFFFFFFF00000002ull);
    EXPECT_EQ(ctx_.r8, 0xFFFFFFFFF8000000ull);
    EXPECT_EQ(ctx_.r9, 0x08000000ull);
    EXPECT_EQ(ctx_.r10, 1u);
    EXPECT_EQ(ctx_.r11, 0u);
    EXPECT_EQ(ctx_.r12, ~0ull);
    EXPECT_EQ(ctx_.r13, static_cast<std::uint64_t>(-5));
}

// A 32-bit result that crosses 2^31 has low bits 0x80000000 and reads as
// 0xFFFFFFFF80000000 wherever all 64 bits matter: in 64-bit arithmetic,
// comparisons, 64-bit shifts and stores, branch tests, loop back edges and the
// register context; 32-bit operations and word stores see the low half.
TEST_F(LiveGeneratorTest, ThirtyTwoBitResultsReadSignExtendedWhereverSixtyFourBitsMatter) {
    constexpr std::uint32_t a3 = 7;
    constexpr std::uint64_t kCrossed = 0xFFFFFFFF80000000ull;
    ctx_.r4 = 0x7FFFFFFF;
    ctx_.r5 = 1;
    ctx_.r7 = tarnix::guest_address(kData);
    ASSERT_TRUE(run({addu_(t0, a0, a1),                                    // 0x80000000, sign-extended
                     r3(0x2D, v0, t0, zero),                               // daddu
                     r3(0x26, v1, t0, a2),                                 // xor with a2 = 0
                     r3(0x2A, t1, t0, zero),                               // slt: negative
                     r3(0x2B, t2, t0, a0),                                 // sltu: above 0x7FFFFFFF
                     shift(0x3F, 11, t0, 0),                               // dsra32: the upper half
                     sd(t0, 0, a3), sw(t0, 8, a3), shift(0x00, 12, t0, 1), // sll: 0
                     addiu(13, t0, -1),                                    // 0x7FFFFFFF
                     shift(0x03, 14, t0, 4),                               // sra
                     jr(ra), nop}));
    EXPECT_EQ(ctx_.r8, kCrossed);
    EXPECT_EQ(ctx_.r2, kCrossed);
    EXPECT_EQ(ctx_.r3, kCrossed);
    EXPECT_EQ(ctx_.r9, 1u);
    EXPECT_EQ(ctx_.r10, 0u);
    EXPECT_EQ(ctx_.r11, ~0ull);
    EXPECT_EQ(ctx_.r12, 0u);
    EXPECT_EQ(ctx_.r13, 0x7FFFFFFFu);
    EXPECT_EQ(ctx_.r14, 0xFFFFFFFFF8000000ull);
    EXPECT_EQ(host_word(kData), 0xFFFFFFFFu);
    EXPECT_EQ(host_word(kData + 4), 0x80000000u);
    EXPECT_EQ(host_word(kData + 8), 0x80000000u);

    // t4 = 0xFFFFFFFF80000000; t0 = 0x7FFFFFFE; L: t0 += 1; t1 -= 1;
    // beq t0,t4,E; nop; bne t1,zero,L; nop; E: v0 = t0; v1 = t1. The second
    // round makes t0 equal to t4, with one round left in t1.
    std::memset(ctx_.gprs(), 0, 32 * sizeof(tarnix::gpr));
    ctx_.r5 = 1;
    ctx_.r9 = 3;
    ctx_.r29 = tarnix::guest_address(0x80200000);
    ASSERT_TRUE(run({lui(12, 0x8000), lui(t0, 0x7FFF), ori(t0, t0, 0xFFFE), addu_(t0, t0, a1), addiu(t1, t1, -1),
                     beq(t0, 12, 3), nop, bne(t1, zero, -5), nop, r3(0x2D, v0, t0, zero), r3(0x2D, v1, t1, zero),
                     jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, kCrossed);
    EXPECT_EQ(ctx_.r3, 1u);
}

TEST_F(LiveGeneratorTest, WritesToRegisterZeroEmitNothing) {
    // lw $zero,0($zero) would read far outside the accessible RAM if emitted.
    ASSERT_TRUE(run({lw(zero, 0, zero), addiu(zero, zero, 5), jr(ra), nop}));
    EXPECT_EQ(ctx_.r0, 0u);
}

TEST_F(LiveGeneratorTest, MultiplyAndDivideCorners) {
    struct Case {
        std::uint32_t function;
        std::uint64_t rs, rt, hi, lo;
    } cases[] = {
        {0x1A, 7, 0, 7, ~0ull}, // div 7/0
        {0x1A, static_cast<std::uint64_t>(-7), 0, static_cast<std::uint64_t>(-7), 1},
        {0x1A, static_cast<std::uint64_t>(-7), 2, static_cast<std::uint64_t>(-1), static_cast<std::uint64_t>(-3)},
        {0x1A, 0xFFFFFFFF80000000ull, ~0ull, 0, 0xFFFFFFFF80000000ull}, // -2^31 / -1
        {0x1B, 0xFFFFFFFFFFFFFFF9ull, 2, 1, 0x7FFFFFFCull},             // divu 0xFFFFFFF9 / 2
        {0x1B, 5, 0, 5, ~0ull},
        {0x1E, 0x8000000000000000ull, ~0ull, 0, 0x8000000000000000ull}, // ddiv -2^63 / -1
        {0x1E, static_cast<std::uint64_t>(-9), 0, static_cast<std::uint64_t>(-9), 1},
        {0x1F, ~0ull, 0x10, 0xF, 0x0FFFFFFFFFFFFFFFull}, // ddivu
        {0x19, ~0ull, ~0ull, 0xFFFFFFFFFFFFFFFEull, 1},  // multu 0xFFFFFFFF^2
        {0x18, static_cast<std::uint64_t>(-3), 5, ~0ull, static_cast<std::uint64_t>(-15)},
        {0x1C, 0x100000000ull, 0x100000000ull, 1, 0}, // dmult
        {0x1D, ~0ull, 2, 1, 0xFFFFFFFFFFFFFFFEull},   // dmultu
    };
    for (const Case& c : cases) {
        ctx_.r4 = c.rs;
        ctx_.r5 = c.rt;
        ASSERT_TRUE(run({muldiv(c.function, a0, a1), mfhi(v0), mflo(v1), jr(ra), nop}));
        EXPECT_EQ(ctx_.r2, c.hi) << "function " << std::hex << c.function << " " << c.rs << " " << c.rt;
        EXPECT_EQ(ctx_.r3, c.lo) << "function " << std::hex << c.function << " " << c.rs << " " << c.rt;
    }
}

} // namespace
