/*
 * Stands in for a code generator and turns each emit call into a line of text, appended to one
 * public list in call order. A test hands the generator to the translator and then compares the
 * list. Operand details are kept for some operations and dropped for others, so equal lines do not
 * prove equal operations. Addresses are written by one shared helper in a fixed format.
 */
#pragma once

// A generator that writes down what it is asked to emit, one line per
// operation, so that tests read the translator's output as text. Each
// instruction's comment is kept as "# mnemonic operands".

#include <string>
#include <vector>

#include "hexfold/generator.h"

namespace hexfold_test {

using namespace Hexfold;

// Kinds without a case all read "other", so a test cannot tell them apart. A test that depends on
// another kind needs a case for it here.
inline const char* binary_name(BinaryOpKind kind) {
    switch (kind) {
    case BinaryOpKind::Add32: return "Add32";
    case BinaryOpKind::Add64: return "Add64";
    case BinaryOpKind::Sub32: return "Sub32";
    case BinaryOpKind::LoadWord: return "LoadWord";
    case BinaryOpKind::Less: return "Less";
    case BinaryOpKind::EqualF32: return "EqualF32";
    case BinaryOpKind::AlwaysFalse: return "AlwaysFalse";
    case BinaryOpKind::Or: return "Or";
    case BinaryOpKind::ShiftLeft32: return "ShiftLeft32";
    default: return "other";
    }
}

class RecordingGenerator final : public Generator {
public:
    // Lines are only added and nothing here clears them, so a generator used for a second
    // translation still holds the first one's output.
    std::vector<std::string> lines;

    void emit_binary_operation(const BinaryOperation& op, const InstructionFields& f) override {
        std::string line = std::string("binary ") + binary_name(op.kind);
        // The suffix appears only on a relocated instruction. An Add32 with relocation type 6
        // reads "binary Add32 reloc6", and one without a relocation reads "binary Add32".
        if (f.reloc_type != kRelocNone) line += " reloc" + std::to_string(f.reloc_type);
        lines.push_back(line);
    }
    void emit_unary_operation(const UnaryOperation& op, const InstructionFields& f) override {
        // Writing the jump target is the one unary operation whose source register is recorded.
        // The others share the line "unary", whatever their operands.
        if (op.output == OperandKind::JumpTarget) {
            lines.push_back("latch " + std::to_string(f.rs));
        } else {
            lines.push_back("unary");
        }
    }
    void emit_store(const StoreOperation&, const InstructionFields&) override { lines.push_back("store"); }
    void emit_function_start(const std::string& name, std::size_t index) override {
        lines.push_back("start " + name + " " + std::to_string(index));
    }
    void emit_function_end() override { lines.push_back("end"); }
    void emit_call_by_address(std::uint32_t target) override { lines.push_back("call_addr " + hex(target)); }
    void emit_call_by_register(int reg) override { lines.push_back("call_reg " + std::to_string(reg)); }
    void emit_reference_call(const SymbolContext&, std::uint16_t section, std::size_t symbol,
                             std::uint32_t offset) override {
        // The section is an unsigned 16-bit number here, so a special index such as -3 is written
        // as 65533. Section and symbol are decimal, the offset is hexadecimal.
        lines.push_back("call_ref " + std::to_string(section) + " " + std::to_string(symbol) + " " + hex(offset));
    }
    void emit_local_call(const SymbolContext&, std::size_t index) override {
        lines.push_back("call_local " + std::to_string(index));
    }
    void emit_named_call(const std::string& name) override { lines.push_back("call_named " + name); }
    void emit_goto(LabelId label) override { lines.push_back("goto " + label_text(label)); }
    void emit_label(LabelId label) override { lines.push_back("label " + label_text(label)); }
    void emit_jump_table_addend(const JumpTableInfo&, int reg) override {
        lines.push_back("addend " + std::to_string(reg));
    }
    // The condition is not recorded, so beq and bne give the same line. The mnemonic shows only in
    // the "# " line of the instruction's comment.
    void emit_branch_condition(const BranchCondition&, const InstructionFields&) override { lines.push_back("cond"); }
    void emit_branch_close() override { lines.push_back("close"); }
    void emit_jump_table(const SymbolContext&, const JumpTableInfo& table, int reg) override {
        lines.push_back("jump_table " + hex(table.vram) + " " + std::to_string(reg));
    }
    void emit_jump_table_case(std::size_t i, LabelId label) override {
        lines.push_back("case " + std::to_string(i) + " " + label_text(label));
    }
    // The address of the jump comes first and that of the table second, both in hexadecimal.
    void emit_jump_table_error(std::uint32_t jr, std::uint32_t table) override {
        lines.push_back("table_error " + hex(jr) + " " + hex(table));
    }
    void emit_jump_table_close() override { lines.push_back("table_close"); }
    void emit_return(const SymbolContext&, std::size_t) override { lines.push_back("return"); }
    void emit_check_fr(int fpr) override { lines.push_back("check_fr " + std::to_string(fpr)); }
    void emit_check_nan(int fpr, bool is_double) override {
        // The suffix keeps double and single checks of the same register apart: "check_nan 12 d"
        // and "check_nan 12 s".
        lines.push_back("check_nan " + std::to_string(fpr) + (is_double ? " d" : " s"));
    }
    void emit_cop0_status_read(int reg) override { lines.push_back("status_read " + std::to_string(reg)); }
    void emit_cop0_status_write(int reg) override { lines.push_back("status_write " + std::to_string(reg)); }
    void emit_fpu_csr_read(int reg) override { lines.push_back("csr_read " + std::to_string(reg)); }
    void emit_fpu_csr_write(int reg) override { lines.push_back("csr_write " + std::to_string(reg)); }
    void emit_mul_div(InstructionId id, int rs, int rt) override {
        lines.push_back("mul_div " + std::string(mnemonic(id)) + " " + std::to_string(rs) + " " + std::to_string(rt));
    }
    void emit_syscall(std::uint32_t vram) override { lines.push_back("syscall " + hex(vram)); }
    void emit_break(std::uint32_t vram) override { lines.push_back("break " + hex(vram)); }
    void emit_pause() override { lines.push_back("pause"); }
    void emit_trigger_event(std::uint32_t index) override { lines.push_back("event " + std::to_string(index)); }
    // The text has to contain ": ", because everything up to and including the first one is cut
    // off. Without the address, the expected line does not depend on where the instruction lies.
    void emit_comment(const std::string& text) override {
        // "0x81000004: addu\tv0,a0,a1" -> "# addu v0,a0,a1"
        std::string body = text.substr(text.find(": ") + 2);
        // Tabs become spaces so that expected lines can be written as plain text.
        for (char& c : body) {
            if (c == '\t') c = ' ';
        }
        lines.push_back("# " + body);
    }

private:
    // Eight digits, zero-padded and in upper case: 0x1000 is written as "0x00001000". That is 10
    // characters plus the terminator, so 16 bytes are enough for every 32-bit value.
    static std::string hex(std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08X", value);
        return text;
    }
};

} // namespace hexfold_test
