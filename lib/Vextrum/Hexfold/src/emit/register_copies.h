#pragma once

// Copies of guest registers in host registers, kept from one operation of the
// integer core to the next, with what is known of each value's upper half;
// where paths join, the copies every path agrees on; and the bookkeeping that
// has a function emitted again when a join's assumption breaks.

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "emit/emission.h"
#include "emit/float_copies.h"
#include "emit/frame_layout.h"
#include "emit/live_abi.h"
#include "emit/operand_fields.h"

namespace Hexfold {

// One flag per guest register, kept as the bits of one word of its own (eight
// bytes, so that no two flag words' updates merge into one wide write): the
// joins read them whole right after single updates, which bytes stored one by
// one would not forward to.
using RegisterFlags = std::bitset<32>;
static_assert(sizeof(RegisterFlags) == 8 && alignof(RegisterFlags) == 8);
inline std::uint32_t bits_of(const RegisterFlags& flags) { return static_cast<std::uint32_t>(flags.to_ulong()); }

struct RegisterCopies : Emission {
    // The general register whose value rax still holds, right after an
    // operation stored it: valid while nothing was emitted since and no label
    // was defined here (another path could arrive without it). It spares the
    // next operation the reload, whose store-to-load latency would otherwise
    // lie on every chain of dependent instructions.
    int rax_register = 0;
    std::size_t rax_position = 0;
    bool rax_narrow = false; // rax holds it as a narrow value (below)
    // Copies of general registers in host registers that no integer operation
    // uses as a temporary. A result of the integer core lives in its copy
    // until it must reach the context: before a jump, a label, a branch's test,
    // any other operation (whose code may read the context and use these host
    // registers freely) and when its copy gives way. Only while `caching`
    // (inside an integer operation) are copies made.
    // The callee-saved ones last: a function saves them only once it uses them.
    static constexpr int kCachePool[] = {6, 7, 8, 9, 10, 11, 5, 13}; // rsi, rdi, r8 to r11, rbp, r13
    static constexpr std::uint32_t kPoolMask = [] {
        std::uint32_t m = 0;
        for (int host : kCachePool) m |= std::uint32_t{1} << host;
        return m;
    }();
    std::uint32_t saved_used = 0; // the callee-saved registers the current function writes
    static constexpr int kNoCopy = -1;
    // host register holding guest register n, or kNoCopy
    alignas(16) std::array<int, 32> copy_of = [] {
        std::array<int, 32> none;
        none.fill(kNoCopy);
        return none;
    }();
    std::array<int, 16> holder{}; // guest register a host register holds, 0 for none
    // The same as masks, kept with `holder`: the guest registers with a copy,
    // and (apart, so that no update of both is made one wide write, which a
    // narrower read just after would wait for) the host registers of the pool
    // holding one.
    std::uint32_t copy_mask = 0;
    void hold(int host, int n) {
        holder[host] = n;
        copy_mask |= std::uint32_t{1} << n;
        pool_used |= std::uint32_t{1} << host;
    }
    void release(int host) {
        copy_mask &= ~(std::uint32_t{1} << holder[host]);
        pool_used &= ~(std::uint32_t{1} << host);
        holder[host] = 0;
    }
    void release_all() {
        holder.fill(0);
        copy_mask = 0;
        pool_used = 0;
    }
    // A copy newer than the context's slot; written back before anything that
    // reads the context, before every jump and label, and when it gives way.
    RegisterFlags dirty;
    // A narrow copy holds only the low 32 bits of its register's value, which
    // is their sign extension: the result of a 32-bit operation, whose
    // extension waits until something reads all 64 bits. Operations of 32 bits,
    // addresses and narrow stores read the low half alone; everything else
    // extends into its temporary, and write-back extends on its way to the
    // context. A narrow copy stays narrow across jumps, labels and branch
    // tests where every path into the join agrees (below).
    RegisterFlags narrow;
    // A wide copy whose value is known to be the sign extension of its low
    // half (an extended narrow copy, a logical right shift of a word): good
    // wherever a narrow one is.
    RegisterFlags sext;
    // The least recently used copy gives way to a new one.
    std::array<std::uint64_t, 16> last_use{};
    std::uint64_t use_clock = 0;
    std::uint32_t pool_used = 0; // with copy_mask, above
    bool caching = false;
    // Where paths join, the copies every incoming path agrees on stay, host
    // register and narrowness alike. A label takes those of the jumps to it
    // made so far and of the code falling into it; a jump to a label defined
    // earlier first puts the copies the label expects in place. Code after an
    // unconditional jump is reached by nothing.
    //
    // A narrow copy at a label is an assumption about the jumps to it still to
    // come: that each arrives with that copy narrow too. A loop keeps its
    // 32-bit values narrow that way, with no extension on its way round. A
    // later jump that breaks it (a copy that is wide there, or none) marks the
    // function, which is then emitted again: first without narrow copies at
    // the labels whose jumps broke them, and if another breaks then, without
    // narrow copies at any label defined before its jumps.
    using Copies = std::array<int, 32>; // host register, | kNarrowCopy or kSextCopy; kSlotSext; or kNoCopy
    static constexpr int kNarrowCopy = 16;
    static constexpr int kSextCopy = 32;
    static constexpr int kCopyFlags = kNarrowCopy | kSextCopy;
    // No copy, but the context's slot holds a sign-extended value. Kept
    // through branch joins; a label takes none (it would be one more
    // assumption about the jumps still to come).
    static constexpr int kSlotSext = 64;
    // The context's slot of a register without a copy holds a value known to
    // be the sign extension of its low half: written back from a narrow or
    // sign-extended copy, or stored so, and not written since. (For a
    // register with a copy, the copy's own flags say it once written back.)
    RegisterFlags slot_sext;
    // After a flush: what register n's state says, as a label's copies would.
    int current(int n) const {
        if (copy_of[n] == kNoCopy) return slot_sext[n] ? kSlotSext : kNoCopy;
        return copy_of[n] | (narrow[n] ? kNarrowCopy : sext[n] ? kSextCopy : 0);
    }
    static bool low_valid(int copy) { return copy == kSlotSext || (copy >= 0 && (copy & kCopyFlags) != 0); }
    bool speculate = true;           // labels may take narrow copies
    bool speculation_failed = false; // a jump broke a label's narrow copy
    // Branch tests leave dirty copies as they are: the jump over the block
    // carries them to the code after it, which the block's end then must not
    // reach. A block that does reach its end has the function emitted again,
    // with its tests writing the copies back.
    bool flush_at_tests = false;
    bool again = false;                     // the function starting is emitted once more
    int attempt = 0;                        // of the current function's emissions
    std::vector<std::uint64_t> wide_labels; // keys of the labels whose narrow copies a jump broke
    bool takes_narrow_copies(LabelId label) const {
        return speculate && std::find(wide_labels.begin(), wide_labels.end(), label.key()) == wide_labels.end();
    }
    void broke(LabelId label) {
        if (std::find(wide_labels.begin(), wide_labels.end(), label.key()) == wide_labels.end()) {
            wide_labels.push_back(label.key());
        }
    }
    // Taken at every jump, label and branch test: the few registers with a
    // copy say their flags as bits, and the array is written four registers
    // at a time, as its readers (agree, set_copies) load it; entries stored
    // one by one would not forward to those loads.
    Copies current_copies() const;
    // Without narrow copies: a narrow one becomes no copy, a sign-extended
    // one a plain one; four at a time (no sign-extended slot is left here).
    static void drop_narrow(Copies& copies);
    // The copies are read and written sixteen bytes at a time, so they start
    // on sixteen bytes: no access is split across two cache lines.
    struct LabelCopies {
        bool defined = false;
        bool has_incoming = false;
        alignas(16) Copies incoming{}; // agreed by the jumps made before the label
        alignas(16) Copies expected{}; // once defined
        // The registers whose copies may be newer than their slots after the
        // label, once defined: a loop's head keeps its values in their copies
        // on the way round, and the code after the loop writes them back.
        std::uint32_t dirty = 0;
        // The registers the code right after the label writes before it
        // reads them, with no jump, test, call or label in between: a jump
        // back to the label need not write them back.
        std::uint32_t dead = 0;
        // The float copies, clean, agreed by the jumps made before the label
        // (with has_incoming), and those it keeps once defined.
        FloatCopies::Set float_incoming;
        FloatCopies::Set float_expected;
        // The word moves into even float registers (mtc1) that the code right
        // after the label starts with, each with where its code ends and the
        // float copies after it; the copies of general registers are the
        // label's there. A jump back to the label made where the first k
        // moves would change nothing goes to the end of the k-th, with those
        // float copies.
        struct HeadMove {
            int fs;
            int rt;
            std::size_t end;
            FloatCopies::Set floats;
        };
        std::array<HeadMove, 4> head_moves{};
        std::size_t head_count = 0;
        std::size_t head_end = 0; // where the next head move would start
    };
    // Whether the code being emitted now is reached by any path: code after an
    // unconditional jump is reached by nothing until a label.
    bool reachable = true;

