#pragma once

// The live generator's state while it emits a module: what the module keeps
// (entries, calls, jump tables, frames), the labels of the function being
// emitted, and how operands are read and results written. The emitters of
// each family of operations live in emit_*.cpp.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emit/float_copies.h"
#include "emit/label_table.h"
#include "emit/register_copies.h"
#include "emit/unwind_info.h"
#include "hexfold/live_generator.h"

namespace Hexfold {

struct LiveGenerator::State : RegisterCopies {
    // The block, in the base, outlives everything here: labels must go before
    // the assembler they belong to.
    LiveGenerationInputs inputs;
    FloatCopies floats;
    // A jump to a label not defined yet carries the float copies `copies`.
    void float_jump_ahead(LabelCopies& target, const FloatCopies::Set& copies) {
        if (!target.has_incoming) {
            target.float_incoming = copies;
        } else {
            FloatCopies::agree(target.float_incoming, copies);
        }
    }
    // Each function's entry as a code offset, once started; a local call is a
    // call rel32 whose displacement is written when the module is finished.
    std::vector<std::size_t> entries;
    // Where host code enters each function: 16 bytes before its entry, a jump
    // into the module's `enter` routine, which runs it with the guest's
    // rounding. Calls within the module skip that.
    std::vector<std::size_t> outer_entries;
    std::size_t enter = 0;
    std::size_t enter_end = 0;
    FrameLayout enter_frame{};
    // The routine, at the start of the block.
    void emit_enter();
    std::vector<std::pair<std::size_t, std::size_t>> local_calls; // (function index, code offset after the call)
    std::vector<bool> started;
    // The open branch's jump over its block: the code offset just past its
    // 32-bit displacement, filled in when the block closes. A branch is far
    // too common to pay for one of the assembler's labels.
    std::optional<std::size_t> open_branch;
    std::string function_name;
    std::vector<std::size_t> epilogues; // of the current function, as code offsets
    std::size_t current_function = 0;
    std::size_t outside_calls_at_start = 0;
    std::size_t local_calls_at_start = 0;
    std::size_t switch_errors_at_start = 0;
    Labels labels;
    // The straight run of code after the label defined last, while every
    // byte of it came from the operations below, which say what registers
    // they read and write; anything else ends it.
    NamedLabel* run_label = nullptr;
    std::size_t run_end = 0;
    std::uint32_t run_read = 0;
    void start_run(NamedLabel& label) {
        run_label = &label;
        run_end = e_size();
        run_read = 0;
        label.copies.dead = 0;
        label.copies.head_count = 0;
        label.copies.head_end = run_end;
    }
    // Before a word move into an even float register: the label whose head
    // moves it would extend, if any.
    NamedLabel* head_move_label(const UnaryOperation& op, const InstructionFields& f) {
        if (!run_label || open_branch || op.kind != UnaryOpKind::Copy || !is_gpr(op.input) ||
            !is_word_operand(op.output) || register_number(op.output, f) % 2 != 0) {
            return nullptr;
        }
        const LabelCopies& c = run_label->copies;
        return c.head_count < c.head_moves.size() && e_size() == c.head_end ? run_label : nullptr;
    }
    // After that move: recorded as one of the label's head moves when it left
    // the copies of general registers as the label has them.
    void note_head_move(NamedLabel& label, const UnaryOperation& op, const InstructionFields& f) {
        LabelCopies& c = label.copies;
        if (failed || rax_register != 0 || slot_sext.any() || (copied() & bits_of(dirty)) != c.dirty ||
            current_copies() != c.expected) {
            c.head_end = SIZE_MAX;
            return;
        }
        c.head_moves[c.head_count++] = {register_number(op.output, f), register_number(op.input, f), e_size(),
                                        floats.now};
        c.head_end = e_size();
    }
    // An operation reading and writing these registers (bit 0 ignored);
    // `known` false for one whose reads are not all listed.
    class RunStep {
    public:
        RunStep(State& s, bool known, std::uint32_t reads, std::uint32_t writes) : s_(s) {
            if (!s_.run_label) return;
            if (!known || !s_.block || s_.e_size() != s_.run_end) {
                s_.run_label = nullptr;
                return;
            }
            s_.run_read |= reads;
            s_.run_label->copies.dead |= writes & ~s_.run_read & ~std::uint32_t{1};
        }
        ~RunStep() {
            if (s_.run_label && s_.block) s_.run_end = s_.e_size();
        }
        RunStep(const RunStep&) = delete;
        RunStep& operator=(const RunStep&) = delete;

