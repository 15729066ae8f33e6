// The integer operations: arithmetic, logic, shifts, compares and moves
// between general registers.

#include <cstdint>
#include <optional>
#include <utility>

#include "emit/live_state.h"

namespace Hexfold {
namespace {

using namespace Xbyak::util;

// Whether an operation of `kind` (with immediate `imm`, if any) is worked
// out on 32-bit halves with a narrow result, given whether its operands
// are narrow. The 32-bit operations always are; and, or, xor and nor too
// when both operands are the sign extensions of their low halves (an
// immediate of these is 16 bits, zero-extended), since bit 31 then
// decides every upper bit of the result.
bool low_half_operation(BinaryOpKind kind, std::optional<std::int32_t> imm, bool first_narrow, bool second_narrow) {
    switch (kind) {
    case BinaryOpKind::Add32:
    case BinaryOpKind::Sub32:
    case BinaryOpKind::ShiftLeft32:
    case BinaryOpKind::ShiftRightLogical32:
    case BinaryOpKind::ShiftRightArith32: return true;
    case BinaryOpKind::And:
    case BinaryOpKind::Or:
    case BinaryOpKind::Xor:
    case BinaryOpKind::Nor: return first_narrow && second_narrow && (!imm || *imm >= 0);
    default: return false;
    }
}
// A logical right shift of a word by 1 to 31 leaves bit 31 clear: the
// 32-bit result, zero-extended by the host, is already its sign extension.
bool zero_extends(BinaryOpKind kind, std::optional<std::int32_t> imm) {
    return kind == BinaryOpKind::ShiftRightLogical32 && imm && *imm > 0;
}

} // namespace

// The integer operations of an immediate operand, the most common ones, with the
// immediate in the host instruction; false for a kind left to the general path.
// The shift amounts are below 32 (below 64 for the 64-bit shifts) as given.
bool LiveGenerator::State::immediate_operation(const BinaryOperation& op, const InstructionFields& f,
                                               std::int32_t imm) {
    State& s = *this;
    if (op.kind >= BinaryOpKind::LoadWord && op.kind <= BinaryOpKind::LoadByteUnsigned) {
        s.immediate_load(op, f, imm);
        return true;
    }
    switch (op.kind) {
    case BinaryOpKind::Add32:
    case BinaryOpKind::Add64:
    case BinaryOpKind::And:
    case BinaryOpKind::Or:
    case BinaryOpKind::Xor:
    case BinaryOpKind::ShiftLeft32:
    case BinaryOpKind::ShiftRightLogical32:
    case BinaryOpKind::ShiftRightArith32:
    case BinaryOpKind::ShiftLeft64:
    case BinaryOpKind::ShiftRightLogical64:
    case BinaryOpKind::ShiftRightArith64: break;
    default: return false;
    }
    // The 32-bit operations read the low half alone and leave a narrow result.
    const bool low_half = low_half_operation(op.kind, imm, s.caching && s.narrow_operand(op.operands[0], f), true);
    if (!s.load(rax, op.operands[0], f, low_half)) return true;
    const auto amount = static_cast<std::uint8_t>(imm);
    auto& w = s.w();
    switch (op.kind) {
    case BinaryOpKind::Add32: w.alu_imm(Alu::Add, RAX, imm, false); break;
    case BinaryOpKind::Add64: w.alu_imm(Alu::Add, RAX, imm); break;
    case BinaryOpKind::And: w.alu_imm(Alu::And, RAX, imm, !low_half); break;
    case BinaryOpKind::Or: w.alu_imm(Alu::Or, RAX, imm, !low_half); break;
    case BinaryOpKind::Xor: w.alu_imm(Alu::Xor, RAX, imm, !low_half); break;
    case BinaryOpKind::ShiftLeft32: w.shift(Shift::Shl, RAX, amount, false); break;
    case BinaryOpKind::ShiftRightLogical32: w.shift(Shift::Shr, RAX, amount, false); break;
    case BinaryOpKind::ShiftRightArith32: w.shift(Shift::Sar, RAX, amount, false); break;
    case BinaryOpKind::ShiftLeft64: w.shift(Shift::Shl, RAX, amount); break;
    case BinaryOpKind::ShiftRightLogical64: w.shift(Shift::Shr, RAX, amount); break;
    default: w.shift(Shift::Sar, RAX, amount); break;
    }
    const bool narrow_result = low_half && !zero_extends(op.kind, imm);
    if (s.store(op.output, f, rax, narrow_result, zero_extends(op.kind, imm))) s.note_rax(op.output, f, narrow_result);
    return true;
}

// The common integer operations whose output already has a copy: worked out in
// that copy's host register, without the trip through rax. False for anything
// else, which takes the general path.
bool LiveGenerator::State::in_place_operation(const BinaryOperation& op, const InstructionFields& f,
                                              std::optional<std::int32_t> imm) {
    State& s = *this;
    const bool shift = op.kind >= BinaryOpKind::ShiftLeft32 && op.kind <= BinaryOpKind::ShiftRightArith64;
    const bool commutative = op.kind == BinaryOpKind::Add32 || op.kind == BinaryOpKind::Add64 ||
                             op.kind == BinaryOpKind::And || op.kind == BinaryOpKind::Or ||
                             op.kind == BinaryOpKind::Xor;
    if (!(commutative || op.kind == BinaryOpKind::Sub32 || op.kind == BinaryOpKind::Sub64 || (shift && imm))) {
        return false;
    }
    if (!is_gpr(op.output) || !is_gpr(op.operands[0]) || (!imm && !is_gpr(op.operands[1]))) return false;
    const int n = register_number(op.output, f);
    if (n == 0) return false;
    int first = register_number(op.operands[0], f);
    int second = imm ? -1 : register_number(op.operands[1], f);
    if (second == n && first != n) {
        if (!commutative) return false;
        std::swap(first, second);
    }
    if (copy_of[n] == kNoCopy) {
        // A copy for the result, made first: whatever copy gives way for it
        // is read from its slot below.
        const int h = take_host(n);
        if (first == n) {
            w().load(h, gpr_mem(n));
            sext[n] = slot_sext[n];
        }
    }
    // `narrow_result`: the operation reads the low halves alone.
    const bool narrow_result = low_half_operation(op.kind, imm, narrow_source(first), imm || narrow_source(second));
    auto& w = s.w();
    const int h = copy_of[n];
    // An immediate added to another register's copy: one lea, on the low
    // halves for a 32-bit sum.
    const bool added = imm && first > 0 && first != n && copy_of[first] != kNoCopy &&
                       (op.kind == BinaryOpKind::Add32 || (op.kind == BinaryOpKind::Add64 && !narrow[first]));
    if (added) {
        last_use[copy_of[first]] = ++use_clock;
        if (op.kind == BinaryOpKind::Add32) {
            w.lea32(h, copy_of[first], *imm);
        } else {
            w.lea(h, copy_of[first], *imm);
        }
    } else {
        // The first operand into h: only its low half for a 32-bit operation.
        if (first == n) {
            if (narrow[n] && !narrow_result) {
                w.movsxd(h, h);
                narrow[n] = false;
            }
        } else if (first == 0) {
            w.zero(h);
        } else if (copy_of[first] != kNoCopy) {
            last_use[copy_of[first]] = ++use_clock;
            if (narrow[first] && !narrow_result) {
                w.movsxd(h, copy_of[first]);
            } else {
                w.mov(h, copy_of[first]);
            }
        } else {
            w.load(h, gpr_mem(first));
        }
        if (imm) {
            const auto amount = static_cast<std::uint8_t>(*imm);
            switch (op.kind) {
            case BinaryOpKind::Add32: w.alu_imm(Alu::Add, h, *imm, false); break;
            case BinaryOpKind::Add64: w.alu_imm(Alu::Add, h, *imm); break;
            case BinaryOpKind::And: w.alu_imm(Alu::And, h, *imm, !narrow_result); break;
            case BinaryOpKind::Or: w.alu_imm(Alu::Or, h, *imm, !narrow_result); break;
            case BinaryOpKind::Xor: w.alu_imm(Alu::Xor, h, *imm, !narrow_result); break;
            case BinaryOpKind::ShiftLeft32: w.shift(Shift::Shl, h, amount, false); break;
            case BinaryOpKind::ShiftRightLogical32: w.shift(Shift::Shr, h, amount, false); break;
            case BinaryOpKind::ShiftRightArith32: w.shift(Shift::Sar, h, amount, false); break;
            case BinaryOpKind::ShiftLeft64: w.shift(Shift::Shl, h, amount); break;
            case BinaryOpKind::ShiftRightLogical64: w.shift(Shift::Shr, h, amount); break;
            default: w.shift(Shift::Sar, h, amount); break;
            }
        } else if (second == 0) {
            // x + 0, x - 0, x | 0 and x ^ 0 are x; x & 0 is 0.
            if (op.kind == BinaryOpKind::And) w.zero(h);
        } else {
            // The second operand where it is: h itself, its copy or its slot.
            int other = -1;
            if (second == n) {
                other = h;
            } else if (copy_of[second] != kNoCopy) {
                last_use[copy_of[second]] = ++use_clock;
                if (narrow[second] && !narrow_result) {
                    w.movsxd(RCX, copy_of[second]);
                    other = RCX;
                } else {
                    other = copy_of[second];
                }
            }
            Alu alu = Alu::Xor;
            switch (op.kind) {
            case BinaryOpKind::Add32:
            case BinaryOpKind::Add64: alu = Alu::Add; break;
            case BinaryOpKind::Sub32:
            case BinaryOpKind::Sub64: alu = Alu::Sub; break;
            case BinaryOpKind::And: alu = Alu::And; break;
            case BinaryOpKind::Or: alu = Alu::Or; break;
            default: break;
            }
            // The forms on low halves read the slot's low half.
            const bool wide = !narrow_result;
            if (other >= 0) {
                w.alu(alu, h, other, wide);
            } else {
                w.alu(alu, h, gpr_mem(second), wide);
            }
        }
    }
    last_use[h] = ++use_clock;
    dirty[n] = true;
    narrow[n] = narrow_result && !zero_extends(op.kind, imm);
    sext[n] = narrow_result && zero_extends(op.kind, imm);
    forget_rax();
    return true;
}

void LiveGenerator::emit_binary_operation(const BinaryOperation& op, const InstructionFields& f) {
    State& s = *state_;
    if (is_gpr(op.output)) s.floats.gpr_written(register_number(op.output, f));
    // The unaligned loads merge into their output's old value.
    const State::RunStep step(s, op.kind < BinaryOpKind::LoadDoublewordLeft,
                              gpr_bit(op.operands[0], f) | gpr_bit(op.operands[1], f), gpr_bit(op.output, f));
    const bool float_kind = (op.kind >= BinaryOpKind::AddF32 && op.kind <= BinaryOpKind::DivF64) ||
                            (op.kind >= BinaryOpKind::EqualF32 && op.kind <= BinaryOpKind::LessOrEqualF64);
    const bool unaligned = op.kind >= BinaryOpKind::LoadDoublewordLeft && op.kind <= BinaryOpKind::LoadWordRight;
    // The float operations use xmm registers, rax and rcx alone, and a word
    // loaded into an even float register goes to its float copy (lwc1): the
    // integer copies stay where they are.
    const bool even_word_out = is_word_operand(op.output) && register_number(op.output, f) % 2 == 0;
    State::CopiesScope copies(s, !unaligned && (!is_word_operand(op.output) || even_word_out) &&
                                     !is_word_operand(op.operands[0]) && !is_word_operand(op.operands[1]));
    if (!s.block || s.writes_zero(op.output, f)) return;
    const bool is_load = op.kind >= BinaryOpKind::LoadDoubleword && op.kind <= BinaryOpKind::LoadWordRight;
    const bool relocated = f.reloc_type != kRelocNone;
    if (relocated &&
        !(f.reloc_type == kRelocLo16 && (op.kind == BinaryOpKind::Add32 || op.kind == BinaryOpKind::Add64 || is_load) &&
          (op.operands[1] == OperandKind::ImmSigned || op.operands[1] == OperandKind::ImmUnsigned))) {
        s.failed = true;
        return;
    }
    if (is_word_operand(op.operands[0]) || is_word_operand(op.operands[1]) ||
        (is_word_operand(op.output) && op.kind != BinaryOpKind::LoadWord)) {
        s.failed = true;
        return;
    }
    if (float_kind) {
        s.float_binary(op, f);
        return;
    }
    UnaryOpKind first = op.conversions[0], second = op.conversions[1];
    bool first_ok = first == UnaryOpKind::Copy || first == UnaryOpKind::ToUnsigned32 ||
                    first == UnaryOpKind::ToSigned64 || first == UnaryOpKind::ToUnsigned64;
    bool second_ok = second == UnaryOpKind::Copy || second == UnaryOpKind::ToSigned64 ||
                     second == UnaryOpKind::ToUnsigned64 || second == UnaryOpKind::Mask5 ||
                     second == UnaryOpKind::Mask6;
    if (!first_ok || !second_ok) {
        s.failed = true;
        return;
    }
    // An immediate second operand goes into the instruction itself.
    std::optional<std::int32_t> imm;
    switch (relocated ? OperandKind::Zero : op.operands[1]) {
    case OperandKind::ImmSigned: imm = static_cast<std::int16_t>(f.immediate); break;
    case OperandKind::ImmUnsigned: imm = f.immediate; break;
    case OperandKind::ShiftAmount: imm = f.sa; break;
    case OperandKind::ShiftAmountPlus32: imm = f.sa + 32; break;
    default: break;
    }
    if (s.caching && !relocated && s.in_place_operation(op, f, imm)) return;
    if (imm && s.immediate_operation(op, f, *imm)) return;
    // The operand rax already holds is read first, before rax is loaded. A
    // second operand with a copy is used where it is, except as a shift count.
    const bool is_shift = op.kind >= BinaryOpKind::ShiftLeft32 && op.kind <= BinaryOpKind::ShiftRightArith64;
    // The operations on low halves (above) and addresses read the low halves
    // alone; the operations leave a narrow result.
    const bool narrow_result =
        low_half_operation(op.kind, std::nullopt, s.caching && s.narrow_operand(op.operands[0], f),
                           s.caching && s.narrow_operand(op.operands[1], f));
    const bool low_half =
        narrow_result || (is_load && op.kind != BinaryOpKind::LoadWordLeft && op.kind != BinaryOpKind::LoadWordRight &&
                          op.kind != BinaryOpKind::LoadDoublewordLeft && op.kind != BinaryOpKind::LoadDoublewordRight);
    Xbyak::Reg64 other = rcx;
    if (!relocated && s.rax_holds(op.operands[1], f) && !s.rax_holds(op.operands[0], f)) {
        if (!s.load(rcx, op.operands[1], f, low_half) || !s.load(rax, op.operands[0], f, low_half)) return;
    } else {
        if (!s.load(rax, op.operands[0], f, low_half)) return;
        const int n = register_number(op.operands[1], f);
        if (!relocated && !is_shift && is_gpr(op.operands[1]) && n > 0 && s.copy_of[n] != State::kNoCopy &&
            (low_half || !s.narrow[n])) {
            s.last_use[s.copy_of[n]] = ++s.use_clock;
            other = Xbyak::Reg64(s.copy_of[n]);
        } else if (relocated ? !s.relocated_low(rcx, f) : !s.load(rcx, op.operands[1], f, low_half)) {
            return;
        }
    }
    auto& e = s.e();
    auto& w = s.w();
    const bool is_signed = first == UnaryOpKind::ToSigned64;
    const int o = other.getIdx();
    auto compare = [&](Cond when_signed, Cond when_unsigned) {
        w.alu(Alu::Cmp, RAX, o);
        w.set_eax(is_signed ? when_signed : when_unsigned);
    };
    switch (op.kind) {
    case BinaryOpKind::Add32: w.alu(Alu::Add, RAX, o, false); break;
    case BinaryOpKind::Sub32: w.alu(Alu::Sub, RAX, o, false); break;
    case BinaryOpKind::Add64: w.alu(Alu::Add, RAX, o); break;
    case BinaryOpKind::Sub64: w.alu(Alu::Sub, RAX, o); break;
    case BinaryOpKind::And: w.alu(Alu::And, RAX, o, !narrow_result); break;
    case BinaryOpKind::Or: w.alu(Alu::Or, RAX, o, !narrow_result); break;
    case BinaryOpKind::Xor: w.alu(Alu::Xor, RAX, o, !narrow_result); break;
    case BinaryOpKind::Nor:
        w.alu(Alu::Or, RAX, o, !narrow_result);
        e.not_(rax);
        break;
    // x86 masks a 32-bit shift count to 5 bits and a 64-bit one to 6, as MIPS does.
    case BinaryOpKind::ShiftLeft32: w.shift_cl(Shift::Shl, RAX, false); break;
    case BinaryOpKind::ShiftRightLogical32: w.shift_cl(Shift::Shr, RAX, false); break;
    case BinaryOpKind::ShiftRightArith32: w.shift_cl(Shift::Sar, RAX, false); break;
    case BinaryOpKind::ShiftLeft64: w.shift_cl(Shift::Shl, RAX); break;
    case BinaryOpKind::ShiftRightLogical64: w.shift_cl(Shift::Shr, RAX); break;
    case BinaryOpKind::ShiftRightArith64: w.shift_cl(Shift::Sar, RAX); break;
    case BinaryOpKind::Equal: compare(Cond::E, Cond::E); break;
    case BinaryOpKind::NotEqual: compare(Cond::NE, Cond::NE); break;
    case BinaryOpKind::Less: compare(Cond::L, Cond::B); break;
    case BinaryOpKind::LessOrEqual: compare(Cond::LE, Cond::BE); break;
    case BinaryOpKind::Greater: compare(Cond::G, Cond::A); break;
    case BinaryOpKind::GreaterOrEqual: compare(Cond::GE, Cond::AE); break;
    case BinaryOpKind::AlwaysFalse: w.zero(RAX); break;
    default:
        if (!is_load) {
            s.failed = true;
            return;
        }
        // The loads share the operand reads above.
        if (!s.register_offset_load(op, f, other)) return;
        break;
    }
    if (s.store(op.output, f, rax, narrow_result)) s.note_rax(op.output, f, narrow_result);
}

void LiveGenerator::emit_unary_operation(const UnaryOperation& op, const InstructionFields& f) {
    State& s = *state_;
    NamedLabel* head = s.head_move_label(op, f);
    unary_operation(op, f);
    if (!s.block) return;
    if (head) s.note_head_move(*head, op, f);
    // What is known of a word moved between a general and an even float register.
    const bool to_float = op.kind == UnaryOpKind::Copy && is_word_operand(op.output) && is_gpr(op.input);
    const bool from_float = op.kind == UnaryOpKind::SignExtend32 && is_gpr(op.output) && is_word_operand(op.input);
    if (to_float && register_number(op.output, f) % 2 == 0) {
        s.floats.relate(register_number(op.output, f), register_number(op.input, f));
    } else if (from_float && register_number(op.input, f) % 2 == 0 && !s.failed) {
        s.floats.relate(register_number(op.input, f), register_number(op.output, f));
    }
}

void LiveGenerator::unary_operation(const UnaryOperation& op, const InstructionFields& f) {
    State& s = *state_;
    if (is_gpr(op.output)) s.floats.gpr_written(register_number(op.output, f));
    const State::RunStep step(s, true, gpr_bit(op.input, f), gpr_bit(op.output, f));
    // A word move to or from an even float register (mtc1, mfc1) goes through
    // its float copy alone and may keep the integer copies too.
    auto even_word = [&](OperandKind kind) { return is_word_operand(kind) && register_number(kind, f) % 2 == 0; };
    const bool integer_side = !is_word_operand(op.output) || (even_word(op.output) && is_gpr(op.input));
    State::CopiesScope copies(s, (op.kind == UnaryOpKind::Copy || op.kind == UnaryOpKind::SignExtend32 ||
                                  op.kind == UnaryOpKind::LoadUpper) &&
                                     integer_side && (!is_word_operand(op.input) || even_word(op.input)));
    if (!s.block || s.writes_zero(op.output, f)) return;
    if (f.reloc_type != kRelocNone) {
        if (f.reloc_type != kRelocHi16 || op.kind != UnaryOpKind::LoadUpper || op.input != OperandKind::ImmUnsigned) {
            s.failed = true;
            return;
        }
        // The upper half, corrected for the sign of the lower: t - sext(t & 0xFFFF).
        if (!s.section_address(rax, f)) return;
        s.w().movsx16(RCX, RAX);
        s.w().alu(Alu::Sub, RAX, RCX);
        s.store(op.output, f, rax);
        return;
    }
    if (is_word_operand(op.output) && is_word_operand(op.input)) {
        s.failed = true;
        return;
    }
    switch (op.kind) {
    case UnaryOpKind::Copy:
        if (!s.load(rax, op.input, f)) return;
        break;
    case UnaryOpKind::SignExtend32:
        if (!s.load(rax, op.input, f, true)) return;
        s.w().movsxd(RAX, RAX);
        break;
    case UnaryOpKind::LoadUpper:
        if (op.input != OperandKind::ImmUnsigned && op.input != OperandKind::ImmSigned) {
            s.failed = true;
            return;
        }
        s.w().mov_imm(
            RAX, static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(std::uint32_t{f.immediate} << 16)}));
        break;
    default:
        if (!s.float_unary(op, f)) return;
        break;
    }
    if (s.store(op.output, f, rax)) s.note_rax(op.output, f);
}

} // namespace Hexfold
