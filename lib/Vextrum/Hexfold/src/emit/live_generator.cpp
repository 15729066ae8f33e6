#include "hexfold/live_generator.h"

#include <cstddef>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <initializer_list>
#include <iterator>
#include <optional>

#include <emmintrin.h>

#include "emit/code_block.h"
#include "emit/unwind_info.h"
#include "emit/x86_writer.h"
#include "tarnix/traps.h"

namespace Hexfold {
namespace {

using namespace Xbyak::util;
using tarnix::RegisterContext;

// Registers of generated code. The callee-saved ones hold what lives for the
// whole function; everything else is a temporary of one operation.
const Xbyak::Reg64& kRam = rbx; // RDRAM base + 0x80000000: guest address A is at kRam + A
const Xbyak::Reg64& kCtx = r12; // the register context
const Xbyak::Reg64& kHi = r14;
const Xbyak::Reg64& kLo = r15;
// The same as host register numbers, for the direct encoder.
constexpr int RAX = 0, RCX = 1, RDX = 2, RSP = 4, RDI = 7;
constexpr int kRamIdx = 3, kCtxIdx = 12, kHiIdx = 14, kLoIdx = 15;

// The callee-saved registers, in push order. rbx, r12, r14 and r15 hold the
// function's own values above; rbp and r13 belong to the pool of register
// copies, and only a function whose copies reach them saves them. The
// prologue and each epilogue take a fixed number of bytes, written once the
// function's end says which are saved; a nop fills the rest.
constexpr int kPushOrder[6] = {3, 5, 12, 13, 14, 15};
constexpr std::uint32_t kPoolSaved = 1u << 5 | 1u << 13;
constexpr std::uint8_t kDwarfNumber[16] = {0, 2, 1, 3, 7, 6, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::size_t kPrologueBytes = 14, kEpilogueBytes = 15;
// Below the pushes: the latched jump target at [rsp] and the floating-point
// condition at [rsp + 8], the stack 16-byte aligned at calls.
constexpr std::int32_t kCondSlot = 8;
std::uint8_t frame_bytes(std::uint32_t pushes) { return pushes % 2 == 0 ? 24 : 16; }

bool saves(std::uint32_t used, int r) { return (kPoolSaved >> r & 1) == 0 || (used >> r & 1) != 0; }
std::uint8_t* put_nop(std::uint8_t* p, std::size_t n) {
    static constexpr std::uint8_t kNops[4][3] = {{}, {0x90}, {0x66, 0x90}, {0x0F, 0x1F, 0x00}};
    std::memcpy(p, kNops[n], n);
    return p + n;
}
std::uint8_t* put_push_pop(std::uint8_t* p, int r, std::uint8_t op) {
    if (r >= 8) *p++ = 0x41;
    *p++ = static_cast<std::uint8_t>(op + (r & 7));
    return p;
}

// The prologue of a function whose copies used the pool registers `used`
// (one bit per host register), and the frame it builds.
FrameLayout prologue(std::uint32_t used, std::uint8_t (&code)[kPrologueBytes]) {
    FrameLayout layout{};
    std::uint8_t* p = code;
    for (int r : kPushOrder) {
        if (!saves(used, r)) continue;
        p = put_push_pop(p, r, 0x50);
        layout.push_ends[layout.push_count] = static_cast<std::uint32_t>(p - code);
        layout.pushed[layout.push_count++] = kDwarfNumber[r];
    }
    const std::uint8_t frame = frame_bytes(layout.push_count);
    for (std::uint8_t b : {0x48, 0x83, 0xEC}) *p++ = b; // sub rsp, imm8
    *p++ = frame;
    layout.adjust_end = static_cast<std::uint32_t>(p - code);
    layout.adjust_bytes = frame;
    put_nop(p, static_cast<std::size_t>(code + kPrologueBytes - p));
    return layout;
}

void epilogue(std::uint32_t used, std::uint8_t (&code)[kEpilogueBytes]) {
    std::uint32_t pushes = 0;
    std::size_t bytes = 4 + 1; // add rsp, imm8 and ret
    for (int r : kPushOrder) {
        if (!saves(used, r)) continue;
        ++pushes;
        bytes += r >= 8 ? 2 : 1;
    }
    std::uint8_t* p = put_nop(code, kEpilogueBytes - bytes);
    for (std::uint8_t b : {0x48, 0x83, 0xC4}) *p++ = b; // add rsp, imm8
    *p++ = frame_bytes(pushes);
    for (auto r = std::rbegin(kPushOrder); r != std::rend(kPushOrder); ++r) {
        if (saves(used, *r)) p = put_push_pop(p, *r, 0x58);
    }
    *p = 0xC3;
}

constexpr std::size_t kCodeCapacity = 4u << 20;
constexpr std::size_t kDataCapacity = 64u << 10;

int gpr_offset(int n) { return static_cast<int>(offsetof(RegisterContext, r0)) + 8 * n; }
int fpr_offset(int n) { return static_cast<int>(offsetof(RegisterContext, f0)) + 8 * n; }

[[noreturn]] void syscall_trap(std::uint32_t vram) {
    std::fprintf(stderr, "syscall at 0x%08X\n", vram);
    tarnix::exit_now(1);
}

// The float control and status word as far as it is modelled: its rounding
// field, kept in the host thread's rounding direction. Every game thread runs
// on a host thread of its own, so the direction is per game thread.
tarnix::gpr fcsr_read() {
    switch (std::fegetround()) {
    case FE_TOWARDZERO: return 1;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 0;
    }
}

// Only the rounding bits change; the flags and enables are not modelled.
void fcsr_write(std::uint32_t value) {
    static constexpr int kModes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    std::fesetround(kModes[value & 3]);
}

// Where a function's last instruction is not a return, the code after its body
// belongs to nothing: running on would enter the next function's prologue.
[[noreturn]] void ran_past_end(const char* function) {
    std::fprintf(stderr, "Function %s ran past its end\n", function);
    tarnix::exit_now(1);
}

[[noreturn]] void unbound_import(std::uint32_t import_index) {
    std::fprintf(stderr, "Call to import %u, which was never bound\n", import_index);
    tarnix::exit_now(1);
}

[[noreturn]] void unbound_reference(std::uint32_t section, std::uint32_t offset) {
    std::fprintf(stderr, "Call to section %u offset 0x%X, which was never bound\n", section, offset);
    tarnix::exit_now(1);
}

bool is_gpr(OperandKind kind) { return kind == OperandKind::Rd || kind == OperandKind::Rs || kind == OperandKind::Rt; }
bool is_long(OperandKind kind) {
    return kind == OperandKind::FdLong || kind == OperandKind::FsLong || kind == OperandKind::FtLong;
}

// Where each kind's register number lies in InstructionFields; -1 for kinds
// without one. Looked up rather than switched on: nearly every operand of
// every operation asks.
constexpr std::array<std::int8_t, static_cast<std::size_t>(OperandKind::JumpTarget) + 1> kRegisterField = [] {
    std::array<std::int8_t, static_cast<std::size_t>(OperandKind::JumpTarget) + 1> at{};
    at.fill(-1);
    auto set = [&](std::initializer_list<OperandKind> kinds, std::size_t offset) {
        for (OperandKind kind : kinds) at[static_cast<std::size_t>(kind)] = static_cast<std::int8_t>(offset);
    };
    set({OperandKind::Rd}, offsetof(InstructionFields, rd));
    set({OperandKind::Rs}, offsetof(InstructionFields, rs));
    set({OperandKind::Rt}, offsetof(InstructionFields, rt));
    set({OperandKind::FdSingle, OperandKind::FdDouble, OperandKind::FdWord, OperandKind::FdLong},
        offsetof(InstructionFields, fd));
    set({OperandKind::FsSingle, OperandKind::FsDouble, OperandKind::FsWord, OperandKind::FsLong},
        offsetof(InstructionFields, fs));
    set({OperandKind::FtSingle, OperandKind::FtDouble, OperandKind::FtWord, OperandKind::FtLong},
        offsetof(InstructionFields, ft));
    return at;
}();

// One flag per guest register, kept as the bits of one word of its own (eight
// bytes, so that no two flag words' updates merge into one wide write): the
// joins read them whole right after single updates, which bytes stored one by
// one would not forward to.
using RegisterFlags = std::bitset<32>;
static_assert(sizeof(RegisterFlags) == 8 && alignof(RegisterFlags) == 8);
std::uint32_t bits_of(const RegisterFlags& flags) { return static_cast<std::uint32_t>(flags.to_ulong()); }

int register_number(OperandKind kind, const InstructionFields& f) {
    const auto k = static_cast<std::size_t>(kind);
    const int at = k < kRegisterField.size() ? kRegisterField[k] : -1;
    return at < 0 ? -1 : reinterpret_cast<const std::uint8_t*>(&f)[at];
}

bool is_single(OperandKind kind) {
    return kind == OperandKind::FdSingle || kind == OperandKind::FsSingle || kind == OperandKind::FtSingle;
}
bool is_double(OperandKind kind) {
    return kind == OperandKind::FdDouble || kind == OperandKind::FsDouble || kind == OperandKind::FtDouble;
}

// Conversions to integers that the host has no instruction for. Out of range
// and NaN give the host's integer indefinite, as its own conversions do.
std::int32_t to_w(double v) {
    return v >= -2147483648.0 && v < 2147483648.0 ? static_cast<std::int32_t>(v) : INT32_MIN;
}
std::int64_t to_l(double v) {
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<std::int64_t>(v) : INT64_MIN;
}
// Round: to nearest, halfway cases away from zero. The console rounds them to
// even; the away-from-zero rule is kept on purpose, so round.w of 2.5 gives 3
// here and 2 there (the differential corpus marks such inputs as ties).
std::int32_t round_w_s(float x) { return to_w(std::round(static_cast<double>(x))); }
std::int32_t round_w_d(double x) { return to_w(std::round(x)); }
std::int64_t round_l_s(float x) { return to_l(std::round(static_cast<double>(x))); }
std::int64_t round_l_d(double x) { return to_l(std::round(x)); }
std::int32_t ceil_w_s(float x) { return to_w(std::ceil(static_cast<double>(x))); }
std::int32_t ceil_w_d(double x) { return to_w(std::ceil(x)); }
std::int64_t ceil_l_s(float x) { return to_l(std::ceil(static_cast<double>(x))); }
std::int64_t ceil_l_d(double x) { return to_l(std::ceil(x)); }
std::int32_t floor_w_s(float x) { return to_w(std::floor(static_cast<double>(x))); }
std::int32_t floor_w_d(double x) { return to_w(std::floor(x)); }
std::int64_t floor_l_s(float x) { return to_l(std::floor(static_cast<double>(x))); }
std::int64_t floor_l_d(double x) { return to_l(std::floor(x)); }

} // namespace

struct LiveGenerator::State {
    LiveGenerationInputs inputs;
    std::unique_ptr<CodeBlock> block;
    // Declared after the block: labels must go before the assembler they belong to.
    // Each function's entry as a code offset, once started; a local call is a
    // call rel32 whose displacement is written when the module is finished.
    std::vector<std::size_t> entries;
    std::vector<std::pair<std::size_t, std::size_t>> local_calls; // (function index, code offset after the call)
    std::vector<bool> started;
    // The open branch's jump over its block: the code offset just past its
    // 32-bit displacement, filled in when the block closes. A branch is far
    // too common to pay for one of the assembler's labels.
    std::optional<std::size_t> open_branch;
    std::string function_name;
    bool failed = false;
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
    std::uint32_t saved_used = 0;       // the callee-saved pool registers the current function used
    std::vector<std::size_t> epilogues; // of the current function, as code offsets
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
    std::size_t current_function = 0;
    std::size_t outside_calls_at_start = 0;
    std::size_t local_calls_at_start = 0;
    std::size_t switch_errors_at_start = 0;
    bool takes_narrow_copies(LabelId label) const {
        return speculate && std::find(wide_labels.begin(), wide_labels.end(), label.key()) == wide_labels.end();
    }
    void broke(LabelId label) {
        if (std::find(wide_labels.begin(), wide_labels.end(), label.key()) == wide_labels.end()) {
            wide_labels.push_back(label.key());
        }
    }
    // Four bits as four lanes, each all ones where its bit is set.
    alignas(16) static constexpr std::int32_t kLaneMasks[16][4] = {
        {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},  {0, 0, -1, 0},  {-1, 0, -1, 0},
        {0, -1, -1, 0}, {-1, -1, -1, 0}, {0, 0, 0, -1},   {-1, 0, 0, -1},  {0, -1, 0, -1}, {-1, -1, 0, -1},
        {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};
    // Taken at every jump, label and branch test: the few registers with a
    // copy say their flags as bits, and the array is written four registers
    // at a time, as its readers (agree, set_copies) load it; entries stored
    // one by one would not forward to those loads.
    Copies current_copies() const {
        const std::uint32_t held = copied();
        const std::uint32_t narrow_bits = bits_of(narrow) & held;
        const std::uint32_t sext_bits = bits_of(sext) & held & ~narrow_bits;
        const std::uint32_t slot_bits = bits_of(slot_sext) & ~held & ~std::uint32_t{1};
        auto lanes_of = [](std::uint32_t bits, int n) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneMasks[bits >> n & 15]));
        };
        Copies copies;
        for (int n = 0; n < 32; n += 4) {
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy_of.data() + n));
            c = _mm_or_si128(c, _mm_and_si128(lanes_of(narrow_bits, n), _mm_set1_epi32(kNarrowCopy)));
            c = _mm_or_si128(c, _mm_and_si128(lanes_of(sext_bits, n), _mm_set1_epi32(kSextCopy)));
            const __m128i slot = lanes_of(slot_bits, n);
            c = _mm_or_si128(_mm_andnot_si128(slot, c), _mm_and_si128(slot, _mm_set1_epi32(kSlotSext)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(copies.data() + n), c);
        }
        return copies;
    }
    // Without narrow copies: a narrow one becomes no copy, a sign-extended
    // one a plain one; four at a time (no sign-extended slot is left here).
    static void drop_narrow(Copies& copies) {
        const __m128i none = _mm_set1_epi32(kNoCopy), narrow_flag = _mm_set1_epi32(kNarrowCopy);
        const __m128i host = _mm_set1_epi32(~kCopyFlags), zero = _mm_setzero_si128();
        for (int n = 0; n < 32; n += 4) {
            auto* at = reinterpret_cast<__m128i*>(copies.data() + n);
            const __m128i c = _mm_loadu_si128(at);
            const __m128i gone = _mm_or_si128(
                _mm_cmpeq_epi32(c, none),
                _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(c, narrow_flag), zero), _mm_set1_epi32(-1)));
            _mm_storeu_si128(at,
                             _mm_or_si128(_mm_and_si128(gone, none), _mm_andnot_si128(gone, _mm_and_si128(c, host))));
        }
    }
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
    };
    // The labels of the current function, each with its copies: one look-up
    // per use. They are ours, not the assembler's (whose labels cost an
    // allocation and several hash-table updates each): a jump to one is a jmp
    // rel32 whose displacement is written once the label's place is known, at
    // the latest when the function ends. Nodes stay where they are, so the
    // jumps waiting for a label keep pointing at it.
    struct NamedLabel {
        std::size_t offset = 0; // in the code, once copies.defined
        LabelCopies copies;
    };
    // Found by key through an open-addressed table of indices. The nodes stay
    // from one function to the next, so once the pool has grown a label costs
    // no allocation (nearly every branch target is one).
    class Labels {
    public:
        NamedLabel& named(LabelId id) {
            const std::uint64_t key = id.key();
            // The label after a call is named by the jump to it and at once
            // again where it is defined.
            if (last_ && last_->key == key) return last_->label;
            const std::uint32_t h = hash(key);
            if (NamedLabel* label = find(key, h)) return *label;
            if (2 * (count_ + 1) > slots_.size()) grow();
            if (count_ == pool_.size()) pool_.push_back(std::make_unique<Entry>());
            Entry& entry = *pool_[count_];
            entry.key = key;
            entry.hash = h;
            // The copies are read only once `defined` or `has_incoming` says
            // they were written.
            entry.label.offset = 0;
            entry.label.copies.defined = false;
            entry.label.copies.has_incoming = false;
            place(static_cast<std::uint32_t>(count_++), h);
            last_ = &entry;
            return entry.label;
        }
        NamedLabel* find(LabelId id) { return find(id.key(), hash(id.key())); }
        template <class F>
        void for_each(F f) {
            for (std::size_t i = 0; i < count_; ++i) f(pool_[i]->label);
        }
        void clear() {
            if (count_ > 0) std::fill(slots_.begin(), slots_.end(), Slot{});
            count_ = 0;
            last_ = nullptr;
        }

    private:
        struct Entry {
            std::uint64_t key = 0;
            std::uint32_t hash = 0;
            NamedLabel label;
        };
        static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
        // A slot keeps its key's hash beside the index, so a probe past
        // another key seldom reads that key's entry.
        struct Slot {
            std::uint32_t index = kEmpty;
            std::uint32_t hash = 0;
        };
        // The high half of one multiplication: branch targets are words apart,
        // and those bits reach the slot index.
        static std::uint32_t hash(std::uint64_t key) {
            std::uint64_t h = (key ^ key >> 29) * 0x9E3779B97F4A7C15ull;
            return static_cast<std::uint32_t>(h >> 32);
        }
        NamedLabel* find(std::uint64_t key, std::uint32_t h) {
            if (slots_.empty()) return nullptr;
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t i = h & mask;; i = (i + 1) & mask) {
                const Slot slot = slots_[i];
                if (slot.index == kEmpty) return nullptr;
                if (slot.hash != h) continue;
                Entry& entry = *pool_[slot.index];
                if (entry.key == key) return &entry.label;
            }
        }
        void place(std::uint32_t index, std::uint32_t h) {
            const std::size_t mask = slots_.size() - 1;
            std::size_t i = h & mask;
            while (slots_[i].index != kEmpty) i = (i + 1) & mask;
            slots_[i] = Slot{index, h};
        }
        void grow() {
            slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), Slot{});
            for (std::size_t i = 0; i < count_; ++i) place(static_cast<std::uint32_t>(i), pool_[i]->hash);
        }
        std::vector<std::unique_ptr<Entry>> pool_; // the first count_ are this function's
        std::size_t count_ = 0;
        Entry* last_ = nullptr;   // the label made last, if still this function's
        std::vector<Slot> slots_; // a power of two, at most half full
    };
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
    static std::uint32_t gpr_bit(OperandKind kind, const InstructionFields& f) {
        return is_gpr(kind) ? std::uint32_t{1} << register_number(kind, f) : 0;
    }
    std::vector<std::pair<const NamedLabel*, std::size_t>> label_jumps; // (label, code offset after the jump)
    NamedLabel& named(LabelId id) { return labels.named(id); }
    // The 32-bit displacement (of a jump, call or rip-relative operand) ending
    // at `end`; an assembler that overflowed has stopped writing, and the block fails anyway.
    void patch_jump(std::size_t end, std::size_t target) {
        if (block->failed() || end < 4 || end > e().getSize()) return;
        e().rewrite(end - 4, static_cast<std::uint32_t>(target - end), 4);
    }
    // Code written earlier, written again in place.
    void rewrite(std::size_t at, const std::uint8_t* bytes, std::size_t size) {
        if (block->failed() || at + size > e().getSize()) return;
        for (std::size_t i = 0; i < size; ++i) e().rewrite(at + i, bytes[i], 1);
    }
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
    alignas(16) Copies open_branch_copies{};
    bool open_branch_any_copies = true;  // when the branch was tested
    std::uint32_t open_branch_dirty = 0; // the copies dirty then
    bool reachable = true;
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
        std::size_t start;
        FrameLayout layout;
    };
    std::vector<Frame> frames;

    Xbyak::CodeGenerator& e() { return block->emitter(); }
    // The common instructions, written straight into the same buffer.
    std::optional<X86Writer> writer;
    X86Writer& w() { return *writer; }
    static Mem gpr_mem(int n) { return Mem{kCtxIdx, gpr_offset(n & 31)}; }
    static Mem fpr_mem(int n) { return Mem{kCtxIdx, fpr_offset(n & 31)}; }
    // [kRam + rax]: the guest address in rax.
    static Mem ram_at_rax() { return Mem{kRamIdx, 0, RAX}; }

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
        e().mov(r11, e().qword[kCtx + static_cast<int>(offsetof(RegisterContext, f_odd))]);
        return e().dword[r11 + 8 * (n - 1)];
    }

    // A single or double operand into an xmm register.
    void load_float(const Xbyak::Xmm& x, OperandKind kind, const InstructionFields& f) {
        w().float_load(x.getIdx(), fpr_mem(register_number(kind, f)), is_double(kind));
    }
    void store_float(OperandKind kind, const InstructionFields& f, const Xbyak::Xmm& x) {
        w().float_store(fpr_mem(register_number(kind, f)), x.getIdx(), is_double(kind));
    }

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
        CopiesScope(State& s, bool integer_core) : s_(s) {
            if (!integer_core) s_.forget_copies();
            s_.caching = integer_core;
        }
        ~CopiesScope() { s_.caching = false; }
        CopiesScope(const CopiesScope&) = delete;
        CopiesScope& operator=(const CopiesScope&) = delete;

    private:
        State& s_;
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
    void set_copies(const Copies& copies) {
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
            __m128i has = _mm_and_si128(_mm_cmpgt_epi32(c, none), _mm_cmplt_epi32(c, slot));
            if (n == 0) has = _mm_and_si128(has, _mm_setr_epi32(0, -1, -1, -1));
            // The lanes with a copy that carries any of `flag`'s bits.
            auto has_flag = [&](__m128i flag) {
                return _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(c, flag), zero), has);
            };
            const __m128i valid = _mm_or_si128(_mm_cmpeq_epi32(c, slot), has_flag(flags));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(copy_of.data() + n),
                _mm_or_si128(_mm_and_si128(has, _mm_and_si128(c, host_bits)), _mm_andnot_si128(has, none)));
            held |= bits(has) << n;
            low |= bits(valid) << n;
            narrow_bits |= bits(has_flag(narrow_flag)) << n;
            sext_bits |= bits(has_flag(sext_flag)) << n;
        }
        dirty.reset();
        narrow = RegisterFlags(narrow_bits);
        sext = RegisterFlags(sext_bits);
        slot_sext = RegisterFlags((low & ~std::uint32_t{1}) | (bits_of(slot_sext) & 1));
        for (std::uint32_t m = held; m != 0; m &= m - 1) {
            const int n = std::countr_zero(m);
            hold(copy_of[n], n);
        }
        any_copies = held != 0;
    }
    // Before a join of the code falling in with jumps made earlier: a narrow
    // copy that the jumps hold wide in the same register is extended where it is.
    void extend_for(const Copies& incoming) {
        for (std::uint32_t m = copied() & bits_of(narrow); m != 0; m &= m - 1) {
            const int n = std::countr_zero(m);
            if ((incoming[n] & ~kSextCopy) == copy_of[n]) {
                w().movsxd(copy_of[n], copy_of[n]);
                narrow[n] = false;
                sext[n] = true;
            }
        }
    }
    // A copy stays where both paths hold it in the same register and agree on
    // what it is good for: its low half (narrow or sign-extended on both), its
    // whole value (wide on both, sign-extended or not), or both.
    static void agree(Copies& into, const Copies& other) {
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
            if (_mm_movemask_ps(_mm_castsi128_ps(same)) == 15) continue;
            const __m128i fa = _mm_and_si128(a, flags), fb = _mm_and_si128(b, flags);
            const __m128i host = _mm_and_si128(a, host_bits);
            // No copy on one side, or copies in different host registers:
            // a sign-extended slot where both halves are known low, else none.
            const __m128i a_low = _mm_or_si128(is(a, slot), _mm_and_si128(is_not(a, none), is_not(fa, zero)));
            const __m128i b_low = _mm_or_si128(is(b, slot), _mm_and_si128(is_not(b, none), is_not(fb, zero)));
            const __m128i apart = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(is(a, none), is(b, none)), _mm_or_si128(is(a, slot), is(b, slot))),
                is_not(host, _mm_and_si128(b, host_bits)));
            const __m128i apart_result = pick(_mm_and_si128(a_low, b_low), slot, none);
            // The same host register: good for its low half where both are
            // (narrow or sign-extended), for its whole value where both are.
            const __m128i low = _mm_and_si128(is_not(fa, zero), is_not(fb, zero));
            const __m128i whole = _mm_and_si128(is_not(fa, narrow_flag), is_not(fb, narrow_flag));
            const __m128i kept = pick(low, pick(whole, _mm_or_si128(host, sext_flag), _mm_or_si128(host, narrow_flag)),
                                      pick(whole, host, none));
            _mm_storeu_si128(at, pick(same, a, pick(apart, apart_result, kept)));
        }
    }
    // A label takes no sign-extended slot: each becomes no copy, four at a time.
    static void drop_slot_sext(Copies& copies) {
        const __m128i none = _mm_set1_epi32(kNoCopy), slot = _mm_set1_epi32(kSlotSext);
        for (int n = 0; n < 32; n += 4) {
            auto* at = reinterpret_cast<__m128i*>(copies.data() + n);
            const __m128i c = _mm_loadu_si128(at);
            const __m128i is_slot = _mm_cmpeq_epi32(c, slot);
            _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(is_slot, c), _mm_and_si128(is_slot, none)));
        }
    }
    // Whether any register of `copies` has a copy in a host register.
    static bool has_copies(const Copies& copies) {
        const __m128i none = _mm_set1_epi32(kNoCopy), slot = _mm_set1_epi32(kSlotSext);
        __m128i any = _mm_setzero_si128();
        for (int n = 0; n < 32; n += 4) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copies.data() + n));
            any = _mm_or_si128(any, _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi32(c, none), _mm_cmpeq_epi32(c, slot)),
                                                     _mm_set1_epi32(-1)));
        }
        return _mm_movemask_epi8(any) != 0;
    }
    static Copies no_copies() {
        Copies none;
        none.fill(kNoCopy);
        return none;
    }
    // A jump to a label not defined yet, made from here with `copies`.
    void jump_ahead(LabelCopies& target, const Copies& copies) {
        if (!target.has_incoming) {
            target.incoming = copies;
            target.has_incoming = true;
        } else {
            agree(target.incoming, copies);
        }
    }
    // The copies at a label about to be defined here.
    Copies join(const LabelCopies& target) const {
        if (target.has_incoming) {
            Copies copies = target.incoming;
            if (reachable) agree(copies, current_copies());
            return copies;
        }
        return reachable ? current_copies() : no_copies();
    }
    // Before a jump to a defined label, with nothing left to write back but
    // the copies the label takes as dirty: each
    // copy the label expects goes into its host register, from the host
    // register holding it now or from the context, extended where the label
    // expects it wide. A move waits while its destination still holds the
    // source of another; a cycle of such moves is broken by reading one from
    // the context. A copy the label expects narrow must be narrow here; false
    // when one is not.
    bool put_copies_in_place(const Copies& expected) {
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
                if (!low_valid(current(n))) {
                    speculation_failed = true;
                    kept = false;
                    if (!speculate) failed = true;
                }
                continue;
            }
            const int to = expected[n] & ~kCopyFlags;
            const bool want_low = (expected[n] & kCopyFlags) != 0;
            const bool want_whole = (expected[n] & kNarrowCopy) == 0;
            if (want_low && !(copy_of[n] != kNoCopy ? narrow[n] || sext[n] : slot_sext[n])) {
                speculation_failed = true;
                kept = false;
                if (!speculate) failed = true; // cannot happen: no label takes narrow copies then
            }
            const bool extend = want_whole && copy_of[n] != kNoCopy && narrow[n];
            if (to == copy_of[n]) {
                if (extend) w().movsxd(to, to); // no other move reads or writes `to`
            } else {
                moves.push_back({to, n, copy_of[n], extend});
            }
        }
        while (!moves.empty()) {
            std::size_t ready = moves.size();
            for (std::size_t i = 0; i < moves.size() && ready == moves.size(); ++i) {
                bool read_later = false;
                for (std::size_t j = 0; j < moves.size(); ++j) read_later |= j != i && moves[j].from == moves[i].to;
                if (!read_later) ready = i;
            }
            if (ready == moves.size()) {
                if (dirty[moves.front().guest]) write_back(moves.front().guest);
                moves.front().from = kNoCopy;
                continue;
            }
            const Move move = moves[ready];
            moves.erase(moves.begin() + static_cast<std::ptrdiff_t>(ready));
            if (move.from == kNoCopy) {
                w().load(move.to, gpr_mem(move.guest)); // current, and extended
            } else if (move.extend) {
                w().movsxd(move.to, move.from);
            } else {
                w().mov(move.to, move.from);
            }
        }
        set_copies(expected);
        return kept;
    }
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

    bool immediate_operation(const BinaryOperation& op, const InstructionFields& f, std::int32_t imm);

    // dst = the word, half or byte of an aligned load at guest address rax.
    void load_from_ram(BinaryOpKind kind, int dst = RAX) {
        switch (kind) {
        case BinaryOpKind::LoadWord: w().movsxd(dst, ram_at_rax()); break;
        case BinaryOpKind::LoadWordUnsigned: w().load(dst, ram_at_rax(), false); break;
        case BinaryOpKind::LoadHalf:
            w().alu_imm(Alu::Xor, RAX, 2);
            w().movsx16(dst, ram_at_rax());
            break;
        case BinaryOpKind::LoadHalfUnsigned:
            w().alu_imm(Alu::Xor, RAX, 2);
            w().movzx16(dst, ram_at_rax());
            break;
        case BinaryOpKind::LoadByte:
            w().alu_imm(Alu::Xor, RAX, 3);
            w().movsx8(dst, ram_at_rax());
            break;
        default:
            w().alu_imm(Alu::Xor, RAX, 3);
            w().movzx8(dst, ram_at_rax());
            break;
        }
    }
    bool in_place_operation(const BinaryOperation& op, const InstructionFields& f, std::optional<std::int32_t> imm);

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
    std::size_t e_size() const { return block->emitter().getSize(); }
    // Whether an operation of `kind` (with immediate `imm`, if any) is worked
    // out on 32-bit halves with a narrow result, given whether its operands
    // are narrow. The 32-bit operations always are; and, or, xor and nor too
    // when both operands are the sign extensions of their low halves (an
    // immediate of these is 16 bits, zero-extended), since bit 31 then
    // decides every upper bit of the result.
    static bool low_half_operation(BinaryOpKind kind, std::optional<std::int32_t> imm, bool first_narrow,
                                   bool second_narrow) {
        switch (kind) {
        case BinaryOpKind::Add32:
        case BinaryOpKind::Sub32:
        case BinaryOpKind::ShiftLeft32:
        case BinaryOpKind::ShiftRightLogical32:
        case BinaryOpKind::ShiftRightArith32: return true;
        case BinaryOpKind::And:
        case BinaryOpKind::Or:
        case BinaryOpKind::Xor:
        case BinaryOpKind::Nor: return first_narrow && second_narrow && (!imm || *imm >= 0);
        default: return false;
        }
    }
    // A logical right shift of a word by 1 to 31 leaves bit 31 clear: the
    // 32-bit result, zero-extended by the host, is already its sign extension.
    static bool zero_extends(BinaryOpKind kind, std::optional<std::int32_t> imm) {
        return kind == BinaryOpKind::ShiftRightLogical32 && imm && *imm > 0;
    }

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
        case OperandKind::FtDouble: w().load(ri, fpr_mem(register_number(kind, f))); return true;
        case OperandKind::FdSingle:
        case OperandKind::FsSingle:
        case OperandKind::FtSingle: w().load(ri, fpr_mem(register_number(kind, f)), false); return true;
        case OperandKind::FdWord:
        case OperandKind::FsWord:
        case OperandKind::FtWord: e().mov(r.cvt32(), word_slot(register_number(kind, f))); return true;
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
            w().store(fpr_mem(register_number(kind, f)), ri);
            return true;
        }
        if (is_single(kind)) {
            w().store(fpr_mem(register_number(kind, f)), ri, false);
            return true;
        }
        if (is_word_operand(kind)) {
            e().mov(word_slot(register_number(kind, f)), r.cvt32());
            return true;
        }
        switch (kind) {
        case OperandKind::FpCondition: w().store(Mem{RSP, kCondSlot}, ri); return true;
        case OperandKind::Hi: w().mov(kHiIdx, ri); return true;
        case OperandKind::Lo: w().mov(kLoIdx, ri); return true;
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
        load(rax, base, f, true);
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
        const std::uint32_t* table =
            f.reloc_uses_reference_table ? inputs.reference_section_addresses : inputs.local_section_addresses;
        if (!table) {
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

    // The unaligned accesses: with rax the guest address, rdx = its offset in
    // the aligned word (or doubleword), rax = the aligned address, r8 = the old
    // contents there, ecx = the shift (8 × the offset, counted from the other
    // end for the right-hand kinds) and r9 = all ones (32 of them for a word).
    void unaligned_setup(int width, bool right) {
        const int m = width - 1;
        e().mov(rdx, rax);
        e().and_(edx, m);
        e().and_(rax, ~static_cast<std::int32_t>(m));
        if (width == 4) {
            e().movsxd(r8, e().dword[kRam + rax]);
            e().mov(r9d, 0xFFFFFFFF);
        } else {
            e().mov(r8, e().qword[kRam + rax]);
            e().rol(r8, 32);
            e().mov(r9, -1);
        }
        if (right) {
            e().mov(ecx, m);
            e().sub(ecx, edx);
        } else {
            e().mov(ecx, edx);
        }
        e().shl(ecx, 3);
    }

    void rdram_argument(const Xbyak::Reg64& r) {
        // kRam - 0x80000000: the displacement's sign extension gives the subtraction.
        w().lea(r.getIdx(), kRamIdx, INT32_MIN);
    }

    // Whatever a call reaches may write the context's registers.
    void call_host(const void* function) {
        slot_sext.reset();
        w().mov_imm(RAX, reinterpret_cast<std::uintptr_t>(function));
        w().call(RAX);
    }

    void call_hook(std::uint64_t slot) {
        if (!inputs.run_hook) {
            failed = true;
            return;
        }
        rdram_argument(rdi);
        w().mov(6, kCtxIdx); // rsi
        w().mov_imm(RDX, slot);
        call_host(reinterpret_cast<const void*>(inputs.run_hook));
    }

    // Calls the host function in rax (found at run time) as a translated function.
    void call_found_function() {
        slot_sext.reset();
        rdram_argument(rdi); // leaves rax alone
        w().mov(6, kCtxIdx); // rsi
        w().call(RAX);
    }
};

// What the holds keep once the result is gone; the registration goes first.
struct LiveGenerationResult::Holder {
    std::unique_ptr<CodeBlock> code;
    std::unique_ptr<UnwindRegistration> unwind;
};

LiveGenerationResult::LiveGenerationResult() = default;
LiveGenerationResult::LiveGenerationResult(LiveGenerationResult&&) noexcept = default;

LiveGenerationResult& LiveGenerationResult::operator=(LiveGenerationResult&& other) noexcept {
    if (this == &other) return *this;
    hand_over();
    unwind = std::move(other.unwind);
    code = std::move(other.code);
    holder_ = std::move(other.holder_);
    good = other.good;
    code_size = other.code_size;
    functions = std::move(other.functions);
    reference_calls = std::move(other.reference_calls);
    import_calls = std::move(other.import_calls);
    sealed = other.sealed;
    return *this;
}

LiveGenerationResult::~LiveGenerationResult() { hand_over(); }

std::shared_ptr<const void> LiveGenerationResult::hold_code() {
    if (!code) return nullptr;
    if (!holder_) holder_ = std::make_shared<Holder>();
    return holder_;
}

void LiveGenerationResult::hand_over() {
    if (!holder_) return;
    holder_->unwind = std::move(unwind);
    holder_->code = std::move(code);
    holder_.reset();
}

std::pair<std::uint16_t, std::uint32_t> LiveGenerationResult::get_reference_symbol(std::size_t i) const {
    return {reference_calls.at(i).section, reference_calls.at(i).offset};
}

void LiveGenerationResult::set_reference_symbol_target(std::size_t i, tarnix::GuestFunction* target) {
    if (!sealed && i < reference_calls.size()) *reference_calls[i].slot = target;
}

void LiveGenerationResult::populate_import_calls(std::size_t import_index, tarnix::GuestFunction* target) {
    if (sealed) return;
    auto [begin, end] = import_calls.equal_range(import_index);
    for (auto it = begin; it != end; ++it) *it->second = target;
}

bool LiveGenerationResult::seal() {
    if (!sealed && code) sealed = code->seal_data();
    return sealed;
}

LiveGenerator::LiveGenerator(std::size_t function_count, const LiveGenerationInputs& inputs)
    : state_(std::make_unique<State>()) {
    state_->inputs = inputs;
    state_->forget_copies();
    state_->block = CodeBlock::create(kCodeCapacity, kDataCapacity);
    state_->failed = !state_->block;
    if (state_->block) {
        state_->make_slots();
        state_->writer.emplace(state_->block->emitter(), state_->block->code_capacity());
    }
    state_->entries.assign(function_count, 0);
    state_->started.resize(function_count, false);
    state_->frames.reserve(function_count);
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

LiveGenerationResult LiveGenerator::finish() {
    LiveGenerationResult result;
    State& s = *state_;
    if (failed()) {
        return result;
    }
    // The stubs of unbound outside calls follow the last function.
    auto& e = s.e();
    const std::size_t stubs_start = e.getSize();
    // A switch-error stub runs in the frame of the function that jumped to it,
    // so its unwind information is that function's after the prologue.
    struct InFrameStub {
        std::size_t start, end, frame;
    };
    std::vector<InFrameStub> in_frame_stubs;
    for (State::SwitchError& error : s.switch_errors) {
        std::size_t start = e.getSize();
        e.L(*error.stub);
        e.mov(rdi, reinterpret_cast<std::uintptr_t>(s.block->data(error.name)));
        e.mov(esi, error.jr_vram);
        e.mov(edx, error.table_vram);
        s.call_host(reinterpret_cast<const void*>(s.inputs.switch_error));
        in_frame_stubs.push_back({start, e.getSize(), error.frame});
    }
    for (State::OutsideCall& call : s.outside_calls) {
        e.L(*call.stub);
        e.sub(rsp, 8); // the alignment a call expects
        if (call.import) {
            e.mov(edi, static_cast<std::uint32_t>(call.index));
            s.call_host(reinterpret_cast<const void*>(&unbound_import));
        } else {
            e.mov(edi, call.section);
            e.mov(esi, call.offset);
            s.call_host(reinterpret_cast<const void*>(&unbound_reference));
        }
    }
    // A local call to a function that was never started fails the module.
    for (auto [function, end] : s.local_calls) {
        if (!s.started[function]) {
            s.block->fail();
            break;
        }
        s.patch_jump(end, s.entries[function]);
    }
    if (!s.block->finish_code()) {
        return result;
    }
    for (State::OutsideCall& call : s.outside_calls) {
        auto** slot = reinterpret_cast<tarnix::GuestFunction**>(s.block->data(call.slot));
        *slot = reinterpret_cast<tarnix::GuestFunction*>(const_cast<std::uint8_t*>(call.stub->getAddress()));
        if (call.dead) {
            continue;
        } else if (call.import) {
            result.import_calls.emplace(call.index, slot);
        } else {
            result.reference_calls.push_back({call.section, call.offset, slot});
        }
    }
    s.outside_calls.clear();
    s.switch_errors.clear();
    result.functions.resize(s.entries.size());
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        if (s.started[i]) {
            result.functions[i] =
                reinterpret_cast<tarnix::GuestFunction*>(const_cast<std::uint8_t*>(s.block->code() + s.entries[i]));
        }
    }
    result.code_size = s.block->code_size();
    // A function runs until the next one starts.
    std::vector<FunctionUnwind> unwind;
    unwind.reserve(s.frames.size() + in_frame_stubs.size());
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        std::size_t end = i + 1 < s.frames.size() ? s.frames[i + 1].start : stubs_start;
        unwind.push_back({s.block->code() + s.frames[i].start, end - s.frames[i].start, s.frames[i].layout});
    }
    for (const InFrameStub& stub : in_frame_stubs) {
        FrameLayout layout = s.frames[stub.frame].layout;
        std::fill(std::begin(layout.push_ends), std::end(layout.push_ends), 0);
        layout.adjust_end = 0;
        unwind.push_back({s.block->code() + stub.start, stub.end - stub.start, layout});
    }
    result.unwind = std::make_unique<UnwindRegistration>(unwind);
    s.open_branch.reset();
    s.labels.clear();
    s.entries.clear();
    result.code = std::move(s.block);
    result.good = true;
    return result;
}