    bool rax_holds(OperandKind kind, const InstructionFields& f) {
        return is_gpr(kind) && rax_register != 0 && register_number(kind, f) == rax_register &&
               e().getSize() == rax_position;
    }
    // After an operation stored rax into its output.
    void note_rax(OperandKind kind, const InstructionFields& f, bool is_narrow = false) {
        rax_register = is_gpr(kind) ? register_number(kind, f) : 0;
        rax_position = e().getSize();
        rax_narrow = is_narrow && caching;
    }
    void forget_rax() { rax_register = 0; }

    // An operation of the integer core keeps register copies for the next;
    // any other operation starts by dropping them.
    class CopiesScope {
    public:
        CopiesScope(RegisterCopies& s, bool integer_core) : s_(s) {
            if (!integer_core) s_.forget_copies();
            s_.caching = integer_core;
        }
        ~CopiesScope() { s_.caching = false; }
        CopiesScope(const CopiesScope&) = delete;
        CopiesScope& operator=(const CopiesScope&) = delete;

    private:
        RegisterCopies& s_;
    };

    // Only rdx, free wherever copies are written back, carries an extension.
    void write_back(int n) {
        slot_sext[n] = narrow[n] || sext[n];
        if (narrow[n]) {
            w().movsxd(RDX, copy_of[n]);
            w().store(gpr_mem(n), RDX);
        } else {
            w().store(gpr_mem(n), copy_of[n]);
        }
        dirty[n] = false;
    }
    // Extends every narrow copy where it is, before a jump, label or test.
    void extend_copies() {
        for (std::uint32_t m = copied() & bits_of(narrow); m != 0; m &= m - 1) {
            const int n = std::countr_zero(m);
            w().movsxd(copy_of[n], copy_of[n]);
            narrow[n] = false;
            sext[n] = true;
        }
        forget_rax();
    }
    void flush_copies() {
        for (std::uint32_t m = copied() & bits_of(dirty); m != 0; m &= m - 1) write_back(std::countr_zero(m));
    }
    // Most operations start by forgetting the copies, and most often there are
    // none: only a copy can be dirty or narrow, so then nothing is to be done.
    bool any_copies = true;
    // The guest registers with a copy, one bit each, in ascending order as the
    // loops over them go: from the few host registers of the pool rather than
    // from all 31 guest registers. Only a register with a copy can be dirty or
    // narrow.
    std::uint32_t copied() const { return any_copies ? copy_mask & ~std::uint32_t{1} : 0; }
    // Only the registers with a copy have anything to reset (and only they
    // have a host register in copy_of, so all of it is reset at once).
    void forget_copies() {
        if (!any_copies) return;
        const std::uint32_t held = copied();
        if (block) flush_copies();
        copy_of.fill(kNoCopy);
        const RegisterFlags kept(~held);
        dirty &= kept;
        narrow &= kept;
        sext &= kept;
        release_all();
        any_copies = false;
    }
    // Only with nothing left to write back.
    void set_copies(const Copies& copies);
    // Before a join of the code falling in with jumps made earlier: a narrow
    // copy that the jumps hold wide in the same register is extended where it is.
    void extend_for(const Copies& incoming);
    // A copy stays where both paths hold it in the same register and agree on
    // what it is good for: its low half (narrow or sign-extended on both), its
    // whole value (wide on both, sign-extended or not), or both.
    static void agree(Copies& into, const Copies& other);
    // A label takes no sign-extended slot: each becomes no copy, four at a time.
    static void drop_slot_sext(Copies& copies);
    // Whether any register of `copies` has a copy in a host register.
    static bool has_copies(const Copies& copies);
    static Copies no_copies() {
        Copies none;
        none.fill(kNoCopy);
        return none;
    }
    // A jump to a label not defined yet, made from here with `copies`.
    void jump_ahead(LabelCopies& target, const Copies& copies);
    // The copies at a label about to be defined here.
    Copies join(const LabelCopies& target) const;
    // Before a jump to a defined label, with nothing left to write back but
    // the copies the label takes as dirty: each
    // copy the label expects goes into its host register, from the host
    // register holding it now or from the context, extended where the label
    // expects it wide. A move waits while its destination still holds the
    // source of another; a cycle of such moves is broken by reading one from
    // the context. A copy the label expects narrow must be narrow here; false
    // when one is not.
    bool put_copies_in_place(const Copies& expected);
    // The context's slot was just written: the copy is stale.
    void drop_copy(int n) {
        dirty[n] = false;
        narrow[n] = false;
        sext[n] = false;
        if (copy_of[n] != kNoCopy) {
            release(copy_of[n]);
            copy_of[n] = kNoCopy;
        }
    }
    // Keeps the value of guest register n, now in `r`, in a host register too.
    void keep_copy(int n, const Xbyak::Reg64& r) {
        const int host = copy_of[n] != kNoCopy ? copy_of[n] : take_host(n);
        last_use[host] = ++use_clock;
        narrow[n] = false;
        sext[n] = false;
        if (host != r.getIdx()) w().mov(host, r.getIdx());
    }
    // A host register of the pool for a copy of guest register n, which has
    // none: a free one, or the least recently used, written back if dirty.
    int take_host(int n) {
        int host;
        if (const std::uint32_t free = kPoolMask & ~pool_used; free != 0) {
            // In the pool's order: the caller-saved ones first, each kind ascending.
            const std::uint32_t scratch = free & ~kPoolSaved;
            host = std::countr_zero(scratch != 0 ? scratch : free);
        } else {
            // Each use with its place in the pool below it: the least is the
            // oldest use, the first in the pool's order among equals. Taken
            // pairwise without a branch, as the order of uses is anyone's guess.
            auto key = [&](int i) { return last_use[kCachePool[i]] << 4 | static_cast<std::uint64_t>(i); };
            static_assert(std::size(kCachePool) == 8);
            const std::uint64_t oldest = std::min(std::min(std::min(key(0), key(1)), std::min(key(2), key(3))),
                                                  std::min(std::min(key(4), key(5)), std::min(key(6), key(7))));
            host = kCachePool[oldest & 15];
            const int old = holder[host];
            if (dirty[old]) write_back(old);
            copy_of[old] = kNoCopy;
            narrow[old] = false;
            sext[old] = false;
            release(host);
        }
        copy_of[n] = host;
        hold(host, n);
        any_copies = true;
        saved_used |= (kPoolSaved >> host & 1) << host;
        last_use[host] = ++use_clock;
        narrow[n] = false;
        sext[n] = false;
        return host;
    }