    private:
        State& s_;
    };
    std::vector<std::pair<const NamedLabel*, std::size_t>> label_jumps; // (label, code offset after the jump)
    NamedLabel& named(LabelId id) { return labels.named(id); }
    void jump_to(const NamedLabel& label) {
        const std::size_t end = w().rel32(0xE9);
        if (label.copies.defined) {
            patch_jump(end, label.offset);
        } else {
            label_jumps.emplace_back(&label, end);
        }
    }
    void forget_label_copies() {
        labels.for_each([](NamedLabel& label) {
            label.copies.defined = false;
            label.copies.has_incoming = false;
        });
    }
    FloatCopies::Set open_branch_floats; // the float copies at the test, clean
    alignas(16) Copies open_branch_copies{};
    bool open_branch_any_copies = true;  // when the branch was tested
    std::uint32_t open_branch_dirty = 0; // the copies dirty then
    // Calls out of the module, each through a data slot and with its own stub.
    struct OutsideCall {
        bool dead; // made by code set aside for a second emission
        bool import;
        std::size_t index; // import index, or position among the reference calls
        std::uint16_t section;
        std::uint32_t offset;
        std::size_t slot;
        std::unique_ptr<Xbyak::Label> stub;
    };
    std::vector<OutsideCall> outside_calls;
    // Jump tables: the host address of each case, filled in when the function
    // ends, and the stub an out-of-range index reaches.
    struct JumpTable {
        std::vector<LabelId> case_labels;
        std::size_t array;
        // Per case, when its label expects register copies: a stub that loads
        // them and goes on to the label.
        std::vector<std::unique_ptr<Xbyak::Label>> case_stubs;
    };
    std::vector<JumpTable> function_tables; // of the current function
    struct SwitchError {
        std::size_t name; // data offset of the function's name
        std::uint32_t jr_vram;
        std::uint32_t table_vram;
        std::unique_ptr<Xbyak::Label> stub;
        std::size_t frame; // of the function, in `frames`
    };
    std::vector<SwitchError> switch_errors;
    // Each started function's frame, in emission order, as code offsets.
    struct Frame {
        std::size_t outer; // the outer entry, where the code of the function begins
        std::size_t start;
        FrameLayout layout;
    };
    std::vector<Frame> frames;

    // The context's register slots, formed once: an operand is built anew for
    // nearly every instruction otherwise.
    std::vector<Xbyak::Address> slots;
    void make_slots() {
        slots.reserve(4 * 32);
        for (int n = 0; n < 32; ++n) slots.push_back(e().qword[kCtx + gpr_offset(n)]);
        for (int n = 0; n < 32; ++n) slots.push_back(e().dword[kCtx + gpr_offset(n)]);
        for (int n = 0; n < 32; ++n) slots.push_back(e().qword[kCtx + fpr_offset(n)]);
        for (int n = 0; n < 32; ++n) slots.push_back(e().dword[kCtx + fpr_offset(n)]);
    }
    const Xbyak::Address& gpr64(int n) const { return slots[static_cast<std::size_t>(n & 31)]; }
    const Xbyak::Address& gpr32(int n) const { return slots[static_cast<std::size_t>(32 + (n & 31))]; }
    const Xbyak::Address& fpr64(int n) const { return slots[static_cast<std::size_t>(64 + (n & 31))]; }
    const Xbyak::Address& fpr32(int n) const { return slots[static_cast<std::size_t>(96 + (n & 31))]; }

    // The raw word of float register n as the float mode shows it: an even
    // register's low half, an odd one through the context's odd-register view,
    // 8 × (n − 1) bytes after it. Clobbers r11.
    Xbyak::Address word_slot(int n) {
        if (n % 2 == 0) return fpr32(n);
        e().mov(Xbyak::util::r11, e().qword[kCtx + static_cast<int>(offsetof(tarnix::RegisterContext, f_odd))]);
        return e().dword[Xbyak::util::r11 + 8 * (n - 1)];
    }

