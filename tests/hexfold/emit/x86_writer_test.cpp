// The direct encoder against the assembler: for each form, over registers that
// need REX bits, bases with special encodings (rsp and r12 need a SIB byte, rbp
// and r13 a displacement) and displacements at the edges of 8 and 32 bits,
// both must write the same bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emit/x86_writer.h"

namespace {

using Hexfold::Alu;
using Hexfold::Cond;
using Hexfold::Mem;
using Hexfold::Shift;
using Hexfold::X86Writer;
using Xbyak::CodeGenerator;
using Xbyak::Reg16;
using Xbyak::Reg32;
using Xbyak::Reg64;
using Xbyak::Reg8;
using Xbyak::Xmm;

// Room for one form at a time. The longest encodings compared here take ten bytes, such as a mov
// of a 64-bit immediate, or a movsd with REX, SIB and a 32-bit displacement, so 64 is never the
// limit unless an encoder runs away.
constexpr std::size_t kBuffer = 64;

// Turns the bytes into text so that a mismatch prints both encodings side by side: {0x48, 0x89}
// becomes "48 89 ". The length is part of the text, so an encoding that is only a prefix of the
// other still compares unequal.
std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string text;
    // Two digits, a space and the terminator fill the four characters exactly; a longer format
    // needs a larger array.
    char byte[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof(byte), "%02X ", p[i]);
        text += byte;
    }
    return text;
}

// Runs one form through both and compares the bytes.
void expect_same(const std::string& what, const std::function<void(X86Writer&)>& ours,
                 const std::function<void(CodeGenerator&)>& reference) {
    // The two areas lie at different addresses, which is harmless only because no form compared
    // here is relative to its own position. A rip-relative operand or a direct call would encode
    // differently in each.
    alignas(16) std::uint8_t mine[kBuffer] = {};
    alignas(16) std::uint8_t theirs[kBuffer] = {};
    // Xbyak keeps its error outside the generators and holds it until cleared, so a failure left
    // by an earlier form would otherwise be charged to this one.
    Xbyak::ClearError();
    CodeGenerator a(kBuffer, mine);
    // The writer emits through the generator it is given, and the length is read back from that
    // generator while the writer is still alive. Whatever a form wrote must therefore be counted
    // in `a` as soon as the call returns.
    X86Writer writer(a, kBuffer);
    ours(writer);
    CodeGenerator b(kBuffer, theirs);
    reference(b);
    // One check covers both encoders, since they share the error state. The ASSERT leaves only
    // this function; the caller's loops go on to the next form.
    ASSERT_EQ(Xbyak::GetError(), 0) << what;
    EXPECT_EQ(hex(mine, a.getSize()), hex(theirs, b.getSize())) << what;
}

// Every general register but rsp, which is no operand of these forms.
const std::vector<int> kRegisters = {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 15};
// ModRM holds just the low three bits of a base, so 12 collides with 4 (100) and 13 with 5 (101).
// Having both of each pair shows that the special cases are chosen by those bits and not by the
// full register number. 15 needs REX.B but no special case.
const std::vector<int> kBases = {0, 3, 4, 5, 12, 13, 15};
// -128 and 127 are the last values that fit a sign-extended byte; -129 and 128 are the first that
// need four. 0 takes no displacement at all, except with rbp and r13, where a zero byte must be
// written.
const std::vector<std::int32_t> kDisplacements = {0, 8, -128, 127, 128, -129, 0x1234, INT32_MIN};

// Builds the assembler's address expression from the same Mem that the writer receives, so both
// sides of a comparison start from one description of the operand.
Xbyak::RegExp address(const Mem& m) {
    Xbyak::RegExp e = Reg64(m.base) + m.disp;
    // A negative index means none. The test is on the sign because 0 is a real index, rax, as in
    // Mem{3, 0, 0}.
    if (m.index >= 0) e = e + Reg64(m.index) * m.scale;
    return e;
}

