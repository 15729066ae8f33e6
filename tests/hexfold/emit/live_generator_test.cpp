// Small MIPS functions translated and run on emulated RAM: the register and
// memory state after each is compared with values worked out by hand.

#include <gtest/gtest.h>
#include <unwind.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "emit/code_block.h"
#include "hexfold/hook_trampoline.h"
#include "hexfold/live_generator.h"
#include "hexfold/translator.h"
#include "tarnix/rdram.h"
#include "translate/mips_assembler.h"

namespace {

using namespace Hexfold;
using namespace hexfold_test::mips;
using tarnix::RegisterContext;

constexpr std::uint32_t kBase = 0x81000000;
constexpr std::uint32_t kData = 0x80100000; // scratch memory for loads and stores

std::uint32_t addu_(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) { return addu(rd, rs, rt); }
std::uint32_t r3(std::uint32_t function, std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
    return r_type(rs, rt, rd, 0, function);
}
std::uint32_t shift(std::uint32_t function, std::uint32_t rd, std::uint32_t rt, std::uint32_t sa) {
    return r_type(0, rt, rd, sa, function);
}
std::uint32_t muldiv(std::uint32_t function, std::uint32_t rs, std::uint32_t rt) {
    return r_type(rs, rt, 0, 0, function);
}
std::uint32_t mfhi(std::uint32_t rd) { return r_type(0, 0, rd, 0, 0x10); }
std::uint32_t mflo(std::uint32_t rd) { return r_type(0, 0, rd, 0, 0x12); }
std::uint32_t ori(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) {
    return i_type(0x0D, rs, rt, static_cast<std::int32_t>(imm));
}
std::uint32_t lbu(std::uint32_t rt, std::int32_t offset, std::uint32_t base) { return i_type(0x24, base, rt, offset); }
std::uint32_t lh(std::uint32_t rt, std::int32_t offset, std::uint32_t base) { return i_type(0x21, base, rt, offset); }
std::uint32_t sb(std::uint32_t rt, std::int32_t offset, std::uint32_t base) { return i_type(0x28, base, rt, offset); }
std::uint32_t ld(std::uint32_t rt, std::int32_t offset, std::uint32_t base) { return i_type(0x37, base, rt, offset); }
std::uint32_t sd(std::uint32_t rt, std::int32_t offset, std::uint32_t base) { return i_type(0x3F, base, rt, offset); }

std::unordered_map<std::int32_t, tarnix::GuestFunction*> g_functions;
tarnix::GuestFunction* lookup(std::int32_t address) { return g_functions.at(address); }

// A module of functions placed one after another from kBase, translated and run.
class LiveModule {
public:
    std::size_t add(std::vector<std::uint32_t> code) {
        Function function;
        function.vram = kBase + static_cast<std::uint32_t>(context_.code_image.size());
        function.rom = static_cast<std::uint32_t>(context_.code_image.size());
        for (std::uint32_t word : code) {
            for (int shift : {24, 16, 8, 0}) context_.code_image.push_back(static_cast<std::uint8_t>(word >> shift));
            function.words.push_back(__builtin_bswap32(word));
        }
        context_.functions_by_vram[function.vram].push_back(context_.functions.size());
        context_.functions.push_back(std::move(function));
        return context_.functions.size() - 1;
    }

    // A relocation of instruction `index` of `function` against offset
    // `offset` of the module's own section.
    void relocate(std::size_t function, std::size_t index, std::uint8_t type, std::uint32_t offset) {
        relocs_.push_back(
            {context_.functions[function].vram + static_cast<std::uint32_t>(4 * index), offset, 0, 0, type, false});
    }

    // A jal of instruction `index` relocated to an import, or to a function of a
    // base-game section at an offset.
    void relocate_outside(std::size_t function, std::size_t index, std::uint16_t section, std::uint32_t symbol,
                          std::uint32_t offset) {
        relocs_.push_back({context_.functions[function].vram + static_cast<std::uint32_t>(4 * index), offset, symbol,
                           section, kRelocMips26, true});
    }

    LiveGenerationResult& result() { return result_; }

    // Data after the last function, in the same section.
    void append_words(std::vector<std::uint32_t> words) {
        for (std::uint32_t word : words) {
            for (int shift : {24, 16, 8, 0}) context_.code_image.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }

    // False when a function does not translate or the generator refuses the module.
    bool build() {
        Section section;
        section.ram_addr = kBase;
        section.size = static_cast<std::uint32_t>(context_.code_image.size()) + 0x100;
        section.relocatable = true;
        section.relocs = relocs_;
        context_.sections = {section};
        inputs.get_function = &lookup;
        LiveGenerator generator(context_.functions.size(), inputs);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool translated = true;
        for (std::size_t i = 0; i < context_.functions.size() && translated; ++i) {
            translated = translate_function_live(generator, context_, i, nullptr, nullptr, true);
        }
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        result_ = generator.finish();
        if (!translated || !result_.good) return false;
        g_functions.clear();
        for (std::size_t i = 0; i < context_.functions.size(); ++i) {
            g_functions[static_cast<std::int32_t>(context_.functions[i].vram)] = result_.functions[i];
        }
        return true;
    }

    std::uint32_t address_of(std::size_t function) const { return context_.functions[function].vram; }

    LiveGenerationInputs inputs;

    void run(std::size_t function, RegisterContext& ctx, std::uint8_t* rdram) {
        result_.functions.at(function)(rdram, &ctx);
    }

private:
    SymbolContext context_;
    std::vector<Reloc> relocs_;
    LiveGenerationResult result_;
};

class LiveGeneratorTest : public testing::Test {
protected:
    void SetUp() override {
        ram_ = tarnix::Rdram::allocate();
        ASSERT_TRUE(ram_);
        std::memset(&ctx_, 0, sizeof(ctx_));
        ctx_.f_odd = tarnix::odd_register_view(ctx_, false);
        ctx_.r29 = tarnix::guest_address(0x80200000);
    }
    std::uint8_t* rdram() { return ram_.base(); }
    std::uint32_t host_word(std::uint32_t address) {
        std::uint32_t word;
        std::memcpy(&word, tarnix::host_address(rdram(), tarnix::guest_address(address)), 4);
        return word;
    }
    // Translates and runs one function; false when the module is refused.
    bool run(std::vector<std::uint32_t> code) {
        LiveModule module;
        std::size_t f = module.add(std::move(code));
        if (!module.build()) return false;
        module.run(f, ctx_, rdram());
        return true;
    }