void LiveGenerator::emit_function_start(const std::string& name, std::size_t function_index) {
    State& s = *state_;
    s.forget_copies();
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
    s.entries[function_index] = e.getSize();
    // The prologue as if every register were saved, until the function's end
    // says which are.
    s.saved_used = 0;
    s.epilogues.clear();
    std::uint8_t code[kPrologueBytes];
    s.frames.push_back({e.getSize(), prologue(kPoolSaved, code)});
    auto& w = s.w();
    w.bytes(code, sizeof(code));
    w.mov(kRamIdx, RDI);
    w.mov_imm(RAX, 0x80000000u);
    w.alu(Alu::Add, kRamIdx, RAX);
    w.mov(kCtxIdx, 6); // rsi
    // Most modules hook nothing: then no look-up (a division, for the hash's bucket).
    const auto& hooks = s.inputs.entry_hooks;
    if (auto hook = hooks.empty() ? hooks.end() : hooks.find(function_index); hook != hooks.end()) {
        s.call_hook(hook->second);
    }
}

void LiveGenerator::emit_function_end() {
    State& s = *state_;
    s.forget_copies();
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
        if (!s.frames.empty() && s.saved_used != kPoolSaved) {
            std::uint8_t code[kPrologueBytes];
            State::Frame& frame = s.frames.back();
            frame.layout = prologue(s.saved_used, code);
            s.rewrite(frame.start, code, sizeof(code));
            std::uint8_t exit[kEpilogueBytes];
            epilogue(s.saved_used, exit);
            for (std::size_t at : s.epilogues) s.rewrite(at, exit, sizeof(exit));
        }
    }
    s.labels.for_each([&](const State::NamedLabel& label) {
        if (!label.copies.defined) s.failed = true;
    });
    for (const auto& [label, end] : s.label_jumps) {
        if (s.block && label->copies.defined) s.patch_jump(end, label->offset);
    }
    s.label_jumps.clear();
    for (const State::JumpTable& table : s.function_tables) {
        auto* array = reinterpret_cast<const std::uint8_t**>(s.block ? s.block->data(table.array) : nullptr);
        for (std::size_t i = 0; array && i < table.case_labels.size(); ++i) {
            const State::NamedLabel* label = s.labels.find(table.case_labels[i]);
            if (!label || !label->copies.defined) {
                s.failed = true;
                break;
            }
            // final: the code does not move
            array[i] = i < table.case_stubs.size() && table.case_stubs[i] ? table.case_stubs[i]->getAddress()
                                                                          : s.block->code() + label->offset;
        }
    }
    s.function_tables.clear();
    s.open_branch.reset();
    s.run_label = nullptr;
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
        s.e().setSize(s.entries[s.current_function]);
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
    // Most modules hook nothing: then no look-up (a division, for the hash's bucket).
    const auto& hooks = s.inputs.return_hooks;
    if (auto hook = hooks.empty() ? hooks.end() : hooks.find(function_index); hook != hooks.end()) {
        s.call_hook(hook->second);
    }
    s.epilogues.push_back(s.e().getSize());
    std::uint8_t code[kEpilogueBytes];
    epilogue(kPoolSaved, code);
    s.w().bytes(code, sizeof(code));
    s.reachable = false;
}

