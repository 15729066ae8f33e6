#pragma once

// The host instructions generated code is mostly made of, encoded straight
// into the assembler's buffer. The assembler builds an operand object per
// operand and writes each byte through a call of its own, which made it the
// largest single cost of translation; these forms are a handful of bytes
// written in place. Everything rarer still goes through the assembler, which
// shares the buffer and its size: each instruction here ends by moving the
// assembler's size past its bytes.
//
// Registers are the host's numbers (rax 0 to r15 15, xmm0 to xmm15 likewise).
// A full code area is reported through the assembler's own error state, as
// its overflow would be, so the block fails the same way.
//
// The forms with a memory operand, and the moves and operations between
// registers, are inlined where they are used: there the opcode, the size and
// most often the base (the context's register) are constants, and the choices
// of the encoding fold away: about 8 % fewer instructions for a translation.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <xbyak/xbyak.h>

namespace Hexfold {

enum class Alu : std::uint8_t { Add = 0, Or = 1, And = 4, Sub = 5, Xor = 6, Cmp = 7 };
enum class Shift : std::uint8_t { Rol = 0, Shl = 4, Shr = 5, Sar = 7 };
// The condition codes of setcc and jcc.
enum class Cond : std::uint8_t {
    B = 2,
    AE = 3,
    E = 4,
    NE = 5,
    BE = 6,
    A = 7,
    NP = 0xB,
    L = 0xC,
    GE = 0xD,
    LE = 0xE,
    G = 0xF
};

// [base + index × scale + disp]; no index when index < 0. The index is never rsp.
struct Mem {
    int base;
    std::int32_t disp = 0;
    int index = -1;
    int scale = 1;
};

class X86Writer {
public:
    X86Writer(Xbyak::CodeGenerator& assembler, std::size_t capacity)
        : assembler_(assembler), top_(const_cast<std::uint8_t*>(assembler.getCode())), capacity_(capacity) {}