    tarnix::Rdram ram_;
    RegisterContext ctx_;
};

TEST_F(LiveGeneratorTest, IntegerArithmetic) {
    ASSERT_TRUE(run({lui(a0, 0x8000), ori(a0, a0, 1), // a0 = 0xFFFFFFFF80000001
                     addu_(v0, a0, a0),               // 32-bit: 0x00000002
                     r3(0x2D, v1, a0, a0),            // daddu: 0xFFFFFFFF00000002
                     shift(0x03, t0, a0, 4),          // sra: 0xF8000000
                     shift(0x02, t1, a0, 4),          // srl: 0x08000000
                     r3(0x2A, t2, a0, zero),          // slt a0 < 0: 1
                     r3(0x2B, 11, a0, zero),          // sltu: 0
                     r3(0x27, 12, zero, zero),        // nor: all ones
                     addiu(13, zero, -5),             // -5
                     jr(ra), nop}));
    EXPECT_EQ(ctx_.r4, 0xFFFFFFFF80000001ull);
    EXPECT_EQ(ctx_.r2, 0x2ull);
    EXPECT_EQ(ctx_.r3, 0xFFFFFFFF00000002ull);
    EXPECT_EQ(ctx_.r8, 0xFFFFFFFFF8000000ull);
    EXPECT_EQ(ctx_.r9, 0x08000000ull);
    EXPECT_EQ(ctx_.r10, 1u);
    EXPECT_EQ(ctx_.r11, 0u);
    EXPECT_EQ(ctx_.r12, ~0ull);
    EXPECT_EQ(ctx_.r13, static_cast<std::uint64_t>(-5));
}

// A function with a few hundred branch targets: each must be found again by
// its name however many labels came since, whether jumped to before it is
// defined (the ladder's forward jumps) or after (the loop back to its start).
TEST_F(LiveGeneratorTest, EveryOfManyLabelsIsFoundAgain) {
    constexpr int kSteps = 200;
    std::vector<std::uint32_t> code = {addiu(t0, zero, 3)};
    const std::size_t loop = code.size();
    for (int i = 0; i < kSteps; ++i) {
        code.push_back(beq(zero, zero, 2)); // always taken, to the next step
        code.push_back(addiu(v0, v0, 1));   // its delay slot
        code.push_back(addiu(v1, v1, 1));   // jumped over
    }
    code.push_back(addiu(t0, t0, -1));
    code.push_back(bne(t0, zero, static_cast<std::int32_t>(loop) - static_cast<std::int32_t>(code.size()) - 1));
    code.push_back(nop);
    code.push_back(jr(ra));
    code.push_back(nop);
    ASSERT_TRUE(run(code));
    EXPECT_EQ(ctx_.r2, 3u * kSteps);
    EXPECT_EQ(ctx_.r3, 0u);
    EXPECT_EQ(ctx_.r8, 0u);
}

// A 32-bit result that crosses 2^31 has low bits 0x80000000 and reads as
// 0xFFFFFFFF80000000 wherever all 64 bits matter: in 64-bit arithmetic,
// comparisons, 64-bit shifts and stores, branch tests, loop back edges and the
// register context; 32-bit operations and word stores see the low half.
TEST_F(LiveGeneratorTest, ThirtyTwoBitResultsReadSignExtendedWhereverSixtyFourBitsMatter) {
    constexpr std::uint32_t a3 = 7;
    constexpr std::uint64_t kCrossed = 0xFFFFFFFF80000000ull;
    ctx_.r4 = 0x7FFFFFFF;
    ctx_.r5 = 1;
    ctx_.r7 = tarnix::guest_address(kData);
    ASSERT_TRUE(run({addu_(t0, a0, a1),                                    // 0x80000000, sign-extended
                     r3(0x2D, v0, t0, zero),                               // daddu
                     r3(0x26, v1, t0, a2),                                 // xor with a2 = 0
                     r3(0x2A, t1, t0, zero),                               // slt: negative
                     r3(0x2B, t2, t0, a0),                                 // sltu: above 0x7FFFFFFF
                     shift(0x3F, 11, t0, 0),                               // dsra32: the upper half
                     sd(t0, 0, a3), sw(t0, 8, a3), shift(0x00, 12, t0, 1), // sll: 0
                     addiu(13, t0, -1),                                    // 0x7FFFFFFF
                     shift(0x03, 14, t0, 4),                               // sra
                     jr(ra), nop}));
    EXPECT_EQ(ctx_.r8, kCrossed);
    EXPECT_EQ(ctx_.r2, kCrossed);
    EXPECT_EQ(ctx_.r3, kCrossed);
    EXPECT_EQ(ctx_.r9, 1u);
    EXPECT_EQ(ctx_.r10, 0u);
    EXPECT_EQ(ctx_.r11, ~0ull);
    EXPECT_EQ(ctx_.r12, 0u);
    EXPECT_EQ(ctx_.r13, 0x7FFFFFFFu);
    EXPECT_EQ(ctx_.r14, 0xFFFFFFFFF8000000ull);
    EXPECT_EQ(host_word(kData), 0xFFFFFFFFu);
    EXPECT_EQ(host_word(kData + 4), 0x80000000u);
    EXPECT_EQ(host_word(kData + 8), 0x80000000u);

    // t4 = 0xFFFFFFFF80000000; t0 = 0x7FFFFFFE; L: t0 += 1; t1 -= 1;
    // beq t0,t4,E; nop; bne t1,zero,L; nop; E: v0 = t0; v1 = t1. The second
    // round makes t0 equal to t4, with one round left in t1.
    std::memset(ctx_.gprs(), 0, 32 * sizeof(tarnix::gpr));
    ctx_.r5 = 1;
    ctx_.r9 = 3;
    ctx_.r29 = tarnix::guest_address(0x80200000);
    ASSERT_TRUE(run({lui(12, 0x8000), lui(t0, 0x7FFF), ori(t0, t0, 0xFFFE), addu_(t0, t0, a1), addiu(t1, t1, -1),
                     beq(t0, 12, 3), nop, bne(t1, zero, -5), nop, r3(0x2D, v0, t0, zero), r3(0x2D, v1, t1, zero),
                     jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, kCrossed);
    EXPECT_EQ(ctx_.r3, 1u);
}

TEST_F(LiveGeneratorTest, MemoryIsWordsInHostOrder) {
    ctx_.r4 = tarnix::guest_address(kData);
    ctx_.r5 = 0x11223344;
    ctx_.r6 = 0x0102030405060708;
    ASSERT_TRUE(run({sw(a1, 0, a0), lbu(v0, 0, a0), lbu(v1, 3, a0), lh(t0, 2, a0), sb(a1, 5, a0), sd(a2, 8, a0),
                     lw(t1, 8, a0), ld(t2, 8, a0), jr(ra), nop}));
    EXPECT_EQ(host_word(kData), 0x11223344u);
    EXPECT_EQ(ctx_.r2, 0x11u); // the byte at A is the word's most significant
    EXPECT_EQ(ctx_.r3, 0x44u);
    EXPECT_EQ(ctx_.r8, 0x3344u);
    EXPECT_EQ(host_word(kData + 4), 0x00440000u); // byte 5 is the second of its word
    EXPECT_EQ(host_word(kData + 8), 0x01020304u); // high half first
    EXPECT_EQ(host_word(kData + 12), 0x05060708u);
    EXPECT_EQ(ctx_.r9, 0x01020304u);
    EXPECT_EQ(ctx_.r10, 0x0102030405060708ull);
}

TEST_F(LiveGeneratorTest, UnalignedLoadsAndStores) {
    auto op = [](std::uint32_t opcode, std::uint32_t rt, std::int32_t offset) {
        return i_type(opcode, a0, rt, offset);
    };
    const std::uint32_t lwl = 0x22, lwr = 0x26, ldl = 0x1A, ldr = 0x1B, swl = 0x2A, swr = 0x2E, sdl = 0x2C, sdr = 0x2D;
    ctx_.r4 = tarnix::guest_address(kData);
    // Big-endian bytes 00 11 22 ... BB from kData.
    for (auto [offset, word] : {std::pair{0u, 0x00112233u}, {4u, 0x44556677u}, {8u, 0x8899AABBu}}) {
        std::memcpy(tarnix::host_address(rdram(), tarnix::guest_address(kData + offset)), &word, 4);
    }
    ctx_.r8 = 0xDEADBEEF;
    ctx_.r9 = 0x0102030405060708;
    ASSERT_TRUE(run({op(lwl, v0, 1), op(lwr, v0, 4),  // bytes 1..4
                     op(lwl, v1, 7), op(lwr, v1, 10), // bytes 7..10
                     op(lwl, t2, 8), op(lwr, t2, 11), // aligned, negative
                     op(ldl, a1, 1), op(ldr, a1, 8),  // bytes 1..8
                     op(swl, t0, 0x21), op(swr, t0, 0x24), op(sdl, t1, 0x31), op(sdr, t1, 0x38), jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, 0x11223344u);
    EXPECT_EQ(ctx_.r3, 0x778899AAu);
    EXPECT_EQ(ctx_.r10, 0xFFFFFFFF8899AABBull);
    EXPECT_EQ(ctx_.r5, 0x1122334455667788ull);
    EXPECT_EQ(host_word(kData + 0x20), 0x00DEADBEu);
    EXPECT_EQ(host_word(kData + 0x24), 0xEF000000u);
    EXPECT_EQ(host_word(kData + 0x30), 0x00010203u);
    EXPECT_EQ(host_word(kData + 0x34), 0x04050607u);
    EXPECT_EQ(host_word(kData + 0x38), 0x08000000u);
}

constexpr std::uint32_t kS = 0x46000000, kD = 0x46200000, kW = 0x46800000, kL = 0x46A00000;
std::uint32_t fp(std::uint32_t fmt, std::uint32_t function, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft = 0) {
    return fmt | ft << 16 | fs << 11 | fd << 6 | function;
}
std::uint32_t mtc1(std::uint32_t rt, std::uint32_t fs) { return 0x44800000 | rt << 16 | fs << 11; }
std::uint32_t mfc1(std::uint32_t rt, std::uint32_t fs) { return 0x44000000 | rt << 16 | fs << 11; }

std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

TEST_F(LiveGeneratorTest, FloatArithmeticComparesAndConversions) {
    ctx_.f2.fl = 1.5f;
    ctx_.f4.fl = 2.25f;
    ctx_.f8.d = 1.5;
    ctx_.f10.d = -4.0;
    ctx_.f12.fl = std::nanf("");
    ctx_.f14.fl = 2.5f;
    ctx_.f16.d = -1.5;
    ctx_.f20.s32l = -7;
    ASSERT_TRUE(run({fp(kS, 0x00, 0, 2, 4),  // add.s $f0,$f2,$f4        = 3.75
                     fp(kD, 0x02, 6, 8, 10), // mul.d $f6,$f8,$f10       = -6.0
                     fp(kD, 0x05, 22, 10),   // abs.d $f22,$f10          = 4.0
                     fp(kS, 0x07, 24, 4),    // neg.s $f24,$f4           = -2.25
                     fp(kS, 0x04, 26, 4),    // sqrt.s $f26,$f4          = 1.5
                     fp(kS, 0x3C, 0, 2, 4),  // c.lt.s $f2,$f4           true
                     0x45010002,             // bc1t +2
                     nop,
                     addiu(v0, zero, 1),      // skipped when taken
                     fp(kS, 0x32, 0, 12, 12), // c.eq.s NaN,NaN           false
                     0x45000002,              // bc1f +2
                     nop,
                     addiu(v1, zero, 1),   // skipped when taken
                     fp(kS, 0x24, 28, 14), // cvt.w.s $f28,$f14: 2.5 to nearest even = 2
                     fp(kS, 0x0C, 30, 14), // round.w.s $f30,$f14: away from zero = 3
                     fp(kD, 0x0F, 18, 16), // floor.w.d $f18,$f16 = -2
                     fp(kD, 0x0E, 19, 16), // ceil.w.d $f19,$f16 = -1 (odd: through the view)
                     fp(kW, 0x21, 20, 20), // cvt.d.w $f20,$f20 = -7.0
                     fp(kD, 0x0D, 25, 16), // trunc.w.d $f25,$f16 = -1: the upper half of $f24
                     jr(ra),
                     nop}));
    EXPECT_EQ(ctx_.f0.fl, 3.75f);
    EXPECT_EQ(ctx_.f6.d, -6.0);
    EXPECT_EQ(ctx_.f22.d, 4.0);
    EXPECT_EQ(ctx_.f24.fl, -2.25f);
    EXPECT_EQ(static_cast<std::int32_t>(ctx_.f24.u64 >> 32), -1);
    EXPECT_EQ(ctx_.f26.fl, 1.5f);
    EXPECT_EQ(ctx_.r2, 0u);
    EXPECT_EQ(ctx_.r3, 0u);
    EXPECT_EQ(ctx_.f28.s32l, 2);
    EXPECT_EQ(ctx_.f30.s32l, 3);
    EXPECT_EQ(ctx_.f18.s32l, -2);
    // FR = 0: odd register 19 is the upper half of 18's slot.
    EXPECT_EQ(static_cast<std::int32_t>(ctx_.f18.u64 >> 32), -1);
    EXPECT_EQ(ctx_.f20.d, -7.0);
    EXPECT_EQ(static_cast<std::int32_t>(ctx_.f20.u64 >> 32), static_cast<std::int32_t>(bits(-7.0) >> 32));
}

TEST_F(LiveGeneratorTest, OddFloatRegistersFollowTheFloatMode) {
    for (bool fr : {false, true}) {
        std::memset(&ctx_.f0, 0, sizeof(tarnix::FloatRegister) * 32);
        ctx_.f_odd = tarnix::odd_register_view(ctx_, fr);
        ctx_.r4 = 0x3F800000;
        ctx_.r5 = tarnix::guest_address(kData);
        std::uint32_t stored = 0x40490FDB;
        std::memcpy(tarnix::host_address(rdram(), tarnix::guest_address(kData)), &stored, 4);
        // mtc1 a0,$f1; lwc1 $f3,0(a1); mfc1 v0,$f1; swc1 $f1,4(a1); swc1 $f3,8(a1)
        ASSERT_TRUE(run({mtc1(a0, 1), i_type(0x31, a1, 3, 0), mfc1(v0, 1), i_type(0x39, a1, 1, 4),
                         i_type(0x39, a1, 3, 8), jr(ra), nop}));
        EXPECT_EQ(ctx_.r2, 0x3F800000u);
        EXPECT_EQ(host_word(kData + 4), 0x3F800000u);
        EXPECT_EQ(host_word(kData + 8), stored);
        if (fr) {
            EXPECT_EQ(ctx_.f1.u32l, 0x3F800000u);
            EXPECT_EQ(ctx_.f3.u32l, stored);
            EXPECT_EQ(ctx_.f0.u64, 0u);
            EXPECT_EQ(ctx_.f2.u64, 0u);
        } else {
            EXPECT_EQ(ctx_.f0.u64, 0x3F80000000000000ull); // upper half of f0
            EXPECT_EQ(ctx_.f2.u64, std::uint64_t{stored} << 32);
            EXPECT_EQ(ctx_.f1.u64, 0u);
            EXPECT_EQ(ctx_.f3.u64, 0u);
        }
    }
    (void)bits(1.0f);
}

struct HookCall {
    std::uint8_t* rdram;
    RegisterContext* ctx;
    std::uint64_t argument;
} g_hook_call;
void record_hook(std::uint8_t* rdram, RegisterContext* ctx, std::uint64_t argument) {
    g_hook_call = {rdram, ctx, argument};
    ctx->r2 = 77;
}

TEST_F(LiveGeneratorTest, HookTrampolinePassesItsArgument) {
    HookTrampoline trampoline = create_hook_trampoline(&record_hook, 5);
    ASSERT_NE(trampoline.entry, nullptr);
    trampoline.entry(rdram(), &ctx_);
    EXPECT_EQ(g_hook_call.rdram, rdram());
    EXPECT_EQ(g_hook_call.ctx, &ctx_);
    EXPECT_EQ(g_hook_call.argument, 5u);
    EXPECT_EQ(ctx_.r2, 77u);
    trampoline.release();
    EXPECT_EQ(trampoline.entry, nullptr);
    EXPECT_EQ(trampoline.code, nullptr);
}

TEST(LiveGenerator, NestedOrMissingBranchConditionsFailTheModule) {
    SymbolContext context;
    BranchCondition condition{
        BinaryOpKind::Equal, {UnaryOpKind::Copy, UnaryOpKind::Copy}, {OperandKind::Rs, OperandKind::Rt}};
    {
        LiveGenerator generator(1, {});
        generator.emit_function_start("f", 0);
        generator.emit_branch_condition(condition, {});
        generator.emit_branch_condition(condition, {});
        generator.emit_branch_close();
        generator.emit_branch_close();
        generator.emit_return(context, 0);
        generator.emit_function_end();
        EXPECT_FALSE(generator.finish().good);
    }
    {
        LiveGenerator generator(1, {});
        generator.emit_function_start("f", 0);
        generator.emit_branch_close();
        generator.emit_return(context, 0);
        generator.emit_function_end();
        EXPECT_FALSE(generator.finish().good);
    }
    {
        // A local call to a function that never started.
        LiveGenerator generator(2, {});
        generator.emit_function_start("f", 0);
        generator.emit_local_call(context, 1);
        generator.emit_return(context, 0);
        generator.emit_function_end();
        LiveGenerationResult result = generator.finish();
        EXPECT_FALSE(result.good);
    }
    {
        LiveGenerator generator(2, {});
        generator.emit_function_start("f", 0);
        generator.emit_return(context, 0);
        generator.emit_function_end();
        LiveGenerationResult result = generator.finish();
        ASSERT_TRUE(result.good);
        EXPECT_NE(result.functions[0], nullptr);
        EXPECT_EQ(result.functions[1], nullptr);
    }
}

TEST_F(LiveGeneratorTest, AddressesUseTheLow32BitsSignExtended) {
    // Garbage above bit 31 of the base: the console forms 32-bit addresses.
    ctx_.r4 = 0x1234567800000000ull | kData;
    ctx_.r5 = 0xCAFEF00D;
    ASSERT_TRUE(run({sw(a1, 4, a0), lw(v0, 4, a0), jr(ra), nop}));
    EXPECT_EQ(host_word(kData + 4), 0xCAFEF00Du);
    EXPECT_EQ(ctx_.r2, 0xFFFFFFFFCAFEF00Dull);
}

TEST_F(LiveGeneratorTest, WritesToRegisterZeroEmitNothing) {
    // lw $zero,0($zero) would read far outside the accessible RAM if emitted.
    ASSERT_TRUE(run({lw(zero, 0, zero), addiu(zero, zero, 5), jr(ra), nop}));
    EXPECT_EQ(ctx_.r0, 0u);
}

TEST_F(LiveGeneratorTest, LoopsAndLikelyBranches) {
    // v0 = 10 + 9 + ... + 1; the bnel's slot runs only while the loop continues.
    ctx_.r4 = 10;
    ASSERT_TRUE(run({addu_(v0, v0, a0), addiu(a0, a0, -1), i_type(0x15, a0, zero, -3), // bnel a0,zero,loop
                     addiu(v1, v1, 1),                                                 // counts taken branches
                     jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, 55u);
    EXPECT_EQ(ctx_.r3, 9u);
    EXPECT_EQ(ctx_.r4, 0u);
}

// A result stays in a host register for the next instruction, but not past a
// branch target, where another path arrives with other values there.
TEST_F(LiveGeneratorTest, ForwardedResultsEndAtBranchTargets) {
    // addiu v0,zero,1; beq a0,zero,L; nop; addiu v0,zero,5; L: addu v1,v0,v0; jr ra; nop
    const std::vector<std::uint32_t> code = {addiu(v0, zero, 1), beq(a0, zero, 2), nop, addiu(v0, zero, 5),
                                             addu_(v1, v0, v0),  jr(ra),           nop};
    for (auto [a0_in, expected] : {std::pair{0u, 2u}, std::pair{1u, 10u}}) {
        ctx_.r4 = a0_in;
        ASSERT_TRUE(run(code));
        EXPECT_EQ(ctx_.r3, expected) << "a0 = " << a0_in;
    }
}

void set_t1_to_40(std::uint8_t*, RegisterContext* ctx) { ctx->r9 = 40; }
void copy_a0_to_v1(std::uint8_t*, RegisterContext* ctx) { ctx->r3 = ctx->r4; }

// Copies of registers kept in host registers never stand in for a value that
// changed: where paths join, across a call, or after an operation whose code
// uses those host registers itself.
TEST_F(LiveGeneratorTest, RegisterCopiesNeverOutliveTheirValue) {
    // t0 = 1; beq a0,zero,L; nop; t0 = 2; L: v0 = t0 + t0
    const std::vector<std::uint32_t> join = {addiu(t0, zero, 1), beq(a0, zero, 2), nop, addiu(t0, zero, 2),
                                             addu_(v0, t0, t0),  jr(ra),           nop};
    for (auto [a0_in, expected] : {std::pair{0u, 2u}, std::pair{1u, 4u}}) {
        ctx_.r4 = a0_in;
        ASSERT_TRUE(run(join));
        EXPECT_EQ(ctx_.r2, expected) << "a0 = " << a0_in;
    }

    // t1 = 5; the function at t9 sets t1 to 40; v0 = t1 + t1
    LiveModule module;
    std::size_t f = module.add({addiu(t1, zero, 5), jalr(ra, 25), nop, addu_(v0, t1, t1), jr(ra), nop});
    ASSERT_TRUE(module.build());
    g_functions[static_cast<std::int32_t>(0x80400000)] = &set_t1_to_40;
    ctx_.r25 = tarnix::guest_address(0x80400000);
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 80u);

    // a0 = 7 is in the context by the time the function at t9 reads it.
    LiveModule reader;
    std::size_t g = reader.add({addiu(a0, zero, 7), jalr(ra, 25), nop, jr(ra), nop});
    ASSERT_TRUE(reader.build());
    g_functions[static_cast<std::int32_t>(0x80400000)] = &copy_a0_to_v1;
    reader.run(g, ctx_, rdram());
    EXPECT_EQ(ctx_.r3, 7u);

    // Six registers kept, then an lwc1 into an odd float register, which
    // reaches the float mode's view through a host register; then their sum.
    const std::uint32_t lwc1_f1 = i_type(0x31, a1, 1, 0);
    ctx_.r5 = tarnix::guest_address(kData);
    ASSERT_TRUE(run({addiu(8, zero, 1), addiu(9, zero, 2), addiu(10, zero, 4), addiu(11, zero, 8), addiu(12, zero, 16),
                     addiu(13, zero, 32), lwc1_f1, addu_(v0, 8, 9), addu_(v0, v0, 10), addu_(v0, v0, 11),
                     addu_(v0, v0, 12), addu_(v0, v0, 13), jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, 63u);
}

[[noreturn]] void switch_error_throws(const char* function, std::uint32_t jr_vram, std::uint32_t table_vram);

// A label keeps the copies every path into it agrees on: a loop's back edge
// puts them in place, through more registers than there are host registers
// for copies, and a jump table reaching a label behind it goes through a stub
// that loads them.
TEST_F(LiveGeneratorTest, RegisterCopiesFollowLoopsAndJumpTables) {
    // t0 = 0; t1 = 5; L: t0 += t1; t2..t7 = t0 + 1..6; t1 -= 1; bne t1,zero,L; nop; v0 = t0 + t7
    ASSERT_TRUE(run({addiu(t0, zero, 0), addiu(t1, zero, 5), addu_(t0, t0, t1), addiu(10, t0, 1), addiu(11, 10, 1),
                     addiu(12, 11, 1), addiu(13, 12, 1), addiu(14, 13, 1), addiu(15, 14, 1), addiu(t1, t1, -1),
                     bne(t1, zero, -9), nop, addu_(v0, t0, 15), jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, 15u + 21u);

    // v0 = 0; t2 = 3; C: v0 += 10; t2 -= 1; beq t2,zero,E; nop; six other
    // registers written; dispatch through a table whose one case is C; E: jr ra; nop
    LiveModule module;
    std::size_t f = module.add({addiu(v0, zero, 0), addiu(t2, zero, 3), addiu(v0, v0, 10), addiu(t2, t2, -1),
                                beq(t2, zero, 12), nop, addiu(11, zero, 1), addiu(12, zero, 2), addiu(13, zero, 3),
                                addiu(14, zero, 4), addiu(15, zero, 5), addiu(16, zero, 6), lui(t0, 0x8100),
                                addu(t0, t0, t1), lw(t0, 0x4C, t0), jr(t0), nop, jr(ra), nop});
    const std::uint32_t table_offset = 19 * 4;
    module.append_words({kBase + 2 * 4, 0});
    module.relocate(f, 12, kRelocHi16, table_offset);
    module.relocate(f, 14, kRelocLo16, table_offset);
    std::uint32_t sections[1] = {kBase};
    module.inputs.local_section_addresses = sections;
    module.inputs.switch_error = &switch_error_throws;
    ASSERT_TRUE(module.build());
    ctx_.r9 = 0;
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 30u);
}

void set_t0_to_2_pow_40(std::uint8_t*, RegisterContext* ctx) { ctx->r8 = std::uint64_t{1} << 40; }

// A 32-bit value stays narrow round a loop whose back edge keeps it narrow,
// and is extended wherever all 64 bits are read after it; a loop whose back
// edge makes it a 64-bit value gets the whole value at its head.
TEST_F(LiveGeneratorTest, NarrowValuesCrossALoopOnlyWhereItsBackEdgeKeepsThemNarrow) {
    // t0 = 1; t1 = 3; L: dsll t0,t0,16; t1 -= 1; bne t1,zero,L; nop
    ASSERT_TRUE(run({addiu(8, zero, 1), addiu(9, zero, 3), shift(0x38, 8, 8, 16), addiu(9, 9, -1), bne(9, zero, -3),
                     nop, jr(ra), nop}));
    EXPECT_EQ(ctx_.r8, 0x0001000000000000u);

    // t0 = 0x7FFFFFFF; t2 = 1; t1 = 2; L: t0 = t0 + t2 (32 bits); t3 |= t0;
    // t1 -= 1; bne t1,zero,L; nop; then 64-bit reads: v0 = t3 >> 32,
    // v1 = t0 >> 32; t4 = t0 >> 4 (32 bits); t5 = t4 ^ t0
    ctx_.r11 = 0;
    ASSERT_TRUE(run({lui(8, 0x7FFF), ori(8, 8, 0xFFFF), addiu(10, zero, 1), addiu(9, zero, 2), addu_(8, 8, 10),
                     r3(0x25, 11, 11, 8), addiu(9, 9, -1), bne(9, zero, -4), nop, shift(0x3E, v0, 11, 0),
                     shift(0x3E, v1, 8, 0), shift(0x02, 12, 8, 4), r3(0x26, 13, 12, 8), jr(ra), nop}));
    EXPECT_EQ(ctx_.r8, 0xFFFFFFFF80000001u);
    EXPECT_EQ(ctx_.r11, 0xFFFFFFFF80000001u);
    EXPECT_EQ(ctx_.r2, 0xFFFFFFFFu);
    EXPECT_EQ(ctx_.r3, 0xFFFFFFFFu);
    EXPECT_EQ(ctx_.r12, 0x08000000u);
    EXPECT_EQ(ctx_.r13, 0xFFFFFFFF88000001u);

    // t0 = 1; t3 = 2; L: v0 += t0 (64 bits); the function at t9 sets t0 to
    // 2^40 in the context; t3 -= 1; bne t3,zero,L; nop
    LiveModule module;
    std::size_t f = module.add({addiu(8, zero, 1), addiu(11, zero, 2), r3(0x2D, v0, v0, 8), jalr(ra, 25), nop,
                                addiu(11, 11, -1), bne(11, zero, -5), nop, jr(ra), nop});
    ASSERT_TRUE(module.build());
    g_functions[static_cast<std::int32_t>(0x80400000)] = &set_t0_to_2_pow_40;
    ctx_.r2 = 0;
    ctx_.r25 = tarnix::guest_address(0x80400000);
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 1u + (std::uint64_t{1} << 40));
}

TEST_F(LiveGeneratorTest, AJumpBackWritesBackWhatTheLoopMayReadBeforeWritingIt) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        std::uint64_t t2, t4; // expected
    };
    const Case cases[] = {
        // t0 = 3; t2 = 0; L: t2 += t1; t1 = t0 + 10; t0 -= 1; bne t0,zero,L; nop.
        // t1 is read at L before it is written: 1, then 13, then 12.
        {"read first",
         {addiu(8, zero, 3), addiu(10, zero, 0), addu_(10, 10, 9), addiu(9, 8, 10), addiu(8, 8, -1), bne(8, zero, -4),
          nop, jr(ra), nop},
         26,
         7},
        // t0 = 3; t2 = 0; L: beq t0,t5,M; nop; t4 = t0 + 1000; M: t2 += t4;
        // t4 += 1; t0 -= 1; bne t0,zero,L; nop. Written after L before it is
        // read, t4 is still read first where the beq skips the write (t0 = 2).
        {"written first where not skipped",
         {addiu(8, zero, 3), addiu(10, zero, 0), beq(8, 13, 2), nop, addiu(12, 8, 1000), addu_(10, 10, 12),
          addiu(12, 12, 1), addiu(8, 8, -1), bne(8, zero, -7), nop, jr(ra), nop},
         1003 + 1004 + 1001,
         1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx_.r9 = 1;
        ctx_.r12 = 7;
        ctx_.r13 = 2;
        ASSERT_TRUE(run(c.code));
        EXPECT_EQ(ctx_.r8, 0u);
        EXPECT_EQ(ctx_.r10, c.t2);
        EXPECT_EQ(ctx_.r12, c.t4);
    }
}

TEST_F(LiveGeneratorTest, StoresTakeAForwardedBaseOrValue) {
    ctx_.r4 = tarnix::guest_address(kData);
    ctx_.r5 = 0x55;
    // addiu a0,a0,8; sw a0,4(a0); addiu a1,a1,1; sw a1,-8(a0); addiu t0,a0,0x10; sb t0,1(t0)
    ASSERT_TRUE(run({addiu(a0, a0, 8), sw(a0, 4, a0), addiu(a1, a1, 1), sw(a1, -8, a0), addiu(t0, a0, 0x10),
                     sb(t0, 1, t0), jr(ra), nop}));
    EXPECT_EQ(host_word(kData + 12), kData + 8);
    EXPECT_EQ(host_word(kData), 0x56u);
    EXPECT_EQ(host_word(kData + 0x18), (kData + 0x18) << 16 & 0x00FF0000u); // byte 1 of the word
}

TEST_F(LiveGeneratorTest, MultiplyAndDivideCorners) {
    struct Case {
        std::uint32_t function;
        std::uint64_t rs, rt, hi, lo;
    } cases[] = {
        {0x1A, 7, 0, 7, ~0ull}, // div 7/0
        {0x1A, static_cast<std::uint64_t>(-7), 0, static_cast<std::uint64_t>(-7), 1},
        {0x1A, static_cast<std::uint64_t>(-7), 2, static_cast<std::uint64_t>(-1), static_cast<std::uint64_t>(-3)},
        {0x1A, 0xFFFFFFFF80000000ull, ~0ull, 0, 0xFFFFFFFF80000000ull}, // -2^31 / -1
        {0x1B, 0xFFFFFFFFFFFFFFF9ull, 2, 1, 0x7FFFFFFCull},             // divu 0xFFFFFFF9 / 2
        {0x1B, 5, 0, 5, ~0ull},
        {0x1E, 0x8000000000000000ull, ~0ull, 0, 0x8000000000000000ull}, // ddiv -2^63 / -1
        {0x1E, static_cast<std::uint64_t>(-9), 0, static_cast<std::uint64_t>(-9), 1},
        {0x1F, ~0ull, 0x10, 0xF, 0x0FFFFFFFFFFFFFFFull}, // ddivu
        {0x19, ~0ull, ~0ull, 0xFFFFFFFFFFFFFFFEull, 1},  // multu 0xFFFFFFFF^2
        {0x18, static_cast<std::uint64_t>(-3), 5, ~0ull, static_cast<std::uint64_t>(-15)},
        {0x1C, 0x100000000ull, 0x100000000ull, 1, 0}, // dmult
        {0x1D, ~0ull, 2, 1, 0xFFFFFFFFFFFFFFFEull},   // dmultu
    };
    for (const Case& c : cases) {
        ctx_.r4 = c.rs;
        ctx_.r5 = c.rt;
        ASSERT_TRUE(run({muldiv(c.function, a0, a1), mfhi(v0), mflo(v1), jr(ra), nop}));
        EXPECT_EQ(ctx_.r2, c.hi) << "function " << std::hex << c.function << " " << c.rs << " " << c.rt;
        EXPECT_EQ(ctx_.r3, c.lo) << "function " << std::hex << c.function << " " << c.rs << " " << c.rt;
    }
}

TEST_F(LiveGeneratorTest, CallsBetweenFunctions) {
    LiveModule module;
    std::size_t callee = module.add({addiu(v0, v0, 7), jr(ra), nop});
    std::size_t other = module.add({addiu(v0, v0, 100), jr(ra), nop});
    // jal callee; nop; then jalr t9 whose delay slot moves t9 to `other`: the
    // call still goes to the old t9 (callee).
    std::size_t caller =
        module.add({jal(module.address_of(callee)), nop, jalr(ra, 25), addiu(25, 25, 12), jr(ra), nop});
    ASSERT_TRUE(module.build());
    ctx_.r25 = tarnix::guest_address(module.address_of(callee));
    module.run(caller, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 14u);
    EXPECT_EQ(ctx_.r25, tarnix::guest_address(module.address_of(other)));
}

TEST_F(LiveGeneratorTest, RelocatedAddressesAreReadFromTheSectionTableEachRun) {
    // lui a0,%hi(sym); addiu a0,a0,%lo(sym); lui t0,%hi(var); sw a1,%lo(var)(t0); lw v1,%lo(var)(t0)
    LiveModule module;
    std::size_t f = module.add({lui(a0, 0), addiu(a0, a0, 0), lui(t0, 0), sw(a1, 0, t0), lw(v1, 0, t0), jr(ra), nop});
    module.relocate(f, 0, kRelocHi16, 0x8010);
    module.relocate(f, 1, kRelocLo16, 0x8010);
    module.relocate(f, 2, kRelocHi16, 0x20);
    module.relocate(f, 3, kRelocLo16, 0x20);
    module.relocate(f, 4, kRelocLo16, 0x20);
    std::uint32_t sections[1] = {0x80100000};
    module.inputs.local_section_addresses = sections;
    ASSERT_TRUE(module.build());
    ctx_.r5 = 0xABCD;
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r4, tarnix::guest_address(0x80108010)); // a low half with its top bit set
    EXPECT_EQ(host_word(0x80100020), 0xABCDu);
    EXPECT_EQ(ctx_.r3, 0xABCDu);

    // The section moved after translation: the same code follows it.
    sections[0] = 0x80300000;
    ctx_.r5 = 0x1234;
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r4, tarnix::guest_address(0x80308010));
    EXPECT_EQ(host_word(0x80300020), 0x1234u);
}

std::uint32_t g_status_written = 0;

TEST_F(LiveGeneratorTest, StatusAndFloatControlMoves) {
    LiveModule module;
    const std::uint32_t mtc0_a0 = 0x40800000 | a0 << 16 | 12u << 11;
    const std::uint32_t ctc1_a1 = 0x44C00000 | a1 << 16 | 31u << 11;
    std::size_t f = module.add({mfc0(v0, 12), mtc0_a0, ctc1_a1, cfc1(v1, 31), jr(ra), nop});
    // The runtime keeps the status register sign-extended.
    module.inputs.cop0_status_read = [](RegisterContext*) -> tarnix::gpr { return 0xFFFFFFFF84000001ull; };
    module.inputs.cop0_status_write = [](RegisterContext*, std::uint32_t value) { g_status_written = value; };
    ASSERT_TRUE(module.build());
    ctx_.r4 = 0x24000000;
    ctx_.r5 = 0x01000007; // the flush bit and rounding toward minus infinity
    module.run(f, ctx_, rdram());
    int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(ctx_.r2, 0xFFFFFFFF84000001ull);
    EXPECT_EQ(g_status_written, 0x24000000u);
    EXPECT_EQ(mode, FE_DOWNWARD);
    EXPECT_EQ(ctx_.r3, 3u); // only the rounding field is kept
}

void add_one(std::uint8_t*, RegisterContext* ctx) { ctx->r2 += 1; }
void add_hundred(std::uint8_t*, RegisterContext* ctx) { ctx->r2 += 100; }

TEST_F(LiveGeneratorTest, OutsideCallsAreBoundThroughSlots) {
    LiveModule module;
    // Three calls to import 1, one to a base-game function at section 5 + 0x40.
    std::size_t f = module.add({jal(0), nop, jal(0), nop, jal(0), nop, jal(0), nop, jr(ra), nop});
    for (std::size_t i : {0u, 2u, 4u}) module.relocate_outside(f, i, kSectionImport, 1, 0);
    module.relocate_outside(f, 6, 5, 0, 0x40);
    ASSERT_TRUE(module.build());
    LiveGenerationResult& result = module.result();
    ASSERT_EQ(result.num_reference_symbols(), 1u);
    EXPECT_EQ(result.get_reference_symbol(0), (std::pair<std::uint16_t, std::uint32_t>{5, 0x40}));
    result.populate_import_calls(1, &add_one);
    result.populate_import_calls(7, &add_hundred); // no call sites: nothing changes
    result.set_reference_symbol_target(0, &add_hundred);
    ASSERT_TRUE(result.seal());
    module.run(f, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 103u);
}

TEST_F(LiveGeneratorTest, AnUnboundCallEndsTheProgramNamingIt) {
    LiveModule module;
    std::size_t f = module.add({jal(0), nop, jr(ra), nop});
    module.relocate_outside(f, 0, kSectionImport, 2, 0);
    ASSERT_TRUE(module.build());
    EXPECT_EXIT(module.run(f, ctx_, rdram()), testing::ExitedWithCode(1), "Call to import 2, which was never bound");
}

[[noreturn]] void switch_error_throws(const char* function, std::uint32_t jr_vram, std::uint32_t table_vram) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s %08X %08X", function, jr_vram, table_vram);
    throw std::runtime_error(text);
}

TEST_F(LiveGeneratorTest, JumpTablesDispatchAndReportAnIndexPastTheEnd) {
    LiveModule module;
    // lui t0,%hi(table); addu t0,t0,t1; lw t0,%lo(table)(t0); jr t0; nop;
    // case 0: addiu v0,zero,10; jr ra; nop; case 1: addiu v0,zero,20; jr ra; nop
    std::size_t f = module.add({lui(t0, 0x8100), addu(t0, t0, t1), lw(t0, 0x2C, t0), jr(t0), nop, addiu(v0, zero, 10),
                                jr(ra), nop, addiu(v0, zero, 20), jr(ra), nop});
    const std::uint32_t table_offset = 11 * 4; // right after the function
    module.append_words({kBase + 5 * 4, kBase + 8 * 4, 0});
    module.relocate(f, 0, kRelocHi16, table_offset);
    module.relocate(f, 2, kRelocLo16, table_offset);
    std::uint32_t sections[1] = {0x80500000}; // loaded away from where it was built
    module.inputs.local_section_addresses = sections;
    module.inputs.switch_error = &switch_error_throws;
    ASSERT_TRUE(module.build());
    for (auto [index, expected] : {std::pair{0u, 10u}, std::pair{4u, 20u}}) {
        ctx_.r9 = index;
        module.run(f, ctx_, rdram());
        EXPECT_EQ(ctx_.r2, expected);
    }
    ctx_.r9 = 8; // one past the last entry
    std::string message;
    try {
        module.run(f, ctx_, rdram());
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "mod_func_0 8100000C 8100002C");
}

TEST_F(LiveGeneratorTest, ATailCallThroughATableOfFunctionPointers) {
    LiveModule module;
    std::size_t first = module.add({addiu(v0, zero, 11), jr(ra), nop});
    std::size_t second = module.add({addiu(v0, zero, 22), jr(ra), nop});
    // lui t9,%hi(table); addu t9,t9,a0; lw t9,%lo(table)(t9); jr t9; nop
    constexpr std::uint32_t t9 = 25, table_offset = 16 * 4;
    std::size_t dispatch = module.add({lui(t9, 0x8100), addu(t9, t9, a0), lw(t9, table_offset, t9), jr(t9), nop});
    std::size_t caller = module.add({jal(module.address_of(dispatch)), nop, addiu(v0, v0, 100), jr(ra), nop});
    module.append_words({module.address_of(first), module.address_of(second)});
    ASSERT_TRUE(module.build());
    // The table as the loaded mod holds it in RDRAM.
    for (std::uint32_t i = 0; i < 2; ++i) {
        std::uint32_t entry = module.address_of(i == 0 ? first : second);
        std::memcpy(tarnix::host_address(rdram(), tarnix::guest_address(kBase + table_offset + 4 * i)), &entry, 4);
    }
    for (auto [index, expected] : {std::pair{0u, 111u}, std::pair{4u, 122u}}) {
        ctx_.r4 = index;
        module.run(caller, ctx_, rdram());
        EXPECT_EQ(ctx_.r2, expected); // the callee's result, then the caller's own addition
    }
}

[[noreturn]] void throw_from_host(std::uint8_t*, RegisterContext*) { throw std::runtime_error("thread destroyed"); }

} // namespace

// Calls entry(rdram, ctx) with rbx, rbp and r12 to r15 holding marks, as a
// host function keeps its own values there across a call. Its frame saves
// them, so exceptions pass through it.
extern "C" void hexfold_call_with_marks(tarnix::GuestFunction* entry, std::uint8_t* rdram, RegisterContext* ctx);
extern "C" const char hexfold_call_with_marks_return[];
asm(R"(
    .text
    .p2align 4
    .type hexfold_call_with_marks, @function
hexfold_call_with_marks:
    .cfi_startproc
    push %rbx
    .cfi_def_cfa_offset 16
    .cfi_offset %rbx, -16
    push %rbp
    .cfi_def_cfa_offset 24
    .cfi_offset %rbp, -24
    push %r12
    .cfi_def_cfa_offset 32
    .cfi_offset %r12, -32
    push %r13
    .cfi_def_cfa_offset 40
    .cfi_offset %r13, -40
    push %r14
    .cfi_def_cfa_offset 48
    .cfi_offset %r14, -48
    push %r15
    .cfi_def_cfa_offset 56
    .cfi_offset %r15, -56
    sub $8, %rsp
    .cfi_def_cfa_offset 64
    mov %rdi, %rax
    mov %rsi, %rdi
    mov %rdx, %rsi
    movabs $0x0B0B0B0B0B0B0B03, %rbx
    movabs $0x0B0B0B0B0B0B0B06, %rbp
    movabs $0x0B0B0B0B0B0B0B0C, %r12
    movabs $0x0B0B0B0B0B0B0B0D, %r13
    movabs $0x0B0B0B0B0B0B0B0E, %r14
    movabs $0x0B0B0B0B0B0B0B0F, %r15
    call *%rax
    .globl hexfold_call_with_marks_return
hexfold_call_with_marks_return:
    add $8, %rsp
    .cfi_def_cfa_offset 56
    pop %r15
    .cfi_def_cfa_offset 48
    pop %r14
    .cfi_def_cfa_offset 40
    pop %r13
    .cfi_def_cfa_offset 32
    pop %r12
    .cfi_def_cfa_offset 24
    pop %rbp
    .cfi_def_cfa_offset 16
    pop %rbx
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size hexfold_call_with_marks, .-hexfold_call_with_marks
    .globl hexfold_call_with_marks
)");

namespace {

// The callee-saved registers (DWARF numbers: rbx, rbp, r12 to r15) of the
// frame of hexfold_call_with_marks, as the unwinder finds them from a host
// function called by generated code: each generated frame must say where it
// saved them.
constexpr int kSavedRegisters[6] = {3, 6, 12, 13, 14, 15};
std::vector<std::uint64_t> g_unwound_registers;

_Unwind_Reason_Code find_marks(_Unwind_Context* context, void*) {
    if (_Unwind_GetIP(context) == reinterpret_cast<std::uintptr_t>(hexfold_call_with_marks_return)) {
        for (int r : kSavedRegisters) g_unwound_registers.push_back(_Unwind_GetGR(context, r));
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

[[noreturn]] void unwind_then_throw(std::uint8_t*, RegisterContext*) {
    g_unwound_registers.clear();
    _Unwind_Backtrace(&find_marks, nullptr);
    throw std::runtime_error("thread destroyed");
}

TEST_F(LiveGeneratorTest, ExceptionsPassThroughGeneratedFrames) {
    LiveModule module;
    // inner sets registers that the generated code keeps in callee-saved host
    // registers (eight register copies fill the pool, then hi and lo), then
    // calls through t9 a host function that throws; outer calls inner.
    std::size_t inner =
        module.add({addiu(s0, zero, 1), addiu(17, zero, 2), addiu(18, zero, 3), addiu(19, zero, 4), addiu(20, zero, 5),
                    addiu(21, zero, 6), addiu(t0, zero, 7), addiu(t1, zero, 8), muldiv(0x18, t0, t1),
                    0x46000032 /* c.eq.s $f0, $f0 */, jalr(ra, 25), nop, jr(ra), nop});
    std::size_t outer = module.add({jal(module.address_of(inner)), nop, addiu(v0, zero, 99), jr(ra), nop});
    ASSERT_TRUE(module.build());
    g_functions[static_cast<std::int32_t>(0x80400000)] = &unwind_then_throw;
    ctx_.r25 = tarnix::guest_address(0x80400000);
    bool caught = false;
    try {
        hexfold_call_with_marks(module.result().functions[outer], rdram(), &ctx_);
    } catch (const std::runtime_error& error) {
        caught = std::string(error.what()) == "thread destroyed";
    }
    EXPECT_TRUE(caught);
    // Every saved register is found where the caller left it.
    const std::vector<std::uint64_t> marks = {0x0B0B0B0B0B0B0B03, 0x0B0B0B0B0B0B0B06, 0x0B0B0B0B0B0B0B0C,
                                              0x0B0B0B0B0B0B0B0D, 0x0B0B0B0B0B0B0B0E, 0x0B0B0B0B0B0B0B0F};
    EXPECT_EQ(g_unwound_registers, marks);
    EXPECT_EQ(ctx_.r16, 1u); // inner ran up to the call
    EXPECT_EQ(ctx_.r2, 0u);  // outer never resumed
}

TEST_F(LiveGeneratorTest, AnExceptionFromABaseExportReachesTheCallerOfGeneratedCode) {
    LiveModule module;
    // inner calls import 0, bound the way the linker binds a base export.
    std::size_t inner = module.add({addiu(s0, zero, 2), jal(0), nop, addiu(s0, zero, 3), jr(ra), nop});
    module.relocate_outside(inner, 1, kSectionImport, 0, 0);
    std::size_t outer = module.add({jal(module.address_of(inner)), nop, addiu(v0, zero, 99), jr(ra), nop});
    ASSERT_TRUE(module.build());
    module.result().populate_import_calls(0, &throw_from_host);
    ASSERT_TRUE(module.result().seal());
    bool caught = false;
    try {
        module.run(outer, ctx_, rdram());
    } catch (const std::runtime_error& error) {
        caught = std::string(error.what()) == "thread destroyed";
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(ctx_.r16, 2u); // inner never resumed after the export
    EXPECT_EQ(ctx_.r2, 0u);
}

// Whether any executable mapping overlaps the byte at `p`.
bool executable_at(const std::uint8_t* p) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        const std::size_t dash = range.find('-');
        const auto low = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto high = std::stoull(range.substr(dash + 1), nullptr, 16);
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        if (low <= at && at < high) return perms.size() >= 3 && perms[2] == 'x';
    }
    return false;
}

TEST_F(LiveGeneratorTest, HeldCodeOutlivesItsResult) {
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "result overwritten" : "result destroyed");
        std::shared_ptr<const void> hold;
        tarnix::GuestFunction* outer_entry = nullptr;
        tarnix::GuestFunction* sum_entry = nullptr;
        const std::uint8_t* code = nullptr;
        {
            LiveModule module;
            std::size_t sum = module.add({addu_(v0, a0, a1), jr(ra), nop});
            std::size_t inner = module.add({jalr(ra, 25), nop, jr(ra), nop});
            std::size_t outer = module.add({jal(module.address_of(inner)), nop, jr(ra), nop});
            ASSERT_TRUE(module.build());
            g_functions[static_cast<std::int32_t>(0x80400000)] = &throw_from_host;
            code = module.result().code->mapping();
            sum_entry = module.result().functions[sum];
            outer_entry = module.result().functions[outer];
            hold = module.result().hold_code();
            ASSERT_TRUE(hold);
            if (overwrite) module.result() = LiveGenerationResult();
        }
        // The result is gone; the hold keeps the code running, exceptions included.
        ASSERT_TRUE(executable_at(code));
        ctx_.r4 = 30;
        ctx_.r5 = 12;
        sum_entry(rdram(), &ctx_);
        EXPECT_EQ(ctx_.r2, 42u);
        ctx_.r25 = tarnix::guest_address(0x80400000);
        EXPECT_THROW(outer_entry(rdram(), &ctx_), std::runtime_error);
        hold.reset();
        EXPECT_FALSE(executable_at(code));
    }
    // Without a hold, the code goes with its result.
    const std::uint8_t* code = nullptr;
    {
        LiveModule module;
        module.add({jr(ra), nop});
        ASSERT_TRUE(module.build());
        code = module.result().code->mapping();
        EXPECT_TRUE(executable_at(code));
    }
    EXPECT_FALSE(executable_at(code));
}

TEST_F(LiveGeneratorTest, RequestsItCannotHonourRefuseTheModule) {
    // A jal into the section where no function starts becomes a named call,
    // which live code cannot make.
    EXPECT_FALSE(run({jal(kBase + 0x40), nop, jr(ra), nop}));
    // A branch out of the function to no function leaves its label undefined.
    EXPECT_FALSE(run({beq(a0, zero, 100), nop, jr(ra), nop}));
}

TEST_F(LiveGeneratorTest, SyscallWithoutAHandlerEndsTheProgram) {
    LiveModule module;
    std::size_t f = module.add({nop, syscall(), jr(ra), nop});
    ASSERT_TRUE(module.build());
    EXPECT_EXIT(module.run(f, ctx_, rdram()), testing::ExitedWithCode(1), "syscall at 0x81000004");
}

TEST_F(LiveGeneratorTest, AFunctionWithoutAReturnTrapsInsteadOfRunningIntoTheNext) {
    LiveModule module;
    // The first body ends without a return; the second would give v0 = 7.
    std::size_t f = module.add({addiu(v0, zero, 5)});
    std::size_t next = module.add({addiu(v0, zero, 7), jr(ra), nop});
    ASSERT_TRUE(module.build());
    module.run(next, ctx_, rdram());
    EXPECT_EQ(ctx_.r2, 7u);
    EXPECT_EXIT(module.run(f, ctx_, rdram()), testing::ExitedWithCode(1), "Function mod_func_0 ran past its end");
}

} // namespace
