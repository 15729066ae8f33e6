/*
 * Turns the live state of the register copies into snapshots of 32 encoded entries, merges
 * snapshots where paths meet, and makes the live state match one again. Forward jumps feed their
 * snapshots through jump_ahead into the label, join adds the state of the code falling in, and a
 * jump to a defined label goes through put_copies_in_place, which emits the moves and ends in
 * set_copies. The merging functions work on snapshots alone; only extend_for and
 * put_copies_in_place emit code. The vector loops step through four registers at a time and rely
 * on the exact values of the flag constants.
 */
#include "emit/register_copies.h"

#include <emmintrin.h>

namespace Hexfold {
namespace {

// Four bits as four lanes, each all ones where its bit is set.
alignas(16) constexpr std::int32_t kLaneMasks[16][4] = {
    {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},  {0, 0, -1, 0},  {-1, 0, -1, 0},
    {0, -1, -1, 0}, {-1, -1, -1, 0}, {0, 0, 0, -1},   {-1, 0, 0, -1},  {0, -1, 0, -1}, {-1, -1, 0, -1},
    {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};

} // namespace

RegisterCopies::Copies RegisterCopies::current_copies() const {
    const std::uint32_t held = copied();
    // Masking by the held registers matters twice: stale flags of registers without a copy are
    // ignored, and no flag is ORed into an entry of -1. Narrow wins over sign-extended, so an
    // entry carries at most one flag, which agree depends on.
    const std::uint32_t narrow_bits = bits_of(narrow) & held;
    const std::uint32_t sext_bits = bits_of(sext) & held & ~narrow_bits;
    const std::uint32_t slot_bits = bits_of(slot_sext) & ~held & ~std::uint32_t{1};
    auto lanes_of = [](std::uint32_t bits, int n) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneMasks[bits >> n & 15]));
    };
    Copies copies;
    for (int n = 0; n < 32; n += 4) {
        // Entries start as the bare host register or -1. Guest register 3 in host register 7
        // becomes 7 | 16 = 23 when narrow and 7 | 32 = 39 when sign-extended; without a copy but
        // with a sign-extended slot, its -1 is replaced by 64.
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy_of.data() + n));
        c = _mm_or_si128(c, _mm_and_si128(lanes_of(narrow_bits, n), _mm_set1_epi32(kNarrowCopy)));
        c = _mm_or_si128(c, _mm_and_si128(lanes_of(sext_bits, n), _mm_set1_epi32(kSextCopy)));
        const __m128i slot = lanes_of(slot_bits, n);
        c = _mm_or_si128(_mm_andnot_si128(slot, c), _mm_and_si128(slot, _mm_set1_epi32(kSlotSext)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(copies.data() + n), c);
    }
    return copies;
}

void RegisterCopies::drop_narrow(Copies& copies) {
    const __m128i none = _mm_set1_epi32(kNoCopy), narrow_flag = _mm_set1_epi32(kNarrowCopy);
    const __m128i host = _mm_set1_epi32(~kCopyFlags), zero = _mm_setzero_si128();
    for (int n = 0; n < 32; n += 4) {
        auto* at = reinterpret_cast<__m128i*>(copies.data() + n);
        const __m128i c = _mm_loadu_si128(at);
        const __m128i gone =
            _mm_or_si128(_mm_cmpeq_epi32(c, none),
                         _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(c, narrow_flag), zero), _mm_set1_epi32(-1)));
        // Clearing both flags turns 39 into 7, while 23 becomes -1, since its upper half cannot be
        // relied on.
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(gone, none), _mm_andnot_si128(gone, _mm_and_si128(c, host))));
    }
}