    // Sizes 64 (with REX.W) and 32.
    [[gnu::always_inline]] void mov(int dst, int src, bool wide = true) { put_rr(0x89, wide, src, dst); }
    [[gnu::always_inline]] void alu(Alu op, int dst, int src, bool wide = true) {
        put_rr(static_cast<std::uint8_t>(static_cast<std::uint8_t>(op) << 3 | 1), wide, src, dst);
    }
    [[gnu::always_inline]] void alu(Alu op, int dst, const Mem& src, bool wide = true) {
        put_rm(0, static_cast<std::uint8_t>(static_cast<std::uint8_t>(op) << 3 | 3), 0, wide, false, dst, src);
    }
    void alu_imm(Alu op, int dst, std::int32_t imm, bool wide = true) {
        std::uint8_t* p = begin();
        if (!p) return;
        p = rex(p, wide, false, 0, 0, dst);
        const bool short_imm = imm >= -128 && imm <= 127;
        *p++ = short_imm ? 0x83 : 0x81;
        *p++ = static_cast<std::uint8_t>(0xC0 | static_cast<int>(op) << 3 | (dst & 7));
        p = short_imm ? byte(p, imm) : dword(p, static_cast<std::uint32_t>(imm));
        end(p);
    }
    void shift(Shift op, int dst, std::uint8_t amount, bool wide = true) {
        std::uint8_t* p = begin();
        if (!p) return;
        p = rex(p, wide, false, 0, 0, dst);
        *p++ = amount == 1 ? 0xD1 : 0xC1; // by one without the immediate
        *p++ = static_cast<std::uint8_t>(0xC0 | static_cast<int>(op) << 3 | (dst & 7));
        if (amount != 1) *p++ = amount;
        end(p);
    }
    // By cl.
    void shift_cl(Shift op, int dst, bool wide = true) {
        std::uint8_t* p = begin();
        if (!p) return;
        p = rex(p, wide, false, 0, 0, dst);
        *p++ = 0xD3;
        *p++ = static_cast<std::uint8_t>(0xC0 | static_cast<int>(op) << 3 | (dst & 7));
        end(p);
    }
    // The shortest move of a 64-bit constant: zero-extended or sign-extended
    // 32 bits where they give it, else all 64.
    void mov_imm(int dst, std::uint64_t value) {
        std::uint8_t* p = begin();
        if (!p) return;
        if (value <= 0xFFFFFFFFu) {
            p = rex(p, false, false, 0, 0, dst);
            *p++ = static_cast<std::uint8_t>(0xB8 | (dst & 7));
            p = dword(p, static_cast<std::uint32_t>(value));
        } else if (static_cast<std::int64_t>(value) == static_cast<std::int32_t>(value)) {
            p = rex(p, true, false, 0, 0, dst);
            *p++ = 0xC7;
            *p++ = static_cast<std::uint8_t>(0xC0 | (dst & 7));
            p = dword(p, static_cast<std::uint32_t>(value));
        } else {
            p = rex(p, true, false, 0, 0, dst);
            *p++ = static_cast<std::uint8_t>(0xB8 | (dst & 7));
            std::memcpy(p, &value, 8);
            p += 8;
        }
        end(p);
    }
    void zero(int dst) { put_rr(0x31, false, dst, dst); }
    void movsxd(int dst, int src) { put_rr(0x63, true, dst, src); }
    [[gnu::always_inline]] void movsxd(int dst, const Mem& src) { put_rm(0, 0x63, 0, true, false, dst, src); }
    // lea dst32, [base + disp]
    void lea32(int dst, int base, std::int32_t disp) { put_rm(0, 0x8D, 0, false, false, dst, Mem{base, disp}); }
    [[gnu::always_inline]] void load(int dst, const Mem& src, bool wide = true) {
        put_rm(0, 0x8B, 0, wide, false, dst, src);
    }
    [[gnu::always_inline]] void store(const Mem& dst, int src, bool wide = true) {
        put_rm(0, 0x89, 0, wide, false, src, dst);
    }
    void store16(const Mem& dst, int src) { put_rm(0x66, 0x89, 0, false, false, src, dst); }
    // The low byte of src; spl to dil need a REX prefix to be told from ah to bh.
    void store8(const Mem& dst, int src) { put_rm(0, 0x88, 0, false, src >= 4, src, dst); }
    // movsx dst64, src16
    void movsx16(int dst, int src) {
        std::uint8_t* p = begin();
        if (!p) return;
        p = rex(p, true, false, dst, 0, src);
        *p++ = 0x0F;
        *p++ = 0xBF;
        *p++ = static_cast<std::uint8_t>(0xC0 | (dst & 7) << 3 | (src & 7));
        end(p);
    }
    // lea dst64, [base + disp]
    void lea(int dst, int base, std::int32_t disp) { put_rm(0, 0x8D, 0, true, false, dst, Mem{base, disp}); }
    // call qword [m]
    void call(const Mem& m) { put_rm(0, 0xFF, 0, false, false, 2, m); }
    void movsx16(int dst, const Mem& src) { put_rm(0, 0x0F, 0xBF, true, false, dst, src); }
    void movsx8(int dst, const Mem& src) { put_rm(0, 0x0F, 0xBE, true, false, dst, src); }
    void movzx16(int dst, const Mem& src) { put_rm(0, 0x0F, 0xB7, false, false, dst, src); }
    void movzx8(int dst, const Mem& src) { put_rm(0, 0x0F, 0xB6, false, false, dst, src); }
    // setcc on the low byte of rax, then zero-extended into eax.
    void set_eax(Cond cond) {
        std::uint8_t* p = begin();
        if (!p) return;
        const std::uint8_t bytes[] = {0x0F, static_cast<std::uint8_t>(0x90 | static_cast<int>(cond)), 0xC0, 0x0F, 0xB6,
                                      0xC0};
        std::memcpy(p, bytes, sizeof(bytes));
        end(p + sizeof(bytes));
    }
    // Scalar floats: movss/movsd (prefix F3/F2) loads (0x10) and stores (0x11).
    void float_load(int xmm, const Mem& src, bool is_double) {
        put_rm(is_double ? 0xF2 : 0xF3, 0x0F, 0x10, false, false, xmm, src);
    }
    void float_store(const Mem& dst, int xmm, bool is_double) {
        put_rm(is_double ? 0xF2 : 0xF3, 0x0F, 0x11, false, false, xmm, dst);
    }
    // addss/addsd (0x58), mulss/mulsd (0x59), subss/subsd (0x5C), divss/divsd (0x5E): dst op= src.
    void float_op(std::uint8_t op, int dst, int src, bool is_double) {
        std::uint8_t* p = begin();
        if (!p) return;
        *p++ = is_double ? 0xF2 : 0xF3;
        p = rex(p, false, false, dst, 0, src);
        *p++ = 0x0F;
        *p++ = op;
        *p++ = static_cast<std::uint8_t>(0xC0 | (dst & 7) << 3 | (src & 7));
        end(p);
    }
    void push(int r) { put_short(0x50, r); }
    void pop(int r) { put_short(0x58, r); }
    void ret() { put_byte(0xC3); }
    // call r64
    void call(int r) {
        std::uint8_t* p = begin();
        if (!p) return;
        p = rex(p, false, false, 0, 0, r);
        *p++ = 0xFF;
        *p++ = static_cast<std::uint8_t>(0xD0 | (r & 7));
        end(p);
    }
    // An opcode (one or two bytes) and a 32-bit displacement of 0, to be
    // patched; the code offset just past it, or 0 when the code area is full.
    std::size_t rel32(std::uint8_t op0, int op1 = -1) {
        std::uint8_t* p = begin();
        if (!p) return 0;
        *p++ = op0;
        if (op1 >= 0) *p++ = static_cast<std::uint8_t>(op1);
        p = dword(p, 0);
        end(p);
        return assembler_.getSize();
    }
    // Raw bytes (a string in the code).
    void bytes(const void* data, std::size_t size) {
        const std::size_t at = assembler_.getSize();
        if (size > capacity_ - at) return overflow();
        std::memcpy(top_ + at, data, size);
        assembler_.setSize(at + size);
    }

private:
    // Room for the longest instruction, or null (the block then fails): the
    // last 15 bytes of the area may go unused.
    std::uint8_t* begin() {
        const std::size_t at = assembler_.getSize();
        if (capacity_ - at < 16 || at > capacity_) {
            overflow();
            return nullptr;
        }
        return top_ + at;
    }
    void end(std::uint8_t* p) { assembler_.setSize(static_cast<std::size_t>(p - top_)); }
    // What the assembler reports for code past its buffer.
    void overflow() { Xbyak::local::SetError(Xbyak::ERR_CODE_IS_TOO_BIG); }

