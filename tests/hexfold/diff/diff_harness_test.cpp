// The live translator against QEMU user mode on the same code. Each corpus
// file names an ELF linked at console addresses and, per function, cases of
// register and memory inputs with the outputs QEMU gave. The project's own
// corpus always runs; HEXFOLD_CORPUS_DIRS (':'-separated) adds others.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "hexfold/live_generator.h"
#include "hexfold/symbol_context.h"
#include "hexfold/translator.h"
#include "tarnix/rdram.h"
#include "diff/corpus_elf.h"

namespace {

using namespace Hexfold;
using nlohmann::json;
using tarnix::RegisterContext;

// Corpus numbers come as JSON integers or as text. A negative integer wraps to its two's
// complement, so -1 gives 0xFFFFFFFFFFFFFFFF. Text that holds no number throws instead of giving a
// default.
std::uint64_t number(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    const std::string text = value.get<std::string>();
    // Base 0 takes the base from the prefix: "0x10" is 16, "10" is 10 and "010" is 8.
    return std::stoull(text, nullptr, 0);
}

std::vector<std::uint8_t> from_hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Testing i + 1 keeps the loop out of an empty string and stops before a lone last digit,
    // which is dropped: "0aff" gives 0x0A, 0xFF.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Two lower-case digits per byte. run_corpus compares this text directly with the corpus's
// mem_out, so the case of the digits matters.
std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// The register number is the position in the table, so "t0" is 8 and "sp" is 29. "s8" is a second
// name for "fp". Other names, among them n32's "a4", give -1, which lets the callers try the float
// registers next.
int gpr_index(const std::string& name) {
    static const char* const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    for (int i = 0; i < 32; ++i) {
        if (name == names[i]) return i;
    }
    if (name == "s8") return 30;
    return -1;
}

// Accepts 'f' followed by digits alone: "f12" gives 12, while "fp", "f" and "f32" give -1. The
// size and digit tests come before stoi, which would throw on text without a number.
int fpr_index(const std::string& name) {
    if (name.size() < 2 || name[0] != 'f' || name.find_first_not_of("0123456789", 1) != std::string::npos) return -1;
    const int n = std::stoi(name.substr(1));
    return n < 32 ? n : -1;
}

// A register as the harness names it, in the view of the float mode: with
// FR = 0 an odd register is the upper half of its even neighbour. There an
// even register is given either as its word or as the whole 64-bit slot of a
// double, whose upper half is then the odd register's word; a value with an
// upper half is the whole slot. (A slot whose upper half is 0 reads the same
// as its word, so the odd register is then set or compared only where the
// case names it.)
struct Registers {
    RegisterContext& ctx;
    bool fr;

    // `f` is the odd register's own number, and the pair's index is passed on: 13 becomes 6. Only
    // the FR = 0 paths use it.
    std::uint32_t& odd_word(int f) { return tarnix::odd_float_register(ctx, static_cast<unsigned>(f / 2)); }

    // Returns false for a name it does not know, which the caller turns into a failed assertion.
    // Values are stored as given: nothing here sign-extends a general register.
    bool set(const std::string& name, std::uint64_t value) {
        // Strictly greater than 0, so "zero" is never written. It falls through the other tests to
        // the last branch, which accepts the name and drops the value.
        if (int g = gpr_index(name); g > 0) {
            ctx.gprs()[g] = value;
        } else if (int f = fpr_index(name); f >= 0) {
            if (fr) {
                ctx.fprs()[f].u64 = value;
            } else if (f % 2 == 0) {
                ctx.fprs()[f].u32l = static_cast<std::uint32_t>(value);
                // An upper half of 0 leaves the odd register as it was, so a case can give f14 and
                // f15 a word each without one entry clearing the other.
                if (value >> 32 != 0) odd_word(f + 1) = static_cast<std::uint32_t>(value >> 32);
            } else {
                odd_word(f) = static_cast<std::uint32_t>(value);
            }
        } else if (name == "hi") {
            ctx.hi = value;
        } else if (name == "lo") {
            ctx.lo = value;
        } else {
            return name == "zero";
        }
        return true;
    }

