#pragma once

// Small MIPS functions translated and run on emulated RAM: the module that
// translates them, the fixture that runs one, and the instruction builders
// the emitter tests share. Each test compares the register and memory state
// after a run with values worked out by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "hexfold/live_generator.h"
#include "hexfold/translator.h"
#include "tarnix/rdram.h"
#include "translate/mips_assembler.h"

namespace hexfold_test::live {

using namespace Hexfold;
using namespace hexfold_test::mips;
using tarnix::RegisterContext;

inline constexpr std::uint32_t kBase = 0x81000000;
inline constexpr std::uint32_t kData = 0x80100000; // scratch memory for loads and stores

inline std::uint32_t addu_(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) { return addu(rd, rs, rt); }
inline std::uint32_t r3(std::uint32_t function, std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
    return r_type(rs, rt, rd, 0, function);
}
inline std::uint32_t shift(std::uint32_t function, std::uint32_t rd, std::uint32_t rt, std::uint32_t sa) {
    return r_type(0, rt, rd, sa, function);
}
inline std::uint32_t muldiv(std::uint32_t function, std::uint32_t rs, std::uint32_t rt) {
    return r_type(rs, rt, 0, 0, function);
}
inline std::uint32_t mfhi(std::uint32_t rd) { return r_type(0, 0, rd, 0, 0x10); }
inline std::uint32_t mflo(std::uint32_t rd) { return r_type(0, 0, rd, 0, 0x12); }
inline std::uint32_t ori(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) {
    return i_type(0x0D, rs, rt, static_cast<std::int32_t>(imm));
}
inline std::uint32_t lbu(std::uint32_t rt, std::int32_t offset, std::uint32_t base) {
    return i_type(0x24, base, rt, offset);
}
inline std::uint32_t lh(std::uint32_t rt, std::int32_t offset, std::uint32_t base) {
    return i_type(0x21, base, rt, offset);
}
inline std::uint32_t sb(std::uint32_t rt, std::int32_t offset, std::uint32_t base) {
    return i_type(0x28, base, rt, offset);
}
inline std::uint32_t ld(std::uint32_t rt, std::int32_t offset, std::uint32_t base) {
    return i_type(0x37, base, rt, offset);
}
inline std::uint32_t sd(std::uint32_t rt, std::int32_t offset, std::uint32_t base) {
    return i_type(0x3F, base, rt, offset);
}

// The translated functions by console address, for the calls generated code
// makes through the generator's look-up.
extern std::unordered_map<std::int32_t, tarnix::GuestFunction*> g_functions;
tarnix::GuestFunction* lookup(std::int32_t address);

// Host functions the tests reach from generated code.
[[noreturn]] void switch_error_throws(const char* function, std::uint32_t jr_vram, std::uint32_t table_vram);
[[noreturn]] void throw_from_host(std::uint8_t*, RegisterContext*);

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

    // A relocation of instruction `index` against `section` as the symbol file
    // gives it: one of another module (a base-game section, an import or an
    // event) when `reference`.
    void relocate_to(std::size_t function, std::size_t index, std::uint8_t type, std::uint16_t section,
                     std::uint32_t offset, bool reference) {
        relocs_.push_back({context_.functions[function].vram + static_cast<std::uint32_t>(4 * index), offset, 0,
                           section, type, reference});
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
    bool build();

    std::uint32_t address_of(std::size_t function) const { return context_.functions[function].vram; }

    LiveGenerationInputs inputs;
    // As for a mod: every section, of the module or not, is addressed through
    // the section tables.
    bool all_sections_relocatable = false;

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

} // namespace hexfold_test::live