// The integer operations of an immediate operand, the most common ones, with the
// immediate in the host instruction; false for a kind left to the general path.
// The shift amounts are below 32 (below 64 for the 64-bit shifts) as given.
bool LiveGenerator::State::immediate_operation(const BinaryOperation& op, const InstructionFields& f,
                                               std::int32_t imm) {
    State& s = *this;
    const bool is_load = op.kind >= BinaryOpKind::LoadWord && op.kind <= BinaryOpKind::LoadByteUnsigned;
    switch (op.kind) {
    case BinaryOpKind::Add32:
    case BinaryOpKind::Add64:
    case BinaryOpKind::And:
    case BinaryOpKind::Or:
    case BinaryOpKind::Xor:
    case BinaryOpKind::ShiftLeft32:
    case BinaryOpKind::ShiftRightLogical32:
    case BinaryOpKind::ShiftRightArith32:
    case BinaryOpKind::ShiftLeft64:
    case BinaryOpKind::ShiftRightLogical64:
    case BinaryOpKind::ShiftRightArith64: break;
    default:
        if (!is_load) return false;
        break;
    }
    // The 32-bit operations and addresses read the low half alone and leave a
    // narrow result.
    const bool low_half =
        is_load || low_half_operation(op.kind, imm, s.caching && s.narrow_operand(op.operands[0], f), true);
    if (is_load) {
        s.address_into_rax(op.operands[0], f, imm);
        const int n = register_number(op.output, f);
        if (s.caching && is_gpr(op.output) && n != 0) {
            // Straight into the result's copy. Every load but the unsigned
            // word leaves the sign extension of its low half.
            int host = s.copy_of[n];
            if (host == kNoCopy) {
                host = s.take_host(n);
            } else {
                s.last_use[host] = ++s.use_clock;
            }
            s.load_from_ram(op.kind, host);
            s.dirty[n] = true;
            s.narrow[n] = false;
            s.sext[n] = op.kind != BinaryOpKind::LoadWordUnsigned;
            s.forget_rax();
            return true;
        }
    } else if (!s.load(rax, op.operands[0], f, low_half)) {
        return true;
    }
    const auto amount = static_cast<std::uint8_t>(imm);
    auto& w = s.w();
    switch (op.kind) {
    case BinaryOpKind::Add32: w.alu_imm(Alu::Add, RAX, imm, false); break;
    case BinaryOpKind::Add64: w.alu_imm(Alu::Add, RAX, imm); break;
    case BinaryOpKind::And: w.alu_imm(Alu::And, RAX, imm, !low_half); break;
    case BinaryOpKind::Or: w.alu_imm(Alu::Or, RAX, imm, !low_half); break;
    case BinaryOpKind::Xor: w.alu_imm(Alu::Xor, RAX, imm, !low_half); break;
    case BinaryOpKind::ShiftLeft32: w.shift(Shift::Shl, RAX, amount, false); break;
    case BinaryOpKind::ShiftRightLogical32: w.shift(Shift::Shr, RAX, amount, false); break;
    case BinaryOpKind::ShiftRightArith32: w.shift(Shift::Sar, RAX, amount, false); break;
    case BinaryOpKind::ShiftLeft64: w.shift(Shift::Shl, RAX, amount); break;
    case BinaryOpKind::ShiftRightLogical64: w.shift(Shift::Shr, RAX, amount); break;
    case BinaryOpKind::ShiftRightArith64: w.shift(Shift::Sar, RAX, amount); break;
    default: s.load_from_ram(op.kind); break;
    }
    const bool narrow_result = low_half && !is_load && !zero_extends(op.kind, imm);
    if (s.store(op.output, f, rax, narrow_result, zero_extends(op.kind, imm))) s.note_rax(op.output, f, narrow_result);
    return true;
}

