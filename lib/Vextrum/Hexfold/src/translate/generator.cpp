#include "hexfold/generator.h"

namespace Hexfold {

bool is_float_operand(OperandKind kind) { return kind >= OperandKind::FdSingle && kind <= OperandKind::FtLong; }

InstructionFields fields_of(const Instruction& instruction) {
    InstructionFields fields;
    fields.rd = static_cast<std::uint8_t>(instruction.rd());
    fields.rs = static_cast<std::uint8_t>(instruction.rs());
    fields.rt = static_cast<std::uint8_t>(instruction.rt());
    fields.sa = static_cast<std::uint8_t>(instruction.sa());
    fields.fd = static_cast<std::uint8_t>(instruction.fd());
    fields.fs = static_cast<std::uint8_t>(instruction.fs());
    fields.ft = static_cast<std::uint8_t>(instruction.ft());
    fields.fp_control_reg = static_cast<std::uint8_t>(instruction.rd());
    fields.immediate = instruction.immediate();
    return fields;
}

} // namespace Hexfold
