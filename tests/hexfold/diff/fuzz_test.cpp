// Random single instructions against QEMU user mode. Each case is an encoding of
// the decoder's table with random field bits, in a tiny function (the
// instruction, then a return), run from a random register and memory state: once
// translated live, once under QEMU (o32 on a 24Kf: 32-bit registers and FR = 0;
// n32 on an R4000: 64-bit registers and FR = 1). The final states must agree.
//
// HEXFOLD_FUZZ_CASES sets the cases per ABI (kDefaultCases otherwise) and
// HEXFOLD_FUZZ_SEED the seed. The first mismatch is printed in full, with its
// disassembly.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hexfold/encodings.h"
#include "hexfold/live_generator.h"
#include "hexfold/translator.h"
#include "platform/virtual_memory.h"
#include "tarnix/rdram.h"

namespace {

using namespace Hexfold;
using tarnix::RegisterContext;

constexpr std::size_t kDefaultCases = 1500;
constexpr std::uint32_t kBase = 0x81000000; // where the translator places a case
// The memory window the loads and stores reach, at the same address on both
// sides: in the runner's own address space and in RDRAM's reservation.
constexpr std::uint32_t kMem = 0x01000000;
constexpr unsigned kMemBytes = 64;
constexpr unsigned kCodeWords = 16;
// A state's slots, as fuzz_call.S has them.
constexpr int kSlots = 67, kHi = 32, kLo = 33, kFpr = 34, kFcsr = 66;
// k0 and ra belong to the runner's trampoline; k1 and gp to the probes that
// make the float condition, a branch's path and hi and lo visible in the
// registers (the translator keeps those in its frame and in host registers).
constexpr int kK0 = 26, kK1 = 27, kGp = 28, kRa = 31;
constexpr std::uint32_t kJrRa = 0x03E00008, kNop = 0;

enum class Abi { O32, N32 };

struct State {
    std::array<std::uint64_t, kSlots> slot{};
    std::array<std::uint8_t, kMemBytes> mem{};
};

struct Case {
    const Encoding* encoding;
    InstructionId id; // as decoded: a pseudo-form may win over the drawn encoding
    std::uint32_t word;
    std::vector<std::uint32_t> code;
    State in;
    std::vector<std::string> flags; // why the results are not compared
};

std::string_view name_of(InstructionId id) { return mnemonic(id); }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// What a single instruction in a function of its own cannot show: jumps and
// links leave the function or write the return address, traps and the
// coprocessor 0 and 2 operations belong to the runtime or the kernel, the float
// control word is modelled only in its rounding field (the per-instruction tests
// cover it), and a store-conditional's result depends on a load-linked before it.
bool cannot_host(InstructionId id) {
    using I = InstructionId;
    static const std::set<I> excluded = {
        I::J,     I::Jal,   I::Jr,   I::Jalr, I::Bltzal, I::Bgezal, I::Bltzall, I::Bgezall, I::Syscall, I::Break,
        I::Tge,   I::Tgeu,  I::Tlt,  I::Tltu, I::Teq,    I::Tne,    I::Tgei,    I::Tgeiu,   I::Tlti,    I::Tltiu,
        I::Teqi,  I::Tnei,  I::Eret, I::Tlbr, I::Tlbwi,  I::Tlbwr,  I::Tlbp,    I::Cache,   I::Mfc0,    I::Dmfc0,
        I::Mtc0,  I::Dmtc0, I::Bc0f, I::Bc0t, I::Bc0fl,  I::Bc0tl,  I::Mfc2,    I::Dmfc2,   I::Cfc2,    I::Mtc2,
        I::Dmtc2, I::Ctc2,  I::Bc2f, I::Bc2t, I::Bc2fl,  I::Bc2tl,  I::C2,      I::Lwc2,    I::Ldc2,    I::Swc2,
        I::Sdc2,  I::Cfc1,  I::Ctc1, I::Sc,   I::Scd,
    };
    return excluded.count(id) != 0;
}

// The 24Kf is a 32-bit processor: the doubleword operations and the long
// formats are reserved there.
bool is_64_bit(InstructionId id) {
    const std::string_view m = name_of(id);
    if (m[0] == 'd' && m != "div" && m != "divu") return true;
    static const std::set<std::string_view> loads = {"ld", "sd", "ldl", "ldr", "sdl", "sdr", "lld", "scd", "lwu"};
    return loads.count(m) != 0 || has(m, ".l");
}

// The 32-bit operations that the 64-bit architecture defines on sign-extended
// operands alone (it leaves the result unpredictable otherwise, and QEMU and
// the translator then read different bits): theirs are sign-extended.
bool takes_words(InstructionId id) {
    static const std::set<std::string_view> names = {"add",  "addi", "addiu", "addu",  "sub", "subu", "srl", "sra",
                                                     "srlv", "srav", "mult",  "multu", "div", "divu", "lwl", "lwr"};
    return names.count(name_of(id)) != 0;
}

bool uses_hi_lo(InstructionId id) {
    using I = InstructionId;
    static const std::set<I> ids = {I::Mfhi, I::Mthi, I::Mflo,  I::Mtlo,   I::Mult, I::Multu,
                                    I::Div,  I::Divu, I::Dmult, I::Dmultu, I::Ddiv, I::Ddivu};
    return ids.count(id) != 0;
}
bool is_fp_compare(InstructionId id) { return starts_with(name_of(id), "c.") && id != InstructionId::C2; }
bool is_fp_branch(InstructionId id) { return starts_with(name_of(id), "bc1"); }

// Bytes and alignment of a load or store, from its mnemonic; the left and right
// forms reach any byte.
struct Access {
    unsigned bytes, align;
};
Access access_of(InstructionId id) {
    const std::string_view m = name_of(id);
    const bool unaligned = m.size() == 3 && (m[2] == 'l' || m[2] == 'r') && (m[1] == 'w' || m[1] == 'd');
    unsigned bytes = 4;
    if (m == "lb" || m == "lbu" || m == "sb") bytes = 1;
    if (m == "lh" || m == "lhu" || m == "sh") bytes = 2;
    if (m == "ld" || m == "sd" || m == "lld" || m == "ldc1" || m == "sdc1" || m == "ldl" || m == "ldr" || m == "sdl" ||
        m == "sdr")
        bytes = 8;
    return {bytes, unaligned ? 1u : bytes};
}

// Under FR = 0 a double lives in an even register and the odd one above it, and
// compilers keep singles in even registers too: the translator reaches a float
// operation's registers in their own slots whatever the float mode, and only the
// raw moves of a word (mfc1, mtc1, lwc1, swc1) through the float mode's view.
bool even_float_registers(InstructionId id) {
    const std::string_view m = name_of(id);
    return has(m, ".") || m == "ldc1" || m == "sdc1" || m == "dmfc1" || m == "dmtc1";
}

// Where an operand code's register field lies: rs (and the base of an offset),
// rt and ft, rd and fs, fd.
int shift_of(char code) {
    switch (code) {
    case 's':
    case 'o': return 21;
    case 't':
    case 'T': return 16;
    case 'd':
    case 'S': return 11;
    default: return 6;
    }
}
std::uint32_t field(std::uint32_t word, char code) { return word >> shift_of(code) & 31; }
std::uint32_t with_field(std::uint32_t word, char code, std::uint32_t value) {
    const int shift = shift_of(code);
    return (word & ~(31u << shift)) | value << shift;
}

std::int64_t sext32(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

class Generator {
public:
    Generator(Abi abi, std::uint64_t seed) : abi_(abi), rng_(seed) {}

    std::uint64_t bits() { return rng_(); }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

    // An integer register: often a 32-bit value (sign-extended), small ones and
    // the edges of the ranges, and whole 64-bit values under n32.
    std::uint64_t gpr() {
        static constexpr std::uint64_t kEdges[] = {0,
                                                   1,
                                                   ~0ull,
                                                   0x7FFFFFFF,
                                                   0xFFFFFFFF80000000ull,
                                                   0x80000000,
                                                   0xFFFFFFFF,
                                                   0x8000000000000000ull,
                                                   0x7FFFFFFFFFFFFFFFull};
        std::uint64_t v;
        const std::uint32_t pick = below(10);
        if (pick < 4)
            v = static_cast<std::uint64_t>(sext32(bits()));
        else if (pick < 6)
            v = static_cast<std::uint64_t>(static_cast<std::int64_t>(below(33)) - 16);
        else if (pick < 7)
            v = kEdges[below(std::size(kEdges))];
        else
            v = bits();
        return abi_ == Abi::O32 ? static_cast<std::uint64_t>(sext32(v)) : v;
    }

    // A single's bits: mostly ordinary numbers near one, some integers, zeros,
    // large values and any bits at all (NaNs, infinities, denormals).
    std::uint32_t single() {
        const std::uint32_t pick = below(20);
        const std::uint32_t sign = below(2) << 31;
        if (pick < 11) return sign | (127 - 10 + below(21)) << 23 | below(1u << 23);
        if (pick < 14) {
            float f = static_cast<float>(static_cast<int>(below(201)) - 100);
            std::uint32_t b;
            std::memcpy(&b, &f, 4);
            return b;
        }
        if (pick < 15) return sign;
        if (pick < 17) return sign | (127 + 20 + below(30)) << 23 | below(1u << 23);
        return static_cast<std::uint32_t>(bits());
    }
    std::uint64_t double_bits() {
        const std::uint32_t pick = below(20);
        const std::uint64_t sign = std::uint64_t{below(2)} << 63;
        if (pick < 11) return sign | std::uint64_t{1023 - 10 + below(21)} << 52 | (bits() & ((1ull << 52) - 1));
        if (pick < 14) {
            double d = static_cast<double>(static_cast<int>(below(201)) - 100);
            std::uint64_t b;
            std::memcpy(&b, &d, 8);
            return b;
        }
        if (pick < 15) return sign;
        if (pick < 17) return sign | std::uint64_t{1023 + 20 + below(60)} << 52 | (bits() & ((1ull << 52) - 1));
        return bits();
    }
    std::uint64_t fpr() {
        if (abi_ == Abi::O32) return single();
        return below(2) ? double_bits() : std::uint64_t{single()} << 32 | single();
    }

    // A register number for a field the case may name freely.
    std::uint32_t free_register(bool nonzero) {
        for (;;) {
            const std::uint32_t r = below(32);
            if (r == kK0 || r == kK1 || r == kGp || r == kRa || (nonzero && r == 0)) continue;
            return r;
        }
    }

    Case draw(const Encoding& e) {
        Case c{&e, e.id, 0, {}, {}, {}};
        std::uint32_t word = e.expected | (static_cast<std::uint32_t>(bits()) & ~e.mask);
        const bool even_fp = abi_ == Abi::O32 && even_float_registers(e.id);
        bool memory = false;
        for (char code : e.syntax) {
            switch (code) {
            case 'd':
            case 's':
            case 't':
                if (e.mask >> shift_of(code) & 31) break; // fixed by the pattern
                word = with_field(word, code, free_register(false));
                break;
            case 'o':
                word = with_field(word, 'o', free_register(true));
                memory = true;
                break;
            case 'S':
            case 'T':
            case 'D':
                if (even_fp) word = with_field(word, code, field(word, code) & ~1u);
                break;
            case 'b': word = (word & 0xFFFF0000u) | 2; break; // over two instructions, to the return
            default: break;
            }
        }
        c.word = word;
        c.id = decode_id(word);
        c.code = wrap(c, word);

        State& s = c.in;
        for (int r = 1; r < 32; ++r) s.slot[r] = gpr();
        s.slot[kK0] = s.slot[kRa] = 0;
        s.slot[kK1] = s.slot[kGp] = 0;
        if (uses_hi_lo(c.id)) {
            // The probes carry hi and lo in and out.
            s.slot[kK1] = gpr();
            s.slot[kGp] = gpr();
        }
        for (int f = 0; f < 32; ++f) s.slot[kFpr + f] = fpr();
        s.slot[kFcsr] = below(4); // the rounding mode
        for (auto& b : s.mem) b = static_cast<std::uint8_t>(bits());
        if (memory) {
            // The analysis takes a word loaded from or stored to the stack
            // pointer at a negative or unaligned offset for no compiler's code,
            // and refuses the function.
            if (field(word, 'o') == 29 && (c.id == InstructionId::Lw || c.id == InstructionId::Sw)) {
                word &= ~0x8003u;
                c.word = word;
                c.code = wrap(c, word);
            }
            const Access a = access_of(c.id);
            const std::uint32_t offset = a.align * below((kMemBytes - a.bytes) / a.align + 1);
            const std::int32_t imm = static_cast<std::int16_t>(word & 0xFFFF);
            s.slot[field(word, 'o')] = static_cast<std::uint64_t>(sext32(kMem + offset - imm));
        }
        if (takes_words(c.id)) {
            for (std::uint32_t r : {c.word >> 21 & 31, c.word >> 16 & 31}) {
                if (r != 0 && !(memory && r == field(c.word, 'o'))) {
                    s.slot[r] = static_cast<std::uint64_t>(sext32(s.slot[r]));
                }
            }
        }
        avoid_overflow(c);
        return c;
    }

    // The trapping additions and subtractions raise an exception on overflow,
    // which neither side is here to take: their operands shrink until there is none.
    void avoid_overflow(Case& c) {
        using I = InstructionId;
        const bool add = c.id == I::Add || c.id == I::Addi || c.id == I::Dadd || c.id == I::Daddi;
        const bool sub = c.id == I::Sub || c.id == I::Dsub;
        if (!add && !sub) return;
        const bool wide = c.id == I::Dadd || c.id == I::Daddi || c.id == I::Dsub;
        const bool immediate = c.id == I::Addi || c.id == I::Daddi;
        const std::uint32_t rs = c.word >> 21 & 31, rt = c.word >> 16 & 31;
        for (int round = 0; round < 70; ++round) {
            auto value = [&](std::uint32_t r) -> __int128 {
                const std::uint64_t v = c.in.slot[r];
                return wide ? static_cast<std::int64_t>(v) : sext32(v);
            };
            const __int128 a = value(rs);
            const __int128 b = immediate ? static_cast<std::int16_t>(c.word & 0xFFFF) : value(rt);
            const __int128 r = add ? a + b : a - b;
            const __int128 limit = wide ? (__int128{1} << 63) : (__int128{1} << 31);
            if (r >= -limit && r < limit) return;
            for (std::uint32_t reg : {rs, immediate ? rs : rt}) {
                if (reg != 0)
                    c.in.slot[reg] = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.in.slot[reg]) >> 1);
            }
        }
    }

private:
    std::vector<std::uint32_t> wrap(const Case& c, std::uint32_t word) {
        const std::uint32_t k1_plus_1 = 0x24000000 | kK1 << 21 | kK1 << 16 | 1;
        const std::uint32_t k1_plus_2 = k1_plus_1 + 1;
        if (uses_hi_lo(c.id)) {
            const std::uint32_t mthi_k1 = kK1 << 21 | 0x11, mtlo_gp = kGp << 21 | 0x13;
            const std::uint32_t mfhi_k1 = kK1 << 11 | 0x10, mflo_gp = kGp << 11 | 0x12;
            return {mthi_k1, mtlo_gp, word, mfhi_k1, mflo_gp, kJrRa, kNop};
        }
        // k1 = 0 where the condition holds, 1 where it does not.
        if (is_fp_compare(c.id)) return {word, 0x45010002 /* bc1t +2 */, kNop, k1_plus_1, kJrRa, kNop};
        // A branch over two instructions, with k1 telling the path: 1 taken, 3
        // not taken, 2 not taken and likely.
        if (is_fp_branch(c.id)) {
            // The condition from a compare of two random registers first.
            const std::uint32_t even = abi_ == Abi::O32 ? ~1u : ~0u;
            const std::uint32_t compare =
                0x46000000 | (below(32) & even) << 16 | (below(32) & even) << 11 | (below(2) ? 0x32 : 0x3C);
            return {compare, word, k1_plus_1, k1_plus_2, kJrRa, kNop};
        }
        if (c.encoding->flags & InstructionFlag::Branch) return {word, k1_plus_1, k1_plus_2, kJrRa, kNop};
        return {word, kJrRa, kNop};
    }

