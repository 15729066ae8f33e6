#pragma once

// The vocabulary between the translator, which knows MIPS, and a generator,
// which knows the host: operand kinds, operation records taken from the
// translator's tables, the fields of the instruction at hand, and the
// operations a generator implements.

#include <cstddef>
#include <cstdint>
#include <string>

#include "hexfold/function_analysis.h"
#include "hexfold/instruction.h"
#include "hexfold/symbol_context.h"

namespace Hexfold {

// Where an operation reads or writes a value.
enum class OperandKind : std::uint8_t {
    Rd,
    Rs,
    Rt, // general registers; register 0 reads 0, writes to it are dropped
    FdSingle,
    FsSingle,
    FtSingle, // float register as a 32-bit single
    FdDouble,
    FsDouble,
    FtDouble, // as a 64-bit double
    FdWord,
    FsWord,
    FtWord, // raw 32-bit word as the float mode shows it
    FdLong,
    FsLong,
    FtLong,            // 64 raw bits
    ImmUnsigned,       // 16-bit immediate, zero-extended
    ImmSigned,         // sign-extended
    ShiftAmount,       // sa
    ShiftAmountPlus32, // sa + 32
    FpCondition,
    Hi,
    Lo,
    Zero,
    // The target of a jr or jalr, latched before a delay slot that overwrites
    // the register it came from; read back as register kJumpTargetRegister.
    JumpTarget,
};

// Stands for OperandKind::JumpTarget where an operation takes a register number
// (emit_call_by_register, emit_jump_table).
inline constexpr int kJumpTargetRegister = 32;

inline bool is_word_operand(OperandKind kind) {
    return kind == OperandKind::FdWord || kind == OperandKind::FsWord || kind == OperandKind::FtWord;
}
bool is_float_operand(OperandKind kind);

// The first six also serve as operand conversions of binary operations and
// branch conditions.
enum class UnaryOpKind : std::uint8_t {
    Copy,
    ToUnsigned32,
    ToSigned64,
    ToUnsigned64,
    Mask5,
    Mask6,
    LoadUpper,
    SignExtend32,
    NegF32,
    NegF64,
    AbsF32,
    AbsF64,
    SqrtF32,
    SqrtF64,
    F32FromW,
    F64FromW,
    F32FromL,
    F64FromL,
    F64FromF32,
    F32FromF64,
    WFromF32,
    WFromF64,
    LFromF32,
    LFromF64,
    TruncWFromF32,
    TruncWFromF64,
    TruncLFromF32,
    TruncLFromF64,
    RoundWFromF32,
    RoundWFromF64,
    RoundLFromF32,
    RoundLFromF64,
    CeilWFromF32,
    CeilWFromF64,
    CeilLFromF32,
    CeilLFromF64,
    FloorWFromF32,
    FloorWFromF64,
    FloorLFromF32,
    FloorLFromF64,
};

enum class BinaryOpKind : std::uint8_t {
    Add32,
    Sub32,
    Add64,
    Sub64,
    AddF32,
    AddF64,
    SubF32,
    SubF64,
    MulF32,
    MulF64,
    DivF32,
    DivF64,
    And,
    Or,
    Nor,
    Xor,
    ShiftLeft32,
    ShiftLeft64,
    ShiftRightLogical32,
    ShiftRightLogical64,
    ShiftRightArith32,
    ShiftRightArith64,
    // 1 or 0; signed when the first operand's conversion is ToSigned64.
    Equal,
    NotEqual,
    Less,
    LessOrEqual,
    Greater,
    GreaterOrEqual,
    EqualF32,
    LessF32,
    LessOrEqualF32,
    EqualF64,
    LessF64,
    LessOrEqualF64,
    // address = first operand + second operand
    LoadDoubleword,
    LoadWord,
    LoadWordUnsigned,
    LoadHalf,
    LoadHalfUnsigned,
    LoadByte,
    LoadByteUnsigned,
    LoadDoublewordLeft,
    LoadDoublewordRight,
    LoadWordLeft,
    LoadWordRight,
    AlwaysFalse,
};

enum class StoreKind : std::uint8_t {
    StoreDoubleword,
    StoreDoublewordLeft,
    StoreDoublewordRight,
    StoreWord,
    StoreWordLeft,
    StoreWordRight,
    StoreHalf,
    StoreByte,
    StoreFpDoubleword,
    StoreFpWord,
};

struct UnaryOperation {
    UnaryOpKind kind;
    OperandKind output;
    OperandKind input;
    bool check_fr = false;
    bool check_nan = false;
};

struct BinaryOperation {
    BinaryOpKind kind;
    OperandKind output;
    UnaryOpKind conversions[2];
    OperandKind operands[2];
    bool check_fr = false;
    bool check_nan = false;
};

// The address is always rs + the sign-extended immediate (or its relocation).
struct StoreOperation {
    StoreKind kind;
    OperandKind value;
};

struct BranchCondition {
    BinaryOpKind comparison;
    UnaryOpKind conversions[2];
    OperandKind operands[2];
    bool link = false;
    bool likely = false;
};

// What a generator is told about the instruction being translated. Float
// register numbers are the raw 5-bit fields.
struct InstructionFields {
    std::uint8_t rd = 0, rs = 0, rt = 0, sa = 0;
    std::uint8_t fd = 0, fs = 0, ft = 0;
    std::uint8_t fp_control_reg = 0; // bits 11-15: the register of cfc1 and ctc1
    std::uint16_t immediate = 0;
    bool reloc_uses_reference_table = false;
    std::uint8_t reloc_type = kRelocNone; // none, R_MIPS_26, R_MIPS_HI16 or R_MIPS_LO16
    std::uint16_t reloc_section = 0;
    std::uint32_t reloc_section_offset = 0;
};

inline InstructionFields fields_of(const Instruction& instruction) {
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

// A label of the function being translated, passed by value: a branch target
// by its address, or the numbered label after a likely branch's delay slot
// ("skip") or after a linking call ("after"). A generator that writes program
// text names it with label_text.
enum class LabelKind : std::uint8_t { Address, Skip, After };
struct LabelId {
    LabelKind kind = LabelKind::Address;
    std::uint32_t number = 0;
    // One word per label, distinct for distinct labels.
    std::uint64_t key() const { return std::uint64_t{static_cast<std::uint8_t>(kind)} << 32 | number; }
    bool operator==(const LabelId&) const = default;
};
inline LabelId address_label(std::uint32_t address) { return {LabelKind::Address, address}; }
// "L_" and eight upper-case hex digits, "skip_N" or "after_N".
std::string label_text(LabelId label);

// A generator records a request it cannot honour and reports the failure when
// the caller finishes the generation; no operation returns an error. The
// translator calls, per function: emit_function_start first and, when the
// function translated, emit_function_end last; a goto may precede its label;
// branch conditions and closes pair up; the jump-table operations come as
// emit_jump_table, one case per entry, error, close; the checks come directly
// before the operation they concern. A generator is owned through its concrete
// type, so the interface has no virtual destructor.
class Generator {
public:
    virtual void emit_binary_operation(const BinaryOperation& op, const InstructionFields& fields) = 0;
    virtual void emit_unary_operation(const UnaryOperation& op, const InstructionFields& fields) = 0;
    virtual void emit_store(const StoreOperation& op, const InstructionFields& fields) = 0;
    virtual void emit_function_start(const std::string& name, std::size_t function_index) = 0;
    virtual void emit_function_end() = 0;
    virtual void emit_call_by_address(std::uint32_t target) = 0;
    virtual void emit_call_by_register(int reg) = 0;
    // Section kSectionImport: the import of that symbol index; otherwise the
    // function of that reference section at that offset. Bound after generation.
    virtual void emit_reference_call(const SymbolContext& context, std::uint16_t section_index,
                                     std::size_t symbol_index, std::uint32_t section_offset) = 0;
    virtual void emit_local_call(const SymbolContext& context, std::size_t function_index) = 0;
    virtual void emit_named_call(const std::string& name) = 0;
    virtual void emit_goto(LabelId label) = 0;
    virtual void emit_label(LabelId label) = 0;
    virtual void emit_jump_table_addend(const JumpTableInfo& table, int reg) = 0;
    virtual void emit_branch_condition(const BranchCondition& condition, const InstructionFields& fields) = 0;
    virtual void emit_branch_close() = 0;
    // `reg` holds the address of the selected entry.
    virtual void emit_jump_table(const SymbolContext& context, const JumpTableInfo& table, int reg) = 0;
    virtual void emit_jump_table_case(std::size_t case_index, LabelId label) = 0;
    virtual void emit_jump_table_error(std::uint32_t jr_vram, std::uint32_t table_vram) = 0;
    virtual void emit_jump_table_close() = 0;
    virtual void emit_return(const SymbolContext& context, std::size_t function_index) = 0;
    virtual void emit_check_fr(int fpr) = 0;
    virtual void emit_check_nan(int fpr, bool is_double) = 0;
    virtual void emit_cop0_status_read(int reg) = 0;
    virtual void emit_cop0_status_write(int reg) = 0;
    virtual void emit_fpu_csr_read(int reg) = 0;
    virtual void emit_fpu_csr_write(int reg) = 0;
    virtual void emit_mul_div(InstructionId id, int rs, int rt) = 0;
    virtual void emit_syscall(std::uint32_t instruction_vram) = 0;
    virtual void emit_break(std::uint32_t instruction_vram) = 0;
    virtual void emit_pause() = 0;
    virtual void emit_trigger_event(std::uint32_t event_index) = 0;
    virtual void emit_comment(const std::string& text) = 0;
    // Asked after a function's end: true when the generator set aside what it
    // emitted for the function and wants the same function once more (from
    // emit_function_start), which it then emits without the assumption that
    // failed the first time.
    virtual bool wants_function_again() { return false; }

protected:
    ~Generator() = default;
};

} // namespace Hexfold