// The common integer operations whose output already has a copy: worked out in
// that copy's host register, without the trip through rax. False for anything
// else, which takes the general path.
bool LiveGenerator::State::in_place_operation(const BinaryOperation& op, const InstructionFields& f,
                                              std::optional<std::int32_t> imm) {
    State& s = *this;
    const bool shift = op.kind >= BinaryOpKind::ShiftLeft32 && op.kind <= BinaryOpKind::ShiftRightArith64;
    const bool commutative = op.kind == BinaryOpKind::Add32 || op.kind == BinaryOpKind::Add64 ||
                             op.kind == BinaryOpKind::And || op.kind == BinaryOpKind::Or ||
                             op.kind == BinaryOpKind::Xor;
    if (!(commutative || op.kind == BinaryOpKind::Sub32 || op.kind == BinaryOpKind::Sub64 || (shift && imm))) {
        return false;
    }
    if (!is_gpr(op.output) || !is_gpr(op.operands[0]) || (!imm && !is_gpr(op.operands[1]))) return false;
    const int n = register_number(op.output, f);
    if (n == 0) return false;
    int first = register_number(op.operands[0], f);
    int second = imm ? -1 : register_number(op.operands[1], f);
    if (second == n && first != n) {
        if (!commutative) return false;
        std::swap(first, second);
    }
    if (copy_of[n] == kNoCopy) {
        // A copy for the result, made first: whatever copy gives way for it
        // is read from its slot below.
        const int h = take_host(n);
        if (first == n) {
            w().load(h, gpr_mem(n));
            sext[n] = slot_sext[n];
        }
    }
    // `narrow_result`: the operation reads the low halves alone.
    const bool narrow_result = low_half_operation(op.kind, imm, narrow_source(first), imm || narrow_source(second));
    auto& w = s.w();
    const int h = copy_of[n];
    // An immediate added to another register's copy: one lea, on the low
    // halves for a 32-bit sum.
    const bool added = imm && first > 0 && first != n && copy_of[first] != kNoCopy &&
                       (op.kind == BinaryOpKind::Add32 || (op.kind == BinaryOpKind::Add64 && !narrow[first]));
    if (added) {
        last_use[copy_of[first]] = ++use_clock;
        if (op.kind == BinaryOpKind::Add32) {
            w.lea32(h, copy_of[first], *imm);
        } else {
            w.lea(h, copy_of[first], *imm);
        }
    } else {
        // The first operand into h: only its low half for a 32-bit operation.
        if (first == n) {
            if (narrow[n] && !narrow_result) {
                w.movsxd(h, h);
                narrow[n] = false;
            }
        } else if (first == 0) {
            w.zero(h);
        } else if (copy_of[first] != kNoCopy) {
            last_use[copy_of[first]] = ++use_clock;
            if (narrow[first] && !narrow_result) {
                w.movsxd(h, copy_of[first]);
            } else {
                w.mov(h, copy_of[first]);
            }
        } else {
            w.load(h, gpr_mem(first));
        }
        if (imm) {
            const auto amount = static_cast<std::uint8_t>(*imm);
            switch (op.kind) {
            case BinaryOpKind::Add32: w.alu_imm(Alu::Add, h, *imm, false); break;
            case BinaryOpKind::Add64: w.alu_imm(Alu::Add, h, *imm); break;
            case BinaryOpKind::And: w.alu_imm(Alu::And, h, *imm, !narrow_result); break;
            case BinaryOpKind::Or: w.alu_imm(Alu::Or, h, *imm, !narrow_result); break;
            case BinaryOpKind::Xor: w.alu_imm(Alu::Xor, h, *imm, !narrow_result); break;
            case BinaryOpKind::ShiftLeft32: w.shift(Shift::Shl, h, amount, false); break;
            case BinaryOpKind::ShiftRightLogical32: w.shift(Shift::Shr, h, amount, false); break;
            case BinaryOpKind::ShiftRightArith32: w.shift(Shift::Sar, h, amount, false); break;
            case BinaryOpKind::ShiftLeft64: w.shift(Shift::Shl, h, amount); break;
            case BinaryOpKind::ShiftRightLogical64: w.shift(Shift::Shr, h, amount); break;
            default: w.shift(Shift::Sar, h, amount); break;
            }
        } else if (second == 0) {
            // x + 0, x - 0, x | 0 and x ^ 0 are x; x & 0 is 0.
            if (op.kind == BinaryOpKind::And) w.zero(h);
        } else {
            // The second operand where it is: h itself, its copy or its slot.
            int other = -1;
            if (second == n) {
                other = h;
            } else if (copy_of[second] != kNoCopy) {
                last_use[copy_of[second]] = ++use_clock;
                if (narrow[second] && !narrow_result) {
                    w.movsxd(RCX, copy_of[second]);
                    other = RCX;
                } else {
                    other = copy_of[second];
                }
            }
            Alu alu = Alu::Xor;
            switch (op.kind) {
            case BinaryOpKind::Add32:
            case BinaryOpKind::Add64: alu = Alu::Add; break;
            case BinaryOpKind::Sub32:
            case BinaryOpKind::Sub64: alu = Alu::Sub; break;
            case BinaryOpKind::And: alu = Alu::And; break;
            case BinaryOpKind::Or: alu = Alu::Or; break;
            default: break;
            }
            // The forms on low halves read the slot's low half.
            const bool wide = !narrow_result;
            if (other >= 0) {
                w.alu(alu, h, other, wide);
            } else {
                w.alu(alu, h, gpr_mem(second), wide);
            }
        }
    }
    last_use[h] = ++use_clock;
    dirty[n] = true;
    narrow[n] = narrow_result && !zero_extends(op.kind, imm);
    sext[n] = narrow_result && zero_extends(op.kind, imm);
    forget_rax();
    return true;
}

