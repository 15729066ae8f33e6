// Calls: to a function of the same module, to one found by address at run
// time, and out of the module through a slot the linker binds.

#include <memory>
#include <optional>

#include "emit/live_state.h"

namespace Hexfold {

using namespace Xbyak::util;

void LiveGenerator::emit_call_by_address(std::uint32_t target) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.get_function) {
        s.failed = true;
        return;
    }
    s.w().mov_imm(RDI, target);
    s.call_by_lookup();
}

void LiveGenerator::emit_call_by_register(int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.get_function || reg < 0 || reg > kJumpTargetRegister) {
        s.failed = true;
        return;
    }
    auto& w = s.w();
    if (reg == kJumpTargetRegister) {
        w.load(RDI, Mem{RSP}, false);
    } else if (reg == 0) {
        w.zero(RDI);
    } else {
        w.load(RDI, gpr_mem(reg), false);
    }
    s.call_by_lookup();
}

void LiveGenerator::emit_local_call(const SymbolContext&, std::size_t function_index) {
    State& s = *state_;
    s.forget_copies();
    if (s.block) s.floats.forget(s);
    if (!s.block || function_index >= s.entries.size()) {
        s.failed = true;
        return;
    }
    s.slot_sext.reset();
    // The callee finds RDRAM and the context where the caller has them.
    s.local_calls.emplace_back(function_index, s.w().rel32(0xE8));
}

void LiveGenerator::emit_reference_call(const SymbolContext&, std::uint16_t section_index, std::size_t symbol_index,
                                        std::uint32_t section_offset) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
    s.floats.forget(s);
    std::optional<std::size_t> slot = s.block->allocate_data(8, 8);
    if (!slot) return;
    const bool import = section_index == kSectionImport;
    std::size_t references = 0;
    for (const State::OutsideCall& call : s.outside_calls) references += call.import || call.dead ? 0 : 1;
    s.outside_calls.push_back({false, import, import ? symbol_index : references, section_index, section_offset, *slot,
                               std::make_unique<Xbyak::Label>()});
    auto& w = s.w();
    s.rdram_argument(rdi);
    w.mov(6, kCtxIdx); // rsi
    w.mov_imm(RAX, reinterpret_cast<std::uintptr_t>(s.block->data(*slot)));
    s.slot_sext.reset();
    s.leave_guest_rounding();
    w.call(Mem{RAX});
    s.enter_guest_rounding();
}

// Live code has no named functions: a named call fails the module.
void LiveGenerator::emit_named_call(const std::string&) { state_->failed = true; }

} // namespace Hexfold