    // A single or double operand into an xmm register, from its copy.
    void load_float(const Xbyak::Xmm& x, OperandKind kind, const InstructionFields& f) {
        const int from = floats.source(*this, register_number(kind, f), is_double(kind));
        e().movaps(x, Xbyak::Xmm(from));
    }
    // A single or double result, into the register's copy.
    void store_float(OperandKind kind, const InstructionFields& f, const Xbyak::Xmm& x) {
        floats.set(*this, register_number(kind, f), x.getIdx(), is_double(kind));
    }
    // Before an operation other than the float ones reads (or writes) float
    // register operand `kind` in the context.
    void release_float(OperandKind kind, const InstructionFields& f, bool written) {
        const int n = register_number(kind, f);
        if (is_word_operand(kind)) {
            floats.release_word(*this, n, written);
        } else {
            floats.release(*this, n, written);
        }
    }

    // The operation families' own steps, each in its emitter's file.
    bool immediate_operation(const BinaryOperation& op, const InstructionFields& f, std::int32_t imm);
    bool in_place_operation(const BinaryOperation& op, const InstructionFields& f, std::optional<std::int32_t> imm);
    // A load whose offset is the immediate `imm`.
    void immediate_load(const BinaryOperation& op, const InstructionFields& f, std::int32_t imm);
    // A load from rax + `offset`, the base in rax; false when the module failed.
    bool register_offset_load(const BinaryOperation& op, const InstructionFields& f, const Xbyak::Reg64& offset);
    // dst = the word, half or byte of an aligned load at guest address rax.
    void load_from_ram(BinaryOpKind kind, int dst = RAX);
    // The unaligned accesses: with rax the guest address, rdx = its offset in
    // the aligned word (or doubleword), rax = the aligned address, r8 = the old
    // contents there, ecx = the shift (8 × the offset, counted from the other
    // end for the right-hand kinds) and r9 = all ones (32 of them for a word).
    void unaligned_setup(int width, bool right);
    // The float arithmetic and compares.
    void float_binary(const BinaryOperation& op, const InstructionFields& f);
    // A float operation of one operand: true with its result in rax, to be
    // stored as the integer ones are; false when it stored it itself or failed.
    bool float_unary(const UnaryOperation& op, const InstructionFields& f);