    // The register as `expected` gives it: for an even float register under
    // FR = 0, the whole slot when `expected` has an upper half, else the word.
    std::uint64_t get(const std::string& name, std::uint64_t expected = 0) {
        // Here 0 is allowed, unlike in `set`, so an expected value for "zero" is compared too.
        if (int g = gpr_index(name); g >= 0) return ctx.gprs()[g];
        if (int f = fpr_index(name); f >= 0) {
            if (fr) return ctx.fprs()[f].u64;
            if (f % 2 == 0) {
                const std::uint64_t word = ctx.fprs()[f].u32l;
                // The shift binds tighter than the bitwise or: with f13 = 0x400921FB and f12 =
                // 0x54442D18 the result is 0x400921FB54442D18.
                return expected >> 32 != 0 ? std::uint64_t{odd_word(f + 1)} << 32 | word : word;
            }
            return odd_word(f);
        }
        if (name == "hi") return ctx.hi;
        return ctx.lo;
    }
};

using hexfold_test::g_functions;
using hexfold_test::lookup;
using hexfold_test::switch_error;

// Sums over all the files of one test. `cases` counts each case that is run, `checked` only those
// without flags. `mismatches` counts registers and memory windows, so one case can add several.
struct Totals {
    std::size_t functions = 0, cases = 0, checked = 0, mismatches = 0;
};

// Translates the whole ELF once, then runs each case on the same generated functions and the same
// RDRAM. A failed ASSERT leaves this function only: the calling loop goes on to the next file, and
// `totals` keeps what was counted so far.
void run_corpus(const std::filesystem::path& json_path, Totals& totals) {
    SCOPED_TRACE(json_path.string());
    std::ifstream in(json_path);
    // With exceptions off, a parse error gives a discarded value, as does a file that could not be
    // opened, so both end in the assertion below.
    const json corpus = json::parse(in, nullptr, false);
    ASSERT_FALSE(corpus.is_discarded()) << "not JSON";
    if (corpus.value("schema", "") != "mips-diff-corpus/1") return; // another kind of file
    const bool fr = number(corpus.at("fr")) != 0;
    ASSERT_EQ(corpus.at("abi"), fr ? "n32" : "o32");

    hexfold_test::LoadedElf loaded;
    std::string error;
    // The ELF's path is relative to the directory of the JSON file, not to the working directory.
    ASSERT_TRUE(hexfold_test::load_elf(json_path.parent_path() / corpus.at("elf").get<std::string>(), loaded, error)) << error;
    SymbolContext& context = loaded.context;

    LiveGenerationInputs inputs;
    inputs.get_function = &lookup;
    inputs.switch_error = &switch_error;
    // The inputs hold a pointer to this array, so it is declared in the scope that also holds the
    // generator and the calls to its functions.
    const std::uint32_t section_addresses[1] = {loaded.base};
    inputs.local_section_addresses = section_addresses;
    inputs.local_section_count = 1;
    LiveGenerator generator(context.functions.size(), inputs);
    // Translated in index order: the code below takes result.functions[i] to be the entry of
    // context.functions[i].
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        ASSERT_TRUE(translate_function_live(generator, context, i, nullptr, nullptr, false))
            << context.functions[i].name;
        // The generator's failure flag is sticky: the first function that sets
        // it is the one it refused.
        ASSERT_FALSE(generator.failed()) << "the generator refused " << context.functions[i].name;
    }
    LiveGenerationResult result = generator.finish();
    ASSERT_TRUE(result.good);
    ASSERT_TRUE(result.seal());
    // The table is global and outlives one corpus. Clearing it keeps entries of an earlier ELF,
    // which may use the same addresses, from being found.
    g_functions.clear();
    std::map<std::uint32_t, std::size_t> by_address;
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        // The address goes in as a signed 32-bit number, so 0x80001000 is negative. by_address
        // keeps it unsigned, as the corpus's "addr" is after its cast.
        g_functions[static_cast<std::int32_t>(context.functions[i].vram)] = result.functions[i];
        by_address[context.functions[i].vram] = i;
    }

    tarnix::Rdram ram = tarnix::Rdram::allocate();
    ASSERT_TRUE(ram);
    std::uint8_t* rdram = ram.base();
    // The whole image is copied once. Between cases only the writable sections are put back.
    tarnix::copy_to_rdram(rdram, tarnix::guest_address(loaded.base), context.code_image);
    ASSERT_FALSE(loaded.writable.empty()) << "the ELF has no writable section";

    const json& env = corpus.at("env");
    const std::uint64_t sp = tarnix::sign_extend(static_cast<std::uint32_t>(number(env.at("sp"))));
    for (const json& function : corpus.at("functions")) {
        const std::string name = function.at("name");
        const std::uint32_t addr = static_cast<std::uint32_t>(number(function.at("addr")));
        auto index = by_address.find(addr);
        ASSERT_NE(index, by_address.end()) << name << " is not a function of the ELF";
        tarnix::GuestFunction* entry = result.functions[index->second];
        ++totals.functions;
        for (const json& one : function.at("cases")) {
            ++totals.cases;
            // As a separate run of the reference would: what an earlier case
            // wrote to the data and bss is gone.
            hexfold_test::restore_writable(loaded, rdram);
            RegisterContext ctx;
            std::memset(&ctx, 0, sizeof(ctx));
            // Has to follow the memset, which would clear it again.
            ctx.f_odd = tarnix::odd_register_view(ctx, fr);
            ctx.status = static_cast<std::uint32_t>(number(env.at("cop0_status")));
            ctx.float_mode = fr ? 1 : 0;
            // Set before the case's inputs, so a case that names "sp" overrides the common value.
            ctx.r29 = sp;
            Registers regs{ctx, fr};
            for (const auto& [reg, value] : one.at("in").items()) {
                ASSERT_TRUE(regs.set(reg, number(value))) << name << ": register " << reg;
            }
            // Has to follow restore_writable, which would otherwise overwrite any window that lies
            // in the data or bss.
            for (const json& window : one.at("mem_in")) {
                tarnix::copy_to_rdram(rdram, tarnix::guest_address(static_cast<std::uint32_t>(number(window.at("addr")))),
                                      from_hex(window.at("hex")));
            }
            entry(rdram, &ctx);
            if (!one.at("flags").empty()) continue; // QEMU and the console may differ: it ran, that is all
            ++totals.checked;
            std::string case_text = one.at("in").dump();
            for (const auto& [reg, value] : one.at("out").items()) {
                const std::uint64_t expected = number(value);
                // `expected` also selects the view: without it, an even register holding a double
                // under FR = 0 would give just its low word and never match a value with an upper
                // half.
                if (regs.get(reg, expected) != expected) {
                    ++totals.mismatches;
                    ADD_FAILURE() << name << " " << case_text << ": " << reg << " = 0x" << std::hex
                                  << regs.get(reg, expected) << ", QEMU 0x" << expected;
                }
            }
            const json& windows = function.at("mem");
            // The windows are listed once per function and their contents per case, paired by
            // position: mem_out[w] belongs to mem[w].
            for (std::size_t w = 0; w < windows.size(); ++w) {
                const std::uint32_t start = static_cast<std::uint32_t>(number(windows[w].at("addr")));
                std::vector<std::uint8_t> bytes(number(windows[w].at("len")));
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    bytes[i] = tarnix::read_u8(rdram, tarnix::guest_address(start + static_cast<std::uint32_t>(i)));
                }
                if (to_hex(bytes) != one.at("mem_out").at(w).get<std::string>()) {
                    ++totals.mismatches;
                    ADD_FAILURE() << name << " " << case_text << ": window " << windows[w].at("name") << " is "
                                  << to_hex(bytes) << ", QEMU " << one.at("mem_out").at(w);
                }
            }
        }
    }
}