// Seven bases by eight displacements, then four indexed operands: 60 addresses, each tried with
// every register in kRegisters.
std::vector<Mem> memory_operands() {
    std::vector<Mem> all;
    for (int base : kBases) {
        for (std::int32_t disp : kDisplacements) all.push_back(Mem{base, disp});
    }
    // Indexed, as RDRAM is addressed, with an index that needs REX.X.
    all.push_back(Mem{3, 0, 0});
    // r13 as a base needs its displacement byte even when a SIB byte is present, so the zero here
    // must still be written out.
    all.push_back(Mem{13, 0, 9, 2});
    // r12 has the low bits 100, which in the index field mean "no index" unless REX.X is set.
    // Losing that bit would silently drop the index.
    all.push_back(Mem{1, -8, 12, 8});
    // rsp can be a base beside an index, and rbp can be an index without the displacement it needs
    // as a base.
    all.push_back(Mem{4, 16, 5, 4});
    return all;
}

// Labels a failure with the form and its operands: name("load64", 3, Mem{4, 16, 5, 4}) gives
// "load64 r3, [r4 + 16 + r5*4]". Registers appear by number, and a negative displacement as "+
// -8".
std::string name(const char* form, int reg, const Mem& m) {
    return std::string(form) + " r" + std::to_string(reg) + ", [r" + std::to_string(m.base) + " + " +
           std::to_string(m.disp) +
           (m.index >= 0 ? " + r" + std::to_string(m.index) + "*" + std::to_string(m.scale) : std::string()) + "]";
}

