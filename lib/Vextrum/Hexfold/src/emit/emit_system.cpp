// The operations that leave the translated code for the runtime: syscall,
// break, the status register, pause and events.

#include "emit/live_state.h"
#include "emit/trap_routines.h"

namespace Hexfold {

using namespace Xbyak::util;

void LiveGenerator::emit_syscall(std::uint32_t instruction_vram) {
    State& s = *state_;
    s.forget_copies();
    // The constructor sets failed when it gets no block, so returning here without setting it
    // again hides nothing.
    if (!s.block) return;
    auto& e = s.e();
    if (s.inputs.syscall_handler) {
        // The handler gets RDRAM in rdi, the context in rsi and the syscall's address in edx, the
        // first three System V integer arguments.
        s.rdram_argument(rdi);
        e.mov(rsi, kCtx);
        e.mov(edx, instruction_vram);
        s.call_host(reinterpret_cast<const void*>(s.inputs.syscall_handler));
    } else {
        // No handler is supplied for mods: a syscall ends the program, saying where.
        e.mov(edi, instruction_vram);
        s.call_host(reinterpret_cast<const void*>(&syscall_trap));
    }
}

void LiveGenerator::emit_break(std::uint32_t instruction_vram) {
    State& s = *state_;
    s.forget_copies();
    // Unlike a syscall, a break has no fallback routine: without a callback the generator is
    // marked failed, and no call to null is emitted.
    if (!s.block || !s.inputs.do_break) {
        s.failed = true;
        return;
    }
    s.e().mov(edi, instruction_vram);
    s.call_host(reinterpret_cast<const void*>(s.inputs.do_break));
}

void LiveGenerator::emit_cop0_status_read(int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.cop0_status_read) {
        s.failed = true;
        return;
    }
    // Guest register 0 stays zero, so the result would be discarded and no call is emitted. The
    // check above comes first, so a missing callback fails the generator even for register 0.
    if (reg == 0) return;
    s.e().mov(rdi, kCtx);
    s.call_host(reinterpret_cast<const void*>(s.inputs.cop0_status_read));
    // The runtime gives the register sign-extended, as mfc0 writes it.
    s.e().mov(s.gpr64(reg), rax);
    s.slot_sext[reg & 31] = false;
}

void LiveGenerator::emit_cop0_status_write(int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.cop0_status_write) {
        s.failed = true;
        return;
    }
    auto& e = s.e();
    e.mov(rdi, kCtx);
    // Register 0 reads as zero, so esi is simply cleared; another register passes its low 32 bits.
    if (reg == 0)
        e.xor_(esi, esi);
    else
        e.mov(esi, s.gpr32(reg));
    s.call_host(reinterpret_cast<const void*>(s.inputs.cop0_status_write));
}

void LiveGenerator::emit_pause() {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.pause) {
        s.failed = true;
        return;
    }
    s.rdram_argument(rdi);
    s.call_host(reinterpret_cast<const void*>(s.inputs.pause));
}

void LiveGenerator::emit_trigger_event(std::uint32_t event_index) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.trigger_event) {
        s.failed = true;
        return;
    }
    s.rdram_argument(rdi);
    s.e().mov(rsi, kCtx);
    // The sum is taken while emitting, so the code holds a constant: event 3 with a base of 10
    // passes 13.
    s.e().mov(edx, event_index + s.inputs.base_event_index);
    s.call_host(reinterpret_cast<const void*>(s.inputs.trigger_event));
}

} // namespace Hexfold