void LiveGenerator::emit_binary_operation(const BinaryOperation& op, const InstructionFields& f) {
    State& s = *state_;
    // The unaligned loads merge into their output's old value.
    const State::RunStep step(s, op.kind < BinaryOpKind::LoadDoublewordLeft,
                              State::gpr_bit(op.operands[0], f) | State::gpr_bit(op.operands[1], f),
                              State::gpr_bit(op.output, f));
    const bool float_kind = (op.kind >= BinaryOpKind::AddF32 && op.kind <= BinaryOpKind::DivF64) ||
                            (op.kind >= BinaryOpKind::EqualF32 && op.kind <= BinaryOpKind::LessOrEqualF64);
    const bool unaligned = op.kind >= BinaryOpKind::LoadDoublewordLeft && op.kind <= BinaryOpKind::LoadWordRight;
    State::CopiesScope copies(s, !float_kind && !unaligned && !is_word_operand(op.output) &&
                                     !is_word_operand(op.operands[0]) && !is_word_operand(op.operands[1]));
    if (!s.block || s.writes_zero(op.output, f)) return;
    const bool is_load = op.kind >= BinaryOpKind::LoadDoubleword && op.kind <= BinaryOpKind::LoadWordRight;
    const bool relocated = f.reloc_type != kRelocNone;
    if (relocated &&
        !(f.reloc_type == kRelocLo16 && (op.kind == BinaryOpKind::Add32 || op.kind == BinaryOpKind::Add64 || is_load) &&
          (op.operands[1] == OperandKind::ImmSigned || op.operands[1] == OperandKind::ImmUnsigned))) {
        s.failed = true;
        return;
    }
    if (is_word_operand(op.operands[0]) || is_word_operand(op.operands[1]) ||
        (is_word_operand(op.output) && op.kind != BinaryOpKind::LoadWord)) {
        s.failed = true;
        return;
    }
    if (op.kind >= BinaryOpKind::AddF32 && op.kind <= BinaryOpKind::DivF64) {
        s.load_float(xmm0, op.operands[0], f);
        s.load_float(xmm1, op.operands[1], f);
        const bool d = is_double(op.operands[0]);
        switch (op.kind) {
        case BinaryOpKind::AddF32:
        case BinaryOpKind::AddF64: s.w().float_op(0x58, 0, 1, d); break;
        case BinaryOpKind::SubF32:
        case BinaryOpKind::SubF64: s.w().float_op(0x5C, 0, 1, d); break;
        case BinaryOpKind::MulF32:
        case BinaryOpKind::MulF64: s.w().float_op(0x59, 0, 1, d); break;
        default: s.w().float_op(0x5E, 0, 1, d); break;
        }
        s.store_float(op.output, f, xmm0);
        return;
    }
    if (op.kind >= BinaryOpKind::EqualF32 && op.kind <= BinaryOpKind::LessOrEqualF64) {
        auto& e = s.e();
        s.load_float(xmm0, op.operands[0], f);
        s.load_float(xmm1, op.operands[1], f);
        const bool d = is_double(op.operands[0]);
        // Unordered operands compare false in all three.
        switch (op.kind) {
        case BinaryOpKind::EqualF32:
        case BinaryOpKind::EqualF64:
            d ? e.ucomisd(xmm0, xmm1) : e.ucomiss(xmm0, xmm1);
            e.sete(al);
            e.setnp(cl);
            e.and_(al, cl);
            break;
        case BinaryOpKind::LessF32:
        case BinaryOpKind::LessF64:
            d ? e.ucomisd(xmm1, xmm0) : e.ucomiss(xmm1, xmm0);
            e.seta(al);
            break;
        default:
            d ? e.ucomisd(xmm1, xmm0) : e.ucomiss(xmm1, xmm0);
            e.setae(al);
            break;
        }
        e.movzx(eax, al);
        s.store(op.output, f, rax);
        return;
    }
    UnaryOpKind first = op.conversions[0], second = op.conversions[1];
    bool first_ok = first == UnaryOpKind::Copy || first == UnaryOpKind::ToUnsigned32 ||
                    first == UnaryOpKind::ToSigned64 || first == UnaryOpKind::ToUnsigned64;
    bool second_ok = second == UnaryOpKind::Copy || second == UnaryOpKind::ToSigned64 ||
                     second == UnaryOpKind::ToUnsigned64 || second == UnaryOpKind::Mask5 ||
                     second == UnaryOpKind::Mask6;
    if (!first_ok || !second_ok) {
        s.failed = true;
        return;
    }
    // An immediate second operand goes into the instruction itself.
    std::optional<std::int32_t> imm;
    switch (relocated ? OperandKind::Zero : op.operands[1]) {
    case OperandKind::ImmSigned: imm = static_cast<std::int16_t>(f.immediate); break;
    case OperandKind::ImmUnsigned: imm = f.immediate; break;
    case OperandKind::ShiftAmount: imm = f.sa; break;
    case OperandKind::ShiftAmountPlus32: imm = f.sa + 32; break;
    default: break;
    }
    if (s.caching && !relocated && s.in_place_operation(op, f, imm)) return;
    if (imm && s.immediate_operation(op, f, *imm)) return;
    // The operand rax already holds is read first, before rax is loaded. A
    // second operand with a copy is used where it is, except as a shift count.
    const bool is_shift = op.kind >= BinaryOpKind::ShiftLeft32 && op.kind <= BinaryOpKind::ShiftRightArith64;
    // The operations on low halves (above) and addresses read the low halves
    // alone; the operations leave a narrow result.
    const bool narrow_result =
        State::low_half_operation(op.kind, std::nullopt, s.caching && s.narrow_operand(op.operands[0], f),
                                  s.caching && s.narrow_operand(op.operands[1], f));
    const bool low_half =
        narrow_result || (is_load && op.kind != BinaryOpKind::LoadWordLeft && op.kind != BinaryOpKind::LoadWordRight &&
                          op.kind != BinaryOpKind::LoadDoublewordLeft && op.kind != BinaryOpKind::LoadDoublewordRight);
    Xbyak::Reg64 other = rcx;
    if (!relocated && s.rax_holds(op.operands[1], f) && !s.rax_holds(op.operands[0], f)) {
        if (!s.load(rcx, op.operands[1], f, low_half) || !s.load(rax, op.operands[0], f, low_half)) return;
    } else {
        if (!s.load(rax, op.operands[0], f, low_half)) return;
        const int n = register_number(op.operands[1], f);
        if (!relocated && !is_shift && is_gpr(op.operands[1]) && n > 0 && s.copy_of[n] != State::kNoCopy &&
            (low_half || !s.narrow[n])) {
            s.last_use[s.copy_of[n]] = ++s.use_clock;
            other = Xbyak::Reg64(s.copy_of[n]);
        } else if (relocated ? !s.relocated_low(rcx, f) : !s.load(rcx, op.operands[1], f, low_half)) {
            return;
        }
    }
    auto& e = s.e();
    auto& w = s.w();
    const bool is_signed = first == UnaryOpKind::ToSigned64;
    const int o = other.getIdx();
    auto compare = [&](Cond when_signed, Cond when_unsigned) {
        w.alu(Alu::Cmp, RAX, o);
        w.set_eax(is_signed ? when_signed : when_unsigned);
    };
    switch (op.kind) {
    case BinaryOpKind::Add32: w.alu(Alu::Add, RAX, o, false); break;
    case BinaryOpKind::Sub32: w.alu(Alu::Sub, RAX, o, false); break;
    case BinaryOpKind::Add64: w.alu(Alu::Add, RAX, o); break;
    case BinaryOpKind::Sub64: w.alu(Alu::Sub, RAX, o); break;
    case BinaryOpKind::And: w.alu(Alu::And, RAX, o, !narrow_result); break;
    case BinaryOpKind::Or: w.alu(Alu::Or, RAX, o, !narrow_result); break;
    case BinaryOpKind::Xor: w.alu(Alu::Xor, RAX, o, !narrow_result); break;
    case BinaryOpKind::Nor:
        w.alu(Alu::Or, RAX, o, !narrow_result);
        e.not_(rax);
        break;
    // x86 masks a 32-bit shift count to 5 bits and a 64-bit one to 6, as MIPS does.
    case BinaryOpKind::ShiftLeft32: w.shift_cl(Shift::Shl, RAX, false); break;
    case BinaryOpKind::ShiftRightLogical32: w.shift_cl(Shift::Shr, RAX, false); break;
    case BinaryOpKind::ShiftRightArith32: w.shift_cl(Shift::Sar, RAX, false); break;
    case BinaryOpKind::ShiftLeft64: w.shift_cl(Shift::Shl, RAX); break;
    case BinaryOpKind::ShiftRightLogical64: w.shift_cl(Shift::Shr, RAX); break;
    case BinaryOpKind::ShiftRightArith64: w.shift_cl(Shift::Sar, RAX); break;
    case BinaryOpKind::Equal: compare(Cond::E, Cond::E); break;
    case BinaryOpKind::NotEqual: compare(Cond::NE, Cond::NE); break;
    case BinaryOpKind::Less: compare(Cond::L, Cond::B); break;
    case BinaryOpKind::LessOrEqual: compare(Cond::LE, Cond::BE); break;
    case BinaryOpKind::Greater: compare(Cond::G, Cond::A); break;
    case BinaryOpKind::GreaterOrEqual: compare(Cond::GE, Cond::AE); break;
    case BinaryOpKind::AlwaysFalse: w.zero(RAX); break;
    case BinaryOpKind::LoadWord:
    case BinaryOpKind::LoadWordUnsigned:
    case BinaryOpKind::LoadHalf:
    case BinaryOpKind::LoadHalfUnsigned:
    case BinaryOpKind::LoadByte:
    case BinaryOpKind::LoadByteUnsigned:
        w.alu(Alu::Add, RAX, o);
        s.guest_address();
        s.load_from_ram(op.kind);
        break;
    case BinaryOpKind::LoadDoubleword:
        // The word at A is the high half: one 64-bit load, rotated.
        w.alu(Alu::Add, RAX, o);
        s.guest_address();
        w.load(RAX, State::ram_at_rax());
        w.shift(Shift::Rol, RAX, 32);
        break;
    case BinaryOpKind::LoadWordLeft:
    case BinaryOpKind::LoadWordRight:
    case BinaryOpKind::LoadDoublewordLeft:
    case BinaryOpKind::LoadDoublewordRight: {
        const bool word = op.kind == BinaryOpKind::LoadWordLeft || op.kind == BinaryOpKind::LoadWordRight;
        const bool left = op.kind == BinaryOpKind::LoadWordLeft || op.kind == BinaryOpKind::LoadDoublewordLeft;
        e.add(rax, other);
        s.guest_address();
        s.unaligned_setup(word ? 4 : 8, !left);
        // The mask and the loaded value shift the same way; the mask of a word
        // is shifted in 32 bits and sign-extended.
        if (word) {
            if (left)
                e.shl(r9d, cl);
            else
                e.shr(r9d, cl);
            e.movsxd(r9, r9d);
        } else {
            if (left)
                e.shl(r9, cl);
            else
                e.shr(r9, cl);
        }
        if (left)
            e.shl(r8, cl);
        else
            e.shr(r8, cl);
        if (op.kind == BinaryOpKind::LoadWordLeft) e.movsxd(r8, r8d);
        if (!s.load(r10, op.output, f)) return;
        e.and_(r8, r9);
        e.not_(r9);
        e.and_(r10, r9);
        e.or_(r8, r10);
        e.mov(rax, r8);
        break;
    }
    default:
        s.failed = true; // float operations are not emitted yet
        return;
    }
    if (s.store(op.output, f, rax, narrow_result)) s.note_rax(op.output, f, narrow_result);
}

