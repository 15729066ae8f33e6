// Multiplication and division, into hi and lo: 32- and 64-bit, signed and
// unsigned, with the console's results for a zero divisor and an overflowing
// quotient.

#include "emit/live_state.h"

namespace Hexfold {

using namespace Xbyak::util;

// Emits the operation with the operands in rax and rcx and moves the results into kLo and kHi,
// using rdx as scratch. The zero-divisor tests are emitted too, since the divisor is known only
// when the generated code runs.
void LiveGenerator::emit_mul_div(InstructionId id, int rs, int rt) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
    s.saved_used |= kHiLoSaved;
    auto& e = s.e();
    auto read32 = [&](const Xbyak::Reg64& r, int n, bool sign) {
        if (n == 0) {
            e.xor_(r.cvt32(), r.cvt32());
        } else if (sign) {
            e.movsxd(r, s.gpr32(n));
        } else {
            // Writing the 32-bit half clears the upper one, so the 64-bit multiply sees an
            // unsigned value.
            e.mov(r.cvt32(), s.gpr32(n));
        }
    };
    auto read64 = [&](const Xbyak::Reg64& r, int n) {
        if (n == 0)
            e.xor_(r.cvt32(), r.cvt32());
        else
            e.mov(r, s.gpr64(n));
    };
    Xbyak::Label by_zero, done;
    // The forward jumps to by_zero and done span a whole division, so they ask for 32-bit
    // displacements; the inner labels skip only a few instructions and stay short.
    constexpr auto near = Xbyak::CodeGenerator::T_NEAR;
    switch (id) {
    case InstructionId::Mult:
    case InstructionId::Multu:
        read32(rax, rs, id == InstructionId::Mult);
        read32(rcx, rt, id == InstructionId::Mult);
        e.imul(rax, rcx); // the 64-bit product of two 32-bit values, signed or not
        // Both halves are sign-extended, even for Multu: 0xFFFFFFFF * 2 gives lo =
        // 0xFFFFFFFFFFFFFFFE and hi = 1. lo is taken before the shift destroys it.
        e.movsxd(kLo, eax);
        e.shr(rax, 32);
        e.movsxd(kHi, eax);
        break;
    case InstructionId::Dmult:
    case InstructionId::Dmultu:
        read64(rax, rs);
        read64(rcx, rt);
        // The one-operand forms leave the 128-bit product in rdx:rax; signedness changes only the
        // high half.
        if (id == InstructionId::Dmult)
            e.imul(rcx);
        else
            e.mul(rcx);
        e.mov(kLo, rax);
        e.mov(kHi, rdx);
        break;
    case InstructionId::Div:
    case InstructionId::Divu: {
        const bool is_signed = id == InstructionId::Div;
        read32(rax, rs, is_signed);
        read32(rcx, rt, is_signed);
        e.test(rcx, rcx);
        e.jz(by_zero, near);
        if (is_signed) {
            // Divided as 64-bit numbers, so -2^31 / -1 does not fault.
            e.cqo();
            // For -2^31 / -1 the quotient 2^31 has the low word 0x80000000, so lo becomes -2^31
            // and hi 0.
            e.idiv(rcx);
        } else {
            // div takes edx:eax as its dividend, so edx must be zero.
            e.xor_(edx, edx);
            e.div(ecx);
        }
        e.movsxd(kLo, eax);
        e.movsxd(kHi, edx);
        e.jmp(done, near);
        e.L(by_zero);
        // rax still holds the dividend, which becomes the remainder: a signed -5 / 0 gives hi =
        // -5, lo = 1.
        e.movsxd(kHi, eax);
        e.mov(kLo, -1);
        if (is_signed) {
            // lo = -1 for a dividend >= 0, else 1
            Xbyak::Label non_negative;
            e.test(eax, eax);
            e.jns(non_negative);
            e.mov(kLo, 1);
            e.L(non_negative);
        }
        e.L(done);
        break;
    }
    case InstructionId::Ddiv:
    case InstructionId::Ddivu: {
        const bool is_signed = id == InstructionId::Ddiv;
        read64(rax, rs);
        read64(rcx, rt);
        e.test(rcx, rcx);
        e.jz(by_zero, near);
        if (is_signed) {
            // -2^63 / -1 would fault; any dividend over -1 is its negation.
            Xbyak::Label divide;
            e.cmp(rcx, -1);
            e.jne(divide);
            // -2^63 negates to itself, so the overflowing quotient wraps and the remainder is 0.
            e.neg(rax);
            e.mov(kLo, rax);
            e.xor_(kHi.cvt32(), kHi.cvt32());
            e.jmp(done, near);
            e.L(divide);
            e.cqo();
            e.idiv(rcx);
        } else {
            e.xor_(edx, edx);
            e.div(rcx);
        }
        e.mov(kLo, rax);
        e.mov(kHi, rdx);
        e.jmp(done, near);
        e.L(by_zero);
        // As in the 32-bit case, hi receives the untouched dividend, here at full width.
        e.mov(kHi, rax);
        e.mov(kLo, -1);
        if (is_signed) {
            Xbyak::Label non_negative;
            e.test(rax, rax);
            e.jns(non_negative);
            e.mov(kLo, 1);
            e.L(non_negative);
        }
        e.L(done);
        break;
    }
    default: break;
    }
}

} // namespace Hexfold