    // Guest register m's value is the sign extension of the low half of where
    // it is: register 0, a narrow copy, or rax holding it narrow.
    bool narrow_source(int m) const {
        if (m == 0) return true;
        if (rax_register == m && e_size() == rax_position && rax_narrow) return true;
        return copy_of[m] != kNoCopy && (narrow[m] || sext[m]);
    }
    // The host register whose low half holds operand `kind` as the sign
    // extension of that half: rax right after it was stored narrow, or a
    // narrow or sign-extended copy; kZeroRegister for register 0.
    static constexpr int kNoLowRegister = -1, kZeroRegister = -2;
    int low_valid_register(OperandKind kind, const InstructionFields& f) {
        if (!is_gpr(kind)) return kNoLowRegister;
        const int m = register_number(kind, f);
        if (m == 0) return kZeroRegister;
        if (rax_holds(kind, f) && rax_narrow) return RAX;
        if (copy_of[m] == kNoCopy || !(narrow[m] || sext[m])) return kNoLowRegister;
        last_use[copy_of[m]] = ++use_clock;
        return copy_of[m];
    }
    bool narrow_operand(OperandKind kind, const InstructionFields& f) const {
        return is_gpr(kind) && narrow_source(register_number(kind, f));
    }
};

} // namespace Hexfold