void RegisterCopies::set_copies(const Copies& copies) {
    // The masks must be empty first, because hold below only adds bits and would leave those of
    // the earlier copies set.
    release_all();
    // Four registers at a time: which have a copy (a host register below
    // 16 with its flags, so below kSlotSext; register 0 never has one),
    // in which host register, narrow or sign-extended, and which a low
    // half is known of.
    std::uint32_t held = 0, low = 0, narrow_bits = 0, sext_bits = 0;
    const __m128i none = _mm_set1_epi32(kNoCopy), slot = _mm_set1_epi32(kSlotSext);
    const __m128i flags = _mm_set1_epi32(kCopyFlags), zero = _mm_setzero_si128();
    const __m128i host_bits = _mm_set1_epi32(~kCopyFlags), narrow_flag = _mm_set1_epi32(kNarrowCopy);
    const __m128i sext_flag = _mm_set1_epi32(kSextCopy);
    auto bits = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(m))); };
    for (int n = 0; n < 32; n += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copies.data() + n));
        // Of the possible entries, -1 and 64 fall outside this range, so 7, 23 and 39 count as
        // copies.
        __m128i has = _mm_and_si128(_mm_cmpgt_epi32(c, none), _mm_cmplt_epi32(c, slot));
        if (n == 0) has = _mm_and_si128(has, _mm_setr_epi32(0, -1, -1, -1));
        // The lanes with a copy that carries any of `flag`'s bits.
        auto has_flag = [&](__m128i flag) {
            return _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(c, flag), zero), has);
        };
        // A flagged copy also marks its slot as sign-extended: with nothing left to write back,
        // slot and copy hold the same value. The mark then still serves once the copy is given up.
        const __m128i valid = _mm_or_si128(_mm_cmpeq_epi32(c, slot), has_flag(flags));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(copy_of.data() + n),
                         _mm_or_si128(_mm_and_si128(has, _mm_and_si128(c, host_bits)), _mm_andnot_si128(has, none)));
        held |= bits(has) << n;
        low |= bits(valid) << n;
        narrow_bits |= bits(has_flag(narrow_flag)) << n;
        sext_bits |= bits(has_flag(sext_flag)) << n;
    }
    dirty.reset();
    narrow = RegisterFlags(narrow_bits);
    sext = RegisterFlags(sext_bits);
    // Bit 0 keeps its earlier value, as the snapshot says nothing about register 0.
    slot_sext = RegisterFlags((low & ~std::uint32_t{1}) | (bits_of(slot_sext) & 1));
    // Clears the lowest set bit on each round, so only held registers are visited. Two guest
    // registers must not share a host register here, or holder would keep just the later one.
    // last_use is left as it was.
    for (std::uint32_t m = held; m != 0; m &= m - 1) {
        const int n = std::countr_zero(m);
        hold(copy_of[n], n);
    }
    any_copies = held != 0;
}

void RegisterCopies::extend_for(const Copies& incoming) {
    for (std::uint32_t m = copied() & bits_of(narrow); m != 0; m &= m - 1) {
        const int n = std::countr_zero(m);
        // Matches 7 and 39 but not 23 for a copy in host register 7. Without the extension, agree
        // would reduce 23 against 7 to no copy, and 23 against 39 to a narrow one. The dirty flag
        // stays, since the slot is still behind.
        if ((incoming[n] & ~kSextCopy) == copy_of[n]) {
            w().movsxd(copy_of[n], copy_of[n]);
            narrow[n] = false;
            sext[n] = true;
        }
    }
}