TEST(X86Writer, MemoryFormsMatchTheAssembler) {
    for (const Mem& m : memory_operands()) {
        const Xbyak::RegExp at = address(m);
        for (int r : kRegisters) {
            // The width flag is left out here and the reference is the 64-bit form, so this also
            // pins the default. The 32-bit forms pass false explicitly.
            expect_same(
                name("load64", r, m), [&](X86Writer& w) { w.load(r, m); },
                [&](CodeGenerator& e) { e.mov(Reg64(r), e.qword[at]); });
            expect_same(
                name("load32", r, m), [&](X86Writer& w) { w.load(r, m, false); },
                [&](CodeGenerator& e) { e.mov(Reg32(r), e.dword[at]); });
            expect_same(
                name("store64", r, m), [&](X86Writer& w) { w.store(m, r); },
                [&](CodeGenerator& e) { e.mov(e.qword[at], Reg64(r)); });
            expect_same(
                name("store32", r, m), [&](X86Writer& w) { w.store(m, r, false); },
                [&](CodeGenerator& e) { e.mov(e.dword[at], Reg32(r)); });
            // The operand-size prefix 66 must come before REX; the processor ignores a REX byte
            // that is not directly in front of the opcode. Registers from 8 up exercise that
            // order.
            expect_same(
                name("store16", r, m), [&](X86Writer& w) { w.store16(m, r); },
                [&](CodeGenerator& e) { e.mov(e.word[at], Reg16(r)); });
            // sil and dil, not dh and bh: the byte registers above bl need REX.
            expect_same(
                name("store8", r, m), [&](X86Writer& w) { w.store8(m, r); },
                [&](CodeGenerator& e) { e.mov(e.byte[at], Reg8(r, r >= 4)); });
            expect_same(
                name("movsxd", r, m), [&](X86Writer& w) { w.movsxd(r, m); },
                [&](CodeGenerator& e) { e.movsxd(Reg64(r), e.dword[at]); });
            expect_same(
                name("movsx16", r, m), [&](X86Writer& w) { w.movsx16(r, m); },
                [&](CodeGenerator& e) { e.movsx(Reg64(r), e.word[at]); });
            expect_same(
                name("movsx8", r, m), [&](X86Writer& w) { w.movsx8(r, m); },
                [&](CodeGenerator& e) { e.movsx(Reg64(r), e.byte[at]); });
            // The zero-extending loads are held to a 32-bit destination: writing a 32-bit register
            // clears its upper half, so REX.W would add nothing. The sign-extending loads above do
            // need the 64-bit destination.
            expect_same(
                name("movzx16", r, m), [&](X86Writer& w) { w.movzx16(r, m); },
                [&](CodeGenerator& e) { e.movzx(Reg32(r), e.word[at]); });
            expect_same(
                name("movzx8", r, m), [&](X86Writer& w) { w.movzx8(r, m); },
                [&](CodeGenerator& e) { e.movzx(Reg32(r), e.byte[at]); });
            for (bool wide : {true, false}) {
                expect_same(
                    name(wide ? "add64" : "add32", r, m), [&](X86Writer& w) { w.alu(Alu::Add, r, m, wide); },
                    [&](CodeGenerator& e) { wide ? e.add(Reg64(r), e.qword[at]) : e.add(Reg32(r), e.dword[at]); });
                expect_same(
                    name(wide ? "sub64" : "sub32", r, m), [&](X86Writer& w) { w.alu(Alu::Sub, r, m, wide); },
                    [&](CodeGenerator& e) { wide ? e.sub(Reg64(r), e.qword[at]) : e.sub(Reg32(r), e.dword[at]); });
            }
            expect_same(
                name("and", r, m), [&](X86Writer& w) { w.alu(Alu::And, r, m); },
                [&](CodeGenerator& e) { e.and_(Reg64(r), e.qword[at]); });
            expect_same(
                name("or", r, m), [&](X86Writer& w) { w.alu(Alu::Or, r, m); },
                [&](CodeGenerator& e) { e.or_(Reg64(r), e.qword[at]); });
            expect_same(
                name("xor", r, m), [&](X86Writer& w) { w.alu(Alu::Xor, r, m); },
                [&](CodeGenerator& e) { e.xor_(Reg64(r), e.qword[at]); });
            expect_same(
                name("cmp", r, m), [&](X86Writer& w) { w.alu(Alu::Cmp, r, m); },
                [&](CodeGenerator& e) { e.cmp(Reg64(r), e.qword[at]); });
            // The lea calls take a base and a displacement and have no place for an index, so
            // indexed operands are left out. With displacement 0 the reference is still a lea, so
            // the writer may not shorten it to a mov.
            if (m.index < 0) {
                expect_same(
                    name("lea32", r, m), [&](X86Writer& w) { w.lea32(r, m.base, m.disp); },
                    [&](CodeGenerator& e) { e.lea(Reg32(r), e.ptr[at]); });
                expect_same(
                    name("lea64", r, m), [&](X86Writer& w) { w.lea(r, m.base, m.disp); },
                    [&](CodeGenerator& e) { e.lea(Reg64(r), e.ptr[at]); });
            }
        }
        // Outside the register loop because the address is its only operand; the 0 merely fills
        // the label. An indirect call is 64 bits wide by default and takes no REX.W.
        expect_same(
            name("call", 0, m), [&](X86Writer& w) { w.call(m); }, [&](CodeGenerator& e) { e.call(e.qword[at]); });
        // 0 and 1 need no REX bit for the xmm register, 9 and 15 need REX.R. As with the 16-bit
        // store, the F2 or F3 prefix that selects double or single must precede REX.
        for (int x : {0, 1, 9, 15}) {
            for (bool d : {false, true}) {
                expect_same(
                    name(d ? "movsd load" : "movss load", x, m), [&](X86Writer& w) { w.float_load(x, m, d); },
                    [&](CodeGenerator& e) { d ? e.movsd(Xmm(x), e.qword[at]) : e.movss(Xmm(x), e.dword[at]); });
                expect_same(
                    name(d ? "movsd store" : "movss store", x, m), [&](X86Writer& w) { w.float_store(m, x, d); },
                    [&](CodeGenerator& e) { d ? e.movsd(e.qword[at], Xmm(x)) : e.movss(e.dword[at], Xmm(x)); });
            }
        }
    }
}