// Looks at one directory without descending. Directory order is unspecified, so sorting keeps the
// order of runs and reports stable.
std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(DiffHarness, AnEvenRegisterUnderFr0IsItsWordOrTheWholeSlotOfADouble) {
    RegisterContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.f_odd = tarnix::odd_register_view(ctx, false);
    Registers regs{ctx, false};
    ASSERT_TRUE(regs.set("f12", 0x400921FB54442D18)); // pi as one slot
    ASSERT_TRUE(regs.set("f14", 0x3FF00000));         // a word each
    ASSERT_TRUE(regs.set("f15", 0x40000000));
    EXPECT_EQ(ctx.f12.u64, 0x400921FB54442D18u);
    EXPECT_EQ(ctx.f14.u64, 0x400000003FF00000u);
    EXPECT_EQ(regs.get("f12", 0x400921FB54442D18), 0x400921FB54442D18u);
    // The same register as on the line before, but an expected value without an upper half asks
    // for the word alone.
    EXPECT_EQ(regs.get("f12", 0x54442D18), 0x54442D18u);
    EXPECT_EQ(regs.get("f13"), 0x400921FBu);
    EXPECT_EQ(regs.get("f14", 0x400000003FF00000), 0x400000003FF00000u);
    EXPECT_EQ(regs.get("f15"), 0x40000000u);
    // Under FR = 1 every register is its own slot.
    Registers wide{ctx, true};
    // `fr` is tested before odd_word is reached, so the view set up for FR = 0 above plays no
    // part, and f12 keeps its pi.
    ASSERT_TRUE(wide.set("f13", 0x1122334455667788));
    EXPECT_EQ(ctx.f13.u64, 0x1122334455667788u);
    EXPECT_EQ(ctx.f12.u64, 0x400921FB54442D18u);
}

