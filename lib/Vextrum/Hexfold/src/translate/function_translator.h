#pragma once

// The translation of one function: the driver walks the instructions
// (translator.cpp); control flow (control_flow.cpp) and the operation tables
// with the remaining handlers (operations.cpp) translate one instruction each.

#include <cstddef>
#include <cstdint>
#include <string>

#include "hexfold/function_analysis.h"
#include "hexfold/generator.h"
#include "hexfold/symbol_context.h"
#include "hexfold/translator.h"

namespace Hexfold::detail {

// An instruction's relocation as translation uses it.
struct RelocationUse {
    bool present = false;           // the section has a relocation at this address
    std::uint8_t type = kRelocNone; // after classification; kRelocNone when the immediate stands
    std::uint16_t section = 0;
    std::uint32_t section_offset = 0;
    bool reference = false;  // the target lies outside the module
    bool has_symbol = false; // symbol_index names an import, event or reference symbol
    std::uint32_t symbol_index = 0;
};

class FunctionTranslator {
public:
    FunctionTranslator(Generator& generator, const SymbolContext& context, std::size_t function_index,
                       std::string* listing, StaticFunctions* static_functions, bool use_reference_table);

    bool run();

private:
    struct Step {
        std::size_t index;       // instruction index in the function
        std::size_t reloc_index; // relocation cursor
        RelocationUse reloc;
        InstructionFields fields;
        const Instruction* insn;
    };

    // translator.cpp
    bool translate_instruction(std::size_t index, std::size_t reloc_index, bool link_pending_in, bool& skip_next,
                               bool& link_pending);
    RelocationUse classify_relocation(std::uint32_t address, std::size_t reloc_index) const;
    bool translate_delay_slot(const Step& step);
    bool inside_function(std::uint32_t address) const;

    // control_flow.cpp
    bool translate_jump(const Step& step);
    bool translate_jr(const Step& step);
    bool translate_jalr(const Step& step);
    bool translate_conditional_branch(const Step& step, const BranchCondition& condition);
    bool translate_branch_body(const Step& step, std::uint32_t target);
    bool translate_call(const Step& step, std::uint32_t target, bool tail_call);
    // Latches rs when the delay slot would overwrite it; the register to read
    // the target from afterwards.
    int jump_register(const Step& step);

    LabelId skip_label() const { return {LabelKind::Skip, static_cast<std::uint32_t>(skip_count_)}; }
    LabelId after_label() const { return {LabelKind::After, static_cast<std::uint32_t>(link_count_)}; }

    // operations.cpp
    bool translate_operation(const Step& step, bool& handled, bool& skip_next);

    Generator& generator_;
    const SymbolContext& context_;
    std::size_t function_index_;
    const Function& function_;
    const Section* section_;
    std::string name_;
    std::string* listing_;
    StaticFunctions* static_functions_;
    bool use_reference_table_;

    AnalyzedFunction analyzed_;
    bool analyzed_once_ = false;
    std::size_t skip_count_ = 0; // S
    std::size_t link_count_ = 0; // N
    bool link_pending_ = false;  // set by a linking call for the instruction being translated
    int delay_depth_ = 0;        // delay slots being translated, one inside the other
};

} // namespace Hexfold::detail
