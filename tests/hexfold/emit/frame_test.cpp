// The frames of generated functions: exceptions pass through them with every
// callee-saved register found, and a body without a return traps.

#include <unwind.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "emit/live_fixture.h"

using hexfold_test::live::RegisterContext;

// Calls entry(rdram, ctx) with rbx, rbp and r12 to r15 holding marks, as a
// host function keeps its own values there across a call. Its frame saves
// them, so exceptions pass through it.
extern "C" void hexfold_call_with_marks(tarnix::GuestFunction* entry, std::uint8_t* rdram, RegisterContext* ctx);
extern "C" const char hexfold_call_with_marks_return[];
asm(R"(
    .text
    .p2align 4
    .type hexfold_call_with_marks, @function
hexfold_call_with_marks:
    .cfi_startproc
    push %rbx
    .cfi_def_cfa_offset 16
    .cfi_offset %rbx, -16
    push %rbp
    .cfi_def_cfa_offset 24
    .cfi_offset %rbp, -24
    push %r12
    .cfi_def_cfa_offset 32
    .cfi_offset %r12, -32
    push %r13
    .cfi_def_cfa_offset 40
    .cfi_offset %r13, -40
    push %r14
    .cfi_def_cfa_offset 48
    .cfi_offset %r14, -48
    push %r15
    .cfi_def_cfa_offset 56
    .cfi_offset %r15, -56
    sub $8, %rsp
    .cfi_def_cfa_offset 64
    mov %rdi, %rax
    mov %rsi, %rdi
    mov %rdx, %rsi
    movabs $0x0B0B0B0B0B0B0B03, %rbx
    movabs $0x0B0B0B0B0B0B0B06, %rbp
    movabs $0x0B0B0B0B0B0B0B0C, %r12
    movabs $0x0B0B0B0B0B0B0B0D, %r13
    movabs $0x0B0B0B0B0B0B0B0E, %r14
    movabs $0x0B0B0B0B0B0B0B0F, %r15
    call *%rax
    .globl hexfold_call_with_marks_return
hexfold_call_with_marks_return:
    add $8, %rsp
    .cfi_def_cfa_offset 56
    pop %r15
    .cfi_def_cfa_offset 48
    pop %r14
    .cfi_def_cfa_offset 40
    pop %r13
    .cfi_def_cfa_offset 32
    pop %r12
    .cfi_def_cfa_offset 24
    pop %rbp
    .cfi_def_cfa_offset 16
    pop %rbx
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size hexfold_call_with_marks, .-hexfold_call_with_marks
    .globl hexfold_call_with_marks
)");

namespace {

using namespace hexfold_test::live;

// The callee-saved registers (DWARF numbers: rbx, rbp, r12 to r15) of the
// frame of hexfold_call_with_marks, as the unwinder finds them from a host
// function called by generated code: each generated frame must say where it
// saved them.
constexpr int kSavedRegisters[6] = {3, 6, 12, 13, 14, 15};
std::vector<std::uint64_t> g_unwound_registers;

_Unwind_Reason_Code find_marks(_Unwind_Context* context, void*) {
    if (_Unwind_GetIP(context) == reinterpret_cast<std::uintptr_t>(hexfold_call_with_marks_return)) {
        for (int r : kSavedRegisters) g_unwound_registers.push_back(_Unwind_GetGR(context, r));
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

[[noreturn]] void unwind_then_throw(std::uint8_t*, RegisterContext*) {
    g_unwound_registers.clear();
    _Unwind_Backtrace(&find_marks, nullptr);
    throw std::runtime_error("thread destroyed");
}

TEST_F(LiveGeneratorTest, ExceptionsPassThroughGeneratedFrames) {
    LiveModule module;
    // inner sets registers that the generated code keeps in callee-saved host
    // registers (eight register copies fill the pool, then hi and lo), then
    // calls through t9 a host function that throws; outer calls inner.
    std::size_t inner =
        module.add({addiu(s0, zero, 1), addiu(17, zero, 2), addiu(18, zero, 3), addiu(19, zero, 4), addiu(20, zero, 5),
                    addiu(21, zero, 6), addiu(t0, zero, 7), addiu(t1, zero, 8), muldiv(0x18, t0, t1),
                    0x46000032 /* c.eq.s $f0, $f0 */, jalr(ra, 25), nop, jr(ra), nop});
    std::size_t outer = module.add({jal(module.address_of(inner)), nop, addiu(v0, zero, 99), jr(ra), nop});
    ASSERT_TRUE(module.build());
    g_functions[static_cast<std::int32_t>(0x80400000)] = &unwind_then_throw;
    ctx_.r25 = tarnix::guest_address(0x80400000);
    bool caught = false;
    try {
        hexfold_call_with_marks(module.result().functions[outer], rdram(), &ctx_);
    } catch (const std::runtime_error& error) {
        caught = std::string(error.what()) == "thread destroyed";
    }
    EXPECT_TRUE(caught);
    // Every saved register is found where the caller left it.
    const std::vector<std::uint64_t> marks = {0x0B0B0B0B0B0B0B03, 0x0B0B0B0B0B0B0B06, 0x0B0B0B0B0B0B0B0C,
                                              0x0B0B0B0B0B0B0B0D, 0x0B0B0B0B0B0B0B0E, 0x0B0B0B0B0B0B0B0F};
    EXPECT_EQ(g_unwound_registers, marks);
    EXPECT_EQ(ctx_.r16, 1u); // inner ran up to the call
    EXPECT_EQ(ctx_.r2, 0u);  // outer never resumed
}

TEST_F(LiveGeneratorTest, AnExceptionFromABaseExportReachesTheCallerOfGeneratedCode) {
    LiveModule module;
    // inner calls import 0, bound the way the linker binds a base export.
    std::size_t inner = module.add({addiu(s0, zero, 2), jal(0), nop, addiu(s0, zero, 3), jr(ra), nop});
    module.relocate_outside(inner, 1, kSectionImport, 0, 0);
    std::size_t outer = module.add({jal(module.address_of(inner)), nop, addiu(v0, zero, 99), jr(ra), nop});
    ASSERT_TRUE(module.build());
    module.result().populate_import_calls(0, &throw_from_host);
    ASSERT_TRUE(module.result().seal());
    bool caught = false;
    try {
        module.run(outer, ctx_, rdram());
    } catch (const std::runtime_error& error) {
        caught = std::string(error.what()) == "thread destroyed";
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(ctx_.r16, 2u); // inner never resumed after the export
    EXPECT_EQ(ctx_.r2, 0u);
}

TEST_F(LiveGeneratorTest, AFunctionWithoutAReturnTrapsInsteadOfRunningIntoTheNext) {
    LiveModule module;
    // The first body ends without a return; the second would give v0 = 7.
    std::size_t f = module.add({addiu(v0, zero, 5)});
    std::size_t next = module.add({addiu(v0, zero, 7), jr(ra), nop});
    ASSERT_TRUE(module.build());
    module.run(next, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 7u);
    EXPECT_EXIT(module.run(f, ctx_, rdram()), testing::ExitedWithCode(1), "Function mod_func_0 ran past its end");
}

} // namespace
