// The status register, the float control word and syscalls, emitted live.

#include <xmmintrin.h>

#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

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
    EXPECT_EQ(ctx_.r2, 0xFFFFFFFF84000001ull);
    EXPECT_EQ(g_status_written, 0x24000000u);
    EXPECT_EQ(ctx_.r3, 3u); // only the rounding field is kept
    // The mode stays with the context (MXCSR's rounding down is 1 there); the
    // host thread's is as it was.
    EXPECT_EQ(ctx_.mxcsr_guest & 0x6000u, 0x2000u);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(_mm_getcsr() & 0x6000u, 0u);
}

// What host code called out of translated code saw: its MXCSR rounding bits
// and two conversions in the current mode.
struct SeenRounding {
    std::uint32_t bits = 0xFFFFFFFF;
    long up = 0, down = 0; // lrint of 2.7 and of -2.7
};
SeenRounding g_seen;
void see_rounding() {
    g_seen.bits = _mm_getcsr() & 0x6000u;
    volatile double up = 2.7, down = -2.7;
    g_seen.up = std::lrint(up);
    g_seen.down = std::lrint(down);
}
void see_rounding_as_function(std::uint8_t*, RegisterContext*) { see_rounding(); }

// MXCSR's rounding field and lrint of 2.7 and -2.7 for each host mode, worked by hand.
struct HostMode {
    int mode;
    std::uint32_t bits;
    long up, down;
};
constexpr HostMode kHostModes[] = {{FE_TONEAREST, 0x0000, 3, -3}, {FE_UPWARD, 0x4000, 3, -2}};

std::uint32_t cvt_w_s(std::uint32_t fd, std::uint32_t fs) { return 0x46000024 | fs << 11 | fd << 6; }

TEST_F(LiveGeneratorTest, ACallOutRunsInTheHostsRoundingAndTheGuestsModeHoldsAcrossIt) {
    const std::uint32_t ctc1_a1 = 0x44C00000 | a1 << 16 | 31u << 11;
    // ctc1 a1; the call out; cvt.w.s f2, f4 and f6, f8 (2.7 and -2.7); cfc1 v1.
    auto body = [&](std::vector<std::uint32_t> call) {
        std::vector<std::uint32_t> code = {ctc1_a1};
        code.insert(code.end(), call.begin(), call.end());
        for (std::uint32_t word : {cvt_w_s(2, 4), cvt_w_s(6, 8), cfc1(v1, 31), jr(ra), nop}) code.push_back(word);
        return code;
    };
    struct CallOut {
        const char* name;
        std::vector<std::uint32_t> code;
    };
    const CallOut calls[] = {
        {"jalr", {jalr(ra, 25), nop}},
        {"import", {jal(0), nop}},
        {"syscall", {syscall()}},
        {"status read", {mfc0(v0, 12)}},
    };
    // Guest modes (the console's numbering) and cvt.w.s of 2.7 and -2.7 in each.
    struct GuestMode {
        std::uint32_t mode;
        std::int32_t up, down;
    };
    constexpr GuestMode kGuestModes[] = {{1, 2, -2}, {3, 2, -3}};
    for (const CallOut& call : calls) {
        LiveModule module;
        // A syscall ends the function: its own body has nothing after the call.
        const bool ends = std::string(call.name) == "syscall";
        std::size_t f =
            module.add(ends ? std::vector<std::uint32_t>{ctc1_a1, syscall(), jr(ra), nop} : body(call.code));
        std::size_t after = module.add({cvt_w_s(2, 4), cvt_w_s(6, 8), cfc1(v1, 31), jr(ra), nop});
        if (std::string(call.name) == "import") module.relocate_outside(f, 1, kSectionImport, 0, 0);
        module.inputs.syscall_handler = [](std::uint8_t*, RegisterContext*, std::uint32_t) { see_rounding(); };
        module.inputs.cop0_status_read = [](RegisterContext*) -> tarnix::gpr {
            see_rounding();
            return 0;
        };
        ASSERT_TRUE(module.build()) << call.name;
        module.result().populate_import_calls(0, &see_rounding_as_function);
        g_functions[static_cast<std::int32_t>(0x80400000)] = &see_rounding_as_function;
        for (const HostMode& host : kHostModes) {
            for (const GuestMode& guest : kGuestModes) {
                SCOPED_TRACE(testing::Message()
                             << call.name << ", host mode " << host.bits << ", guest mode " << guest.mode);
                std::memset(&ctx_.f0, 0, sizeof(tarnix::FloatRegister) * 32);
                ctx_.f4.fl = 2.7f;
                ctx_.f8.fl = -2.7f;
                ctx_.r5 = guest.mode;
                ctx_.r25 = tarnix::guest_address(0x80400000);
                ctx_.r3 = 99;
                g_seen = {};
                std::fesetround(host.mode);
                module.run(f, ctx_, rdram());
                // A syscall's function goes on in a second one, entered anew.
                if (ends) module.run(after, ctx_, rdram());
                const int host_after = std::fegetround();
                const std::uint32_t bits_after = _mm_getcsr() & 0x6000u;
                std::fesetround(FE_TONEAREST);
                EXPECT_EQ(g_seen.bits, host.bits);
                EXPECT_EQ(g_seen.up, host.up);
                EXPECT_EQ(g_seen.down, host.down);
                EXPECT_EQ(ctx_.f2.s32l, guest.up);
                EXPECT_EQ(ctx_.f6.s32l, guest.down);
                EXPECT_EQ(ctx_.r3, guest.mode);
                EXPECT_EQ(host_after, host.mode);
                EXPECT_EQ(bits_after, host.bits);
            }
        }
    }
}