void LiveGenerator::emit_unary_operation(const UnaryOperation& op, const InstructionFields& f) {
    State& s = *state_;
    const State::RunStep step(s, true, State::gpr_bit(op.input, f), State::gpr_bit(op.output, f));
    State::CopiesScope copies(s, (op.kind == UnaryOpKind::Copy || op.kind == UnaryOpKind::SignExtend32 ||
                                  op.kind == UnaryOpKind::LoadUpper) &&
                                     !is_word_operand(op.output) && !is_word_operand(op.input));
    if (!s.block || s.writes_zero(op.output, f)) return;
    auto& e = s.e();
    if (f.reloc_type != kRelocNone) {
        if (f.reloc_type != kRelocHi16 || op.kind != UnaryOpKind::LoadUpper || op.input != OperandKind::ImmUnsigned) {
            s.failed = true;
            return;
        }
        // The upper half, corrected for the sign of the lower: t - sext(t & 0xFFFF).
        if (!s.section_address(rax, f)) return;
        s.w().movsx16(RCX, RAX);
        s.w().alu(Alu::Sub, RAX, RCX);
        s.store(op.output, f, rax);
        return;
    }
    if (is_word_operand(op.output) && is_word_operand(op.input)) {
        s.failed = true;
        return;
    }
    using FloatToInt = const void*;
    // Host routines take the float in xmm0 and give the integer in eax or rax.
    auto to_int = [&](bool, bool to_long, FloatToInt routine) {
        s.load_float(xmm0, op.input, f);
        s.call_host(routine);
        if (!to_long) e.mov(eax, eax);
        s.store(op.output, f, rax);
    };
    switch (op.kind) {
    case UnaryOpKind::Copy:
        if (!s.load(rax, op.input, f)) return;
        break;
    case UnaryOpKind::NegF32:
    case UnaryOpKind::AbsF32:
        if (!s.load(rax, op.input, f)) return;
        if (op.kind == UnaryOpKind::NegF32)
            e.xor_(eax, 0x80000000);
        else
            e.and_(eax, 0x7FFFFFFF);
        break;
    case UnaryOpKind::NegF64:
    case UnaryOpKind::AbsF64:
        if (!s.load(rax, op.input, f)) return;
        if (op.kind == UnaryOpKind::NegF64)
            e.btc(rax, 63);
        else
            e.btr(rax, 63);
        break;
    case UnaryOpKind::SqrtF32:
    case UnaryOpKind::SqrtF64:
        s.load_float(xmm0, op.input, f);
        op.kind == UnaryOpKind::SqrtF32 ? e.sqrtss(xmm0, xmm0) : e.sqrtsd(xmm0, xmm0);
        s.store_float(op.output, f, xmm0);
        return;
    case UnaryOpKind::F32FromW:
    case UnaryOpKind::F64FromW:
    case UnaryOpKind::F32FromL:
    case UnaryOpKind::F64FromL: {
        if (!s.load(rax, op.input, f)) return;
        const bool from_long = op.kind == UnaryOpKind::F32FromL || op.kind == UnaryOpKind::F64FromL;
        e.xorps(xmm0, xmm0);
        if (op.kind == UnaryOpKind::F32FromW || op.kind == UnaryOpKind::F32FromL) {
            from_long ? e.cvtsi2ss(xmm0, rax) : e.cvtsi2ss(xmm0, eax);
        } else {
            from_long ? e.cvtsi2sd(xmm0, rax) : e.cvtsi2sd(xmm0, eax);
        }
        s.store_float(op.output, f, xmm0);
        return;
    }
    case UnaryOpKind::F64FromF32:
        s.load_float(xmm0, op.input, f);
        e.cvtss2sd(xmm0, xmm0);
        s.store_float(op.output, f, xmm0);
        return;
    case UnaryOpKind::F32FromF64:
        s.load_float(xmm0, op.input, f);
        e.cvtsd2ss(xmm0, xmm0);
        s.store_float(op.output, f, xmm0);
        return;
    case UnaryOpKind::WFromF32:
    case UnaryOpKind::WFromF64:
    case UnaryOpKind::LFromF32:
    case UnaryOpKind::LFromF64:
    case UnaryOpKind::TruncWFromF32:
    case UnaryOpKind::TruncWFromF64:
    case UnaryOpKind::TruncLFromF32:
    case UnaryOpKind::TruncLFromF64: {
        // The host's conversions: in the thread's rounding mode, or toward zero.
        s.load_float(xmm0, op.input, f);
        const bool d = is_double(op.input);
        const bool to_long = op.kind == UnaryOpKind::LFromF32 || op.kind == UnaryOpKind::LFromF64 ||
                             op.kind == UnaryOpKind::TruncLFromF32 || op.kind == UnaryOpKind::TruncLFromF64;
        const bool truncate = op.kind >= UnaryOpKind::TruncWFromF32;
        const Xbyak::Reg& out = to_long ? static_cast<const Xbyak::Reg&>(rax) : static_cast<const Xbyak::Reg&>(eax);
        if (truncate) {
            d ? e.cvttsd2si(out, xmm0) : e.cvttss2si(out, xmm0);
        } else {
            d ? e.cvtsd2si(out, xmm0) : e.cvtss2si(out, xmm0);
        }
        if (!to_long) e.mov(eax, eax);
        break;
    }
    case UnaryOpKind::RoundWFromF32: to_int(false, false, reinterpret_cast<FloatToInt>(&round_w_s)); return;
    case UnaryOpKind::RoundWFromF64: to_int(true, false, reinterpret_cast<FloatToInt>(&round_w_d)); return;
    case UnaryOpKind::RoundLFromF32: to_int(false, true, reinterpret_cast<FloatToInt>(&round_l_s)); return;
    case UnaryOpKind::RoundLFromF64: to_int(true, true, reinterpret_cast<FloatToInt>(&round_l_d)); return;
    case UnaryOpKind::CeilWFromF32: to_int(false, false, reinterpret_cast<FloatToInt>(&ceil_w_s)); return;
    case UnaryOpKind::CeilWFromF64: to_int(true, false, reinterpret_cast<FloatToInt>(&ceil_w_d)); return;
    case UnaryOpKind::CeilLFromF32: to_int(false, true, reinterpret_cast<FloatToInt>(&ceil_l_s)); return;
    case UnaryOpKind::CeilLFromF64: to_int(true, true, reinterpret_cast<FloatToInt>(&ceil_l_d)); return;
    case UnaryOpKind::FloorWFromF32: to_int(false, false, reinterpret_cast<FloatToInt>(&floor_w_s)); return;
    case UnaryOpKind::FloorWFromF64: to_int(true, false, reinterpret_cast<FloatToInt>(&floor_w_d)); return;
    case UnaryOpKind::FloorLFromF32: to_int(false, true, reinterpret_cast<FloatToInt>(&floor_l_s)); return;
    case UnaryOpKind::FloorLFromF64: to_int(true, true, reinterpret_cast<FloatToInt>(&floor_l_d)); return;
    case UnaryOpKind::SignExtend32:
        if (!s.load(rax, op.input, f, true)) return;
        s.w().movsxd(RAX, RAX);
        break;
    case UnaryOpKind::LoadUpper:
        if (op.input != OperandKind::ImmUnsigned && op.input != OperandKind::ImmSigned) {
            s.failed = true;
            return;
        }
        s.w().mov_imm(
            RAX, static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(std::uint32_t{f.immediate} << 16)}));
        break;
    default: s.failed = true; return;
    }
    if (s.store(op.output, f, rax)) s.note_rax(op.output, f);
}