TEST(X86Writer, RegisterFormsMatchTheAssembler) {
    std::vector<int> all = kRegisters;
    // rsp is added back for these forms: with a register operand, number 4 in the r/m field names
    // rsp itself and calls for no SIB byte.
    all.push_back(4);
    for (int d : all) {
        for (int s : all) {
            const std::string pair = " r" + std::to_string(d) + ", r" + std::to_string(s);
            // x86 has two encodings for a register-to-register mov or ALU operation, and the
            // comparison holds the writer to the one the assembler picks. Pairs with d equal to s
            // are included, so a move to itself must be emitted and not dropped.
            expect_same(
                "mov64" + pair, [&](X86Writer& w) { w.mov(d, s); },
                [&](CodeGenerator& e) { e.mov(Reg64(d), Reg64(s)); });
            expect_same(
                "mov32" + pair, [&](X86Writer& w) { w.mov(d, s, false); },
                [&](CodeGenerator& e) { e.mov(Reg32(d), Reg32(s)); });
            expect_same(
                "movsxd" + pair, [&](X86Writer& w) { w.movsxd(d, s); },
                [&](CodeGenerator& e) { e.movsxd(Reg64(d), Reg32(s)); });
            expect_same(
                "add32" + pair, [&](X86Writer& w) { w.alu(Alu::Add, d, s, false); },
                [&](CodeGenerator& e) { e.add(Reg32(d), Reg32(s)); });
            expect_same(
                "add64" + pair, [&](X86Writer& w) { w.alu(Alu::Add, d, s); },
                [&](CodeGenerator& e) { e.add(Reg64(d), Reg64(s)); });
            expect_same(
                "sub64" + pair, [&](X86Writer& w) { w.alu(Alu::Sub, d, s); },
                [&](CodeGenerator& e) { e.sub(Reg64(d), Reg64(s)); });
            expect_same(
                "and64" + pair, [&](X86Writer& w) { w.alu(Alu::And, d, s); },
                [&](CodeGenerator& e) { e.and_(Reg64(d), Reg64(s)); });
            expect_same(
                "or64" + pair, [&](X86Writer& w) { w.alu(Alu::Or, d, s); },
                [&](CodeGenerator& e) { e.or_(Reg64(d), Reg64(s)); });
            expect_same(
                "xor64" + pair, [&](X86Writer& w) { w.alu(Alu::Xor, d, s); },
                [&](CodeGenerator& e) { e.xor_(Reg64(d), Reg64(s)); });
            expect_same(
                "cmp64" + pair, [&](X86Writer& w) { w.alu(Alu::Cmp, d, s); },
                [&](CodeGenerator& e) { e.cmp(Reg64(d), Reg64(s)); });
            expect_same(
                "movsx16" + pair, [&](X86Writer& w) { w.movsx16(d, s); },
                [&](CodeGenerator& e) { e.movsx(Reg64(d), Reg16(s)); });
            for (bool is_double : {false, true}) {
                const std::string kind = is_double ? "sd" : "ss";
                // The number is the opcode byte that follows the prefix and 0F. Here d and s
                // number xmm registers, not general ones.
                for (const auto& [op, opname] : {std::pair{0x58, "add"}, {0x59, "mul"}, {0x5C, "sub"}, {0x5E, "div"}}) {
                    expect_same(
                        opname + kind + pair,
                        [&](X86Writer& w) { w.float_op(static_cast<std::uint8_t>(op), d, s, is_double); },
                        [&](CodeGenerator& e) {
                            using F = void (CodeGenerator::*)(const Xmm&, const Xbyak::Operand&);
                            F f = nullptr;
                            switch (op) {
                            case 0x58: f = is_double ? F(&CodeGenerator::addsd) : F(&CodeGenerator::addss); break;
                            case 0x59: f = is_double ? F(&CodeGenerator::mulsd) : F(&CodeGenerator::mulss); break;
                            case 0x5C: f = is_double ? F(&CodeGenerator::subsd) : F(&CodeGenerator::subss); break;
                            // Stands for 0x5E, the one opcode left in the list. An opcode added
                            // there needs its own case, or it would be compared with a division.
                            default: f = is_double ? F(&CodeGenerator::divsd) : F(&CodeGenerator::divss); break;
                            }
                            (e.*f)(Xmm(d), Xmm(s));
                        });
                }
            }
        }
        const std::string reg = " r" + std::to_string(d);
        // The 32-bit xor is enough to clear all 64 bits, and it changes the flags, unlike mov_imm
        // with 0.
        expect_same(
            "zero" + reg, [&](X86Writer& w) { w.zero(d); }, [&](CodeGenerator& e) { e.xor_(Reg32(d), Reg32(d)); });
        expect_same(
            "push/pop" + reg,
            [&](X86Writer& w) {
                w.push(d);
                w.pop(d);
            },
            [&](CodeGenerator& e) {
                e.push(Reg64(d));
                e.pop(Reg64(d));
            });
        expect_same(
            "call" + reg, [&](X86Writer& w) { w.call(d); }, [&](CodeGenerator& e) { e.call(Reg64(d)); });
        for (bool wide : {true, false}) {
            // A shift by 1 has its own shorter encoding without an immediate byte. 31 and 63 are
            // the largest counts that the 32-bit and 64-bit forms honour.
            for (int amount : {1, 5, 31, 32, 63}) {
                // The processor masks a 32-bit shift count to five bits, so 32 would act as 0 and
                // 63 as 31.
                if (!wide && amount >= 32) continue;
                const std::string what = reg + " by " + std::to_string(amount) + (wide ? " (64)" : " (32)");
                const auto n = static_cast<std::uint8_t>(amount);
                expect_same(
                    "shl" + what, [&](X86Writer& w) { w.shift(Shift::Shl, d, n, wide); },
                    [&](CodeGenerator& e) { wide ? e.shl(Reg64(d), amount) : e.shl(Reg32(d), amount); });
                expect_same(
                    "shr" + what, [&](X86Writer& w) { w.shift(Shift::Shr, d, n, wide); },
                    [&](CodeGenerator& e) { wide ? e.shr(Reg64(d), amount) : e.shr(Reg32(d), amount); });
                expect_same(
                    "sar" + what, [&](X86Writer& w) { w.shift(Shift::Sar, d, n, wide); },
                    [&](CodeGenerator& e) { wide ? e.sar(Reg64(d), amount) : e.sar(Reg32(d), amount); });
                expect_same(
                    "rol" + what, [&](X86Writer& w) { w.shift(Shift::Rol, d, n, wide); },
                    [&](CodeGenerator& e) { wide ? e.rol(Reg64(d), amount) : e.rol(Reg32(d), amount); });
            }
            expect_same(
                "shl cl" + reg, [&](X86Writer& w) { w.shift_cl(Shift::Shl, d, wide); },
                [&](CodeGenerator& e) { wide ? e.shl(Reg64(d), e.cl) : e.shl(Reg32(d), e.cl); });
            expect_same(
                "sar cl" + reg, [&](X86Writer& w) { w.shift_cl(Shift::Sar, d, wide); },
                [&](CodeGenerator& e) { wide ? e.sar(Reg64(d), e.cl) : e.sar(Reg32(d), e.cl); });
            // The assembler has a shorter form for rax with a 32-bit immediate;
            // ours takes the general one there, so rax is compared with 8 bits only.
            for (std::int32_t imm : {0, 1, -1, 127, -128, 128, -129, 0xFFFF, INT32_MAX, INT32_MIN}) {
                // For example, add rax, 128 is 05 with four immediate bytes in the assembler's
                // short form and 81 /0 in the general one, a byte longer. Within -128..127 both
                // use the sign-extended byte form, so the comparison holds.
                if (d == 0 && (imm < -128 || imm > 127)) continue;
                const std::string what = reg + ", " + std::to_string(imm) + (wide ? " (64)" : " (32)");
                for (Alu op : {Alu::Add, Alu::Or, Alu::And, Alu::Sub, Alu::Xor, Alu::Cmp}) {
                    expect_same(
                        "alu " + std::to_string(static_cast<int>(op)) + what,
                        [&](X86Writer& w) { w.alu_imm(op, d, imm, wide); },
                        [&](CodeGenerator& e) {
                            const Xbyak::Operand& r = wide ? static_cast<const Xbyak::Operand&>(Reg64(d))
                                                           : static_cast<const Xbyak::Operand&>(Reg32(d));
                            switch (op) {
                            case Alu::Add: e.add(r, imm); break;
                            case Alu::Or: e.or_(r, imm); break;
                            case Alu::And: e.and_(r, imm); break;
                            case Alu::Sub: e.sub(r, imm); break;
                            case Alu::Xor: e.xor_(r, imm); break;
                            case Alu::Cmp: e.cmp(r, imm); break;
                            }
                        });
                }
            }
        }
        // The values sit on the borders between three encodings: up to 0xFFFFFFFF a 32-bit mov
        // that zero-extends, from 0xFFFFFFFF80000000 up a sign-extended 32-bit immediate, and
        // between them the full eight bytes. 0 is compared with a mov too, so it may not become an
        // xor.
        for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x7FFFFFFF},
                                    std::uint64_t{0x80000000}, std::uint64_t{0xFFFFFFFF}, std::uint64_t{0x100000000},
                                    ~std::uint64_t{0}, std::uint64_t{0xFFFFFFFF80000000},
                                    std::uint64_t{0xFFFFFFFF7FFFFFFF}, std::uint64_t{0x8000000000000000}}) {
            expect_same(
                "mov imm" + reg + ", " + std::to_string(value), [&](X86Writer& w) { w.mov_imm(d, value); },
                [&](CodeGenerator& e) { e.mov(Reg64(d), value); });
        }
    }
    expect_same(
        "ret", [](X86Writer& w) { w.ret(); }, [](CodeGenerator& e) { e.ret(); });
}

