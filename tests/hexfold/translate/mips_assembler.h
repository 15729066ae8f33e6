/*
 * Encodes MIPS instructions by packing register numbers and immediates into bit fields. Loads,
 * stores and branches go through i_type, register operations through r_type, and the others shift
 * their own fields. Arguments follow the operand order of assembly text, so the encoders reorder
 * them. Register numbers are not masked: one above 31 would spill into the neighbouring field.
 */
#pragma once

// Hand assembly of the MIPS instructions the tests use, from the instruction
// formats (host-order words).

#include <cstdint>

namespace hexfold_test::mips {

constexpr std::uint32_t zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, t0 = 8, t1 = 9, t2 = 10, s0 = 16, sp = 29,
                        ra = 31;
constexpr std::uint32_t nop = 0;

// Without the mask the sign bits of a negative value would overwrite the opcode and register
// fields. -32 becomes 0xFFE0, so addiu(sp, sp, -32) gives 0x27BDFFE0.
constexpr std::uint32_t imm16(std::int32_t value) { return static_cast<std::uint32_t>(value) & 0xFFFF; }
constexpr std::uint32_t i_type(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | imm16(imm);
}
constexpr std::uint32_t r_type(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa,
                               std::uint32_t function) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | function;
}

constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) {
    return i_type(0x0F, 0, rt, static_cast<std::int32_t>(imm));
}
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::int32_t imm) {
    return i_type(0x09, rs, rt, imm);
}
constexpr std::uint32_t lw(std::uint32_t rt, std::int32_t offset, std::uint32_t base) {
    return i_type(0x23, base, rt, offset);
}
constexpr std::uint32_t sw(std::uint32_t rt, std::int32_t offset, std::uint32_t base) {
    return i_type(0x2B, base, rt, offset);
}
constexpr std::uint32_t addu(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x21);
}
constexpr std::uint32_t or_(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x25);
}
constexpr std::uint32_t jr(std::uint32_t rs) { return r_type(rs, 0, 0, 0, 0x08); }
constexpr std::uint32_t jalr(std::uint32_t rd, std::uint32_t rs) { return r_type(rs, 0, rd, 0, 0x09); }
constexpr std::uint32_t syscall() { return 0x0C; }
constexpr std::uint32_t sync_() { return 0x0F; }
// The byte address is stored as a word index. Its top four bits do not fit; the processor takes
// them from the delay slot's address. j(0x80001000) gives 0x08000400.
constexpr std::uint32_t j(std::uint32_t target) { return 0x02u << 26 | (target >> 2 & 0x3FFFFFF); }
constexpr std::uint32_t jal(std::uint32_t target) { return 0x03u << 26 | (target >> 2 & 0x3FFFFFF); }
// Branch offsets count words from the delay slot.
constexpr std::uint32_t beq(std::uint32_t rs, std::uint32_t rt, std::int32_t words) {
    return i_type(0x04, rs, rt, words);
}
constexpr std::uint32_t bne(std::uint32_t rs, std::uint32_t rt, std::int32_t words) {
    return i_type(0x05, rs, rt, words);
}
// A likely branch: its delay slot runs only when the branch is taken, unlike that of beq.
constexpr std::uint32_t beql(std::uint32_t rs, std::uint32_t rt, std::int32_t words) {
    return i_type(0x14, rs, rt, words);
}
// Opcode 1 is shared by several branches, so the rt field holds the selector 0x11 instead of a
// register.
constexpr std::uint32_t bgezal(std::uint32_t rs, std::int32_t words) { return i_type(0x01, rs, 0x11, words); }
constexpr std::uint32_t mfc0(std::uint32_t rt, std::uint32_t rd) { return 0x10u << 26 | rt << 16 | rd << 11; }
constexpr std::uint32_t cfc1(std::uint32_t rt, std::uint32_t fs) {
    return 0x11u << 26 | 2u << 21 | rt << 16 | fs << 11;
}
// c.cond.s fs, ft with the condition in the low four bits of the function.
constexpr std::uint32_t c_s(std::uint32_t cond, std::uint32_t fs, std::uint32_t ft) {
    // A cond of 2 gives function 0x32, which is c.eq.s.
    return 0x11u << 26 | 0x10u << 21 | ft << 16 | fs << 11 | 0x30 | cond;
}

} // namespace hexfold_test::mips
