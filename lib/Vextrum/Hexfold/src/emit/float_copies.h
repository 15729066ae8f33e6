#pragma once

// Copies of guest float registers in host xmm registers, kept from one float
// operation to the next. A copy stands for the register's 64-bit slot in the
// context, whatever the float mode: all of it, or its low 32 bits only (a
// single with no upper half loaded). It is written back before anything else
// reads the slot: an operation of the integer core on a float register, a
// word access through the odd-register view (which, with FR = 0, is the upper
// half of the even register below), every call, and every jump, label and
// branch test, so that where paths join every copy is clean. A label keeps
// the copies all paths into it agree on, in the same xmm register; a jump
// back to a label defined earlier reloads from the context the ones not in
// place. No assumption is made that a later jump could break, so nothing here
// has a function emitted again.

#include <array>
#include <bit>
#include <cstdint>

#include "emit/emission.h"
#include "emit/live_abi.h"

namespace Hexfold {

struct FloatCopies {
    // xmm0 and xmm1 are the temporaries of one operation.
    static constexpr int kFirstXmm = 2, kXmmCount = 16;
    static constexpr std::int8_t kNoXmm = -1;

    // The copies at a join, all clean: per guest float register, its xmm
    // register or kNoXmm, and whether the copy holds the whole slot.
    struct Set {
        std::array<std::int8_t, 32> xmm;
        std::uint32_t whole = 0;
        Set() { xmm.fill(kNoXmm); }
        bool empty() const {
            for (std::int8_t x : xmm) {
                if (x != kNoXmm) return false;
            }
            return true;
        }
    };

    Set now;
    std::uint32_t dirty = 0; // copies newer than their slots
    // Per even float register, the general register whose low 32 bits its
    // word is known to equal (a mtc1 or mfc1 between them, and neither
    // written since), or kNoXmm. A jump back to a loop's head that moves the
    // one into the other skips the move.
    std::array<std::int8_t, 32> word_of = none_related();
    // A bit for every n whose word_of may be a register (and others, once
    // dropped): most instructions write a general register, and most of the
    // time no float register is related to any.
    std::uint32_t maybe_related = 0;
    std::array<std::int8_t, kXmmCount> holder = none_held();
    std::array<std::uint64_t, kXmmCount> last_use{};
    std::uint64_t clock = 0;

    static std::array<std::int8_t, 32> none_related() {
        std::array<std::int8_t, 32> none;
        none.fill(kNoXmm);
        return none;
    }
    // Float register n's word equals general register g's low half now.
    void relate(int n, int g) {
        word_of[static_cast<std::size_t>(n)] = static_cast<std::int8_t>(g);
        maybe_related |= std::uint32_t{1} << n;
    }
    bool related(int n, int g) const { return word_of[static_cast<std::size_t>(n)] == g; }
    // General register g was written.
    void gpr_written(int g) {
        for (std::uint32_t m = maybe_related; m != 0; m &= m - 1) {
            const int n = std::countr_zero(m);
            if (word_of[static_cast<std::size_t>(n)] == g) {
                word_of[static_cast<std::size_t>(n)] = kNoXmm;
                maybe_related &= ~(std::uint32_t{1} << n);
            }
        }
    }
    static std::array<std::int8_t, kXmmCount> none_held() {
        std::array<std::int8_t, kXmmCount> none;
        none.fill(kNoXmm);
        return none;
    }
    bool whole(int n) const { return (now.whole >> n & 1) != 0; }

    // No copies, and no code: at a function's start and end, and after code
    // that nothing runs on from.
    void reset() {
        now = Set{};
        dirty = 0;
        holder = none_held();
        word_of = none_related();
        maybe_related = 0;
    }

    void write_back(Emission& out, int n) {
        if ((dirty >> n & 1) == 0) return;
        out.w().float_store(fpr_mem(n), now.xmm[n], whole(n));
        dirty &= ~(std::uint32_t{1} << n);
    }
    void write_back_all(Emission& out) {
        for (std::uint32_t m = dirty; m != 0; m &= m - 1) write_back(out, std::countr_zero(m));
    }
    // Before a call: the callee may read and write every slot, and it keeps
    // no xmm register.
    void forget(Emission& out) {
        write_back_all(out);
        reset();
    }
    void drop(int n) {
        word_of[static_cast<std::size_t>(n)] = kNoXmm;
        if (now.xmm[n] == kNoXmm) return;
        holder[static_cast<std::size_t>(now.xmm[n])] = kNoXmm;
        now.xmm[n] = kNoXmm;
        now.whole &= ~(std::uint32_t{1} << n);
        dirty &= ~(std::uint32_t{1} << n);
    }
    // Before other code reads the slot of register n, or writes it (the copy
    // is then stale).
    void release(Emission& out, int n, bool written) {
        write_back(out, n);
        if (written) drop(n);
    }
    // The word of register n through the float mode's view: an odd one may
    // be the upper half of the slot below.
    void release_word(Emission& out, int n, bool written) {
        if (n % 2 != 0) release(out, n - 1, written);
        release(out, n, written);
    }