TEST(X86Writer, SetConditionMatchesTheAssembler) {
    using Set = void (CodeGenerator::*)(const Xbyak::Operand&);
    // Pairs each condition with the assembler's own method, so a wrong condition code in Cond
    // shows up as a differing opcode byte.
    const struct {
        Cond cond;
        Set set;
    } cases[] = {
        {Cond::B, &CodeGenerator::setb},   {Cond::AE, &CodeGenerator::setae}, {Cond::E, &CodeGenerator::sete},
        {Cond::NE, &CodeGenerator::setne}, {Cond::BE, &CodeGenerator::setbe}, {Cond::A, &CodeGenerator::seta},
        {Cond::NP, &CodeGenerator::setnp}, {Cond::L, &CodeGenerator::setl},   {Cond::GE, &CodeGenerator::setge},
        {Cond::LE, &CodeGenerator::setle}, {Cond::G, &CodeGenerator::setg},
    };
    for (const auto& c : cases) {
        // set_eax stands for two instructions. The set writes only al, so the movzx must follow to
        // clear the rest of eax; clearing eax with an xor beforehand would destroy the flags being
        // tested.
        expect_same(
            "set " + std::to_string(static_cast<int>(c.cond)), [&](X86Writer& w) { w.set_eax(c.cond); },
            [&](CodeGenerator& e) {
                (e.*c.set)(e.al);
                e.movzx(e.eax, e.al);
            });
    }
}