    Abi abi_;
    std::mt19937_64 rng_;
};

// ---- Values the two sides may differ in by design ---------------------------------

bool nan32(std::uint32_t b) { return (b & 0x7F800000) == 0x7F800000 && (b & 0x7FFFFF); }
bool denorm32(std::uint32_t b) { return (b & 0x7F800000) == 0 && (b & 0x7FFFFF); }
bool nan64(std::uint64_t b) { return (b >> 52 & 0x7FF) == 0x7FF && (b & ((1ull << 52) - 1)); }
bool denorm64(std::uint64_t b) { return (b >> 52 & 0x7FF) == 0 && (b & ((1ull << 52) - 1)); }

// Float register n as a single or a double in the float mode's view.
std::uint32_t single_of(const State& s, Abi abi, std::uint32_t n) {
    return static_cast<std::uint32_t>(s.slot[kFpr + n]);
}
std::uint64_t double_of(const State& s, Abi abi, std::uint32_t n) {
    if (abi == Abi::N32) return s.slot[kFpr + n];
    return std::uint64_t{static_cast<std::uint32_t>(s.slot[kFpr + (n | 1)])} << 32 |
           static_cast<std::uint32_t>(s.slot[kFpr + (n & ~1u)]);
}
double value_of(const State& s, Abi abi, std::uint32_t n, char format) {
    if (format == 's') {
        const std::uint32_t b = single_of(s, abi, n);
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    const std::uint64_t b = double_of(s, abi, n);
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

// The reasons, as the differential corpus has them, not to compare a case:
// a zero divisor, a NaN or denormal operand, a NaN result, a round to integer of
// a value halfway between two, and a conversion to a doubleword out of its
// range (the host's integer indefinite stands in for the console's). A word
// out of range is compared: both give the MIPS default, 0x7FFFFFFF.
std::vector<std::string> divergences(const Case& c, const State& out, Abi abi) {
    std::vector<std::string> flags;
    using I = InstructionId;
    const std::uint32_t rt = c.word >> 16 & 31;
    if (c.id == I::Div || c.id == I::Divu) {
        if (static_cast<std::uint32_t>(c.in.slot[rt]) == 0) flags.push_back("div0");
    }
    if ((c.id == I::Ddiv || c.id == I::Ddivu) && c.in.slot[rt] == 0) flags.push_back("div0");
    const std::string_view m = name_of(c.id);
    const std::size_t dot = m.rfind('.');
    if (dot == std::string_view::npos || m == "c2") return flags;
    const char source = m[dot + 1];
    const std::size_t first_dot = m.find('.');
    const char dest = first_dot != dot ? m[first_dot + 1] : source; // cvt.d.s writes a double
    if (source == 's' || source == 'd') {
        for (char code : c.encoding->syntax) {
            if (code != 'S' && code != 'T') continue;
            const std::uint32_t n = field(c.word, code);
            const bool nan = source == 's' ? nan32(single_of(c.in, abi, n)) : nan64(double_of(c.in, abi, n));
            const bool denorm = source == 's' ? denorm32(single_of(c.in, abi, n)) : denorm64(double_of(c.in, abi, n));
            if (nan) flags.push_back("nan_in");
            if (denorm) flags.push_back("denorm");
        }
    }
    if (has(c.encoding->syntax, "D") && (dest == 's' || dest == 'd')) {
        const std::uint32_t n = field(c.word, 'D');
        if (dest == 's' ? nan32(single_of(out, abi, n)) : nan64(double_of(out, abi, n))) flags.push_back("nan_out");
    }
    if ((dest == 'w' || dest == 'l') && (source == 's' || source == 'd')) {
        const double v = value_of(c.in, abi, field(c.word, 'S'), source);
        if (starts_with(m, "round.") && std::fabs(v - std::trunc(v)) == 0.5) flags.push_back("tie");
        if (dest == 'l' && !(std::fabs(v) < 9223372036854774784.0)) flags.push_back("range");
    }
    return flags;
}

// ---- The translated side ----------------------------------------------------------

class LiveRunner {
public:
    explicit LiveRunner(Abi abi) : abi_(abi), ram_(tarnix::Rdram::allocate()) {
        if (!ram_) return;
        // The window lies above RDRAM's accessible range, where the runner's is.
        window_ = platform::protect_memory(window(), platform::page_size(), platform::Protection::ReadWrite);
    }
    bool ready() const { return ram_ && window_; }

    // False, with `error` set, when the case does not translate.
    bool run(const Case& c, State& out, std::string& error) {
        SymbolContext context;
        Section section;
        section.ram_addr = kBase;
        section.size = static_cast<std::uint32_t>(4 * c.code.size());
        context.sections = {section};
        Function function;
        function.vram = kBase;
        for (std::uint32_t word : c.code) {
            for (int shift : {24, 16, 8, 0}) context.code_image.push_back(static_cast<std::uint8_t>(word >> shift));
            function.words.push_back(__builtin_bswap32(word));
        }
        context.functions_by_vram[kBase].push_back(0);
        context.functions.push_back(std::move(function));
        LiveGenerator generator(1, {});
        testing::internal::CaptureStderr();
        const bool translated = translate_function_live(generator, context, 0, nullptr, nullptr, true);
        error = testing::internal::GetCapturedStderr();
        LiveGenerationResult result = generator.finish();
        if (!translated || !result.good) {
            if (error.empty()) error = "the generator refused the module";
            return false;
        }

        const bool fr = abi_ == Abi::N32;
        RegisterContext ctx;
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.f_odd = tarnix::odd_register_view(ctx, fr);
        ctx.float_mode = fr ? 1 : 0;
        for (int r = 1; r < 32; ++r) ctx.gprs()[r] = c.in.slot[r];
        for (unsigned f = 0; f < 32; ++f) set_fpr(ctx, f, c.in.slot[kFpr + f]);
        std::uint8_t* rdram = ram_.base();
        tarnix::copy_to_rdram(rdram, tarnix::guest_address(kMem), c.in.mem);
        // The console's rounding modes as MXCSR's rounding bits, where the
        // translated code takes its mode from.
        static constexpr std::uint32_t kModes[4] = {0x0000, 0x6000, 0x4000, 0x2000};
        ctx.mxcsr_guest = kModes[c.in.slot[kFcsr] & 3];
        result.functions[0](rdram, &ctx);

        out = c.in;
        for (int r = 1; r < 32; ++r) out.slot[r] = ctx.gprs()[r];
        for (unsigned f = 0; f < 32; ++f) out.slot[kFpr + f] = fpr(ctx, f);
        tarnix::copy_from_rdram(rdram, tarnix::guest_address(kMem), out.mem);
        return true;
    }

private:
    std::uint8_t* window() { return tarnix::host_address(ram_.base(), tarnix::guest_address(kMem)); }
    void set_fpr(RegisterContext& ctx, unsigned f, std::uint64_t v) {
        if (abi_ == Abi::N32) {
            ctx.fprs()[f].u64 = v;
        } else if (f % 2 == 0) {
            ctx.fprs()[f].u32l = static_cast<std::uint32_t>(v);
        } else {
            tarnix::odd_float_register(ctx, f / 2) = static_cast<std::uint32_t>(v);
        }
    }
    std::uint64_t fpr(RegisterContext& ctx, unsigned f) {
        if (abi_ == Abi::N32) return ctx.fprs()[f].u64;
        return f % 2 == 0 ? ctx.fprs()[f].u32l : tarnix::odd_float_register(ctx, f / 2);
    }

    Abi abi_;
    tarnix::Rdram ram_;
    bool window_ = false;
};

// ---- Disassembly ------------------------------------------------------------------

void put_be(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}
std::uint64_t get_be(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

std::string disassembly(const std::vector<std::uint32_t>& code) {
    std::string text;
#ifdef HEXFOLD_MIPS_OBJDUMP
    const std::string path =
        (std::filesystem::temp_directory_path() / ("hexfold_fuzz_code_" + std::to_string(::getpid()) + ".bin"))
            .string();
    {
        std::string bytes;
        for (std::uint32_t w : code) put_be(bytes, w, 4);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string command = std::string(HEXFOLD_MIPS_OBJDUMP) +
                                " -D -b binary -m mips:4000 -EB --adjust-vma=" + hex(kBase) + " '" + path + "'";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        bool body = false;
        while (std::fgets(line, sizeof(line), pipe)) {
            if (body && line[0] != '\n') text += std::string("    ") + line;
            if (std::strstr(line, "<.data>:")) body = true;
        }
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
#endif
    if (text.empty()) {
        for (std::size_t i = 0; i < code.size(); ++i) {
            text += "    " + disassemble(decode(code[i], kBase + static_cast<std::uint32_t>(4 * i))) + "\n";
        }
    }
    return text;
}

// ---- The QEMU side ----------------------------------------------------------------

// Runs every case under QEMU; false, with `error` set, when QEMU does not finish.
bool run_qemu(Abi abi, const std::vector<Case>& cases, std::vector<State>& out, std::string& error) {
    const char* qemu = abi == Abi::O32 ? HEXFOLD_QEMU_MIPS " -cpu 24Kf " : HEXFOLD_QEMU_MIPSN32 " -cpu R4000 ";
    const char* runner = abi == Abi::O32 ? HEXFOLD_FUZZ_RUNNER_O32 : HEXFOLD_FUZZ_RUNNER_N32;
    std::string input;
    for (const Case& c : cases) {
        for (unsigned i = 0; i < kCodeWords; ++i) put_be(input, i < c.code.size() ? c.code[i] : kNop, 4);
        for (std::uint64_t v : c.in.slot) put_be(input, v, 8);
        input.append(reinterpret_cast<const char*>(c.in.mem.data()), kMemBytes);
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string stem =
        (dir / ("hexfold_fuzz_" + std::to_string(::getpid()) + (abi == Abi::O32 ? "_o32" : "_n32"))).string();
    std::ofstream(stem + ".in", std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
    const std::string command = std::string(qemu) + "'" + runner + "' < '" + stem + ".in' > '" + stem + ".out'";
    const int status = std::system(command.c_str());
    std::ifstream file(stem + ".out", std::ios::binary);
    const std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(stem + ".in");
    std::filesystem::remove(stem + ".out");
    constexpr std::size_t kRecord = 8 * kSlots + kMemBytes;
    if (status != 0 || output.size() != kRecord * cases.size()) {
        const std::size_t back = output.size() / kRecord;
        error = command + ": status " + std::to_string(status) + ", " + std::to_string(back) + " of " +
                std::to_string(cases.size()) + " cases back";
        if (back < cases.size()) error += "; the case it stopped in:\n" + disassembly(cases[back].code);
        return false;
    }
    out.resize(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        State& s = out[i];
        const std::size_t at = i * kRecord;
        for (int k = 0; k < kSlots; ++k) {
            std::uint64_t v = get_be(output, at + 8 * static_cast<std::size_t>(k), 8);
            // Under o32 each register is the slot's low word, sign-extended as
            // the translator holds a 32-bit register.
            if (abi == Abi::O32) v = k >= kFpr ? v & 0xFFFFFFFF : static_cast<std::uint64_t>(sext32(v));
            s.slot[static_cast<std::size_t>(k)] = v;
        }
        std::memcpy(s.mem.data(), output.data() + at + 8 * kSlots, kMemBytes);
    }
    return true;
}

// ---- Reports ----------------------------------------------------------------------

std::string register_name(int slot) {
    if (slot < 32) return "r" + std::to_string(slot);
    if (slot == kHi) return "hi";
    if (slot == kLo) return "lo";
    if (slot < kFcsr) return "f" + std::to_string(slot - kFpr);
    return "fcsr";
}

// The registers and memory the two sides compare; empty when they agree.
std::vector<std::string> differences(const State& live, const State& qemu) {
    std::vector<std::string> out;
    for (int k = 1; k < kFcsr; ++k) {
        if (k == kK0 || k == kRa || k == kHi || k == kLo) continue; // hi and lo reach k1 and gp
        if (live.slot[k] != qemu.slot[k]) {
            out.push_back(register_name(k) + ": live " + hex(live.slot[k]) + ", QEMU " + hex(qemu.slot[k]));
        }
    }
    if (live.mem != qemu.mem) {
        std::string l, q;
        for (unsigned i = 0; i < kMemBytes; ++i) {
            char b[4];
            std::snprintf(b, sizeof(b), "%02x", live.mem[i]);
            l += b;
            std::snprintf(b, sizeof(b), "%02x", qemu.mem[i]);
            q += b;
        }
        out.push_back("memory at " + hex(kMem) + ": live " + l + ", QEMU " + q);
    }
    return out;
}

std::string describe(const Case& c, std::size_t index, Abi abi) {
    std::ostringstream text;
    text << "case " << index << " (" << (abi == Abi::O32 ? "o32" : "n32") << "): " << c.encoding->mnemonic << " "
         << hex(c.word) << "\n"
         << disassembly(c.code) << "  from";
    for (int r = 1; r < 32; ++r) {
        if (c.in.slot[r] != 0) text << " r" << r << "=" << hex(c.in.slot[r]);
    }
    text << "\n       ";
    for (int f = 0; f < 32; ++f) text << " f" << f << "=" << hex(c.in.slot[kFpr + f]);
    text << "\n        rounding mode " << c.in.slot[kFcsr] << ", memory at " << hex(kMem) << ":";
    for (std::uint8_t b : c.in.mem) text << " " << std::hex << unsigned{b} << std::dec;
    return text.str();
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// ---- The test ---------------------------------------------------------------------

void fuzz(Abi abi) {
    const std::size_t count = env_number("HEXFOLD_FUZZ_CASES", kDefaultCases);
    const std::uint64_t seed = env_number("HEXFOLD_FUZZ_SEED", 1);
    LiveRunner live(abi);
    ASSERT_TRUE(live.ready());
    Generator generator(abi, seed ^ (abi == Abi::O32 ? 0 : 0x9E3779B97F4A7C15ull));

    // The encodings to draw from: those a lone instruction can show, less those
    // the translator refuses by name.
    std::vector<const Encoding*> pool;
    std::vector<std::string> refused;
    for (const Encoding& e : encodings()) {
        if (cannot_host(e.id) || (abi == Abi::O32 && is_64_bit(e.id))) continue;
        const Case sample = generator.draw(e);
        State ignored;
        std::string error;
        if (!live.run(sample, ignored, error) &&
            has(error, "Unhandled instruction: " + std::string(name_of(sample.id)))) {
            refused.emplace_back(e.mnemonic);
            continue;
        }
        pool.push_back(&e);
    }
    ASSERT_GT(pool.size(), 100u);

    std::vector<Case> cases;
    cases.reserve(count);
    for (std::size_t i = 0; i < count; ++i) cases.push_back(generator.draw(*pool[generator.below(pool.size())]));
    std::vector<State> expected;
    std::string error;
    ASSERT_TRUE(run_qemu(abi, cases, expected, error)) << error;

    std::size_t compared = 0, mismatches = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        State actual;
        std::vector<std::string> differ;
        if (!live.run(c, actual, error)) {
            differ.push_back("does not translate: " + error);
        } else {
            c.flags = divergences(c, expected[i], abi);
            if (!c.flags.empty()) continue;
            ++compared;
            differ = differences(actual, expected[i]);
        }
        if (differ.empty()) continue;
        if (++mismatches == 1) {
            std::string all;
            for (const std::string& d : differ) all += "\n  " + d;
            ADD_FAILURE() << describe(c, i, abi) << "\n  differs:" << all;
        } else if (mismatches <= 20) {
            ADD_FAILURE() << "case " << i << ": " << c.encoding->mnemonic << " " << hex(c.word) << ": " << differ[0];
        }
    }
    std::printf("%s: %zu cases of %zu encodings (seed %llu), %zu compared, %zu mismatches; refused by name:",
                abi == Abi::O32 ? "o32" : "n32", cases.size(), pool.size(), static_cast<unsigned long long>(seed),
                compared, mismatches);
    for (const std::string& name : refused) std::printf(" %s", name.c_str());
    std::printf("\n");
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(compared, cases.size() / 2);
}

TEST(TranslatorFuzz, RandomInstructionsMatchQemuO32) { fuzz(Abi::O32); }
TEST(TranslatorFuzz, RandomInstructionsMatchQemuN32) { fuzz(Abi::N32); }

} // namespace
