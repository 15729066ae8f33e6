// Guest registers kept in host registers across operations, joins and
// loops, emitted live.

#include <utility>

#include "emit/live_fixture.h"

namespace {

using namespace hexfold_test::live;

// A result stays in a host register for the next instruction, but not past a
// branch target, where another path arrives with other values there.
TEST_F(LiveGeneratorTest, ForwardedResultsEndAtBranchTargets) {
    // addiu v0,zero,1; beq a0,zero,L; nop; addiu v0,zero,5; L: addu v1,v0,v0; jr ra; nop
    const std::vector<std::uint32_t> code = {addiu(v0, zero, 1), beq(a0, zero, 2), nop, addiu(v0, zero, 5),
                                             addu_(v1, v0, v0),  jr(ra),           nop};
    for (auto [a0_in, expected] : {std::pair{0u, 2u}, std::pair{1u, 10u}}) {
        ctx_.r4 = a0_in;
        ASSERT_TRUE(run(code));
        EXPECT_EQ(ctx_.r3, expected) << "a0 = " << a0_in;
    }
}

void set_t1_to_40(std::uint8_t*, RegisterContext* ctx) { ctx->r9 = 40; }
void copy_a0_to_v1(std::uint8_t*, RegisterContext* ctx) { ctx->r3 = ctx->r4; }

// Copies of registers kept in host registers never stand in for a value that
// changed: where paths join, across a call, or after an operation whose code
// uses those host registers itself.
TEST_F(LiveGeneratorTest, RegisterCopiesNeverOutliveTheirValue) {
    // t0 = 1; beq a0,zero,L; nop; t0 = 2; L: v0 = t0 + t0
    const std::vector<std::uint32_t> join = {addiu(t0, zero, 1), beq(a0, zero, 2), nop, addiu(t0, zero, 2),
                                             addu_(v0, t0, t0),  jr(ra),           nop};
    for (auto [a0_in, expected] : {std::pair{0u, 2u}, std::pair{1u, 4u}}) {
        ctx_.r4 = a0_in;
        ASSERT_TRUE(run(join));
        EXPECT_EQ(ctx_.r2, expected) << "a0 = " << a0_in;
    }

    // t1 = 5; the function at t9 sets t1 to 40; v0 = t1 + t1
    LiveModule module;
    std::size_t f = module.add({addiu(t1, zero, 5), jalr(ra, 25), nop, addu_(v0, t1, t1), jr(ra), nop});
    ASSERT_TRUE(module.build());
    g_functions[static_cast<std::int32_t>(0x80400000)] = &set_t1_to_40;
    ctx_.r25 = tarnix::guest_address(0x80400000);
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 80u);

    // a0 = 7 is in the context by the time the function at t9 reads it.
    LiveModule reader;
    std::size_t g = reader.add({addiu(a0, zero, 7), jalr(ra, 25), nop, jr(ra), nop});
    ASSERT_TRUE(reader.build());
    g_functions[static_cast<std::int32_t>(0x80400000)] = &copy_a0_to_v1;
    reader.run(g, ctx_, rdram());
    EXPECT_EQ(ctx_.r3, 7u);