TEST(DiffHarness, EachCaseStartsFromTheElfsWritableSections) {
    hexfold_test::LoadedElf loaded;
    std::string error;
    ASSERT_TRUE(hexfold_test::load_elf(std::filesystem::path(HEXFOLD_OWN_CORPUS_DIR) / "o32.elf", loaded, error))
        << error;
    tarnix::Rdram ram = tarnix::Rdram::allocate();
    ASSERT_TRUE(ram);
    std::size_t bytes = 0;
    for (const auto& section : loaded.writable) {
        bytes += section.bytes.size();
        for (std::size_t i = 0; i < section.bytes.size(); ++i) {
            // Each byte starts as the complement of its right value, 0x00 as 0xFF, so one that the
            // restore misses cannot match by chance, not even in a zeroed bss.
            tarnix::write_u8(ram.base(), tarnix::guest_address(section.address + static_cast<std::uint32_t>(i)),
                             static_cast<std::uint8_t>(~section.bytes[i]));
        }
    }
    ASSERT_GE(bytes, 64u); // diff_buf at least
    hexfold_test::restore_writable(loaded, ram.base());
    for (const auto& section : loaded.writable) {
        for (std::size_t i = 0; i < section.bytes.size(); ++i) {
            ASSERT_EQ(tarnix::read_u8(ram.base(), tarnix::guest_address(section.address + static_cast<std::uint32_t>(i))),
                      section.bytes[i]);
        }
    }
}

TEST(DiffHarness, TheProjectsCorpusMatchesQemu) {
    Totals totals;
    const auto files = corpus_files(HEXFOLD_OWN_CORPUS_DIR);
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) run_corpus(file, totals);
    std::printf("%zu functions, %zu cases, %zu compared, %zu mismatches\n", totals.functions, totals.cases,
                totals.checked, totals.mismatches);
    // A file with another schema returns early without failing, so this lower bound catches a
    // corpus that was mostly skipped.
    EXPECT_GT(totals.functions, 300u);
    // Flagged cases are run but not compared. Of 10 cases at least 6 must be compared, or the zero
    // mismatches below would say little.
    EXPECT_GT(totals.checked, totals.cases / 2);
    EXPECT_EQ(totals.mismatches, 0u);
}

TEST(DiffHarness, ExtraCorporaMatchQemu) {
    const char* dirs = std::getenv("HEXFOLD_CORPUS_DIRS");
    if (!dirs || !*dirs) GTEST_SKIP() << "HEXFOLD_CORPUS_DIRS is not set";
    Totals totals;
    std::string list = dirs;
    // Empty parts are skipped. "a::b" has size 4: start 0 gives "a", start 2 an empty part, start
    // 3 gives "b", and start 5 ends the loop.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            for (const auto& file : corpus_files(list.substr(start, end - start))) run_corpus(file, totals);
        }
        start = end + 1;
    }
    std::printf("%zu functions, %zu cases, %zu compared, %zu mismatches\n", totals.functions, totals.cases,
                totals.checked, totals.mismatches);
    // No minimum counts here, since the extra corpora may be of any size.
    EXPECT_EQ(totals.mismatches, 0u);
}

} // namespace