void LiveGenerator::emit_store(const StoreOperation& op, const InstructionFields& f) {
    State& s = *state_;
    const State::RunStep step(
        s, true, State::gpr_bit(op.value, f) | std::uint32_t{1} << (f.rs & 31) | std::uint32_t{1} << (f.rt & 31), 0);
    const bool unaligned = op.kind == StoreKind::StoreWordLeft || op.kind == StoreKind::StoreWordRight ||
                           op.kind == StoreKind::StoreDoublewordLeft || op.kind == StoreKind::StoreDoublewordRight;
    State::CopiesScope copies(s, !unaligned && !is_word_operand(op.value) && f.reloc_type == kRelocNone);
    if (!s.block) return;
    if (f.reloc_type != kRelocNone && f.reloc_type != kRelocLo16) {
        s.failed = true;
        return;
    }
    auto& e = s.e();
    // A base that rax still holds stays there: the value's load leaves rax alone.
    const bool base_in_rax = f.reloc_type == kRelocNone && s.rax_holds(OperandKind::Rs, f);
    // A word or less of the value is stored, and the address is formed from
    // the base's low half.
    const bool low_value = op.kind == StoreKind::StoreWord || op.kind == StoreKind::StoreFpWord ||
                           op.kind == StoreKind::StoreHalf || op.kind == StoreKind::StoreByte;
    // A word or less is stored straight from the value's copy, which the
    // base's load, made after it was last used, cannot evict.
    const int value_reg = is_gpr(op.value) ? register_number(op.value, f) : 0;
    Xbyak::Reg64 value = rcx;
    if (low_value && f.reloc_type == kRelocNone && value_reg > 0 && s.copy_of[value_reg] != State::kNoCopy) {
        s.last_use[s.copy_of[value_reg]] = ++s.use_clock;
        value = Xbyak::Reg64(s.copy_of[value_reg]);
    } else if (!s.load(rcx, op.value, f, low_value)) {
        return;
    }
    const auto offset = static_cast<std::int32_t>(static_cast<std::int16_t>(f.immediate));
    if (f.reloc_type == kRelocLo16) {
        if (!s.relocated_low(rax, f)) return;
        // The base reads the context's slot even for register 0, which holds 0.
        s.w().alu(Alu::Add, RAX, State::gpr_mem(f.rs));
        s.guest_address();
    } else if (base_in_rax) {
        if (offset != 0) s.w().alu_imm(Alu::Add, RAX, offset, false);
        s.guest_address();
    } else {
        // Register 0's slot holds 0, as the loaded constant does.
        s.address_into_rax(OperandKind::Rs, f, offset);
    }
    switch (op.kind) {
    case StoreKind::StoreWordLeft:
    case StoreKind::StoreWordRight:
    case StoreKind::StoreDoublewordLeft:
    case StoreKind::StoreDoublewordRight: {
        const bool word = op.kind == StoreKind::StoreWordLeft || op.kind == StoreKind::StoreWordRight;
        const bool left = op.kind == StoreKind::StoreWordLeft || op.kind == StoreKind::StoreDoublewordLeft;
        e.mov(r10, rcx);
        s.unaligned_setup(word ? 4 : 8, !left);
        // The value and the mask shift right for the left-hand kinds, left for
        // the right-hand ones; a word's mask in 32 bits.
        if (word) {
            if (left)
                e.shr(r9d, cl);
            else
                e.shl(r9d, cl);
        } else {
            if (left)
                e.shr(r9, cl);
            else
                e.shl(r9, cl);
        }
        if (left)
            e.shr(r10, cl);
        else
            e.shl(r10, cl);
        e.and_(r10, r9);
        e.not_(r9);
        e.and_(r8, r9);
        e.or_(r8, r10);
        if (word) {
            e.mov(e.dword[kRam + rax], r8d);
        } else {
            e.rol(r8, 32);
            e.mov(e.qword[kRam + rax], r8);
        }
        break;
    }
    case StoreKind::StoreWord:
    case StoreKind::StoreFpWord: s.w().store(State::ram_at_rax(), value.getIdx(), false); break;
    case StoreKind::StoreHalf:
        s.w().alu_imm(Alu::Xor, RAX, 2);
        s.w().store16(State::ram_at_rax(), value.getIdx());
        break;
    case StoreKind::StoreByte:
        s.w().alu_imm(Alu::Xor, RAX, 3);
        s.w().store8(State::ram_at_rax(), value.getIdx());
        break;
    case StoreKind::StoreDoubleword:
    case StoreKind::StoreFpDoubleword:
        s.w().shift(Shift::Rol, RCX, 32);
        s.w().store(State::ram_at_rax(), RCX);
        break;
    default: s.failed = true; return;
    }
}