void RegisterCopies::agree(Copies& into, const Copies& other) {
    // Four registers at a time, each lane worked out both ways and the
    // registers the two already agree on kept as they are: the result
    // is read four at a time next, which entries stored one by one would
    // not forward to.
    const __m128i none = _mm_set1_epi32(kNoCopy), slot = _mm_set1_epi32(kSlotSext);
    const __m128i flags = _mm_set1_epi32(kCopyFlags), narrow_flag = _mm_set1_epi32(kNarrowCopy);
    const __m128i sext_flag = _mm_set1_epi32(kSextCopy), host_bits = _mm_set1_epi32(~kCopyFlags);
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi32(-1);
    auto pick = [](__m128i m, __m128i x, __m128i y) {
        return _mm_or_si128(_mm_and_si128(m, x), _mm_andnot_si128(m, y));
    };
    auto is = [](__m128i x, __m128i y) { return _mm_cmpeq_epi32(x, y); };
    auto is_not = [&](__m128i x, __m128i y) { return _mm_xor_si128(_mm_cmpeq_epi32(x, y), ones); };
    for (int n = 0; n < 32; n += 4) {
        auto* at = reinterpret_cast<__m128i*>(into.data() + n);
        const __m128i a = _mm_loadu_si128(at);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other.data() + n));
        const __m128i same = is(a, b);
        // Where all four entries match there is nothing to store.
        if (_mm_movemask_ps(_mm_castsi128_ps(same)) == 15) continue;
        const __m128i fa = _mm_and_si128(a, flags), fb = _mm_and_si128(b, flags);
        const __m128i host = _mm_and_si128(a, host_bits);
        // No copy on one side, or copies in different host registers:
        // a sign-extended slot where both halves are known low, else none.
        const __m128i a_low = _mm_or_si128(is(a, slot), _mm_and_si128(is_not(a, none), is_not(fa, zero)));
        const __m128i b_low = _mm_or_si128(is(b, slot), _mm_and_si128(is_not(b, none), is_not(fb, zero)));
        // An entry of 64 has no flag bits and -1 has all of them, so both are tested for by value
        // before host registers are compared.
        const __m128i apart =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(is(a, none), is(b, none)), _mm_or_si128(is(a, slot), is(b, slot))),
                         is_not(host, _mm_and_si128(b, host_bits)));
        // Entries 23 and 40 lie in host registers 7 and 8 but are both good for their low half,
        // giving 64; 23 and 8 give -1.
        const __m128i apart_result = pick(_mm_and_si128(a_low, b_low), slot, none);
        // The same host register: good for its low half where both are
        // (narrow or sign-extended), for its whole value where both are.
        const __m128i low = _mm_and_si128(is_not(fa, zero), is_not(fb, zero));
        const __m128i whole = _mm_and_si128(is_not(fa, narrow_flag), is_not(fb, narrow_flag));
        // In the same host register, 23 with 39 agree on the low half only and give 23; 39 with 7
        // agree on the whole value only and give 7; 23 with 7 share nothing and give -1.
        const __m128i kept = pick(low, pick(whole, _mm_or_si128(host, sext_flag), _mm_or_si128(host, narrow_flag)),
                                  pick(whole, host, none));
        _mm_storeu_si128(at, pick(same, a, pick(apart, apart_result, kept)));
    }
}

void RegisterCopies::drop_slot_sext(Copies& copies) {
    const __m128i none = _mm_set1_epi32(kNoCopy), slot = _mm_set1_epi32(kSlotSext);
    for (int n = 0; n < 32; n += 4) {
        auto* at = reinterpret_cast<__m128i*>(copies.data() + n);
        const __m128i c = _mm_loadu_si128(at);
        const __m128i is_slot = _mm_cmpeq_epi32(c, slot);
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(is_slot, c), _mm_and_si128(is_slot, none)));
    }
}

bool RegisterCopies::has_copies(const Copies& copies) {
    const __m128i none = _mm_set1_epi32(kNoCopy), slot = _mm_set1_epi32(kSlotSext);
    __m128i any = _mm_setzero_si128();
    for (int n = 0; n < 32; n += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copies.data() + n));
        // Collects the lanes that are neither -1 nor 64, so one test after the loop answers for
        // all 32 entries.
        any = _mm_or_si128(any, _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi32(c, none), _mm_cmpeq_epi32(c, slot)),
                                                 _mm_set1_epi32(-1)));
    }
    return _mm_movemask_epi8(any) != 0;
}

