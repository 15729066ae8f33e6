#include "hexfold/function_analysis.h"
#include "platform/log.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <optional>

namespace Hexfold {
namespace {

constexpr std::uint32_t kGp = 28;
constexpr std::uint32_t kSp = 29;
constexpr std::uint32_t kRa = 31;

// A table's end is only known as the first word that is no address of the
// function, and every jr through a table gets its own copy of the entries, so
// words of garbage full of code addresses with many jr through them would
// cost entries quadratic in the function's size. A switch holds one entry per
// case: this many entries for all of a function's tables is more than any
// real code has (the live generator's data area holds far fewer).
constexpr std::size_t kMaxJumpTableEntries = 1u << 16;

std::uint32_t from_big_endian(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap32(word);
    }
    return word;
}

// The big-endian word at a module address, read through the function's
// address-to-image mapping. Taken in 64 bits: a table address below the
// function or past the image would wrap to some other word in 32 bits.
std::optional<std::uint32_t> image_word(const SymbolContext& context, const Function& function, std::uint64_t address) {
    std::int64_t offset = static_cast<std::int64_t>(address) - function.vram + function.rom;
    if (offset < 0 || static_cast<std::uint64_t>(offset) + 4 > context.code_image.size()) {
        return std::nullopt;
    }
    const std::uint8_t* p = context.code_image.data() + offset;
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Stack offsets of lw and sw relative to sp: the tracking keeps one state per
// word slot, so only aligned, non-negative offsets can be followed. Any other
// instruction passes.
bool check_stack_access(const Instruction& insn) {
    if (insn.rs() != kSp || (insn.id != InstructionId::Lw && insn.id != InstructionId::Sw)) return true;
    const char* access = insn.id == InstructionId::Lw ? "lw from stack" : "sw to stack";
    std::int32_t offset = insn.signed_immediate();
    if (offset % 4 != 0) {
        platform::log_error("Invalid alignment on offset for %s: %d", access, offset);
        return false;
    }
    if (offset < 0) {
        platform::log_error("Negative offset for %s: %d", access, offset);
        return false;
    }
    return true;
}

// Ascending, each value once.
void sort_unique(std::vector<std::uint32_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

TrackedRegister& stack_slot(std::vector<TrackedRegister>& slots, std::uint32_t offset) {
    std::size_t index = offset / 4;
    if (slots.size() <= index) {
        slots.resize(index + 1);
    }
    return slots[index];
}

} // namespace

bool track_instruction(const Instruction& insn, FunctionAnalysis& analysis, TrackedRegisters& registers,
                       std::vector<TrackedRegister>& stack_slots, bool section_uses_got) {
    const std::uint32_t rs = insn.rs();
    const std::uint32_t rt = insn.rt();
    const std::uint32_t rd = insn.rd();
    const std::uint16_t imm = insn.immediate();
    if (!check_stack_access(insn)) return false;

    switch (insn.id) {
    case InstructionId::Lui:
        registers[rt] = {};
        registers[rt].upper = static_cast<std::uint32_t>(imm) << 16;
        registers[rt].has_upper = true;
        break;

    case InstructionId::Addiu: {
        TrackedRegister value = registers[rs];
        // A second addiu leaves a value the tracking cannot describe.
        if (value.has_addend_imm) {
            value = {};
        } else {
            value.addend_imm = insn.signed_immediate();
            value.has_addend_imm = true;
        }
        registers[rt] = value;
        break;
    }

    case InstructionId::Lw: {
        if (rs == kSp) {
            registers[rt] = stack_slot(stack_slots, imm);
            break;
        }
        const TrackedRegister base = registers[rs];
        TrackedRegister loaded;
        if (base.has_upper && base.has_add) {
            // lui hi; [addiu lo;] addu index; lw lo(reg): the table lies at hi + lo
            // with lo in exactly one of the two places.
            if (imm == 0 || !base.has_addend_imm) {
                loaded.loaded_from_table = true;
                loaded.loaded_address =
                    base.upper + static_cast<std::uint32_t>(imm != 0 ? insn.signed_immediate() : base.addend_imm);
                loaded.loaded_lw_vram = insn.vram;
                loaded.loaded_add_vram = base.add_vram;
                loaded.loaded_index_reg = base.index_reg;
            }
        } else if (base.has_got_offset && base.has_add) {
            loaded.loaded_from_got = true;
            loaded.loaded_address = imm;
            loaded.loaded_lw_vram = insn.vram;
            loaded.loaded_add_vram = base.add_vram;
            loaded.loaded_index_reg = base.index_reg;
            loaded.got_offset = base.got_offset;
        } else if (section_uses_got && rs == kGp) {
            loaded.has_got_offset = true;
            loaded.got_offset = imm;
        }
        registers[rt] = loaded;
        break;
    }

    case InstructionId::Sw:
        if (rs == kSp) {
            stack_slot(stack_slots, imm) = registers[rt];
        }
        break;

    case InstructionId::Addu: {
        const TrackedRegister& a = registers[rs];
        const TrackedRegister& b = registers[rt];
        TrackedRegister result;
        if (a.has_got_offset != b.has_got_offset) {
            result = a.has_got_offset ? a : b;
            result.add_vram = insn.vram;
            result.has_add = true;
            result.index_reg = static_cast<std::uint8_t>(a.has_got_offset ? rt : rs);
        } else if ((rs == kGp || rt == kGp) && a.loaded_from_got != b.loaded_from_got) {
            result = a.loaded_from_got ? a : b;
        } else if (a.has_upper == b.has_upper) {
            result = {};
        } else {
            result = a.has_upper ? a : b;
            result.add_vram = insn.vram;
            result.has_add = true;
            result.index_reg = static_cast<std::uint8_t>(a.has_upper ? rt : rs);
        }
        registers[rd] = result;
        break;
    }

    case InstructionId::Or:
    case InstructionId::Daddu:
        // Register moves keep what is known of the value moved.
        if (rs != 0 && rt != 0) {
            registers[rd] = {};
        } else {
            registers[rd] = registers[rs != 0 ? rs : rt];
        }
        break;

    case InstructionId::Jr:
        if (rs != kRa) {
            const TrackedRegister& target = registers[rs];
            if (target.loaded_from_table || target.loaded_from_got) {
                JumpTableInfo table;
                table.vram = target.loaded_address;
                table.index_reg = target.loaded_index_reg;
                table.load_vram = target.loaded_lw_vram;
                table.add_vram = target.loaded_add_vram;
                table.jr_vram = insn.vram;
                if (!target.loaded_from_table) {
                    table.got_offset = target.got_offset;
                    table.is_got = true;
                }
                analysis.jump_tables.push_back(std::move(table));
            }
        }
        break;

    default:
        if (insn.writes_rd()) registers[rd] = {};
        if (insn.writes_rt()) registers[rt] = {};
        break;
    }
    return true;
}

bool find_jump_tables(const SymbolContext& context, const Function& function, std::span<const Instruction> instructions,
                      FunctionAnalysis& analysis) {
    const Section* section =
        function.section_index < context.sections.size() ? &context.sections[function.section_index] : nullptr;
    const bool uses_got = section && section->uses_got;

    // Only a jr through another register than ra can find a table. Without
    // one the tracking would find none, and only its checks of the stack
    // offsets remain to be made, in the same order.
    const bool dispatches = std::any_of(instructions.begin(), instructions.end(), [](const Instruction& insn) {
        return insn.id == InstructionId::Jr && insn.rs() != kRa;
    });
    if (!dispatches && analysis.jump_tables.empty()) {
        return std::all_of(instructions.begin(), instructions.end(), check_stack_access);
    }
    TrackedRegisters registers{};
    std::vector<TrackedRegister> stack_slots;
    for (const Instruction& insn : instructions) {
        if (!track_instruction(insn, analysis, registers, stack_slots, uses_got)) {
            return false;
        }
    }

    std::vector<JumpTableInfo>& tables = analysis.jump_tables;
    const std::uint64_t function_end = std::uint64_t{function.vram} + 4 * std::uint64_t{function.words.size()};
    if (uses_got) {
        for (JumpTableInfo& table : tables) {
            if (!table.is_got) continue;
            std::uint64_t got_entry = std::uint64_t{section->gp_address} + table.got_offset;
            if (std::optional<std::uint32_t> word = image_word(context, function, got_entry)) {
                table.vram += *word + section->ram_addr;
            }
        }
    }
    // A switch's table holds code addresses of its own function, the first one
    // included. A jr through a loaded word whose table does not, such as a tail
    // call through a table of function pointers, is an indirect jump out of the
    // function, not a dispatch.
    auto entry_target = [&](const JumpTableInfo& table, std::uint64_t address) -> std::optional<std::uint32_t> {
        std::optional<std::uint32_t> entry = image_word(context, function, address);
        if (!entry) return std::nullopt;
        std::uint32_t target = *entry;
        if (table.is_got && uses_got) target += section->gp_address;
        if (target < function.vram || target >= function_end) return std::nullopt;
        return target;
    };
    std::erase_if(tables, [&](const JumpTableInfo& table) {
        if (entry_target(table, table.vram)) return false;
        std::printf("[Info] The word loaded at 0x%08X for the jump at 0x%08X is no address of the function: an "
                    "indirect tail call\n",
                    table.vram, table.jr_vram);
        return true;
    });
    std::stable_sort(tables.begin(), tables.end(),
                     [](const JumpTableInfo& a, const JumpTableInfo& b) { return a.vram < b.vram; });

    std::size_t total_entries = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        JumpTableInfo& table = tables[i];
        table.rom = table.vram - function.vram + function.rom;
        table.section_index = function.section_index;
        // A table ends where the next one begins. Several jr may dispatch through
        // one table (the switch's code duplicated by the compiler); they share its
        // end, so the limit is the next table at a different address.
        std::uint64_t limit = std::uint64_t{1} << 32;
        for (std::size_t j = i + 1; j < tables.size(); ++j) {
            if (tables[j].vram != table.vram) {
                limit = tables[j].vram;
                break;
            }
        }
        for (std::uint64_t address = table.vram; address < limit; address += 4) {
            std::optional<std::uint32_t> target = entry_target(table, address);
            if (!target) break;
            if (++total_entries > kMaxJumpTableEntries) {
                std::printf("The jump tables of the function at 0x%08X hold more than %zu entries (the table at "
                            "0x%08X for instruction at 0x%08X)\n",
                            function.vram, kMaxJumpTableEntries, table.vram, table.jr_vram);
                return false;
            }
            table.entries.push_back(*target);
        }
        if (table.entries.empty()) {
            std::printf("Failed to determine size of jump table at 0x%08X for instruction at 0x%08X\n", table.vram,
                        table.jr_vram);
            return false;
        }
    }
    return true;
}

std::vector<Instruction> decode_function(const Function& function) {
    // Each field stored where it goes: a decoded Instruction returned and
    // copied in would be read back whole from the smaller stores that built it.
    std::vector<Instruction> instructions(function.words.size());
    for (std::size_t i = 0; i < function.words.size(); ++i) {
        Instruction& instruction = instructions[i];
        instruction.word = from_big_endian(function.words[i]);
        instruction.vram = function.vram + static_cast<std::uint32_t>(4 * i);
        instruction.id = decode_id(instruction.word);
    }
    return instructions;
}

std::vector<std::uint32_t> collect_branch_targets(std::span<const Instruction> instructions) {
    // A sorted vector: the translator walks the targets in order with a
    // cursor, and a tree would cost an allocation per target.
    std::vector<std::uint32_t> targets;
    for (const Instruction& insn : instructions) {
        if (insn.is_branch()) {
            targets.push_back(insn.branch_target());
        } else if (insn.id == InstructionId::J) {
            targets.push_back(insn.jump_target());
        }
    }
    sort_unique(targets);
    return targets;
}

bool analyze_function(const SymbolContext& context, const Function& function, AnalyzedFunction& out) {
    out = {};
    out.instructions = decode_function(function);
    out.branch_targets = collect_branch_targets(out.instructions);
    if (!find_jump_tables(context, function, out.instructions, out.analysis)) {
        return false;
    }
    for (const JumpTableInfo& table : out.analysis.jump_tables) {
        out.jump_table_loads.insert(table.load_vram);
        out.branch_targets.insert(out.branch_targets.end(), table.entries.begin(), table.entries.end());
    }
    if (!out.analysis.jump_tables.empty()) sort_unique(out.branch_targets);
    return true;
}

} // namespace Hexfold