void LiveGenerator::emit_call_by_address(std::uint32_t target) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.get_function) {
        s.failed = true;
        return;
    }
    s.w().mov_imm(RDI, target);
    s.call_host(reinterpret_cast<const void*>(s.inputs.get_function));
    s.call_found_function();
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
        w.load(RDI, State::gpr_mem(reg), false);
    }
    s.call_host(reinterpret_cast<const void*>(s.inputs.get_function));
    s.call_found_function();
}

void LiveGenerator::emit_local_call(const SymbolContext&, std::size_t function_index) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || function_index >= s.entries.size()) {
        s.failed = true;
        return;
    }
    s.slot_sext.reset();
    s.rdram_argument(rdi);
    s.w().mov(6, kCtxIdx); // rsi
    s.local_calls.emplace_back(function_index, s.w().rel32(0xE8));
}

void LiveGenerator::emit_goto(LabelId name) {
    State& s = *state_;
    if (!s.block) return;
    State::NamedLabel& label = s.named(name);
    State::LabelCopies& target = label.copies;
    s.forget_rax();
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
    s.jump_to(label);
    s.reachable = false;
}

void LiveGenerator::emit_label(LabelId name) {
    State& s = *state_;
    if (!s.block) {
        s.forget_copies();
        return;
    }
    State::NamedLabel& label = s.named(name);
    State::LabelCopies& target = label.copies;
    if (target.defined) return; // the first definition stays; the code runs straight on
    s.forget_rax();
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

void LiveGenerator::emit_mul_div(InstructionId id, int rs, int rt) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
    auto& e = s.e();
    auto read32 = [&](const Xbyak::Reg64& r, int n, bool sign) {
        if (n == 0) {
            e.xor_(r.cvt32(), r.cvt32());
        } else if (sign) {
            e.movsxd(r, s.gpr32(n));
        } else {
            e.mov(r.cvt32(), s.gpr32(n));
        }
    };
    auto read64 = [&](const Xbyak::Reg64& r, int n) {
        if (n == 0)
            e.xor_(r.cvt32(), r.cvt32());
        else
            e.mov(r, s.gpr64(n));
    };
    Xbyak::Label by_zero, done;
    constexpr auto near = Xbyak::CodeGenerator::T_NEAR;
    switch (id) {
    case InstructionId::Mult:
    case InstructionId::Multu:
        read32(rax, rs, id == InstructionId::Mult);
        read32(rcx, rt, id == InstructionId::Mult);
        e.imul(rax, rcx); // the 64-bit product of two 32-bit values, signed or not
        e.movsxd(kLo, eax);
        e.shr(rax, 32);
        e.movsxd(kHi, eax);
        break;
    case InstructionId::Dmult:
    case InstructionId::Dmultu:
        read64(rax, rs);
        read64(rcx, rt);
        if (id == InstructionId::Dmult)
            e.imul(rcx);
        else
            e.mul(rcx);
        e.mov(kLo, rax);
        e.mov(kHi, rdx);
        break;
    case InstructionId::Div:
    case InstructionId::Divu: {
        const bool is_signed = id == InstructionId::Div;
        read32(rax, rs, is_signed);
        read32(rcx, rt, is_signed);
        e.test(rcx, rcx);
        e.jz(by_zero, near);
        if (is_signed) {
            // Divided as 64-bit numbers, so -2^31 / -1 does not fault.
            e.cqo();
            e.idiv(rcx);
        } else {
            e.xor_(edx, edx);
            e.div(ecx);
        }
        e.movsxd(kLo, eax);
        e.movsxd(kHi, edx);
        e.jmp(done, near);
        e.L(by_zero);
        e.movsxd(kHi, eax);
        e.mov(kLo, -1);
        if (is_signed) {
            // lo = -1 for a dividend >= 0, else 1
            Xbyak::Label non_negative;
            e.test(eax, eax);
            e.jns(non_negative);
            e.mov(kLo, 1);
            e.L(non_negative);
        }
        e.L(done);
        break;
    }
    case InstructionId::Ddiv:
    case InstructionId::Ddivu: {
        const bool is_signed = id == InstructionId::Ddiv;
        read64(rax, rs);
        read64(rcx, rt);
        e.test(rcx, rcx);
        e.jz(by_zero, near);
        if (is_signed) {
            // -2^63 / -1 would fault; any dividend over -1 is its negation.
            Xbyak::Label divide;
            e.cmp(rcx, -1);
            e.jne(divide);
            e.neg(rax);
            e.mov(kLo, rax);
            e.xor_(kHi.cvt32(), kHi.cvt32());
            e.jmp(done, near);
            e.L(divide);
            e.cqo();
            e.idiv(rcx);
        } else {
            e.xor_(edx, edx);
            e.div(rcx);
        }
        e.mov(kLo, rax);
        e.mov(kHi, rdx);
        e.jmp(done, near);
        e.L(by_zero);
        e.mov(kHi, rax);
        e.mov(kLo, -1);
        if (is_signed) {
            Xbyak::Label non_negative;
            e.test(rax, rax);
            e.jns(non_negative);
            e.mov(kLo, 1);
            e.L(non_negative);
        }
        e.L(done);
        break;
    }
    default: break;
    }
}

void LiveGenerator::emit_syscall(std::uint32_t instruction_vram) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
    auto& e = s.e();
    if (s.inputs.syscall_handler) {
        s.rdram_argument(rdi);
        e.mov(rsi, kCtx);
        e.mov(edx, instruction_vram);
        s.call_host(reinterpret_cast<const void*>(s.inputs.syscall_handler));
    } else {
        // No handler is supplied for mods: a syscall ends the program, saying where.
        e.mov(edi, instruction_vram);
        s.call_host(reinterpret_cast<const void*>(&syscall_trap));
    }
}

void LiveGenerator::emit_break(std::uint32_t instruction_vram) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.do_break) {
        s.failed = true;
        return;
    }
    s.e().mov(edi, instruction_vram);
    s.call_host(reinterpret_cast<const void*>(s.inputs.do_break));
}

void LiveGenerator::emit_cop0_status_read(int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.cop0_status_read) {
        s.failed = true;
        return;
    }
    if (reg == 0) return;
    s.e().mov(rdi, kCtx);
    s.call_host(reinterpret_cast<const void*>(s.inputs.cop0_status_read));
    // The runtime gives the register sign-extended, as mfc0 writes it.
    s.e().mov(s.gpr64(reg), rax);
    s.slot_sext[reg & 31] = false;
}

void LiveGenerator::emit_cop0_status_write(int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.cop0_status_write) {
        s.failed = true;
        return;
    }
    auto& e = s.e();
    e.mov(rdi, kCtx);
    if (reg == 0)
        e.xor_(esi, esi);
    else
        e.mov(esi, s.gpr32(reg));
    s.call_host(reinterpret_cast<const void*>(s.inputs.cop0_status_write));
}

void LiveGenerator::emit_fpu_csr_read(int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || reg == 0) return;
    s.call_host(reinterpret_cast<const void*>(&fcsr_read));
    s.e().mov(s.gpr64(reg), rax);
    s.slot_sext[reg & 31] = false;
}

void LiveGenerator::emit_fpu_csr_write(int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
    auto& e = s.e();
    if (reg == 0)
        e.xor_(edi, edi);
    else
        e.mov(edi, s.gpr32(reg));
    s.call_host(reinterpret_cast<const void*>(&fcsr_write));
}

void LiveGenerator::emit_pause() {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.pause) {
        s.failed = true;
        return;
    }
    s.rdram_argument(rdi);
    s.call_host(reinterpret_cast<const void*>(s.inputs.pause));
}

void LiveGenerator::emit_trigger_event(std::uint32_t event_index) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block || !s.inputs.trigger_event) {
        s.failed = true;
        return;
    }
    s.rdram_argument(rdi);
    s.e().mov(rsi, kCtx);
    s.e().mov(edx, event_index + s.inputs.base_event_index);
    s.call_host(reinterpret_cast<const void*>(s.inputs.trigger_event));
}

void LiveGenerator::emit_jump_table(const SymbolContext& context, const JumpTableInfo& table, int reg) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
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
        if (!addresses) {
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
            s.jump_ahead(target, State::no_copies());
            continue;
        }
        if (target.expected == State::no_copies()) continue;
        dispatch.case_stubs[i] = std::make_unique<Xbyak::Label>();
        e.L(*dispatch.case_stubs[i]);
        s.forget_copies();
        if (!s.put_copies_in_place(target.expected)) s.broke(dispatch.case_labels[i]);
        s.jump_to(s.named(dispatch.case_labels[i]));
    }
    s.reachable = false;
}

void LiveGenerator::emit_reference_call(const SymbolContext&, std::uint16_t section_index, std::size_t symbol_index,
                                        std::uint32_t section_offset) {
    State& s = *state_;
    s.forget_copies();
    if (!s.block) return;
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
    w.call(Mem{RAX});
}

// Not emitted yet: each of these fails the module.
void LiveGenerator::emit_named_call(const std::string&) { state_->failed = true; }

// Operations for generators that write program text; the live one emits nothing.
void LiveGenerator::emit_jump_table_addend(const JumpTableInfo&, int) {}
void LiveGenerator::emit_jump_table_case(std::size_t, LabelId) {}
void LiveGenerator::emit_jump_table_error(std::uint32_t, std::uint32_t) {}
void LiveGenerator::emit_jump_table_close() {}
void LiveGenerator::emit_check_fr(int) {}
void LiveGenerator::emit_check_nan(int, bool) {}
void LiveGenerator::emit_comment(const std::string&) {}

} // namespace Hexfold
