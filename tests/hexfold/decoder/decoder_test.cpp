// One case per encoding family, with the assembly in a comment; the words were
// assembled by hand from the instruction formats.

#include <gtest/gtest.h>

#include <set>

#include "hexfold/encodings.h"
#include "hexfold/instruction.h"

namespace {

using namespace Hexfold;

struct Case {
    std::uint32_t word;
    std::uint32_t vram;
    InstructionId id;
    const char* text;
};

TEST(Decoder, DecodesAndFormatsTypicalWords) {
    const Case cases[] = {
        {0x00000000, 0x80000000, InstructionId::Nop, "nop"},
        {0x00000040, 0x80000000, InstructionId::Sll, "sll\tzero,zero,0x1"},         // sll $zero,$zero,1
        {0x27BDFFE8, 0x80000000, InstructionId::Addiu, "addiu\tsp,sp,-24"},         // addiu $sp,$sp,-24
        {0x3C01ABCD, 0x80000000, InstructionId::Lui, "lui\tat,0xabcd"},             // lui $at,0xabcd
        {0x3484FFFF, 0x80000000, InstructionId::Ori, "ori\ta0,a0,0xffff"},          // ori $a0,$a0,0xffff
        {0x8FBF0014, 0x80000000, InstructionId::Lw, "lw\tra,20(sp)"},               // lw $ra,20($sp)
        {0x03E00008, 0x80000000, InstructionId::Jr, "jr\tra"},                      // jr $ra
        {0x0080F809, 0x80000000, InstructionId::Jalr, "jalr\ta0"},                  // jalr $a0
        {0x00A01809, 0x80000000, InstructionId::Jalr, "jalr\tv1,a1"},               // jalr $v1,$a1
        {0x10000003, 0x80000010, InstructionId::B, "b\t0x80000020"},                // b . + 16
        {0x10800003, 0x80000010, InstructionId::Beq, "beq\ta0,zero,0x80000020"},    // no beqz
        {0x00052023, 0x80000000, InstructionId::Negu, "negu\ta0,a1"},               // subu $a0,$zero,$a1
        {0x00A02025, 0x80000000, InstructionId::Or, "or\ta0,a1,zero"},              // no move
        {0x04110002, 0x80000000, InstructionId::Bgezal, "bgezal\tzero,0x8000000c"}, // no bal
        {0x0C000010, 0x80000000, InstructionId::Jal, "jal\t0x80000040"},            // jal 0x80000040
        {0x46020000, 0x80000000, InstructionId::AddS, "add.s\t$f0,$f0,$f2"},        // add.s $f0,$f0,$f2
        {0x46221032, 0x80000000, InstructionId::CEqD, "c.eq.d\t$f2,$f2"},           // c.eq.d $f2,$f2
        {0x44021000, 0x80000000, InstructionId::Mfc1, "mfc1\tv0,$f2"},              // mfc1 $v0,$f2
        {0x4442F800, 0x80000000, InstructionId::Cfc1, "cfc1\tv0,c1_fcsr"},          // cfc1 $v0,$31
        {0x40026000, 0x80000000, InstructionId::Mfc0, "mfc0\tv0,$12"},              // mfc0 $v0,Status
        {0x00A6001A, 0x80000000, InstructionId::Div, "div\tzero,a1,a2"},            // div $a1,$a2
        {0x0000000D, 0x80000000, InstructionId::Break, "break"},                    // break
        {0x00A0000D, 0x80000000, InstructionId::Break, "break\t0xa0"},              // break 160
        {0x7C000000, 0x80000000, InstructionId::Invalid, ".word\t0x7c000000"},      // MIPS32R2 space
        {0x0000000A, 0x80000000, InstructionId::Invalid, ".word\t0xa"},             // movz: MIPS IV
        {0x00800048, 0x80000000, InstructionId::Invalid, ".word\t0x800048"},        // jr with hint bits
    };
    for (const Case& c : cases) {
        Instruction insn = decode(c.word, c.vram);
        EXPECT_EQ(insn.id, c.id) << std::hex << c.word << " " << disassemble(insn);
        EXPECT_EQ(disassemble(insn), c.text) << std::hex << c.word;
    }
}

TEST(Decoder, TargetsWrapInThe32BitAddressSpace) {
    // beq $zero,$zero,-0x8000 words at 0x80000010: 0x80000014 - 0x20000.
    EXPECT_EQ(decode(0x10008000, 0x80000010).branch_target(), 0x7FFE0014u);
    // A branch in the last words of the address space wraps to the bottom.
    EXPECT_EQ(decode(0x10000002, 0xFFFFFFF8).branch_target(), 0x00000004u);
    // j keeps the delay slot's 256 MiB region: the slot of 0x8FFFFFFC is 0x90000000.
    EXPECT_EQ(decode(0x08000004, 0x8FFFFFFC).jump_target(), 0x90000010u);
    EXPECT_EQ(decode(0x08000004, 0x80000000).jump_target(), 0x80000010u);
}

TEST(Decoder, DescriptorFlagsFollowTheEncoding) {
    EXPECT_TRUE(decode(0x10800003, 0).is_branch());  // beq
    EXPECT_TRUE(decode(0x45020001, 0).has(Likely));  // bc1fl
    EXPECT_FALSE(decode(0x0C000010, 0).is_branch()); // jal is a jump
    EXPECT_TRUE(decode(0x00852021, 0).writes_rd());  // addu
    EXPECT_TRUE(decode(0x8FBF0014, 0).writes_rt());  // lw
    EXPECT_FALSE(decode(0xAFBF0014, 0).writes_rt()); // sw
    EXPECT_FALSE(decode(0x44821000, 0).writes_rt()); // mtc1
}

TEST(Decoder, TableIsConsistent) {
    std::set<InstructionId> seen;
    std::size_t index = 0;
    for (const Encoding& e : encodings()) {
        EXPECT_EQ(static_cast<std::size_t>(e.id), ++index) << e.mnemonic;
        EXPECT_TRUE(seen.insert(e.id).second) << e.mnemonic;
        EXPECT_EQ(e.expected & ~e.mask, 0u) << e.mnemonic;
        // Every encoding decodes to itself when its free bits are clear, unless a
        // more specific pseudo-form claims that word.
        InstructionId got = decode(e.expected, 0).id;
        bool pseudo = got == InstructionId::Nop || got == InstructionId::B || got == InstructionId::Negu;
        EXPECT_TRUE(got == e.id || pseudo) << e.mnemonic << " decodes as " << mnemonic(got);
    }
}

} // namespace
