/*
 * Translates one function of a symbol context into calls on a Generator, and into listing text if
 * one is asked for. The run walks the analysed instructions in address order with two cursors, one
 * over the section's relocations and one over the branch targets, and passes skip and link
 * requests from each instruction to the next. Each instruction is joined with its relocation, then
 * dispatched by kind. The live entry may run the same translator twice, so the analysis is kept
 * while the counters start again.
 */
#include <algorithm>
#include <cstdio>

#include "function_translator.h"
#include "hexfold/translator.h"
#include "platform/log.h"

namespace Hexfold {
namespace detail {
namespace {

// Null when the function's section index is out of range; the function is then translated as
// having no relocations.
const Section* section_of(const SymbolContext& context, const Function& function) {
    return function.section_index < context.sections.size() ? &context.sections[function.section_index] : nullptr;
}

} // namespace

// The function index must be in range, since it is used here to index the context; both entry
// functions test it before they construct a translator.
FunctionTranslator::FunctionTranslator(Generator& generator, const SymbolContext& context, std::size_t function_index,
                                       std::string* listing, StaticFunctions* static_functions,
                                       bool use_reference_table)
    : generator_(generator), context_(context), function_index_(function_index),
      function_(context.functions[function_index]), section_(section_of(context, function_)),
      name_(function_name(context, function_index)), listing_(listing), static_functions_(static_functions),
      use_reference_table_(use_reference_table) {}

// The end is computed in 64 bits so that it cannot wrap. Four words at 0xFFFFFFF0 end at
// 0x100000000, and 0xFFFFFFFC still counts as inside.
bool FunctionTranslator::inside_function(std::uint32_t address) const {
    return address >= function_.vram &&
           std::uint64_t{address} < function_.vram + 4 * std::uint64_t{function_.words.size()};
}

bool FunctionTranslator::run() {
    generator_.emit_function_start(name_, function_index_);
    // The counters and the link flag start afresh on each run, so nothing from a first emission
    // carries over into a second.
    skip_count_ = 0;
    link_count_ = 0;
    link_pending_ = false;
    // A second emission of the same function reads the same analysis.
    if (!analyzed_once_) {
        if (!analyze_function(context_, function_, analyzed_)) {
            platform::log_error("Failed to analyze %s", name_.c_str());
            return false;
        }
        analyzed_once_ = true;
    }
    if (listing_) {
        *listing_ += name_ + ":\n";
    }

    const std::size_t reloc_count = section_ ? section_->relocs.size() : 0;
    // The section's relocations are sorted by address: the cursor starts at the
    // first one of this function, found by halving, not by walking over those
    // of every function before it.
    std::size_t reloc_index = 0;
    if (reloc_count > 0 && !analyzed_.instructions.empty()) {
        const std::uint32_t first = analyzed_.instructions.front().vram;
        // Finds the first relocation that is not below the function's start. With relocations at
        // 0x100, 0x208 and 0x20C and a function starting at 0x200, the cursor begins at index 1.
        reloc_index = static_cast<std::size_t>(
            std::lower_bound(section_->relocs.begin(), section_->relocs.end(), first,
                             [](const Reloc& reloc, std::uint32_t address) { return reloc.address < address; }) -
            section_->relocs.begin());
    }
    // Both flags carry a request from one instruction to the next: translate_instruction() sets
    // next_skip and next_link, and they take effect in the following round.
    bool skip_next = false;
    bool link_pending = false;
    // The instructions ascend in address, so a cursor walks the branch targets
    // (starting again should the addresses wrap).
    auto target = analyzed_.branch_targets.begin();
    for (std::size_t i = 0; i < analyzed_.instructions.size(); ++i) {
        const std::uint32_t address = analyzed_.instructions[i].vram;
        // The goto comes before the address label. Control that falls through passes over this
        // instruction, while a branch to its address lands behind the goto and runs it.
        if (skip_next) {
            generator_.emit_goto(skip_label());
        }
        if (i > 0 && address < analyzed_.instructions[i - 1].vram) target = analyzed_.branch_targets.begin();
        while (target != analyzed_.branch_targets.end() && *target < address) ++target;
        if (target != analyzed_.branch_targets.end() && *target == address) {
            generator_.emit_label(address_label(address));
        }
        // The relocations are sorted, so the cursor only moves forward.
        while (reloc_index < reloc_count && section_->relocs[reloc_index].address < address) {
            ++reloc_index;
        }
        bool next_skip = false;
        bool next_link = false;
        if (!translate_instruction(i, reloc_index, link_pending, next_skip, next_link)) {
            platform::log_error("Error in tarnixiling %s, clearing output file", name_.c_str());
            // The clear empties the whole string, including text that was in it before this
            // function.
            if (listing_) listing_->clear();
            return false;
        }
        // Closes the goto emitted at the top of this round. The count moves on only now, so goto
        // and label are made under the same number.
        if (skip_next) {
            generator_.emit_label(skip_label());
            ++skip_count_;
        }
        // Advanced only after translate_instruction() has placed the label for the previous
        // instruction, so the number stays the same from the request to the label.
        if (link_pending) {
            ++link_count_;
        }
        skip_next = next_skip;
        link_pending = next_link;
    }
    generator_.emit_function_end();
    return true;
}

// Works out how the relocation at `address` affects the instruction. The cursor may already stand
// on a later relocation; in that case the default result, with `present` unset, is returned. A
// relocation that is present but needs no run-time lookup has `present` set and its type left at,
// or put back to, none.
RelocationUse FunctionTranslator::classify_relocation(std::uint32_t address, std::size_t reloc_index) const {
    RelocationUse use;
    if (!section_ || reloc_index >= section_->relocs.size() || section_->relocs[reloc_index].address != address) {
        return use;
    }
    const Reloc& reloc = section_->relocs[reloc_index];
    use.present = true;
    use.reference = reloc.reference;
    if (!reloc.reference) {
        // A local section: relocatable ones are read from the section table at
        // run time; a fixed or absolute address is already in the immediate.
        bool relocatable =
            reloc.target_section < context_.sections.size() && context_.sections[reloc.target_section].relocatable;
        if (!relocatable) {
            return use;
        }
        use.type = reloc.type;
        use.section = reloc.target_section;
        use.section_offset = reloc.target_section_offset;
    } else {
        use.type = reloc.type;
        use.section = reloc.target_section;
        use.section_offset = reloc.target_section_offset;
        if (reloc.type == kRelocMips26 || reloc.type == kRelocHi16 || reloc.type == kRelocLo16) {
            use.has_symbol = true;
            use.symbol_index = reloc.symbol_index;
        }
        // Imports and events are marked by special section numbers that must not be looked up in
        // `reference_sections`. An index beyond that table counts as fixed.
        bool special = reloc.target_section == kSectionImport || reloc.target_section == kSectionEvent;
        bool fixed_reference = reloc.target_section == kSectionAbsolute ||
                               (!special && !(reloc.target_section < context_.reference_sections.size() &&
                                              context_.reference_sections[reloc.target_section].relocatable));
        // The address halves of a fixed reference are taken from the immediate, so type and symbol
        // are dropped. A 26-bit jump keeps both, and so does every reference when all sections are
        // to be relocatable.
        if (!context_.all_sections_relocatable && fixed_reference &&
            (reloc.type == kRelocHi16 || reloc.type == kRelocLo16)) {
            use.type = kRelocNone;
            use.has_symbol = false;
            return use;
        }
    }
    // The renumbering comes last because the checks above index the section tables with the number
    // found in the relocation.
    if (auto mapped = context_.section_index_map.find(use.section); mapped != context_.section_index_map.end()) {
        use.section = mapped->second;
    }
    return use;
}

bool FunctionTranslator::translate_delay_slot(const Step& step) {
    const std::size_t slot = step.index + 1;
    if (slot >= analyzed_.instructions.size()) {
        return true; // the last instruction has no delay slot
    }
    // A jump in a delay slot is translated with its own delay slot, one call
    // deeper. No valid code has even one; a run of jumps, each in the delay
    // slot of the one before, would go as deep as the run is long and
    // overflow the stack, so a second level is refused.
    if (delay_depth_ >= 2) {
        platform::log_error("Jump at 0x%08X in %s lies in the delay slot of a jump in a delay slot", step.insn->vram,
                            name_.c_str());
        return false;
    }
    // The cursor belongs to the jump and may still stand on the jump's own relocation. For a jump
    // at 0x400 with a relocation there and a slot at 0x404 it moves on by one; if it already
    // stands at 0x404 it stays.
    std::size_t reloc_index = step.reloc_index;
    if (section_ && reloc_index < section_->relocs.size() &&
        section_->relocs[reloc_index].address < analyzed_.instructions[slot].vram) {
        ++reloc_index;
    }
    bool skip_next = false;
    bool link_pending = false;
    // translate_instruction() clears `link_pending_`, so the enclosing jump's value is saved and
    // put back. The slot's own skip and link requests end in the two locals and are dropped.
    const bool saved_link = link_pending_;
    ++delay_depth_;
    bool ok = translate_instruction(slot, reloc_index, false, skip_next, link_pending);
    --delay_depth_;
    link_pending_ = saved_link;
    return ok;
}

// Emits the code for one instruction. `link_pending_in` says that the instruction before asked for
// a label behind this one; `skip_next` and `link_pending` return what this one asks of the next.
// The delay slot path calls it again for the following index, so it must not assume that it is
// called only from the main loop.
bool FunctionTranslator::translate_instruction(std::size_t index, std::size_t reloc_index, bool link_pending_in,
                                               bool& skip_next, bool& link_pending) {
    const Instruction& insn = analyzed_.instructions[index];
    // Most instructions have no relocation: that much is seen here.
    const bool relocated =
        section_ && reloc_index < section_->relocs.size() && section_->relocs[reloc_index].address == insn.vram;
    Step step{index, reloc_index, relocated ? classify_relocation(insn.vram, reloc_index) : RelocationUse{},
              fields_of(insn), &insn};
    // The emitting code gets the relocation through the fields, so these must be filled in before
    // the dispatch below.
    step.fields.reloc_type = step.reloc.type;
    step.fields.reloc_section = step.reloc.section;
    step.fields.reloc_section_offset = step.reloc.section_offset;
    step.fields.reloc_uses_reference_table = step.reloc.has_symbol && use_reference_table_;

    // Disassembly costs more than the rest of the translation together, and the
    // live path asks for no listing, so comments come only with one.
    if (listing_) {
        std::string text = disassemble(insn);
        char comment[160];
        // snprintf cuts the comment at 159 characters, so a long disassembly is shortened.
        std::snprintf(comment, sizeof(comment), "0x%08X: %s", insn.vram, text.c_str());
        generator_.emit_comment(comment);
        *listing_ += "    ";
        *listing_ += comment;
        *listing_ += '\n';
    }

    skip_next = false;
    // The member is cleared before the dispatch and copied out after it, which is how a handler
    // called below can ask for a link label.
    link_pending_ = false;
    bool ok = true;
    bool handled = true;
    switch (insn.id) {
    case InstructionId::J:
    case InstructionId::B: ok = translate_jump(step); break;
    case InstructionId::Jal: ok = translate_call(step, insn.jump_target(), false); break;
    case InstructionId::Jr: ok = translate_jr(step); break;
    case InstructionId::Jalr: ok = translate_jalr(step); break;
    default:
        // `handled` tells an unknown instruction apart from one that failed: the message below is
        // logged only for the unknown one, but both end the translation.
        ok = translate_operation(step, handled, skip_next);
        if (ok && !handled) {
            platform::log_error("Unhandled instruction: %s", std::string(mnemonic(insn.id)).c_str());
            ok = false;
        }
        break;
    }
    link_pending = link_pending_;
    // The label goes behind this instruction's code, so a jump to it passes over the instruction.
    if (ok && link_pending_in) {
        generator_.emit_label(after_label());
    }
    return ok;
}

} // namespace detail

// An unnamed function is named after its index: number 7 becomes mod_func_7.
std::string function_name(const SymbolContext& context, std::size_t function_index) {
    const Function& function = context.functions[function_index];
    return function.name.empty() ? "mod_func_" + std::to_string(function_index) : function.name;
}

bool translate_function_body(Generator& generator, const SymbolContext& context, std::size_t function_index,
                             std::string* listing, StaticFunctions* static_functions, bool use_reference_table) {
    // An index out of range fails without a log message.
    if (function_index >= context.functions.size()) {
        return false;
    }
    return detail::FunctionTranslator(generator, context, function_index, listing, static_functions,
                                      use_reference_table)
        .run();
}

// Translates a function and, if the generator then asks for it, emits it a second time with the
// same translator. What the first run added to the listing and to the section's static functions
// is cut off in between, or it would be there twice.
bool translate_function_live(Generator& generator, const SymbolContext& context, std::size_t function_index,
                             std::string* listing, StaticFunctions* static_functions, bool use_reference_table) {
    const std::size_t listing_size = listing ? listing->size() : 0;
    // Section 0 is only a placeholder for a function index out of range; the check below returns
    // before anything is translated.
    const std::uint16_t section =
        function_index < context.functions.size() ? context.functions[function_index].section_index : 0;
    const bool has_statics = static_functions && section < static_functions->size();
    const std::size_t statics = has_statics ? (*static_functions)[section].size() : 0;
    if (function_index >= context.functions.size()) return false;
    detail::FunctionTranslator translator(generator, context, function_index, listing, static_functions,
                                          use_reference_table);
    if (!translator.run()) return false;
    if (!generator.wants_function_again()) return true;
    if (listing) listing->resize(listing_size);
    // Only the list of this function's own section is cut back, to its length before the first
    // run.
    if (has_statics) (*static_functions)[section].resize(statics);
    return translator.run();
}

} // namespace Hexfold