    // Reads an operand into `r`; false (and the module fails) for a kind not
    // emitted yet. With `low_half`, only r's low 32 bits need be right.
    bool load(const Xbyak::Reg64& r, OperandKind kind, const InstructionFields& f, bool low_half = false) {
        const int ri = r.getIdx();
        if (rax_holds(kind, f)) {
            if (rax_narrow && !low_half) {
                w().movsxd(ri, RAX);
            } else if (ri != RAX) {
                w().mov(ri, RAX);
            }
            return true;
        }
        switch (kind) {
        case OperandKind::Rd:
        case OperandKind::Rs:
        case OperandKind::Rt: {
            int n = register_number(kind, f);
            if (n == 0) {
                w().zero(ri);
            } else if (copy_of[n] != kNoCopy) {
                last_use[copy_of[n]] = ++use_clock;
                if (narrow[n] && !low_half) {
                    w().movsxd(ri, copy_of[n]);
                } else if (copy_of[n] != ri) {
                    w().mov(ri, copy_of[n]);
                }
            } else {
                w().load(ri, gpr_mem(n));
                if (caching) {
                    keep_copy(n, r);
                    sext[n] = slot_sext[n];
                }
            }
            return true;
        }
        case OperandKind::FdLong:
        case OperandKind::FsLong:
        case OperandKind::FtLong:
        case OperandKind::FdDouble:
        case OperandKind::FsDouble:
        case OperandKind::FtDouble:
            release_float(kind, f, false);
            w().load(ri, fpr_mem(register_number(kind, f)));
            return true;
        case OperandKind::FdSingle:
        case OperandKind::FsSingle:
        case OperandKind::FtSingle:
            release_float(kind, f, false);
            w().load(ri, fpr_mem(register_number(kind, f)), false);
            return true;
        case OperandKind::FdWord:
        case OperandKind::FsWord:
        case OperandKind::FtWord: {
            // An even register's word is its slot's low half in both float
            // modes: from its copy, or from the slot (without r11, a pool
            // register, so that such a move may keep the integer copies).
            const int n = register_number(kind, f);
            if (n % 2 == 0) {
                if (!floats.word(*this, n, ri)) w().load(ri, fpr_mem(n), false);
                return true;
            }
            release_float(kind, f, false);
            e().mov(r.cvt32(), word_slot(n));
            return true;
        }
        case OperandKind::ImmUnsigned: w().mov_imm(ri, f.immediate); return true;
        case OperandKind::ImmSigned:
            w().mov_imm(ri, static_cast<std::uint64_t>(std::int64_t{static_cast<std::int16_t>(f.immediate)}));
            return true;
        case OperandKind::ShiftAmount: w().mov_imm(ri, f.sa); return true;
        case OperandKind::ShiftAmountPlus32: w().mov_imm(ri, f.sa + 32u); return true;
        case OperandKind::FpCondition: w().load(ri, Mem{RSP, kCondSlot}); return true;
        case OperandKind::Hi: w().mov(ri, kHiIdx); return true;
        case OperandKind::Lo: w().mov(ri, kLoIdx); return true;
        case OperandKind::Zero: w().zero(ri); return true;
        case OperandKind::JumpTarget: w().load(ri, Mem{RSP}); return true;
        default: failed = true; return false;
        }
    }

    // With `is_narrow`, r holds the low 32 bits of a value that is their sign
    // extension.
    // With `is_sext`, r holds a value that is known to be the sign extension of its low half.
    bool store(OperandKind kind, const InstructionFields& f, const Xbyak::Reg64& r, bool is_narrow = false,
               bool is_sext = false) {
        const int ri = r.getIdx();
        if (is_narrow && !(caching && is_gpr(kind))) w().movsxd(ri, ri);
        if (is_gpr(kind)) {
            int n = register_number(kind, f);
            if (n != 0) {
                if (caching) {
                    keep_copy(n, r);
                    dirty[n] = true;
                    narrow[n] = is_narrow;
                    sext[n] = is_sext;
                } else {
                    w().store(gpr_mem(n), ri);
                    drop_copy(n);
                    slot_sext[n] = is_narrow || is_sext;
                }
            }
            return true;
        }
        if (is_long(kind) || is_double(kind)) {
            release_float(kind, f, true);
            w().store(fpr_mem(register_number(kind, f)), ri);
            return true;
        }
        if (is_single(kind)) {
            release_float(kind, f, true);
            w().store(fpr_mem(register_number(kind, f)), ri, false);
            return true;
        }
        if (is_word_operand(kind)) {
            const int n = register_number(kind, f);
            if (n % 2 == 0) {
                floats.set_word(*this, n, ri);
                return true;
            }
            release_float(kind, f, true);
            e().mov(word_slot(n), r.cvt32());
            return true;
        }
        switch (kind) {
        case OperandKind::FpCondition: w().store(Mem{RSP, kCondSlot}, ri); return true;
        case OperandKind::Hi:
            saved_used |= 1u << kHiIdx;
            w().mov(kHiIdx, ri);
            return true;
        case OperandKind::Lo:
            saved_used |= 1u << kLoIdx;
            w().mov(kLoIdx, ri);
            return true;
        case OperandKind::JumpTarget: w().store(Mem{RSP}, ri); return true;
        default: failed = true; return false;
        }
    }

    bool writes_zero(OperandKind kind, const InstructionFields& f) const {
        return is_gpr(kind) && register_number(kind, f) == 0;
    }