void RegisterCopies::jump_ahead(LabelCopies& target, const Copies& copies) {
    // An unset incoming is all zeros, which would read as copies in host register 0, so the first
    // jump assigns its snapshot and later ones can only reduce it.
    if (!target.has_incoming) {
        target.incoming = copies;
        target.has_incoming = true;
    } else {
        agree(target.incoming, copies);
    }
}

RegisterCopies::Copies RegisterCopies::join(const LabelCopies& target) const {
    if (target.has_incoming) {
        Copies copies = target.incoming;
        // Code that cannot fall into the label has no say, or its leftover state would cost copies
        // the jumps agree on. With neither jumps nor fall-through, nothing is known and no copy is
        // taken.
        if (reachable) agree(copies, current_copies());
        return copies;
    }
    return reachable ? current_copies() : no_copies();
}

bool RegisterCopies::put_copies_in_place(const Copies& expected) {
    bool kept = true;
    struct Move {
        int to;
        int guest;
        int from; // kNoCopy: the context
        bool extend;
    };
    std::vector<Move> moves;
    for (int n = 1; n < 32; ++n) {
        if (expected[n] == kNoCopy) continue;
        if (expected[n] == kSlotSext) {
            // The slot itself must hold a sign-extended value, which a flagged copy vouches for as
            // well once written back. On failure the flags are set and emission simply goes on.
            if (!low_valid(current(n))) {
                speculation_failed = true;
                kept = false;
                if (!speculate) failed = true;
            }
            continue;
        }
        const int to = expected[n] & ~kCopyFlags;
        // An entry of 23 asks for the low half, 7 for the whole value, and 39 for both.
        const bool want_low = (expected[n] & kCopyFlags) != 0;
        const bool want_whole = (expected[n] & kNarrowCopy) == 0;
        if (want_low && !(copy_of[n] != kNoCopy ? narrow[n] || sext[n] : slot_sext[n])) {
            speculation_failed = true;
            kept = false;
            if (!speculate) failed = true; // cannot happen: no label takes narrow copies then
        }
        // Only a narrow copy needs extending; a value loaded from the context is whole already.
        const bool extend = want_whole && copy_of[n] != kNoCopy && narrow[n];
        if (to == copy_of[n]) {
            if (extend) w().movsxd(to, to); // no other move reads or writes `to`
        } else {
            moves.push_back({to, n, copy_of[n], extend});
        }
    }
    // With 6 to 7 and 7 to 8 pending, the second goes first, since the first would overwrite its
    // source. Sources and destinations are each distinct, so when no move is ready, only cycles
    // remain.
    while (!moves.empty()) {
        std::size_t ready = moves.size();
        for (std::size_t i = 0; i < moves.size() && ready == moves.size(); ++i) {
            bool read_later = false;
            for (std::size_t j = 0; j < moves.size(); ++j) read_later |= j != i && moves[j].from == moves[i].to;
            if (!read_later) ready = i;
        }
        if (ready == moves.size()) {
            // For 6 to 7 and 7 to 6, the first is switched to read the context, which frees 6 for
            // the second; the first then loads 7. The slot must be current before that, and the
            // source is still intact because its move is pending.
            if (dirty[moves.front().guest]) write_back(moves.front().guest);
            moves.front().from = kNoCopy;
            continue;
        }
        const Move move = moves[ready];
        moves.erase(moves.begin() + static_cast<std::ptrdiff_t>(ready));
        // Tested before extend, which may still be set on a move taken out of a cycle.
        if (move.from == kNoCopy) {
            w().load(move.to, gpr_mem(move.guest)); // current, and extended
        } else if (move.extend) {
            w().movsxd(move.to, move.from);
        } else {
            w().mov(move.to, move.from);
        }
    }
    // Comes last because the steps above read the old copy_of, narrow and dirty, which this
    // replaces.
    set_copies(expected);
    return kept;
}

} // namespace Hexfold
