// Calls inside the module, out of it through bound slots, through tables of
// function pointers, and the hook trampoline.

#include <cstring>
#include <utility>

#include "emit/live_fixture.h"
#include "hexfold/hook_trampoline.h"

namespace {

using namespace hexfold_test::live;

struct HookCall {
    std::uint8_t* rdram;
    RegisterContext* ctx;
    std::uint64_t argument;
} g_hook_call;
void record_hook(std::uint8_t* rdram, RegisterContext* ctx, std::uint64_t argument) {
    g_hook_call = {rdram, ctx, argument};
    ctx->r2 = 77;
}

TEST_F(LiveGeneratorTest, HookTrampolinePassesItsArgument) {
    HookTrampoline trampoline = create_hook_trampoline(&record_hook, 5);
    ASSERT_NE(trampoline.entry, nullptr);
    trampoline.entry(rdram(), &ctx_);
    EXPECT_EQ(g_hook_call.rdram, rdram());
    EXPECT_EQ(g_hook_call.ctx, &ctx_);
    EXPECT_EQ(g_hook_call.argument, 5u);
    EXPECT_EQ(ctx_.r2, 77u);
    trampoline.release();
    EXPECT_EQ(trampoline.entry, nullptr);
    EXPECT_EQ(trampoline.code, nullptr);
}

TEST_F(LiveGeneratorTest, CallsBetweenFunctions) {
    LiveModule module;
    std::size_t callee = module.add({addiu(v0, v0, 7), jr(ra), nop});
    std::size_t other = module.add({addiu(v0, v0, 100), jr(ra), nop});
    // jal callee; nop; then jalr t9 whose delay slot moves t9 to `other`: the
    // call still goes to the old t9 (callee).
    std::size_t caller =
        module.add({jal(module.address_of(callee)), nop, jalr(ra, 25), addiu(25, 25, 12), jr(ra), nop});
    ASSERT_TRUE(module.build());
    ctx_.r25 = tarnix::guest_address(module.address_of(callee));
    module.run(caller, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 14u);
    EXPECT_EQ(ctx_.r25, tarnix::guest_address(module.address_of(other)));
}

TEST_F(LiveGeneratorTest, HiAndLoOfTheCallerStayWhereTheCalleeLeavesThemAlone) {
    LiveModule module;
    // callee: v0 = a0 + 1 (no hi or lo); caller: mult t0,t1; jal callee; nop;
    // mflo v1; mfhi a1; jr ra; nop.
    std::size_t callee = module.add({addiu(v0, a0, 1), jr(ra), nop});
    std::size_t caller =
        module.add({muldiv(0x18, t0, t1), jal(module.address_of(callee)), nop, mflo(v1), mfhi(a1), jr(ra), nop});
    ASSERT_TRUE(module.build());
    ctx_.r4 = 41;
    ctx_.r8 = 0x12345;
    ctx_.r9 = 0x100000; // the product 0x12345 << 20 = 0x12_34500000
    module.run(caller, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 42u);
    EXPECT_EQ(ctx_.r3, 0x34500000u);
    EXPECT_EQ(ctx_.r5, 0x12u);
}

// A call out whose host code enters the module again with a context of its
// own: the caller's code goes on with its own context and RDRAM.
LiveModule* g_reentered = nullptr;
std::size_t g_reentered_function = 0;
RegisterContext* g_other_context = nullptr;
void enter_with_other_context(std::uint8_t* rdram, RegisterContext*) {
    g_reentered->run(g_reentered_function, *g_other_context, rdram);
}

TEST_F(LiveGeneratorTest, AnEntryFromACallOutWithAnotherContextLeavesTheCallersOwn) {
    LiveModule module;
    // inner: v0 = s0 + 7; sw v0, 0(a0). outer: s0 = 5; jalr t9; nop; v1 = s0 + 1;
    // sw v1, 4(a0).
    g_reentered_function = module.add({addiu(v0, s0, 7), sw(v0, 0, a0), jr(ra), nop});
    std::size_t outer =
        module.add({addiu(s0, zero, 5), jalr(ra, 25), nop, addiu(v1, s0, 1), sw(v1, 4, a0), jr(ra), nop});
    ASSERT_TRUE(module.build());
    RegisterContext other;
    std::memset(&other, 0, sizeof(other));
    other.f_odd = tarnix::odd_register_view(other, false);
    other.r16 = 100;
    other.r4 = tarnix::guest_address(kData + 8);
    g_reentered = &module;
    g_other_context = &other;
    g_functions[static_cast<std::int32_t>(0x80400000)] = &enter_with_other_context;
    ctx_.r25 = tarnix::guest_address(0x80400000);
    ctx_.r4 = tarnix::guest_address(kData);
    module.run(outer, ctx_, rdram());
    EXPECT_EQ(other.r2, 107u);
    EXPECT_EQ(other.r3, 0u);
    EXPECT_EQ(ctx_.r3, 6u);
    EXPECT_EQ(ctx_.r2, 0u);
    EXPECT_EQ(host_word(kData + 8), 107u);
    EXPECT_EQ(host_word(kData + 4), 6u);
}

void add_one(std::uint8_t*, RegisterContext* ctx) { ctx->r2 += 1; }
void add_hundred(std::uint8_t*, RegisterContext* ctx) { ctx->r2 += 100; }

TEST_F(LiveGeneratorTest, OutsideCallsAreBoundThroughSlots) {
    LiveModule module;
    // Three calls to import 1, one to a base-game function at section 5 + 0x40.
    std::size_t f = module.add({jal(0), nop, jal(0), nop, jal(0), nop, jal(0), nop, jr(ra), nop});
    for (std::size_t i : {0u, 2u, 4u}) module.relocate_outside(f, i, kSectionImport, 1, 0);
    module.relocate_outside(f, 6, 5, 0, 0x40);
    ASSERT_TRUE(module.build());
    LiveGenerationResult& result = module.result();
    ASSERT_EQ(result.num_reference_symbols(), 1u);
    EXPECT_EQ(result.get_reference_symbol(0), (std::pair<std::uint16_t, std::uint32_t>{5, 0x40}));
    result.populate_import_calls(1, &add_one);
    result.populate_import_calls(7, &add_hundred); // no call sites: nothing changes
    result.set_reference_symbol_target(0, &add_hundred);
    ASSERT_TRUE(result.seal());
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 103u);
}

