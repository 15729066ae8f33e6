#pragma once

// What translation needs to know about a MIPS function before it emits a single
// instruction: where branches land, and which jr instructions dispatch through
// a jump table (a compiled switch) together with the table's entries.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "hexfold/instruction.h"
#include "hexfold/symbol_context.h"

namespace Hexfold {

struct JumpTableInfo {
    std::uint32_t vram = 0;      // the table's address in the module's address space
    std::uint8_t index_reg = 0;  // the register added to the table's upper half
    std::uint32_t rom = 0;       // the table's offset in the code image
    std::uint32_t load_vram = 0; // the lw that reads the entry
    std::uint32_t add_vram = 0;  // the addu that adds the index
    std::uint32_t jr_vram = 0;   // the jr that dispatches
    std::uint16_t section_index = 0;
    std::uint32_t got_offset = 0;
    bool is_got = false;
    std::vector<std::uint32_t> entries; // case targets, in table order
};

struct FunctionAnalysis {
    std::vector<JumpTableInfo> jump_tables; // sorted by vram
};

// What the tracking knows of the value in one register or stack slot.
struct TrackedRegister {
    std::uint32_t upper = 0;
    std::int32_t addend_imm = 0;
    std::uint32_t add_vram = 0;
    std::uint8_t index_reg = 0;
    std::uint32_t got_offset = 0;
    bool has_upper = false;
    bool has_addend_imm = false;
    bool has_add = false;
    bool has_got_offset = false;
    std::uint32_t loaded_lw_vram = 0;
    std::uint32_t loaded_add_vram = 0;
    std::uint32_t loaded_address = 0;
    std::uint8_t loaded_index_reg = 0;
    bool loaded_from_table = false;
    bool loaded_from_got = false;
};

using TrackedRegisters = std::array<TrackedRegister, 32>;

// One step of the register tracking; false on a misaligned or negative stack
// offset (the message goes to standard error).
bool track_instruction(const Instruction& instruction, FunctionAnalysis& analysis, TrackedRegisters& registers,
                       std::vector<TrackedRegister>& stack_slots, bool section_uses_got);

// Tracks the whole function, then sizes every table from the code image. False
// when a stack access is bad or a table has no entries.
bool find_jump_tables(const SymbolContext& context, const Function& function, std::span<const Instruction> instructions,
                      FunctionAnalysis& analysis);

// The function's words, byte-swapped from the image's big-endian order and decoded.
std::vector<Instruction> decode_function(const Function& function);

// Targets of every branch and j (not jal, jr or jalr), ascending, each once.
std::vector<std::uint32_t> collect_branch_targets(std::span<const Instruction> instructions);

// Everything translation reads, in the order it is needed: the decoded
// instructions, the branch targets (jump-table entries included), the jump
// tables and the addresses of their loads.
struct AnalyzedFunction {
    std::vector<Instruction> instructions;
    std::vector<std::uint32_t> branch_targets; // ascending, each once
    FunctionAnalysis analysis;
    std::unordered_set<std::uint32_t> jump_table_loads;
};

bool analyze_function(const SymbolContext& context, const Function& function, AnalyzedFunction& out);

} // namespace Hexfold
