#pragma once

// The generator that emits x86-64 code while a mod loads. One generator takes
// every function of one module in turn; finishing it gives one block of code
// holding them all. It neither throws nor prints: a request it cannot honour
// sets its failure flag, emission goes on, and finishing reports the module as
// failed.
//
// Named calls always fail: live code has no named functions. Every generated
// function has unwind information, so exceptions pass through its frames.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hexfold/generator.h"
#include "tarnix/register_context.h"

namespace Hexfold {

class CodeBlock;
class UnwindRegistration;

struct LiveGenerationInputs {
    std::uint32_t base_event_index = 0;
    void (*cop0_status_write)(tarnix::RegisterContext* ctx, std::uint32_t value) = nullptr;
    tarnix::gpr (*cop0_status_read)(tarnix::RegisterContext* ctx) = nullptr;
    void (*switch_error)(const char* function, std::uint32_t jr_vram, std::uint32_t table_vram) = nullptr;
    void (*do_break)(std::uint32_t vram) = nullptr;
    tarnix::GuestFunction* (*get_function)(std::int32_t address) = nullptr;
    // May be null: a syscall then ends the program with "syscall at 0x%08X".
    void (*syscall_handler)(std::uint8_t* rdram, tarnix::RegisterContext* ctx, std::uint32_t vram) = nullptr;
    void (*pause)(std::uint8_t* rdram) = nullptr;
    void (*trigger_event)(std::uint8_t* rdram, tarnix::RegisterContext* ctx, std::uint32_t index) = nullptr;
    // The section address tables and their entry counts: every index the code
    // reads is checked against its table's count when the module is made, and
    // one past it fails the module.
    const std::uint32_t* reference_section_addresses = nullptr;
    std::size_t reference_section_count = 0;
    const std::uint32_t* local_section_addresses = nullptr;
    std::size_t local_section_count = 0;
    void (*run_hook)(std::uint8_t* rdram, tarnix::RegisterContext* ctx, std::uint64_t slot) = nullptr;
    std::unordered_map<std::size_t, std::uint64_t> entry_hooks;
    std::unordered_map<std::size_t, std::uint64_t> return_hooks;
    std::vector<std::uint16_t> base_section_indices;
};

struct LiveGenerationResult {
    LiveGenerationResult();
    LiveGenerationResult(LiveGenerationResult&&) noexcept;
    LiveGenerationResult& operator=(LiveGenerationResult&&) noexcept;
    ~LiveGenerationResult();

    bool good = false;
    std::unique_ptr<CodeBlock> code;
    // Registered while the code lives; declared after it so that it goes first.
    std::unique_ptr<UnwindRegistration> unwind;
    std::size_t code_size = 0;
    // One per function index; null for a function that was never started.
    std::vector<tarnix::GuestFunction*> functions;

    // Calls out of the module go through slots in the data area. Until the
    // linker binds one, it leads to a stub that ends the program naming the
    // unbound import or reference. Bind them all, then seal.
    std::size_t num_reference_symbols() const { return reference_calls.size(); }
    // (section index, section offset) of reference call i.
    std::pair<std::uint16_t, std::uint32_t> get_reference_symbol(std::size_t i) const;
    void set_reference_symbol_target(std::size_t i, tarnix::GuestFunction* target);
    // Every call site of the import; an import without call sites changes nothing.
    void populate_import_calls(std::size_t import_index, tarnix::GuestFunction* target);
    // Makes the slots and tables read-only; binding afterwards is refused.
    bool seal();

    // The lifetime rule: code is never freed while something points into it.
    // Whatever keeps addresses of the code (a patched host function, the
    // runtime's function table) takes a hold before it starts pointing there
    // and drops it once it no longer does. Destroying or overwriting the result
    // hands the code, its data and its unwind registration to the holds; the
    // last hold frees them. Null for a result without code.
    std::shared_ptr<const void> hold_code();

    struct ReferenceCall {
        std::uint16_t section;
        std::uint32_t offset;
        tarnix::GuestFunction** slot;
    };
    std::vector<ReferenceCall> reference_calls;
    std::unordered_multimap<std::size_t, tarnix::GuestFunction**> import_calls;
    bool sealed = false;

private:
    struct Holder;
    // Gives the code to the holds, if any were taken.
    void hand_over();
    std::shared_ptr<Holder> holder_;
};

class LiveGenerator final : public Generator {
public:
    LiveGenerator(std::size_t function_count, const LiveGenerationInputs& inputs);
    ~LiveGenerator();

    LiveGenerationResult finish();
    bool failed() const;

    void emit_binary_operation(const BinaryOperation& op, const InstructionFields& fields) override;
    void emit_unary_operation(const UnaryOperation& op, const InstructionFields& fields) override;
    void emit_store(const StoreOperation& op, const InstructionFields& fields) override;
    void emit_function_start(const std::string& name, std::size_t function_index) override;
    void emit_function_end() override;
    void emit_call_by_address(std::uint32_t target) override;
    void emit_call_by_register(int reg) override;
    void emit_reference_call(const SymbolContext& context, std::uint16_t section_index, std::size_t symbol_index,
                             std::uint32_t section_offset) override;
    void emit_local_call(const SymbolContext& context, std::size_t function_index) override;
    void emit_named_call(const std::string& name) override;
    void emit_goto(LabelId label) override;
    void emit_label(LabelId label) override;
    void emit_jump_table_addend(const JumpTableInfo& table, int reg) override;
    void emit_branch_condition(const BranchCondition& condition, const InstructionFields& fields) override;
    void emit_branch_close() override;
    void emit_jump_table(const SymbolContext& context, const JumpTableInfo& table, int reg) override;
    void emit_jump_table_case(std::size_t case_index, LabelId label) override;
    void emit_jump_table_error(std::uint32_t jr_vram, std::uint32_t table_vram) override;
    void emit_jump_table_close() override;
    void emit_return(const SymbolContext& context, std::size_t function_index) override;
    void emit_check_fr(int fpr) override;
    void emit_check_nan(int fpr, bool is_double) override;
    void emit_cop0_status_read(int reg) override;
    void emit_cop0_status_write(int reg) override;
    void emit_fpu_csr_read(int reg) override;
    void emit_fpu_csr_write(int reg) override;
    void emit_mul_div(InstructionId id, int rs, int rt) override;
    void emit_syscall(std::uint32_t instruction_vram) override;
    void emit_break(std::uint32_t instruction_vram) override;
    void emit_pause() override;
    void emit_trigger_event(std::uint32_t event_index) override;
    void emit_comment(const std::string& text) override;
    bool wants_function_again() override;

private:
    void unary_operation(const UnaryOperation& op, const InstructionFields& fields);

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Hexfold
