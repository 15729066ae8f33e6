#pragma once

// One decoded VR4300 instruction: its encoding's id, the raw word and the
// address it was decoded at. The fields are read straight from the word; which
// of them an instruction uses is its encoding's business.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace Hexfold {

enum class InstructionId : std::uint16_t {
    Invalid,
#define HEXFOLD_INSN(id, mnemonic, pattern, syntax, flags) id,
#include "hexfold/vr4300.inc"
#undef HEXFOLD_INSN
    Count,
};

// Descriptor flags of an encoding.
enum InstructionFlag : std::uint32_t {
    Branch = 1u << 0, // conditional or b: 16-bit target relative to the delay slot
    Jump = 1u << 1,   // j, jal, jr, jalr
    Likely = 1u << 2, // the delay slot runs only when the branch is taken
    Link = 1u << 3,   // writes the return address
    WritesRd = 1u << 4,
    WritesRt = 1u << 5,
    DelaySlot = 1u << 6, // the next instruction is its delay slot
};

struct Instruction {
    std::uint32_t word = 0;
    std::uint32_t vram = 0;
    InstructionId id = InstructionId::Invalid;

    std::uint32_t opcode() const { return word >> 26; }
    std::uint32_t rs() const { return (word >> 21) & 31; }
    std::uint32_t rt() const { return (word >> 16) & 31; }
    std::uint32_t rd() const { return (word >> 11) & 31; }
    std::uint32_t sa() const { return (word >> 6) & 31; }
    std::uint32_t function() const { return word & 63; }
    std::uint32_t ft() const { return rt(); }
    std::uint32_t fs() const { return rd(); }
    std::uint32_t fd() const { return sa(); }
    std::uint16_t immediate() const { return static_cast<std::uint16_t>(word); }
    std::int32_t signed_immediate() const { return static_cast<std::int16_t>(word); }

    bool valid() const { return id != InstructionId::Invalid; }
    // Inline, as the analysis and the translation ask for every instruction.
    std::uint32_t flags() const;
    bool has(InstructionFlag flag) const { return (flags() & flag) != 0; }
    bool is_branch() const { return has(Branch); }
    bool writes_rd() const { return has(WritesRd); }
    bool writes_rt() const { return has(WritesRt); }

    // Target of a branch (delay slot + offset × 4) or of j/jal (the delay
    // slot's 256 MiB region); wraps modulo 2^32 as the 32-bit address space does.
    std::uint32_t branch_target() const { return vram + 4 + (static_cast<std::uint32_t>(signed_immediate()) << 2); }
    std::uint32_t jump_target() const { return ((vram + 4) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2); }
};

namespace detail {
// Each encoding's flags by id; none for Invalid.
inline constexpr std::uint32_t kInstructionFlags[] = {
    0,
#define HEXFOLD_INSN(id, mnemonic, pattern, syntax, flags) (flags),
#include "hexfold/vr4300.inc"
#undef HEXFOLD_INSN
};
static_assert(std::size(kInstructionFlags) == static_cast<std::size_t>(InstructionId::Count));
} // namespace detail

inline std::uint32_t Instruction::flags() const {
    const auto i = static_cast<std::size_t>(id);
    return i < std::size(detail::kInstructionFlags) ? detail::kInstructionFlags[i] : 0;
}

// Decodes one word, given in host order.
Instruction decode(std::uint32_t word, std::uint32_t vram);
// The same word's encoding alone: a loop filling instructions in place sets
// their fields itself rather than copy a returned one through the stack.
InstructionId decode_id(std::uint32_t word);

// The encoding's mnemonic ("addu", "c.eq.s"); "invalid" for Invalid.
std::string_view mnemonic(InstructionId id);

// Assembly text with the reference disassembler's register names and number
// formats: "addiu\tsp,sp,-24". An invalid word renders as ".word\t0x…".
std::string disassemble(const Instruction& instruction);

// Builds the lookup table ahead of the first decode. Our decoder's pseudo-forms
// (nop, b and negu on; beqz, bnez, move, not and bal off) are fixed by the
// table, so nothing else needs configuring. Safe to call more than once.
void configure_decoder();

} // namespace Hexfold
