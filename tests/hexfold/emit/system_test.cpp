// The status register, the float control word and syscalls, emitted live.

#include <cfenv>

#include "emit/live_fixture.h"

namespace {

using namespace hexfold_test::live;

std::uint32_t g_status_written = 0;

TEST_F(LiveGeneratorTest, StatusAndFloatControlMoves) {
    LiveModule module;
    const std::uint32_t mtc0_a0 = 0x40800000 | a0 << 16 | 12u << 11;
    const std::uint32_t ctc1_a1 = 0x44C00000 | a1 << 16 | 31u << 11;
    std::size_t f = module.add({mfc0(v0, 12), mtc0_a0, ctc1_a1, cfc1(v1, 31), jr(ra), nop});
    // The runtime keeps the status register sign-extended.
    module.inputs.cop0_status_read = [](RegisterContext*) -> tarnix::gpr { return 0xFFFFFFFF84000001ull; };
    module.inputs.cop0_status_write = [](RegisterContext*, std::uint32_t value) { g_status_written = value; };
    ASSERT_TRUE(module.build());
    ctx_.r4 = 0x24000000;
    ctx_.r5 = 0x01000007; // the flush bit and rounding toward minus infinity
    module.run(f, ctx_, rdram());
    int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(ctx_.r2, 0xFFFFFFFF84000001ull);
    EXPECT_EQ(g_status_written, 0x24000000u);
    EXPECT_EQ(mode, FE_DOWNWARD);
    EXPECT_EQ(ctx_.r3, 3u); // only the rounding field is kept
}

TEST_F(LiveGeneratorTest, SyscallWithoutAHandlerEndsTheProgram) {
    LiveModule module;
    std::size_t f = module.add({nop, syscall(), jr(ra), nop});
    ASSERT_TRUE(module.build());
    EXPECT_EXIT(module.run(f, ctx_, rdram()), testing::ExitedWithCode(1), "syscall at 0x81000004");
}

} // namespace
