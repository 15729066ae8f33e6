// Instructions that are one operation: the four tables, multiply and divide,
// the coprocessor moves the runtime models, syscall and break.

#include "function_translator.h"
#include "operation_tables.h"
#include "platform/log.h"

namespace Hexfold::detail {
namespace {

// The only coprocessor register numbers accepted below, status for cop0 and control/status for the
// FPU. Any other number is logged and fails the translation.
constexpr std::uint32_t kCop0Status = 12;
constexpr std::uint32_t kFpControlStatus = 31;

// Every kind not listed falls through to ft, even one that is no float register, so callers must
// filter the kind first.
int float_register(OperandKind kind, const InstructionFields& fields) {
    switch (kind) {
    case OperandKind::FdSingle:
    case OperandKind::FdDouble:
    case OperandKind::FdWord:
    case OperandKind::FdLong: return fields.fd;
    case OperandKind::FsSingle:
    case OperandKind::FsDouble:
    case OperandKind::FsWord:
    case OperandKind::FsLong: return fields.fs;
    default: return fields.ft;
    }
}

bool is_double(OperandKind kind) {
    return kind == OperandKind::FdDouble || kind == OperandKind::FsDouble || kind == OperandKind::FtDouble;
}

// Word and long kinds are left out because they hold integers, for which a NaN test has no
// meaning.
bool is_single_or_double(OperandKind kind) {
    return is_double(kind) || kind == OperandKind::FdSingle || kind == OperandKind::FsSingle ||
           kind == OperandKind::FtSingle;
}

// Kinds that are not float operands emit nothing, so callers can pass every operand of an entry
// without sorting them first.
void check_fr(Generator& generator, OperandKind kind, const InstructionFields& fields) {
    if (is_float_operand(kind)) generator.emit_check_fr(float_register(kind, fields));
}

void check_nan(Generator& generator, OperandKind kind, const InstructionFields& fields) {
    if (is_single_or_double(kind)) generator.emit_check_nan(float_register(kind, fields), is_double(kind));
}

} // namespace

// Returns false only when translation fails. When no case or table matches, it returns true with
// handled set to false. skip_next is written only for conditional branches, so the caller must
// give it a value beforehand.
bool FunctionTranslator::translate_operation(const Step& step, bool& handled, bool& skip_next) {
    const Instruction& insn = *step.insn;
    const InstructionFields& fields = step.fields;
    handled = true;

    InstructionId id = insn.id;
    // The lw of a dispatch sequence yields the address of the entry, not its
    // contents: the jump through the table reads the entry itself.
    if (!analyzed_.jump_table_loads.empty() && analyzed_.jump_table_loads.contains(insn.vram)) {
        // Addiu can stand in because it uses the same fields as lw: Rt for the result, Rs and the
        // signed immediate as inputs. From here on the local id decides, not insn.id.
        id = InstructionId::Addiu;
    }

    switch (id) {
    case InstructionId::Nop: return true;
    case InstructionId::Mult:
    case InstructionId::Multu:
    case InstructionId::Dmult:
    case InstructionId::Dmultu:
    case InstructionId::Div:
    case InstructionId::Divu:
    case InstructionId::Ddiv:
    case InstructionId::Ddivu: generator_.emit_mul_div(id, fields.rs, fields.rt); return true;
    case InstructionId::Syscall:
        generator_.emit_syscall(insn.vram);
        // The generated function returns after the syscall, so control does not fall through to
        // the next instruction.
        generator_.emit_return(context_, function_index_);
        return true;
    case InstructionId::Break: generator_.emit_break(insn.vram); return true;
    case InstructionId::Mfc0:
    case InstructionId::Mtc0:
        if (insn.rd() != kCop0Status) {
            platform::log_error("Unhandled cop0 register in %s: %u", id == InstructionId::Mfc0 ? "mfc0" : "mtc0",
                                insn.rd());
            return false;
        }
        if (id == InstructionId::Mfc0) {
            generator_.emit_cop0_status_read(fields.rt);
        } else {
            generator_.emit_cop0_status_write(fields.rt);
        }
        return true;
    case InstructionId::Cfc1:
    case InstructionId::Ctc1:
        if (fields.fp_control_reg != kFpControlStatus) {
            platform::log_error("Invalid FP control register for %s: %u", id == InstructionId::Cfc1 ? "cfc1" : "ctc1",
                                unsigned{fields.fp_control_reg});
            return false;
        }
        if (id == InstructionId::Cfc1) {
            generator_.emit_fpu_csr_read(fields.rt);
        } else {
            generator_.emit_fpu_csr_write(fields.rt);
        }
        return true;
    case InstructionId::Add:
    case InstructionId::Addu:
        // An add that forms a jump table address needs extra code for the index. It is emitted
        // before the add, so it still sees the index register if the add writes its result there.
        for (const JumpTableInfo& table : analyzed_.analysis.jump_tables) {
            if (table.add_vram == insn.vram) {
                generator_.emit_jump_table_addend(table, table.index_reg);
                break;
            }
        }
        // Leaves the switch without returning, because the add itself must still be emitted
        // through the binary table.
        break;
    default: break;
    }

    if (const BinaryOperation* op = find_binary_operation(id)) {
        // Checks are emitted ahead of the operation they belong to, and the fr check covers the
        // output as well as the inputs.
        if (op->check_fr) {
            check_fr(generator_, op->output, fields);
            check_fr(generator_, op->operands[0], fields);
            check_fr(generator_, op->operands[1], fields);
        }
        if (op->check_nan) {
            check_nan(generator_, op->operands[0], fields);
            check_nan(generator_, op->operands[1], fields);
        }
        generator_.emit_binary_operation(*op, fields);
        return true;
    }
    if (const UnaryOperation* op = find_unary_operation(id)) {
        if (op->check_fr) {
            check_fr(generator_, op->output, fields);
            check_fr(generator_, op->input, fields);
        }
        // Only the input is tested for NaN, so a NaN first produced by the operation, such as the
        // square root of -1, is not caught here.
        if (op->check_nan) {
            check_nan(generator_, op->input, fields);
        }
        generator_.emit_unary_operation(*op, fields);
        return true;
    }
    if (const BranchCondition* condition = find_branch_condition(id)) {
        if (!translate_conditional_branch(step, *condition)) return false;
        // The delay slot of a likely branch must not run when the branch is not taken, so the
        // caller is told to pass over the next instruction.
        skip_next = condition->likely;
        return true;
    }
    if (const StoreOperation* op = find_store_operation(id)) {
        // Mirrors the load side, where Ldc1 asks for this check and Lwc1 does not.
        if (op->kind == StoreKind::StoreFpDoubleword) {
            generator_.emit_check_fr(fields.ft);
        }
        generator_.emit_store(*op, fields);
        return true;
    }
    // Not an error: the id simply belongs to none of the cases or tables above.
    handled = false;
    return true;
}

} // namespace Hexfold::detail