    static std::uint8_t* byte(std::uint8_t* p, std::int32_t v) {
        *p++ = static_cast<std::uint8_t>(v);
        return p;
    }
    static std::uint8_t* dword(std::uint8_t* p, std::uint32_t v) {
        std::memcpy(p, &v, 4);
        return p + 4;
    }
    // REX when any field needs it (or `force`, for the byte registers above bl).
    static std::uint8_t* rex(std::uint8_t* p, bool wide, bool force, int reg, int index, int base) {
        const int r = (wide ? 8 : 0) | (reg & 8) >> 1 | (index & 8) >> 2 | (base & 8) >> 3;
        if (r != 0 || force) *p++ = static_cast<std::uint8_t>(0x40 | r);
        return p;
    }
    // op r/m, reg with both registers.
    // Inlined: at nearly every use the opcode, the size and the base are
    // constants, and the encoding's choices fold away with them.
    [[gnu::always_inline]] void put_rr(std::uint8_t op, bool wide, int reg, int rm) {
        std::uint8_t* p = begin();
        if (!p) return;
        p = rex(p, wide, false, reg, 0, rm);
        *p++ = op;
        *p++ = static_cast<std::uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7));
        end(p);
    }
    // [prefix] [REX] op0 [op1] ModRM [SIB] [disp]; op1 only after 0x0F.
    [[gnu::always_inline]] void put_rm(std::uint8_t prefix, std::uint8_t op0, std::uint8_t op1, bool wide,
                                       bool force_rex, int reg, const Mem& m) {
        std::uint8_t* p = begin();
        if (!p) return;
        if (prefix) *p++ = prefix;
        const int index = m.index < 0 ? 0 : m.index;
        p = rex(p, wide, force_rex, reg, index, m.base);
        *p++ = op0;
        if (op0 == 0x0F) *p++ = op1;
        // rbp and r13 as a base have no form without a displacement.
        const int mod = m.disp == 0 && (m.base & 7) != 5 ? 0 : m.disp >= -128 && m.disp <= 127 ? 1 : 2;
        // rsp and r12 as a base, like any index, need a SIB byte.
        const bool sib = m.index >= 0 || (m.base & 7) == 4;
        *p++ = static_cast<std::uint8_t>(mod << 6 | (reg & 7) << 3 | (sib ? 4 : m.base & 7));
        if (sib) {
            const int scale = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
            *p++ = static_cast<std::uint8_t>(scale << 6 | (m.index < 0 ? 4 : m.index & 7) << 3 | (m.base & 7));
        }
        if (mod == 1) p = byte(p, m.disp);
        if (mod == 2) p = dword(p, static_cast<std::uint32_t>(m.disp));
        end(p);
    }
    void put_short(std::uint8_t op, int r) {
        std::uint8_t* p = begin();
        if (!p) return;
        p = rex(p, false, false, 0, 0, r);
        *p++ = static_cast<std::uint8_t>(op | (r & 7));
        end(p);
    }
    void put_byte(std::uint8_t b) {
        std::uint8_t* p = begin();
        if (!p) return;
        *p++ = b;
        end(p);
    }

    Xbyak::CodeGenerator& assembler_;
    std::uint8_t* top_;
    std::size_t capacity_;
};

} // namespace Hexfold