    // Six registers kept, then an lwc1 into an odd float register, which
    // reaches the float mode's view through a host register; then their sum.
    const std::uint32_t lwc1_f1 = i_type(0x31, a1, 1, 0);
    ctx_.r5 = tarnix::guest_address(kData);
    ASSERT_TRUE(run({addiu(8, zero, 1), addiu(9, zero, 2), addiu(10, zero, 4), addiu(11, zero, 8), addiu(12, zero, 16),
                     addiu(13, zero, 32), lwc1_f1, addu_(v0, 8, 9), addu_(v0, v0, 10), addu_(v0, v0, 11),
                     addu_(v0, v0, 12), addu_(v0, v0, 13), jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, 63u);
}

// A label keeps the copies every path into it agrees on: a loop's back edge
// puts them in place, through more registers than there are host registers
// for copies, and a jump table reaching a label behind it goes through a stub
// that loads them.
TEST_F(LiveGeneratorTest, RegisterCopiesFollowLoopsAndJumpTables) {
    // t0 = 0; t1 = 5; L: t0 += t1; t2..t7 = t0 + 1..6; t1 -= 1; bne t1,zero,L; nop; v0 = t0 + t7
    ASSERT_TRUE(run({addiu(t0, zero, 0), addiu(t1, zero, 5), addu_(t0, t0, t1), addiu(10, t0, 1), addiu(11, 10, 1),
                     addiu(12, 11, 1), addiu(13, 12, 1), addiu(14, 13, 1), addiu(15, 14, 1), addiu(t1, t1, -1),
                     bne(t1, zero, -9), nop, addu_(v0, t0, 15), jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, 15u + 21u);

    // v0 = 0; t2 = 3; C: v0 += 10; t2 -= 1; beq t2,zero,E; nop; six other
    // registers written; dispatch through a table whose one case is C; E: jr ra; nop
    LiveModule module;
    std::size_t f = module.add({addiu(v0, zero, 0), addiu(t2, zero, 3), addiu(v0, v0, 10), addiu(t2, t2, -1),
                                beq(t2, zero, 12), nop, addiu(11, zero, 1), addiu(12, zero, 2), addiu(13, zero, 3),
                                addiu(14, zero, 4), addiu(15, zero, 5), addiu(16, zero, 6), lui(t0, 0x8100),
                                addu(t0, t0, t1), lw(t0, 0x4C, t0), jr(t0), nop, jr(ra), nop});
    const std::uint32_t table_offset = 19 * 4;
    module.append_words({kBase + 2 * 4, 0});
    module.relocate(f, 12, kRelocHi16, table_offset);
    module.relocate(f, 14, kRelocLo16, table_offset);
    std::uint32_t sections[1] = {kBase};
    module.inputs.local_section_addresses = sections;
    module.inputs.local_section_count = 1;
    module.inputs.switch_error = &switch_error_throws;
    ASSERT_TRUE(module.build());
    ctx_.r9 = 0;
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 30u);
}

void set_t0_to_2_pow_40(std::uint8_t*, RegisterContext* ctx) { ctx->r8 = std::uint64_t{1} << 40; }

// A 32-bit value stays narrow round a loop whose back edge keeps it narrow,
// and is extended wherever all 64 bits are read after it; a loop whose back
// edge makes it a 64-bit value gets the whole value at its head.
TEST_F(LiveGeneratorTest, NarrowValuesCrossALoopOnlyWhereItsBackEdgeKeepsThemNarrow) {
    // t0 = 1; t1 = 3; L: dsll t0,t0,16; t1 -= 1; bne t1,zero,L; nop
    ASSERT_TRUE(run({addiu(8, zero, 1), addiu(9, zero, 3), shift(0x38, 8, 8, 16), addiu(9, 9, -1), bne(9, zero, -3),
                     nop, jr(ra), nop}));
    EXPECT_EQ(ctx_.r8, 0x0001000000000000u);

    // t0 = 0x7FFFFFFF; t2 = 1; t1 = 2; L: t0 = t0 + t2 (32 bits); t3 |= t0;
    // t1 -= 1; bne t1,zero,L; nop; then 64-bit reads: v0 = t3 >> 32,
    // v1 = t0 >> 32; t4 = t0 >> 4 (32 bits); t5 = t4 ^ t0
    ctx_.r11 = 0;
    ASSERT_TRUE(run({lui(8, 0x7FFF), ori(8, 8, 0xFFFF), addiu(10, zero, 1), addiu(9, zero, 2), addu_(8, 8, 10),
                     r3(0x25, 11, 11, 8), addiu(9, 9, -1), bne(9, zero, -4), nop, shift(0x3E, v0, 11, 0),
                     shift(0x3E, v1, 8, 0), shift(0x02, 12, 8, 4), r3(0x26, 13, 12, 8), jr(ra), nop}));
    EXPECT_EQ(ctx_.r8, 0xFFFFFFFF80000001u);
    EXPECT_EQ(ctx_.r11, 0xFFFFFFFF80000001u);
    EXPECT_EQ(ctx_.r2, 0xFFFFFFFFu);
    EXPECT_EQ(ctx_.r3, 0xFFFFFFFFu);
    EXPECT_EQ(ctx_.r12, 0x08000000u);
    EXPECT_EQ(ctx_.r13, 0xFFFFFFFF88000001u);

    // t0 = 1; t3 = 2; L: v0 += t0 (64 bits); the function at t9 sets t0 to
    // 2^40 in the context; t3 -= 1; bne t3,zero,L; nop
    LiveModule module;
    std::size_t f = module.add({addiu(8, zero, 1), addiu(11, zero, 2), r3(0x2D, v0, v0, 8), jalr(ra, 25), nop,
                                addiu(11, 11, -1), bne(11, zero, -5), nop, jr(ra), nop});
    ASSERT_TRUE(module.build());
    g_functions[static_cast<std::int32_t>(0x80400000)] = &set_t0_to_2_pow_40;
    ctx_.r2 = 0;
    ctx_.r25 = tarnix::guest_address(0x80400000);
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 1u + (std::uint64_t{1} << 40));
}

TEST_F(LiveGeneratorTest, AJumpBackWritesBackWhatTheLoopMayReadBeforeWritingIt) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        std::uint64_t t2, t4; // expected
    };
    const Case cases[] = {
        // t0 = 3; t2 = 0; L: t2 += t1; t1 = t0 + 10; t0 -= 1; bne t0,zero,L; nop.
        // t1 is read at L before it is written: 1, then 13, then 12.
        {"read first",
         {addiu(8, zero, 3), addiu(10, zero, 0), addu_(10, 10, 9), addiu(9, 8, 10), addiu(8, 8, -1), bne(8, zero, -4),
          nop, jr(ra), nop},
         26,
         7},
        // t0 = 3; t2 = 0; L: beq t0,t5,M; nop; t4 = t0 + 1000; M: t2 += t4;
        // t4 += 1; t0 -= 1; bne t0,zero,L; nop. Written after L before it is
        // read, t4 is still read first where the beq skips the write (t0 = 2).
        {"written first where not skipped",
         {addiu(8, zero, 3), addiu(10, zero, 0), beq(8, 13, 2), nop, addiu(12, 8, 1000), addu_(10, 10, 12),
          addiu(12, 12, 1), addiu(8, 8, -1), bne(8, zero, -7), nop, jr(ra), nop},
         1003 + 1004 + 1001,
         1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx_.r9 = 1;
        ctx_.r12 = 7;
        ctx_.r13 = 2;
        ASSERT_TRUE(run(c.code));
        EXPECT_EQ(ctx_.r8, 0u);
        EXPECT_EQ(ctx_.r10, c.t2);
        EXPECT_EQ(ctx_.r12, c.t4);
    }
}

} // namespace
