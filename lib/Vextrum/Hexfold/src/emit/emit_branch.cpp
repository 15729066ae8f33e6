// The control flow inside a function: jumps to labels and the labels
// themselves, conditional branches over a block, and jump tables.

#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "emit/live_state.h"

namespace Hexfold {

using namespace Xbyak::util;

void LiveGenerator::emit_goto(LabelId name) {
    State& s = *state_;
    if (!s.block) return;
    NamedLabel& label = s.named(name);
    State::LabelCopies& target = label.copies;
    s.forget_rax();
    // The head moves this jump may skip: those that would move a word where
    // it already is.
    std::size_t skipped = 0;
    if (s.reachable && target.defined) {
        while (skipped < target.head_count &&
               s.floats.related(target.head_moves[skipped].fs, target.head_moves[skipped].rt)) {
            ++skipped;
        }
    }
    if (s.reachable) {
        s.floats.write_back_all(s);
        if (target.defined) {
            s.floats.put_in_place(s, skipped ? target.head_moves[skipped - 1].floats : target.float_expected);
        } else {
            s.float_jump_ahead(target, s.floats.now);
        }
    }
    s.floats.reset(); // nothing runs on from the jump
    if (s.reachable && target.defined) {
        // A copy the label takes as dirty goes there as it is.
        for (std::uint32_t m = s.copied() & bits_of(s.dirty); m != 0; m &= m - 1) {
            const int n = std::countr_zero(m);
            const bool carried =
                (target.dirty >> n & 1) != 0 && target.expected[n] >= 0 && target.expected[n] < State::kSlotSext;
            if (carried) continue;
            if ((target.dead >> n & 1) != 0 && target.expected[n] == State::kNoCopy) {
                s.dirty[n] = false; // overwritten after the label before anything reads it
            } else {
                s.write_back(n);
            }
        }
    } else {
        s.flush_copies();
    }
    if (s.reachable) {
        if (target.defined) {
            if (!s.put_copies_in_place(target.expected)) s.broke(name);
        } else {
            s.jump_ahead(target, s.current_copies());
        }
    }
    if (skipped) {
        s.patch_jump(s.w().rel32(0xE9), target.head_moves[skipped - 1].end);
    } else {
        s.jump_to(label);
    }
    s.reachable = false;
}

void LiveGenerator::emit_label(LabelId name) {
    State& s = *state_;
    if (!s.block) {
        s.forget_copies();
        return;
    }
    NamedLabel& label = s.named(name);
    State::LabelCopies& target = label.copies;
    if (target.defined) return; // the first definition stays; the code runs straight on
    s.forget_rax();
    {
        // The float copies that every path into the label holds, clean.
        FloatCopies::Set floats;
        if (s.reachable) s.floats.write_back_all(s);
        if (target.has_incoming) {
            floats = target.float_incoming;
            if (s.reachable) FloatCopies::agree(floats, s.floats.now);
        } else if (s.reachable) {
            floats = s.floats.now;
        }
        s.floats.adopt(floats);
        target.float_expected = floats;
    }
    if (!s.any_copies && (!target.has_incoming || s.reachable || !State::has_copies(target.incoming))) {
        // Nothing to extend, write back or join: the label takes no copies,
        // and no slot is known sign-extended after it. (Code falling in
        // without copies leaves none to agree on, whatever the jumps hold; a
        // label takes no sign-extended slot.) The label after every call is
        // one: the call forgot the copies, and its jump to the label too.
        s.slot_sext.reset();
        target.defined = true;
        target.expected = State::no_copies();
        target.dirty = 0;
        s.reachable = true;
        label.offset = s.e().getSize();
        s.start_run(label);
        return;
    }
    const bool narrow_copies = s.takes_narrow_copies(name);
    if (narrow_copies && s.reachable && !target.has_incoming) {
        // Only the code falling in (a loop's head, most often): its copies
        // stay as they are and are what the label expects, each taken as
        // dirty, so that a jump back to it writes none back.
        target.expected.fill(State::kNoCopy);
        s.slot_sext.reset();
        const std::uint32_t held = s.copied();
        for (std::uint32_t m = held; m != 0; m &= m - 1) {
            const int n = std::countr_zero(m);
            target.expected[n] = s.copy_of[n] | (s.narrow[n] ? State::kNarrowCopy : s.sext[n] ? State::kSextCopy : 0);
            s.dirty[n] = true;
        }
        target.dirty = held;
        s.any_copies = held != 0;
        target.defined = true;
        label.offset = s.e().getSize();
        s.start_run(label);
        return;
    }
    if (!narrow_copies) {
        s.extend_copies();
    } else if (s.reachable && target.has_incoming) {
        s.extend_for(target.incoming);
    }
    s.flush_copies(); // the code falling into the label
    State::Copies copies = s.join(target);
    State::drop_slot_sext(copies);
    if (!narrow_copies) State::drop_narrow(copies);
    s.set_copies(copies);
    target.defined = true;
    target.expected = copies;
    target.dirty = 0;
    s.reachable = true;
    label.offset = s.e().getSize();
    s.start_run(label);
}

void LiveGenerator::emit_branch_condition(const BranchCondition& condition, const InstructionFields& f) {
    State& s = *state_;
    State::CopiesScope copies(s, !is_word_operand(condition.operands[0]) && !is_word_operand(condition.operands[1]));
    if (!s.block) return;
    // Both ways on find the float registers' slots current.
    s.floats.write_back_all(s);
    s.open_branch_floats = s.floats.now;
    UnaryOpKind first = condition.conversions[0];
    if (s.open_branch || f.reloc_type != kRelocNone ||
        (first != UnaryOpKind::Copy && first != UnaryOpKind::ToSigned64) ||
        condition.conversions[1] != UnaryOpKind::Copy || is_word_operand(condition.operands[0]) ||
        is_word_operand(condition.operands[1])) {
        s.failed = true;
        return;
    }
    // Two values known to be the sign extensions of their low halves compare
    // as those halves do, signed or not, where their copies are.
    const int first_low = s.low_valid_register(condition.operands[0], f);
    const int second_low = s.low_valid_register(condition.operands[1], f);
    if (first_low != State::kNoLowRegister && second_low != State::kNoLowRegister) {
        int a = first_low, b = second_low;
        if (a == State::kZeroRegister) {
            s.w().zero(RCX);
            a = RCX;
        }
        s.forget_rax();
        if (s.flush_at_tests || !s.speculate) s.flush_copies(); // both ways on find the context current
        if (b == State::kZeroRegister) {
            s.w().alu_imm(Alu::Cmp, a, 0, false);
        } else {
            s.w().alu(Alu::Cmp, a, b, false);
        }
    } else {
        // An operand with a wide copy is compared where it is.
        int compared = RAX;
        const int first_n = register_number(condition.operands[0], f);
        if (is_gpr(condition.operands[0]) && first_n > 0 && s.copy_of[first_n] != State::kNoCopy &&
            !s.narrow[first_n] && !s.rax_holds(condition.operands[0], f)) {
            s.last_use[s.copy_of[first_n]] = ++s.use_clock;
            compared = s.copy_of[first_n];
        } else if (!s.load(rax, condition.operands[0], f)) {
            return;
        }
        Xbyak::Reg64 other = rcx;
        const int n = register_number(condition.operands[1], f);
        if (is_gpr(condition.operands[1]) && n > 0 && s.copy_of[n] != State::kNoCopy && !s.narrow[n]) {
            s.last_use[s.copy_of[n]] = ++s.use_clock;
            other = Xbyak::Reg64(s.copy_of[n]);
        } else if (!s.load(rcx, condition.operands[1], f)) {
            return;
        }
        s.forget_rax();
        if (s.flush_at_tests || !s.speculate) s.flush_copies(); // both ways on find the context current
        s.w().alu(Alu::Cmp, compared, other.getIdx());
    }
    const bool is_signed = first == UnaryOpKind::ToSigned64;
    s.open_branch_copies = s.current_copies();
    s.open_branch_any_copies = s.any_copies;
    s.open_branch_dirty = s.copied() & bits_of(s.dirty);
    // Jump over the block when the condition does not hold: jcc rel32, whose
    // condition code is the inverse of the branch's.
    std::uint8_t code = 0;
    switch (condition.comparison) {
    case BinaryOpKind::Equal: code = 0x85; break;                             // jne
    case BinaryOpKind::NotEqual: code = 0x84; break;                          // je
    case BinaryOpKind::Less: code = is_signed ? 0x8D : 0x83; break;           // jge, jae
    case BinaryOpKind::LessOrEqual: code = is_signed ? 0x8F : 0x87; break;    // jg, ja
    case BinaryOpKind::Greater: code = is_signed ? 0x8E : 0x86; break;        // jle, jbe
    case BinaryOpKind::GreaterOrEqual: code = is_signed ? 0x8C : 0x82; break; // jl, jb
    default: s.failed = true; return;
    }
    s.open_branch = s.w().rel32(0x0F, code);
}

void LiveGenerator::emit_branch_close() {
    State& s = *state_;
    if (!s.block) {
        s.forget_copies();
        return;
    }
    if (!s.open_branch) {
        s.forget_copies();
        s.failed = true;
        return;
    }
    s.forget_rax();
    if (!s.reachable) {
        s.floats.adopt(s.open_branch_floats);
    } else {
        s.floats.write_back_all(s);
        FloatCopies::Set floats = s.open_branch_floats;
        FloatCopies::agree(floats, s.floats.now);
        s.floats.adopt(floats);
    }
    if (!s.open_branch_any_copies && !s.any_copies) {
        // No copies on either path: only the slots known sign-extended on
        // both stay so.
        for (int n = 1; n < 32; ++n) {
            s.slot_sext[n] = s.open_branch_copies[n] == State::kSlotSext && (!s.reachable || s.slot_sext[n]);
        }
    } else if (!s.reachable) {
        // Reached by the jump over the block alone, with the copies of the
        // test, dirty ones included.
        s.set_copies(s.open_branch_copies);
        for (std::uint32_t m = s.open_branch_dirty; m != 0; m &= m - 1) s.dirty[std::countr_zero(m)] = true;
    } else {
        // Reached by the jump over the block and by the block's end. The
        // jump carried dirty copies that the join may drop: emitted again,
        // with tests that write them back.
        if (s.open_branch_dirty != 0) {
            s.flush_at_tests = true;
            s.speculation_failed = true;
        }
        s.extend_for(s.open_branch_copies);
        s.flush_copies();
        State::Copies copies = s.open_branch_copies;
        State::agree(copies, s.current_copies());
        s.set_copies(copies);
    }
    s.reachable = true;
    // An assembler that overflowed has stopped writing; the block fails anyway.
    auto& e = s.e();
    const std::size_t from = *s.open_branch;
    s.open_branch.reset();
    if (s.block->failed() || from < 4 || from > e.getSize()) return;
    e.rewrite(from - 4, static_cast<std::uint32_t>(e.getSize() - from), 4);
}

void LiveGenerator::emit_jump_table(const SymbolContext& context, const JumpTableInfo& table, int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
    s.floats.forget(s);
    if (!s.inputs.switch_error || table.entries.empty() || reg < 0 || reg > kJumpTargetRegister) {
        s.failed = true;
        return;
    }
    std::optional<std::size_t> array = s.block->allocate_data(8 * table.entries.size(), 8);
    std::optional<std::size_t> name = s.block->allocate_data(s.function_name.size() + 1, 1);
    if (!array || !name) return;
    std::memcpy(s.block->data(*name), s.function_name.c_str(), s.function_name.size() + 1);
    State::JumpTable pending{{}, *array, {}};
    pending.case_labels.reserve(table.entries.size());
    for (std::uint32_t entry : table.entries) pending.case_labels.push_back(address_label(entry));
    s.function_tables.push_back(std::move(pending));
    s.switch_errors.push_back(
        {*name, table.jr_vram, table.vram, std::make_unique<Xbyak::Label>(), s.frames.size() - 1});

    auto& e = s.e();
    // rax = the selected entry's address (the table load became an address
    // computation); take it back to a byte offset into the table.
    if (reg == kJumpTargetRegister) {
        e.mov(rax, e.qword[rsp]);
    } else if (reg == 0) {
        e.xor_(eax, eax);
    } else {
        e.mov(rax, s.gpr64(reg));
    }
    const Section* section =
        table.section_index < context.sections.size() ? &context.sections[table.section_index] : nullptr;
    if (section && section->relocatable) {
        std::uint16_t index = table.section_index;
        if (!s.inputs.base_section_indices.empty()) {
            if (index >= s.inputs.base_section_indices.size()) {
                s.failed = true;
                return;
            }
            index = s.inputs.base_section_indices[index];
        }
        const std::uint32_t* addresses = s.inputs.local_section_addresses;
        if (!addresses || index >= s.inputs.local_section_count) {
            s.failed = true;
            return;
        }
        e.mov(rdx, reinterpret_cast<std::uintptr_t>(addresses + index));
        e.movsxd(rcx, e.dword[rdx]);
        if (table.vram != section->ram_addr) {
            e.mov(edx, table.vram - section->ram_addr);
            e.add(rcx, rdx);
        }
    } else {
        e.mov(rcx, static_cast<std::int64_t>(static_cast<std::int32_t>(table.vram)));
    }
    e.sub(rax, rcx);
    // Unsigned: an index below the table is out of range as well.
    e.cmp(rax, static_cast<std::uint32_t>(4 * table.entries.size()));
    e.jae(*s.switch_errors.back().stub, Xbyak::CodeGenerator::T_NEAR);
    e.mov(rcx, reinterpret_cast<std::uintptr_t>(s.block->data(*array)));
    e.jmp(e.qword[rcx + rax * 2]); // entries are 4 bytes in the guest, 8 here
    // The dispatch carries no copies: a case label defined earlier that
    // expects some is reached through a stub that loads them.
    State::JumpTable& dispatch = s.function_tables.back();
    dispatch.case_stubs.resize(dispatch.case_labels.size());
    for (std::size_t i = 0; i < dispatch.case_labels.size(); ++i) {
        State::LabelCopies& target = s.named(dispatch.case_labels[i]).copies;
        if (!target.defined) {
            s.float_jump_ahead(target, FloatCopies::Set{});
            s.jump_ahead(target, State::no_copies());
            continue;
        }
        if (target.expected == State::no_copies() && target.float_expected.empty()) continue;
        dispatch.case_stubs[i] = std::make_unique<Xbyak::Label>();
        e.L(*dispatch.case_stubs[i]);
        s.forget_copies();
        if (!s.put_copies_in_place(target.expected)) s.broke(dispatch.case_labels[i]);
        s.floats.reset();
        s.floats.put_in_place(s, target.float_expected);
        s.floats.reset();
        s.jump_to(s.named(dispatch.case_labels[i]));
    }
    s.reachable = false;
}

} // namespace Hexfold