// Host code called out of translated code enters it again with the same
// context: the inner function sees the outer one's mode, and the mode it sets
// is the outer one's after the call, as the console's one control word per
// thread would be.
LiveModule* g_nested_module = nullptr;
std::size_t g_nested_function = 0;
void enter_again(std::uint8_t* rdram, RegisterContext* ctx) {
    g_nested_module->run(g_nested_function, *ctx, rdram);
    see_rounding();
}

TEST_F(LiveGeneratorTest, AnEntryFromACallOutSharesTheContextsMode) {
    LiveModule module;
    const std::uint32_t ctc1_a1 = 0x44C00000 | a1 << 16 | 31u << 11;
    const std::uint32_t ctc1_a2 = 0x44C00000 | a2 << 16 | 31u << 11;
    // inner: v0 = the mode on entry; then the mode from a2.
    g_nested_function = module.add({cfc1(v0, 31), ctc1_a2, jr(ra), nop});
    // outer: the mode from a1; call out to enter_again; cvt.w.s f2 of 2.7; v1 = the mode.
    std::size_t outer = module.add({ctc1_a1, jalr(ra, 25), nop, cvt_w_s(2, 4), cfc1(v1, 31), jr(ra), nop});
    std::size_t reader = module.add({cfc1(t0, 31), jr(ra), nop});
    ASSERT_TRUE(module.build());
    g_nested_module = &module;
    g_functions[static_cast<std::int32_t>(0x80400000)] = &enter_again;
    ctx_.r25 = tarnix::guest_address(0x80400000);
    ctx_.r5 = 1; // toward zero
    ctx_.r6 = 2; // up
    ctx_.f4.fl = 2.7f;
    g_seen = {};
    std::fesetround(FE_DOWNWARD);
    module.run(outer, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 1u);
    EXPECT_EQ(ctx_.r3, 2u);
    EXPECT_EQ(ctx_.f2.s32l, 3); // 2.7 rounded up
    // The host code around the inner entry had its own mode before and after it.
    EXPECT_EQ(g_seen.bits, 0x2000u);
    EXPECT_EQ(g_seen.up, 2);
    EXPECT_EQ(g_seen.down, -3);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    // The next entry finds the mode the last one left.
    std::fesetround(FE_TONEAREST);
    module.run(reader, ctx_, rdram());
    EXPECT_EQ(ctx_.r8, 2u);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(LiveGeneratorTest, SyscallWithoutAHandlerEndsTheProgram) {
    LiveModule module;
    std::size_t f = module.add({nop, syscall(), jr(ra), nop});
    ASSERT_TRUE(module.build());
    EXPECT_EXIT(module.run(f, ctx_, rdram()), testing::ExitedWithCode(1), "syscall at 0x81000004");
}

} // namespace