    // rax = the guest address base + imm: the low 32 bits of the sum,
    // sign-extended. From the base's copy where it has one.
    void address_into_rax(OperandKind base, const InstructionFields& f, std::int32_t imm) {
        const int n = register_number(base, f);
        if (is_gpr(base) && n > 0 && copy_of[n] != kNoCopy && !rax_holds(base, f)) {
            last_use[copy_of[n]] = ++use_clock;
            if (imm == 0) {
                w().movsxd(RAX, copy_of[n]);
            } else {
                w().lea32(RAX, copy_of[n], imm);
                w().movsxd(RAX, RAX);
            }
            return;
        }
        load(Xbyak::util::rax, base, f, true);
        if (imm != 0) w().alu_imm(Alu::Add, RAX, imm, false);
        w().movsxd(RAX, RAX);
    }

    // rax = guest address of rax: the low 32 bits, sign-extended, as the console
    // forms addresses in 32-bit mode; whatever the upper half of the register
    // holds, the access stays inside RDRAM's 4 GiB reservation.
    void guest_address() { w().movsxd(RAX, RAX); }

    // r = the current address of the relocation's section (sign-extended) plus
    // its offset, read from the section table each time the code runs, so an
    // address set after generation takes effect. Clobbers rdx.
    bool section_address(const Xbyak::Reg64& r, const InstructionFields& f) {
        const bool reference = f.reloc_uses_reference_table;
        const std::uint32_t* table = reference ? inputs.reference_section_addresses : inputs.local_section_addresses;
        const std::size_t count = reference ? inputs.reference_section_count : inputs.local_section_count;
        if (!table || f.reloc_section >= count) {
            failed = true;
            return false;
        }
        w().mov_imm(RDX, reinterpret_cast<std::uintptr_t>(table + f.reloc_section));
        w().movsxd(r.getIdx(), Mem{RDX});
        if (f.reloc_section_offset != 0) {
            w().mov_imm(RDX, f.reloc_section_offset);
            w().alu(Alu::Add, r.getIdx(), RDX);
        }
        return true;
    }

    // r = the low 16 bits of the relocated address, sign-extended (R_MIPS_LO16).
    bool relocated_low(const Xbyak::Reg64& r, const InstructionFields& f) {
        if (!section_address(r, f)) return false;
        w().movsx16(r.getIdx(), r.getIdx());
        return true;
    }

    void rdram_argument(const Xbyak::Reg64& r) {
        // kRam - 0x80000000: the displacement's sign extension gives the subtraction.
        w().lea(r.getIdx(), kRamIdx, INT32_MIN);
    }

    // Host code runs with the MXCSR of the code that entered the translated
    // code, and translated code with the guest's rounding: each call out of it
    // goes between these two.
    void leave_guest_rounding() { e().ldmxcsr(e().ptr[kCtx + kMxcsrHostOffset]); }
    void enter_guest_rounding() { e().ldmxcsr(e().ptr[kCtx + kMxcsrGuestOffset]); }

    // Whatever a call reaches may write the context's registers, and keeps
    // no xmm register.
    void call_host(const void* function) {
        leave_guest_rounding();
        call_routine(function);
        enter_guest_rounding();
    }
    // A call of one of the generator's own routines, which do not depend on
    // the rounding mode: it stays the guest's.
    void call_routine(const void* function) {
        floats.forget(*this);
        slot_sext.reset();
        w().mov_imm(RAX, reinterpret_cast<std::uintptr_t>(function));
        w().call(RAX);
    }

    void call_hook(std::uint64_t slot) {
        if (!inputs.run_hook) {
            failed = true;
            return;
        }
        rdram_argument(Xbyak::util::rdi);
        w().mov(6, kCtxIdx); // rsi
        w().mov_imm(RDX, slot);
        call_host(reinterpret_cast<const void*>(inputs.run_hook));
    }

    // Looks up the function at the guest address in rdi and calls it as a
    // translated function: both calls out, with the host's rounding.
    void call_by_lookup() {
        floats.forget(*this);
        slot_sext.reset();
        leave_guest_rounding();
        w().mov_imm(RAX, reinterpret_cast<std::uintptr_t>(inputs.get_function));
        w().call(RAX);
        rdram_argument(Xbyak::util::rdi); // leaves rax alone
        w().mov(6, kCtxIdx);              // rsi
        w().call(RAX);
        enter_guest_rounding();
    }
};

} // namespace Hexfold
