// Jumps, branches and calls, each with its delay slot.

#include <cstdio>
#include <vector>

#include "function_translator.h"
#include "platform/log.h"

namespace Hexfold {
namespace detail {
namespace {

constexpr std::uint32_t kRa = 31;

// Whether an instruction overwrites general register `reg`.
bool writes_register(const Instruction& insn, std::uint32_t reg) {
    if (reg == 0 || !insn.valid()) return false;
    return (insn.writes_rd() && insn.rd() == reg) || (insn.writes_rt() && insn.rt() == reg) ||
           (insn.has(Link) && !insn.writes_rd() && reg == kRa);
}

} // namespace

// Returns the register to jump through: rs itself, or kJumpTargetRegister when the delay slot
// overwrites rs. For jr $t0 with addiu $t0, $t0, 4 in the slot, the old $t0 is copied first.
// Callers must call this before translate_delay_slot, or the copy would take the new value.
int FunctionTranslator::jump_register(const Step& step) {
    const std::size_t slot = step.index + 1;
    const std::uint32_t rs = step.insn->rs();
    // The jump reads rs before its delay slot runs; a delay slot that writes rs
    // must not change where the jump goes.
    if (slot < analyzed_.instructions.size() && writes_register(analyzed_.instructions[slot], rs)) {
        generator_.emit_unary_operation({UnaryOpKind::Copy, OperandKind::JumpTarget, OperandKind::Rs}, step.fields);
        return kJumpTargetRegister;
    }
    return static_cast<int>(rs);
}

// Handles b and j. The target ends up as a tail call, a pause or a goto, and the delay slot is
// emitted ahead of the transfer in the first and last case. False means that translation of the
// function failed.
bool FunctionTranslator::translate_jump(const Step& step) {
    const Instruction& insn = *step.insn;
    std::uint32_t target = insn.id == InstructionId::B ? insn.branch_target() : insn.jump_target();

    // A j with a 26-bit relocation goes where the relocation says: to an import,
    // an event, the base game or another section it is a tail call, whatever
    // its immediate happens to be.
    if (insn.id == InstructionId::J && step.reloc.present && step.reloc.type == kRelocMips26) {
        // Only a relocation against one of the module's own sections gives a computable address:
        // ram_addr 0x80100000 with section_offset 0x40 gives 0x80100040. Otherwise target keeps
        // the immediate's value, and translate_call works from the relocation when it is a
        // reference.
        bool local = !step.reloc.reference && step.reloc.section < context_.sections.size();
        if (local) {
            target = context_.sections[step.reloc.section].ram_addr + step.reloc.section_offset;
        }
        // A relocation into the function's own section falls through to the checks below with the
        // corrected target, since it may well be a jump within the function.
        if (!local || step.reloc.section != function_.section_index) {
            std::printf("[Info] Tail call in %s to 0x%08X\n", name_.c_str(), target);
            if (!translate_call(step, target, true)) return false;
            generator_.emit_return(context_, function_index_);
            return true;
        }
    }

    // A jump to itself would spin forever, so it becomes a pause. This test comes after the
    // relocation has been applied, because the raw immediate may not be the real target.
    if (target == insn.vram) {
        generator_.emit_pause();
        return true;
    }
    // Leaving the function is possible only to an address where a known function starts. That
    // becomes a call followed by a return, which keeps the host's call structure intact. Any other
    // outside address has no label to go to.
    if (!inside_function(target)) {
        if (context_.functions_by_vram.contains(target)) {
            std::printf("[Info] Tail call in %s to 0x%08X\n", name_.c_str(), target);
            if (!translate_call(step, target, true)) return false;
            generator_.emit_return(context_, function_index_);
            return true;
        }
        platform::log_error("Unhandled branch in %s at 0x%08X to 0x%08X", name_.c_str(), insn.vram, target);
        return false;
    }
    if (!translate_delay_slot(step)) return false;
    generator_.emit_goto(address_label(target));
    return true;
}

// Tries three meanings in turn: a return through register 31, a switch through a jump table that
// the analysis tied to this very jr, and otherwise a tail call to whatever address the register
// holds.
bool FunctionTranslator::translate_jr(const Step& step) {
    const Instruction& insn = *step.insn;
    if (insn.rs() == kRa) {
        if (!translate_delay_slot(step)) return false;
        generator_.emit_return(context_, function_index_);
        return true;
    }
    for (const JumpTableInfo& table : analyzed_.analysis.jump_tables) {
        if (table.jr_vram != insn.vram) continue;
        // The order matters: the target register is secured first, then the delay slot runs, and
        // only then is the switch opened, so the slot's effects are in place whichever case is
        // taken.
        int reg = jump_register(step);
        if (!translate_delay_slot(step)) return false;
        generator_.emit_jump_table(context_, table, reg);
        // Case i goes to the label of entry i, so repeated addresses in the table simply share a
        // label. A value that matches no case reaches the error emitted after the loop.
        for (std::size_t i = 0; i < table.entries.size(); ++i) {
            generator_.emit_jump_table_case(i, address_label(table.entries[i]));
        }
        generator_.emit_jump_table_error(insn.vram, table.vram);
        generator_.emit_jump_table_close();
        return true;
    }
    std::printf("[Info] Indirect tail call in %s\n", name_.c_str());
    int reg = jump_register(step);
    if (!translate_delay_slot(step)) return false;
    generator_.emit_call_by_register(reg);
    generator_.emit_return(context_, function_index_);
    return true;
}

bool FunctionTranslator::translate_jalr(const Step& step) {
    const Instruction& insn = *step.insn;
    // Only register 31 is accepted as the link register; a jalr that links elsewhere makes the
    // translation fail.
    if (insn.rd() != kRa) {
        platform::log_error("Invalid return address reg for jalr: f%u", insn.rd());
        return false;
    }
    // Set before the delay slot is translated, as in translate_call, so that the state already
    // describes a linking call while the slot is handled.
    link_pending_ = true;
    int reg = jump_register(step);
    if (!translate_delay_slot(step)) return false;
    generator_.emit_call_by_register(reg);
    generator_.emit_goto(after_label());
    return true;
}

// The condition is emitted before the delay slot, so a slot that writes a compared register cannot
// change the decision. The slot and the transfer then go inside the opened condition, which is
// closed only on success; after a failure the output is incomplete and must not be used.
bool FunctionTranslator::translate_conditional_branch(const Step& step, const BranchCondition& condition) {
    const std::uint32_t target = step.insn->branch_target();
    generator_.emit_branch_condition(condition, step.fields);
    bool ok = condition.link ? translate_call(step, target, false) : translate_branch_body(step, target);
    if (!ok) return false;
    generator_.emit_branch_close();
    return true;
}

// Emits what runs when the branch is taken. Unlike translate_jump, it does not fail on an unknown
// outside target here, but carries on to the goto.
bool FunctionTranslator::translate_branch_body(const Step& step, std::uint32_t target) {
    if (!inside_function(target)) {
        if (context_.functions_by_vram.contains(target)) {
            std::printf("Tail call in %s to 0x%08X\n", name_.c_str(), target);
            if (!translate_call(step, target, true)) return false;
            generator_.emit_return(context_, function_index_);
            return true;
        }
        // The label is never defined, so the generator refuses the module.
        platform::log_error("[Warn] Function %s is branching outside of the function (to 0x%08X)", name_.c_str(),
                            target);
    }
    if (!translate_delay_slot(step)) return false;
    generator_.emit_goto(address_label(target));
    return true;
}

// Picks the kind of call from the relocation first (event, then other reference) and from the
// target address last. Every route sets link_pending_, emits the delay slot and then the call, so
// the callee sees the slot's effects. With tail_call set no goto follows, and the caller must emit
// the return itself.
bool FunctionTranslator::translate_call(const Step& step, std::uint32_t target, bool tail_call) {
    const RelocationUse& reloc = step.reloc;
    auto finish_call = [&] {
        if (link_pending_) generator_.emit_goto(after_label());
    };

    if (reloc.present && reloc.reference && reloc.section == kSectionEvent) {
        link_pending_ = !tail_call;
        if (!translate_delay_slot(step)) return false;
        generator_.emit_trigger_event(reloc.symbol_index);
        finish_call();
        return true;
    }
    if (reloc.present && reloc.reference) {
        if (reloc.type != kRelocMips26) {
            platform::log_error("Unsupported reloc type %u on jal instruction in %s", unsigned{reloc.type},
                                name_.c_str());
            return false;
        }
        // The relocation must point exactly at the start of its symbol. With a symbol at offset
        // 0x100, a relocation offset of 0x108 would mean a call 8 bytes into it and is refused. An
        // index past the end of its list also counts as a mismatch.
        if (!context_.skip_reference_addend_check) {
            bool matches = false;
            if (reloc.section == kSectionImport) {
                matches = reloc.symbol_index < context_.imports.size() &&
                          context_.imports[reloc.symbol_index].base.section_offset == reloc.section_offset;
            } else {
                matches = reloc.symbol_index < context_.reference_symbols.size() &&
                          context_.reference_symbols[reloc.symbol_index].section_offset == reloc.section_offset;
            }
            if (!matches) {
                platform::log_error("Function %s uses a MIPS_R_26 addend, which is not supported yet", name_.c_str());
                return false;
            }
        }
        link_pending_ = !tail_call;
        if (!translate_delay_slot(step)) return false;
        generator_.emit_reference_call(context_, reloc.section, reloc.symbol_index, reloc.section_offset);
        finish_call();
        return true;
    }

    // A usable relocation names the callee's section; without one, or with a special section, the
    // call is looked up as if from the caller's own section.
    std::uint16_t section = reloc.present && reloc.type != kRelocNone && reloc.section < kFirstSpecialSection
                                ? reloc.section
                                : function_.section_index;
    std::size_t callee = 0;
    switch (find_call_target(context_, section, target, callee)) {
    case CallTarget::NotFound: platform::log_error("No function found for jal target: 0x%08X", target); return false;
    case CallTarget::Found:
        link_pending_ = !tail_call;
        if (!translate_delay_slot(step)) return false;
        generator_.emit_local_call(context_, callee);
        break;
    case CallTarget::Static: {
        link_pending_ = !tail_call;
        char name[40];
        // Section 2 and target 0x80001234 give static_2_80001234. The longest possible name fits
        // the 40 bytes with room to spare.
        std::snprintf(name, sizeof(name), "static_%u_%08X", unsigned{function_.section_index}, target);
        // Records the target for whoever supplied the list. Repeated calls to one address add it
        // repeatedly, so entries are not unique.
        if (static_functions_ && function_.section_index < static_functions_->size()) {
            (*static_functions_)[function_.section_index].push_back(target);
        }
        if (!translate_delay_slot(step)) return false;
        generator_.emit_named_call(name);
        break;
    }
    case CallTarget::Ambiguous:
        // With lookup_unresolved_calls set, every call that reaches this switch lands here by
        // design, so the message is kept for real ambiguity.
        if (!context_.lookup_unresolved_calls) {
            platform::log_error("[Info] Ambiguous jal target 0x%08X in function %s, falling back to function lookup",
                                target, name_.c_str());
        }
        link_pending_ = !tail_call;
        if (!translate_delay_slot(step)) return false;
        generator_.emit_call_by_address(target);
        break;
    }
    finish_call();
    return true;
}

} // namespace detail

// Resolves an address to a function, preferring one in the given section. function_index is
// written only when the result is Found.
CallTarget find_call_target(const SymbolContext& context, std::uint16_t section_index, std::uint32_t target,
                            std::size_t& function_index) {
    if (context.lookup_unresolved_calls) {
        return CallTarget::Ambiguous;
    }
    bool in_section = false;
    if (section_index < context.sections.size()) {
        const Section& section = context.sections[section_index];
        // Added in 64 bits so that a section reaching the top of the address space does not wrap:
        // 0xFFFFF000 + 0x1000 stays 0x100000000 instead of becoming 0.
        in_section =
            target >= section.ram_addr && std::uint64_t{target} < std::uint64_t{section.ram_addr} + section.size;
    }
    auto found = context.functions_by_vram.find(target);
    if (found == context.functions_by_vram.end()) {
        return in_section ? CallTarget::Static : CallTarget::NotFound;
    }
    std::size_t candidate = 0;
    std::size_t candidates = 0;
    for (std::size_t index : found->second) {
        const Function& function = context.functions[index];
        // A function without words cannot be a callee, except where the target's top byte is 0x8F.
        if (function.words.empty() && (target >> 24) != 0x8F) {
            continue;
        }
        if (function.section_index == section_index) {
            function_index = index;
            return CallTarget::Found;
        }
        // Functions of other sections count only if that section is not relocatable, since a
        // relocatable section's listed address need not be where it is loaded.
        if (function.section_index < context.sections.size() && !context.sections[function.section_index].relocatable) {
            candidate = index;
            ++candidates;
        }
    }
    // Being inside the given section outweighs matches elsewhere: sections may overlap in address,
    // and the caller most likely means its own, so even a single outside candidate is passed over.
    if (in_section) {
        return CallTarget::Static;
    }
    if (candidates == 0) {
        return CallTarget::NotFound;
    }
    if (candidates == 1) {
        function_index = candidate;
        return CallTarget::Found;
    }
    return CallTarget::Ambiguous;
}

} // namespace Hexfold
