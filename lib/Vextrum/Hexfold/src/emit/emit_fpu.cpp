// The float operations: arithmetic, compares, conversions, and the moves of
// the control word.

#include "emit/fpu_control.h"
#include "emit/live_state.h"

namespace Hexfold {

using namespace Xbyak::util;

// The operands and the result stay in the registers' copies; a result whose
// register is the first operand's is computed in its copy.
void LiveGenerator::State::float_binary(const BinaryOperation& op, const InstructionFields& f) {
    State& s = *this;
    const bool d = is_double(op.operands[0]);
    const int first_n = register_number(op.operands[0], f);
    const int a = s.floats.source(s, first_n, d);
    const int b = s.floats.source(s, register_number(op.operands[1], f), d);
    auto& e = s.e();
    if (op.kind >= BinaryOpKind::AddF32 && op.kind <= BinaryOpKind::DivF64) {
        std::uint8_t code = 0x5E; // div
        switch (op.kind) {
        case BinaryOpKind::AddF32:
        case BinaryOpKind::AddF64: code = 0x58; break;
        case BinaryOpKind::SubF32:
        case BinaryOpKind::SubF64: code = 0x5C; break;
        case BinaryOpKind::MulF32:
        case BinaryOpKind::MulF64: code = 0x59; break;
        default: break;
        }
        const int out_n = register_number(op.output, f);
        if (out_n == first_n) {
            // A single's operation keeps the copy's upper half, as the slot's.
            s.w().float_op(code, a, b, d);
            s.floats.changed(out_n, d);
            return;
        }
        e.movaps(xmm0, Xbyak::Xmm(a));
        s.w().float_op(code, 0, b, d);
        s.store_float(op.output, f, xmm0);
        return;
    }
    const Xbyak::Xmm x(a), y(b);
    // Unordered operands compare false in all three.
    switch (op.kind) {
    case BinaryOpKind::EqualF32:
    case BinaryOpKind::EqualF64:
        d ? e.ucomisd(x, y) : e.ucomiss(x, y);
        e.sete(al);
        e.setnp(cl);
        e.and_(al, cl);
        break;
    case BinaryOpKind::LessF32:
    case BinaryOpKind::LessF64:
        d ? e.ucomisd(y, x) : e.ucomiss(y, x);
        e.seta(al);
        break;
    default:
        d ? e.ucomisd(y, x) : e.ucomiss(y, x);
        e.setae(al);
        break;
    }
    e.movzx(eax, al);
    s.store(op.output, f, rax);
}

bool LiveGenerator::State::float_unary(const UnaryOperation& op, const InstructionFields& f) {
    State& s = *this;
    auto& e = s.e();
    using FloatToInt = const void*;
    // Host routines take the float in xmm0 and give the integer in eax or rax.
    auto to_int = [&](bool, bool to_long, FloatToInt routine) {
        s.load_float(xmm0, op.input, f);
        s.call_routine(routine);
        if (!to_long) e.mov(eax, eax);
        s.store(op.output, f, rax);
    };
    switch (op.kind) {
    case UnaryOpKind::NegF32:
    case UnaryOpKind::AbsF32:
        if (!s.load(rax, op.input, f)) return false;
        if (op.kind == UnaryOpKind::NegF32)
            e.xor_(eax, 0x80000000);
        else
            e.and_(eax, 0x7FFFFFFF);
        return true;
    case UnaryOpKind::NegF64:
    case UnaryOpKind::AbsF64:
        if (!s.load(rax, op.input, f)) return false;
        if (op.kind == UnaryOpKind::NegF64)
            e.btc(rax, 63);
        else
            e.btr(rax, 63);
        return true;
    case UnaryOpKind::SqrtF32:
    case UnaryOpKind::SqrtF64:
        s.load_float(xmm0, op.input, f);
        op.kind == UnaryOpKind::SqrtF32 ? e.sqrtss(xmm0, xmm0) : e.sqrtsd(xmm0, xmm0);
        s.store_float(op.output, f, xmm0);
        return false;
    case UnaryOpKind::F32FromW:
    case UnaryOpKind::F64FromW:
    case UnaryOpKind::F32FromL:
    case UnaryOpKind::F64FromL: {
        if (!s.load(rax, op.input, f)) return false;
        const bool from_long = op.kind == UnaryOpKind::F32FromL || op.kind == UnaryOpKind::F64FromL;
        e.xorps(xmm0, xmm0);
        if (op.kind == UnaryOpKind::F32FromW || op.kind == UnaryOpKind::F32FromL) {
            from_long ? e.cvtsi2ss(xmm0, rax) : e.cvtsi2ss(xmm0, eax);
        } else {
            from_long ? e.cvtsi2sd(xmm0, rax) : e.cvtsi2sd(xmm0, eax);
        }
        s.store_float(op.output, f, xmm0);
        return false;
    }
    case UnaryOpKind::F64FromF32:
        s.load_float(xmm0, op.input, f);
        e.cvtss2sd(xmm0, xmm0);
        s.store_float(op.output, f, xmm0);
        return false;
    case UnaryOpKind::F32FromF64:
        s.load_float(xmm0, op.input, f);
        e.cvtsd2ss(xmm0, xmm0);
        s.store_float(op.output, f, xmm0);
        return false;
    case UnaryOpKind::WFromF32:
    case UnaryOpKind::WFromF64:
    case UnaryOpKind::LFromF32:
    case UnaryOpKind::LFromF64:
    case UnaryOpKind::TruncWFromF32:
    case UnaryOpKind::TruncWFromF64:
    case UnaryOpKind::TruncLFromF32:
    case UnaryOpKind::TruncLFromF64: {
        // The host's conversions: in the thread's rounding mode, or toward zero.
        s.load_float(xmm0, op.input, f);
        const bool d = is_double(op.input);
        const bool to_long = op.kind == UnaryOpKind::LFromF32 || op.kind == UnaryOpKind::LFromF64 ||
                             op.kind == UnaryOpKind::TruncLFromF32 || op.kind == UnaryOpKind::TruncLFromF64;
        const bool truncate = op.kind >= UnaryOpKind::TruncWFromF32;
        // A word is converted to 64 bits and must fit in 32: out of range, and
        // for a NaN, the result is the MIPS default 0x7FFFFFFF, not the host's
        // integer indefinite. (The console's VR4300 raises an unimplemented-
        // operation exception there instead, whatever the enables.)
        if (truncate) {
            d ? e.cvttsd2si(rax, xmm0) : e.cvttss2si(rax, xmm0);
        } else {
            d ? e.cvtsd2si(rax, xmm0) : e.cvtss2si(rax, xmm0);
        }
        if (!to_long) {
            e.movsxd(rcx, eax);
            e.mov(edx, 0x7FFFFFFF);
            e.cmp(rcx, rax);
            e.cmovne(eax, edx);
        }
        return true;
    }
    case UnaryOpKind::RoundWFromF32: to_int(false, false, reinterpret_cast<FloatToInt>(&round_w_s)); return false;
    case UnaryOpKind::RoundWFromF64: to_int(true, false, reinterpret_cast<FloatToInt>(&round_w_d)); return false;
    case UnaryOpKind::RoundLFromF32: to_int(false, true, reinterpret_cast<FloatToInt>(&round_l_s)); return false;
    case UnaryOpKind::RoundLFromF64: to_int(true, true, reinterpret_cast<FloatToInt>(&round_l_d)); return false;
    case UnaryOpKind::CeilWFromF32: to_int(false, false, reinterpret_cast<FloatToInt>(&ceil_w_s)); return false;
    case UnaryOpKind::CeilWFromF64: to_int(true, false, reinterpret_cast<FloatToInt>(&ceil_w_d)); return false;
    case UnaryOpKind::CeilLFromF32: to_int(false, true, reinterpret_cast<FloatToInt>(&ceil_l_s)); return false;
    case UnaryOpKind::CeilLFromF64: to_int(true, true, reinterpret_cast<FloatToInt>(&ceil_l_d)); return false;
    case UnaryOpKind::FloorWFromF32: to_int(false, false, reinterpret_cast<FloatToInt>(&floor_w_s)); return false;
    case UnaryOpKind::FloorWFromF64: to_int(true, false, reinterpret_cast<FloatToInt>(&floor_w_d)); return false;
    case UnaryOpKind::FloorLFromF32: to_int(false, true, reinterpret_cast<FloatToInt>(&floor_l_s)); return false;
    case UnaryOpKind::FloorLFromF64: to_int(true, true, reinterpret_cast<FloatToInt>(&floor_l_d)); return false;
    default: s.failed = true; return false;
    }
}

// The control word's rounding field lies in the guest's MXCSR image, whose
// rounding bits are MXCSR's: to nearest 0, down 1, up 2, toward zero 3. The
// console's field has 1 and 3 the other way round, and m -> -m mod 4 maps
// each encoding onto the other. The other bits of the word are not modelled.
void LiveGenerator::emit_fpu_csr_read(int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || reg == 0) return;
    auto& e = s.e();
    e.mov(eax, e.dword[kCtx + kMxcsrGuestOffset]);
    e.shr(eax, 13);
    e.neg(eax);
    e.and_(eax, 3);
    e.mov(s.gpr64(reg), rax);
    s.slot_sext[reg & 31] = false;
    s.floats.gpr_written(reg);
}

void LiveGenerator::emit_fpu_csr_write(int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
    auto& e = s.e();
    e.mov(ecx, e.dword[kCtx + kMxcsrGuestOffset]);
    e.and_(ecx, ~kMxcsrRounding);
    if (reg != 0) {
        e.mov(eax, s.gpr32(reg));
        e.neg(eax);
        e.and_(eax, 3);
        e.shl(eax, 13);
        e.or_(ecx, eax);
    }
    e.mov(e.dword[kCtx + kMxcsrGuestOffset], ecx);
    s.enter_guest_rounding();
}

} // namespace Hexfold
