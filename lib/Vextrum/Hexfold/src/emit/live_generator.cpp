// The live generator's life: creating it, starting and ending each function
// with its frame, and emitting a function again when its joins need it.

#include "hexfold/live_generator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "emit/frame_layout.h"
#include "emit/live_state.h"
#include "emit/trap_routines.h"

namespace Hexfold {

using namespace Xbyak::util;

namespace {

constexpr std::size_t kCodeCapacity = 4u << 20;
constexpr std::size_t kDataCapacity = 64u << 10;

} // namespace

LiveGenerator::LiveGenerator(std::size_t function_count, const LiveGenerationInputs& inputs)
    : state_(std::make_unique<State>()) {
    state_->inputs = inputs;
    state_->forget_copies();
    state_->block = CodeBlock::create(kCodeCapacity, kDataCapacity);
    state_->failed = !state_->block;
    if (state_->block) {
        state_->make_slots();
        state_->writer.emplace(state_->block->emitter(), state_->block->code_capacity());
        state_->block->prepare_code(256);
        state_->emit_enter();
    }
    state_->entries.assign(function_count, 0);
    state_->outer_entries.assign(function_count, 0);
    state_->started.resize(function_count, false);
    state_->frames.reserve(function_count);
}

// With rdi and rsi a translated function's arguments and rax the function:
// sets rbx and r12 for the module's functions (saving the caller's), and runs
// the function with the rounding field the context keeps and the rest of the
// caller's MXCSR, which it loads again at each call out and at the end. The
// caller's image in the context goes on the stack for the time, for an
// entry made from a call out of the same context.
void LiveGenerator::State::emit_enter() {
    auto& e = this->e();
    enter = e.getSize();
    e.push(rbx);
    enter_frame.push_ends[0] = static_cast<std::uint32_t>(e.getSize() - enter);
    enter_frame.pushed[0] = 3; // DWARF's rbx
    e.push(r12);
    enter_frame.push_ends[1] = static_cast<std::uint32_t>(e.getSize() - enter);
    enter_frame.pushed[1] = 12;
    enter_frame.push_count = 2;
    e.sub(rsp, 24);
    enter_frame.adjust_end = static_cast<std::uint32_t>(e.getSize() - enter);
    enter_frame.adjust_bytes = 24;
    e.mov(kRam, rdi);
    e.mov(ecx, 0x80000000u);
    e.add(kRam, rcx);
    e.mov(kCtx, rsi);
    e.stmxcsr(e.ptr[rsp]);
    e.mov(ecx, e.dword[rsi + kMxcsrHostOffset]);
    e.mov(e.dword[rsp + 4], ecx);
    e.mov(ecx, e.dword[rsp]);
    e.mov(e.dword[rsi + kMxcsrHostOffset], ecx);
    e.mov(edx, e.dword[rsi + kMxcsrGuestOffset]);
    e.and_(edx, kMxcsrRounding);
    e.and_(ecx, ~kMxcsrRounding);
    e.or_(ecx, edx);
    e.mov(e.dword[rsi + kMxcsrGuestOffset], ecx);
    e.ldmxcsr(e.ptr[rsi + kMxcsrGuestOffset]);
    e.call(rax);
    e.ldmxcsr(e.ptr[kCtx + kMxcsrHostOffset]);
    e.mov(ecx, e.dword[rsp + 4]);
    e.mov(e.dword[kCtx + kMxcsrHostOffset], ecx);
    e.add(rsp, 24);
    e.pop(r12);
    e.pop(rbx);
    e.ret();
    enter_end = e.getSize();
}

LiveGenerator::~LiveGenerator() {
    if (state_) {
        state_->outside_calls.clear();
        state_->switch_errors.clear();
        state_->labels.clear();
        state_->entries.clear();
    }
}

bool LiveGenerator::failed() const { return state_->failed || !state_->block || state_->block->failed(); }

void LiveGenerator::emit_function_start(const std::string& name, std::size_t function_index) {
    State& s = *state_;
    s.forget_copies();
    s.floats.reset();
    if (!s.block || function_index >= s.entries.size() || s.started[function_index]) {
        s.failed = true;
        return;
    }
    s.function_name = name;
    s.started[function_index] = true;
    if (!s.again) {
        s.attempt = 0;
        s.wide_labels.clear();
        s.flush_at_tests = false;
    }
    s.again = false;
    s.speculate = s.attempt < 2;
    s.speculation_failed = false;
    s.slot_sext.reset();
    s.current_function = function_index;
    s.outside_calls_at_start = s.outside_calls.size();
    s.local_calls_at_start = s.local_calls.size();
    s.switch_errors_at_start = s.switch_errors.size();
    // Room for a function of a few thousand instructions; a larger one takes
    // its further pages on first touch.
    s.block->prepare_code(16u << 10);
    auto& e = s.e();
    s.forget_rax();
    s.forget_label_copies();
    s.run_label = nullptr;
    s.droppable_jump = nullptr;
    // Jumps still waiting come from a function that never ended: the module fails.
    if (!s.label_jumps.empty()) s.failed = true;
    s.label_jumps.clear();
    s.reachable = true;
    // Entries start on 16 bytes, as a compiler places functions: where a call
    // lands and where its loop lies then no longer move with the size of the
    // code before them, which on this machine's cores made a call-heavy loop
    // a fifth slower or faster. The gap is int3s, never run.
    static constexpr std::uint8_t kTraps[15] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
                                                0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    s.w().bytes(kTraps, (16 - e.getSize() % 16) % 16);
    // The outer entry: lea rax, [rip + 9] (the entry); jmp enter; four int3s.
    const std::size_t outer = e.getSize();
    s.outer_entries[function_index] = outer;
    static constexpr std::uint8_t kLeaEntry[] = {0x48, 0x8D, 0x05, 9, 0, 0, 0};
    s.w().bytes(kLeaEntry, sizeof(kLeaEntry));
    s.patch_jump(s.w().rel32(0xE9), s.enter);
    s.w().bytes(kTraps, 4);
    s.entries[function_index] = e.getSize();
    // The prologue as if every register were saved, until the function's end
    // says which are.
    s.saved_used = 0;
    s.epilogues.clear();
    std::uint8_t code[kPrologueBytes];
    s.frames.push_back({outer, e.getSize(), prologue(kMaySave, code)});
    s.w().bytes(code, sizeof(code));
    // Most modules hook nothing: then no look-up (a division, for the hash's bucket).
    const auto& hooks = s.inputs.entry_hooks;
    if (auto hook = hooks.empty() ? hooks.end() : hooks.find(function_index); hook != hooks.end()) {
        s.call_hook(hook->second);
    }
}

void LiveGenerator::emit_function_end() {
    State& s = *state_;
    s.forget_copies();
    s.floats.reset(); // what follows runs only if the body falls off its end, into a trap
    if (s.open_branch) s.failed = true;
    if (s.block) {
        // A body whose last instruction does not return ends in a trap, not in
        // the next function. The name lies in the code, right after the call
        // that never returns.
        auto& e = s.e();
        s.forget_rax();
        static constexpr std::uint8_t kLeaRdiRip[] = {0x48, 0x8D, 0x3D, 0, 0, 0, 0}; // lea rdi, [rip + disp32]
        s.w().bytes(kLeaRdiRip, sizeof(kLeaRdiRip));
        const std::size_t lea_end = e.getSize();
        s.call_host(reinterpret_cast<const void*>(&ran_past_end));
        s.patch_jump(lea_end, e.getSize());
        s.w().bytes(s.function_name.c_str(), s.function_name.size() + 1);
        // Now it is known which pool registers the prologue saves.
        if (!s.frames.empty() && s.saved_used != kMaySave) {
            std::uint8_t code[kPrologueBytes];
            State::Frame& frame = s.frames.back();
            frame.layout = prologue(s.saved_used, code);
            s.rewrite(frame.start, code, sizeof(code));
            std::uint8_t exit[kEpilogueBytes];
            epilogue(s.saved_used, exit);
            for (std::size_t at : s.epilogues) s.rewrite(at, exit, sizeof(exit));
        }
    }
    s.labels.for_each([&](const NamedLabel& label) {
        if (!label.copies.defined) s.failed = true;
    });
    for (const auto& [label, end] : s.label_jumps) {
        if (s.block && label->copies.defined) s.patch_jump(end, label->offset);
    }
    s.label_jumps.clear();
    for (const State::JumpTable& table : s.function_tables) {
        auto* array = reinterpret_cast<const std::uint8_t**>(s.block ? s.block->data(table.array) : nullptr);
        for (std::size_t i = 0; array && i < table.case_labels.size(); ++i) {
            const NamedLabel* label = s.labels.find(table.case_labels[i]);
            if (!label || !label->copies.defined) {
                s.failed = true;
                break;
            }
            // final: the code does not move
            array[i] = i < table.case_stubs.size() && table.case_stubs[i]
                           ? s.block->running(table.case_stubs[i]->getAddress())
                           : s.block->code() + label->offset;
        }
    }
    s.function_tables.clear();
    s.open_branch.reset();
    s.run_label = nullptr;
    s.droppable_jump = nullptr;
    s.labels.clear();
    s.reachable = true;
}

// The next emission takes the place of the one set aside, unless a switch
// error's stub, still to come, will be patched into it: then that code stays
// where it is, reached by nothing, and its calls out of the module keep
// their stubs but are no longer the result's.
bool LiveGenerator::wants_function_again() {
    State& s = *state_;
    if (!s.speculation_failed || !s.speculate || !s.block || s.failed || s.block->failed()) return false;
    if (s.switch_errors.size() == s.switch_errors_at_start && !s.frames.empty()) {
        s.e().setSize(s.outer_entries[s.current_function]);
        s.local_calls.resize(s.local_calls_at_start);
        s.outside_calls.resize(s.outside_calls_at_start); // their stubs were never jumped to
        s.frames.pop_back();
    } else {
        for (std::size_t i = s.outside_calls_at_start; i < s.outside_calls.size(); ++i) s.outside_calls[i].dead = true;
    }
    s.started[s.current_function] = false;
    ++s.attempt;
    s.again = true;
    return true;
}

void LiveGenerator::emit_return(const SymbolContext&, std::size_t function_index) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
    s.floats.forget(s); // the caller reads the context
    // Most modules hook nothing: then no look-up (a division, for the hash's bucket).
    const auto& hooks = s.inputs.return_hooks;
    if (auto hook = hooks.empty() ? hooks.end() : hooks.find(function_index); hook != hooks.end()) {
        s.call_hook(hook->second);
    }
    s.epilogues.push_back(s.e().getSize());
    std::uint8_t code[kEpilogueBytes];
    epilogue(kMaySave, code);
    s.w().bytes(code, sizeof(code));
    s.reachable = false;
}

// Operations for generators that write program text; the live one emits nothing.
void LiveGenerator::emit_jump_table_addend(const JumpTableInfo&, int) {}
void LiveGenerator::emit_jump_table_case(std::size_t, LabelId) {}
void LiveGenerator::emit_jump_table_error(std::uint32_t, std::uint32_t) {}
void LiveGenerator::emit_jump_table_close() {}
void LiveGenerator::emit_check_fr(int) {}
void LiveGenerator::emit_check_nan(int, bool) {}
void LiveGenerator::emit_comment(const std::string&) {}

} // namespace Hexfold