// A full area fails through the assembler's error state and writes nothing past it.
TEST(X86Writer, FullAreaFailsWithoutWritingPastIt) {
    // The generator is told of 24 bytes only; the other 16 are a guard that must keep its fill.
    alignas(16) std::uint8_t buffer[40];
    // The fill must differ from what the writer emits. The immediate used below is mostly zero
    // bytes, so a stray write into a zeroed guard could go unnoticed.
    std::memset(buffer, 0xCC, sizeof(buffer));
    constexpr std::size_t kArea = 24;
    Xbyak::ClearError();
    CodeGenerator a(kArea, buffer);
    X86Writer w(a, kArea);
    // Two of these fit, 20 bytes in all; the third would end at 30 and has to fail. The remaining
    // ones run with the error already set and must stay inside the area as well.
    for (int i = 0; i < 10; ++i) w.mov_imm(0, 0x8000000000000000ull); // ten bytes each
    EXPECT_NE(Xbyak::GetError(), 0);
    EXPECT_LE(a.getSize(), kArea);
    for (std::size_t i = kArea; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 0xCC) << i;
    // 28 bytes with the terminator, more than the whole area, so the copy could not fit even at
    // its start. It is tried while the error from the movs is still set.
    const char text[] = "a name longer than the area";
    w.bytes(text, sizeof(text));
    EXPECT_LE(a.getSize(), kArea);
    for (std::size_t i = kArea; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 0xCC) << i;
    // The error outlives this test's generator, so it is cleared here for whatever runs next on
    // the thread.
    Xbyak::ClearError();
}

} // namespace