    // The xmm register holding register n as a single (its low 32 bits) or a
    // double, loaded from the context when it has no copy.
    int source(Emission& out, int n, bool is_double) {
        if (now.xmm[n] != kNoXmm && (!is_double || whole(n))) {
            last_use[static_cast<std::size_t>(now.xmm[n])] = ++clock;
            return now.xmm[n];
        }
        const std::int8_t related_to = word_of[static_cast<std::size_t>(n)];
        release(out, n, true);
        const int x = take(out, n);
        out.w().float_load(x, fpr_mem(n), is_double);
        if (related_to != kNoXmm) relate(n, related_to); // the same value, now in its copy
        if (is_double) now.whole |= std::uint32_t{1} << n;
        return x;
    }
    // Register n = the single or double in xmm register `from`. A single
    // keeps the upper half of the slot where the copy holds it.
    void set(Emission& out, int n, int from, bool is_double) {
        const std::uint32_t bit = std::uint32_t{1} << n;
        word_of[static_cast<std::size_t>(n)] = kNoXmm;
        if (now.xmm[n] == kNoXmm) {
            take(out, n);
            out.e().movaps(Xbyak::Xmm(now.xmm[n]), Xbyak::Xmm(from));
            if (is_double) now.whole |= bit;
        } else if (now.xmm[n] != from) {
            if (!is_double && whole(n)) {
                out.w().float_op(0x10, now.xmm[n], from, false); // movss: the upper half stays
            } else {
                out.e().movaps(Xbyak::Xmm(now.xmm[n]), Xbyak::Xmm(from));
                if (is_double) now.whole |= bit;
            }
        } else if (is_double) {
            now.whole |= bit;
        }
        last_use[static_cast<std::size_t>(now.xmm[n])] = ++clock;
        dirty |= bit;
    }
    // The word of even register n (the low half of its slot in both float
    // modes) = the low 32 bits of general host register `from`.
    void set_word(Emission& out, int n, int from) {
        const std::uint32_t bit = std::uint32_t{1} << n;
        word_of[static_cast<std::size_t>(n)] = kNoXmm;
        if (now.xmm[n] != kNoXmm && whole(n)) {
            out.e().movd(Xbyak::Xmm(0), Xbyak::Reg32(from));
            out.w().float_op(0x10, now.xmm[n], 0, false); // movss: the upper half stays
        } else {
            if (now.xmm[n] == kNoXmm) take(out, n);
            out.e().movd(Xbyak::Xmm(now.xmm[n]), Xbyak::Reg32(from));
        }
        last_use[static_cast<std::size_t>(now.xmm[n])] = ++clock;
        dirty |= bit;
    }
    // General host register `to` = the word of even register n from its copy;
    // false when it has none.
    bool word(Emission& out, int n, int to) {
        if (now.xmm[n] == kNoXmm) return false;
        last_use[static_cast<std::size_t>(now.xmm[n])] = ++clock;
        out.e().movd(Xbyak::Reg32(to), Xbyak::Xmm(now.xmm[n]));
        return true;
    }
    // Register n's result was computed in place, in its own copy.
    void changed(int n, bool is_double) {
        word_of[static_cast<std::size_t>(n)] = kNoXmm;
        dirty |= std::uint32_t{1} << n;
        if (is_double) now.whole |= std::uint32_t{1} << n;
    }

    // At a join: the copies both sides hold in the same xmm register, whole
    // where both are.
    static void agree(Set& into, const Set& other) {
        for (int n = 0; n < 32; ++n) {
            if (into.xmm[static_cast<std::size_t>(n)] != other.xmm[static_cast<std::size_t>(n)]) {
                into.xmm[static_cast<std::size_t>(n)] = kNoXmm;
            }
            if (into.xmm[static_cast<std::size_t>(n)] == kNoXmm) into.whole &= ~(std::uint32_t{1} << n);
        }
        into.whole &= other.whole;
    }
    // The copies become `copies`, which the code reaching here holds: no code.
    void adopt(const Set& copies) {
        reset();
        now = copies;
        for (int n = 0; n < 32; ++n) {
            if (now.xmm[static_cast<std::size_t>(n)] != kNoXmm) {
                holder[static_cast<std::size_t>(now.xmm[static_cast<std::size_t>(n)])] = static_cast<std::int8_t>(n);
            }
        }
    }
    // Before a jump to a label defined earlier, everything written back: each
    // copy the label expects that is not in place is loaded from the context.
    void put_in_place(Emission& out, const Set& expected) {
        for (int n = 0; n < 32; ++n) {
            const std::int8_t x = expected.xmm[static_cast<std::size_t>(n)];
            if (x == kNoXmm) continue;
            const bool want_whole = (expected.whole >> n & 1) != 0;
            if (now.xmm[static_cast<std::size_t>(n)] == x && (whole(n) || !want_whole)) continue;
            out.w().float_load(x, fpr_mem(n), want_whole);
        }
        adopt(expected);
    }

private:
    // A free xmm register for register n, or the least recently used one's,
    // written back first.
    int take(Emission& out, int n) {
        int x = kNoXmm;
        for (int i = kFirstXmm; i < kXmmCount && x == kNoXmm; ++i) {
            if (holder[static_cast<std::size_t>(i)] == kNoXmm) x = i;
        }
        if (x == kNoXmm) {
            x = kFirstXmm;
            for (int i = kFirstXmm + 1; i < kXmmCount; ++i) {
                if (last_use[static_cast<std::size_t>(i)] < last_use[static_cast<std::size_t>(x)]) x = i;
            }
            const int old = holder[static_cast<std::size_t>(x)];
            write_back(out, old);
            drop(old);
        }
        holder[static_cast<std::size_t>(x)] = static_cast<std::int8_t>(n);
        now.xmm[static_cast<std::size_t>(n)] = static_cast<std::int8_t>(x);
        now.whole &= ~(std::uint32_t{1} << n);
        last_use[static_cast<std::size_t>(x)] = ++clock;
        return x;
    }
};

} // namespace Hexfold
