#pragma once

// The translator's four operation tables: most instructions are one table
// entry that the generator turns into code. Read-only after static set-up.

#include "hexfold/generator.h"
#include "hexfold/instruction.h"

namespace Hexfold::detail {

const UnaryOperation* find_unary_operation(InstructionId id);
const BinaryOperation* find_binary_operation(InstructionId id);
const BranchCondition* find_branch_condition(InstructionId id);
const StoreOperation* find_store_operation(InstructionId id);

} // namespace Hexfold::detail
