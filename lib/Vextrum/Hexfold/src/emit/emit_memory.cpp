// The loads and stores: aligned and unaligned, at an immediate offset or a
// register's, into general and float registers.

#include <cstdint>

#include "emit/live_state.h"

namespace Hexfold {

using namespace Xbyak::util;

void LiveGenerator::State::load_from_ram(BinaryOpKind kind, int dst) {
    switch (kind) {
    case BinaryOpKind::LoadWord: w().movsxd(dst, ram_at_rax()); break;
    case BinaryOpKind::LoadWordUnsigned: w().load(dst, ram_at_rax(), false); break;
    case BinaryOpKind::LoadHalf:
        w().alu_imm(Alu::Xor, RAX, 2);
        w().movsx16(dst, ram_at_rax());
        break;
    case BinaryOpKind::LoadHalfUnsigned:
        w().alu_imm(Alu::Xor, RAX, 2);
        w().movzx16(dst, ram_at_rax());
        break;
    case BinaryOpKind::LoadByte:
        w().alu_imm(Alu::Xor, RAX, 3);
        w().movsx8(dst, ram_at_rax());
        break;
    default:
        w().alu_imm(Alu::Xor, RAX, 3);
        w().movzx8(dst, ram_at_rax());
        break;
    }
}

void LiveGenerator::State::unaligned_setup(int width, bool right) {
    const int m = width - 1;
    e().mov(rdx, rax);
    e().and_(edx, m);
    e().and_(rax, ~static_cast<std::int32_t>(m));
    if (width == 4) {
        e().movsxd(r8, e().dword[kRam + rax]);
        e().mov(r9d, 0xFFFFFFFF);
    } else {
        e().mov(r8, e().qword[kRam + rax]);
        e().rol(r8, 32);
        e().mov(r9, -1);
    }
    if (right) {
        e().mov(ecx, m);
        e().sub(ecx, edx);
    } else {
        e().mov(ecx, edx);
    }
    e().shl(ecx, 3);
}

void LiveGenerator::State::immediate_load(const BinaryOperation& op, const InstructionFields& f, std::int32_t imm) {
    State& s = *this;
    s.address_into_rax(op.operands[0], f, imm);
    const int n = register_number(op.output, f);
    if (s.caching && is_gpr(op.output) && n != 0) {
        // Straight into the result's copy. Every load but the unsigned
        // word leaves the sign extension of its low half.
        int host = s.copy_of[n];
        if (host == kNoCopy) {
            host = s.take_host(n);
        } else {
            s.last_use[host] = ++s.use_clock;
        }
        s.load_from_ram(op.kind, host);
        s.dirty[n] = true;
        s.narrow[n] = false;
        s.sext[n] = op.kind != BinaryOpKind::LoadWordUnsigned;
        s.forget_rax();
        return;
    }
    s.load_from_ram(op.kind);
    if (s.store(op.output, f, rax)) s.note_rax(op.output, f);
}

bool LiveGenerator::State::register_offset_load(const BinaryOperation& op, const InstructionFields& f,
                                                const Xbyak::Reg64& other) {
    State& s = *this;
    auto& e = s.e();
    auto& w = s.w();
    const int o = other.getIdx();
    switch (op.kind) {
    case BinaryOpKind::LoadWord:
    case BinaryOpKind::LoadWordUnsigned:
    case BinaryOpKind::LoadHalf:
    case BinaryOpKind::LoadHalfUnsigned:
    case BinaryOpKind::LoadByte:
    case BinaryOpKind::LoadByteUnsigned:
        w.alu(Alu::Add, RAX, o);
        s.guest_address();
        s.load_from_ram(op.kind);
        return true;
    case BinaryOpKind::LoadDoubleword:
        // The word at A is the high half: one 64-bit load, rotated.
        w.alu(Alu::Add, RAX, o);
        s.guest_address();
        w.load(RAX, ram_at_rax());
        w.shift(Shift::Rol, RAX, 32);
        return true;
    case BinaryOpKind::LoadWordLeft:
    case BinaryOpKind::LoadWordRight:
    case BinaryOpKind::LoadDoublewordLeft:
    case BinaryOpKind::LoadDoublewordRight: {
        const bool word = op.kind == BinaryOpKind::LoadWordLeft || op.kind == BinaryOpKind::LoadWordRight;
        const bool left = op.kind == BinaryOpKind::LoadWordLeft || op.kind == BinaryOpKind::LoadDoublewordLeft;
        e.add(rax, other);
        s.guest_address();
        s.unaligned_setup(word ? 4 : 8, !left);
        // The mask and the loaded value shift the same way; the mask of a word
        // is shifted in 32 bits and sign-extended.
        if (word) {
            if (left)
                e.shl(r9d, cl);
            else
                e.shr(r9d, cl);
            e.movsxd(r9, r9d);
        } else {
            if (left)
                e.shl(r9, cl);
            else
                e.shr(r9, cl);
        }
        if (left)
            e.shl(r8, cl);
        else
            e.shr(r8, cl);
        if (op.kind == BinaryOpKind::LoadWordLeft) e.movsxd(r8, r8d);
        if (!s.load(r10, op.output, f)) return false;
        e.and_(r8, r9);
        e.not_(r9);
        e.and_(r10, r9);
        e.or_(r8, r10);
        e.mov(rax, r8);
        return true;
    }
    default: s.failed = true; return false;
    }
}

void LiveGenerator::emit_store(const StoreOperation& op, const InstructionFields& f) {
    State& s = *state_;
    const State::RunStep step(
        s, true, gpr_bit(op.value, f) | std::uint32_t{1} << (f.rs & 31) | std::uint32_t{1} << (f.rt & 31), 0);
    const bool unaligned = op.kind == StoreKind::StoreWordLeft || op.kind == StoreKind::StoreWordRight ||
                           op.kind == StoreKind::StoreDoublewordLeft || op.kind == StoreKind::StoreDoublewordRight;
    // An even float register's word comes from its float copy (swc1): the
    // integer copies may stay.
    State::CopiesScope copies(s, !unaligned && (!is_word_operand(op.value) || register_number(op.value, f) % 2 == 0) &&
                                     f.reloc_type == kRelocNone);
    if (!s.block) return;
    if (f.reloc_type != kRelocNone && f.reloc_type != kRelocLo16) {
        s.failed = true;
        return;
    }
    auto& e = s.e();
    // A base that rax still holds stays there: the value's load leaves rax alone.
    const bool base_in_rax = f.reloc_type == kRelocNone && s.rax_holds(OperandKind::Rs, f);
    // A word or less of the value is stored, and the address is formed from
    // the base's low half.
    const bool low_value = op.kind == StoreKind::StoreWord || op.kind == StoreKind::StoreFpWord ||
                           op.kind == StoreKind::StoreHalf || op.kind == StoreKind::StoreByte;
    // A word or less is stored straight from the value's copy, which the
    // base's load, made after it was last used, cannot evict.
    const int value_reg = is_gpr(op.value) ? register_number(op.value, f) : 0;
    Xbyak::Reg64 value = rcx;
    if (low_value && f.reloc_type == kRelocNone && value_reg > 0 && s.copy_of[value_reg] != State::kNoCopy) {
        s.last_use[s.copy_of[value_reg]] = ++s.use_clock;
        value = Xbyak::Reg64(s.copy_of[value_reg]);
    } else if (!s.load(rcx, op.value, f, low_value)) {
        return;
    }
    const auto offset = static_cast<std::int32_t>(static_cast<std::int16_t>(f.immediate));
    if (f.reloc_type == kRelocLo16) {
        if (!s.relocated_low(rax, f)) return;
        // The base reads the context's slot even for register 0, which holds 0.
        s.w().alu(Alu::Add, RAX, gpr_mem(f.rs));
        s.guest_address();
    } else if (base_in_rax) {
        if (offset != 0) s.w().alu_imm(Alu::Add, RAX, offset, false);
        s.guest_address();
    } else {
        // Register 0's slot holds 0, as the loaded constant does.
        s.address_into_rax(OperandKind::Rs, f, offset);
    }
    switch (op.kind) {
    case StoreKind::StoreWordLeft:
    case StoreKind::StoreWordRight:
    case StoreKind::StoreDoublewordLeft:
    case StoreKind::StoreDoublewordRight: {
        const bool word = op.kind == StoreKind::StoreWordLeft || op.kind == StoreKind::StoreWordRight;
        const bool left = op.kind == StoreKind::StoreWordLeft || op.kind == StoreKind::StoreDoublewordLeft;
        e.mov(r10, rcx);
        s.unaligned_setup(word ? 4 : 8, !left);
        // The value and the mask shift right for the left-hand kinds, left for
        // the right-hand ones; a word's mask in 32 bits.
        if (word) {
            if (left)
                e.shr(r9d, cl);
            else
                e.shl(r9d, cl);
        } else {
            if (left)
                e.shr(r9, cl);
            else
                e.shl(r9, cl);
        }
        if (left)
            e.shr(r10, cl);
        else
            e.shl(r10, cl);
        e.and_(r10, r9);
        e.not_(r9);
        e.and_(r8, r9);
        e.or_(r8, r10);
        if (word) {
            e.mov(e.dword[kRam + rax], r8d);
        } else {
            e.rol(r8, 32);
            e.mov(e.qword[kRam + rax], r8);
        }
        break;
    }
    case StoreKind::StoreWord:
    case StoreKind::StoreFpWord: s.w().store(ram_at_rax(), value.getIdx(), false); break;
    case StoreKind::StoreHalf:
        s.w().alu_imm(Alu::Xor, RAX, 2);
        s.w().store16(ram_at_rax(), value.getIdx());
        break;
    case StoreKind::StoreByte:
        s.w().alu_imm(Alu::Xor, RAX, 3);
        s.w().store8(ram_at_rax(), value.getIdx());
        break;
    case StoreKind::StoreDoubleword:
    case StoreKind::StoreFpDoubleword:
        s.w().shift(Shift::Rol, RCX, 32);
        s.w().store(ram_at_rax(), RCX);
        break;
    default: s.failed = true; return;
    }
}

} // namespace Hexfold