TEST_F(LiveGeneratorTest, AnUnboundCallEndsTheProgramNamingIt) {
    LiveModule module;
    std::size_t f = module.add({jal(0), nop, jr(ra), nop});
    module.relocate_outside(f, 0, kSectionImport, 2, 0);
    ASSERT_TRUE(module.build());
    EXPECT_EXIT(module.run(f, ctx_, rdram()), testing::ExitedWithCode(1), "Call to import 2, which was never bound");
}

TEST_F(LiveGeneratorTest, ATailCallThroughATableOfFunctionPointers) {
    LiveModule module;
    std::size_t first = module.add({addiu(v0, zero, 11), jr(ra), nop});
    std::size_t second = module.add({addiu(v0, zero, 22), jr(ra), nop});
    // lui t9,%hi(table); addu t9,t9,a0; lw t9,%lo(table)(t9); jr t9; nop
    constexpr std::uint32_t t9 = 25, table_offset = 16 * 4;
    std::size_t dispatch = module.add({lui(t9, 0x8100), addu(t9, t9, a0), lw(t9, table_offset, t9), jr(t9), nop});
    std::size_t caller = module.add({jal(module.address_of(dispatch)), nop, addiu(v0, v0, 100), jr(ra), nop});
    module.append_words({module.address_of(first), module.address_of(second)});
    ASSERT_TRUE(module.build());
    // The table as the loaded mod holds it in RDRAM.
    for (std::uint32_t i = 0; i < 2; ++i) {
        std::uint32_t entry = module.address_of(i == 0 ? first : second);
        std::memcpy(tarnix::host_address(rdram(), tarnix::guest_address(kBase + table_offset + 4 * i)), &entry, 4);
    }
    for (auto [index, expected] : {std::pair{0u, 111u}, std::pair{4u, 122u}}) {
        ctx_.r4 = index;
        module.run(caller, ctx_, rdram());
        EXPECT_EQ(ctx_.r2, expected); // the callee's result, then the caller's own addition
    }
}

} // namespace
