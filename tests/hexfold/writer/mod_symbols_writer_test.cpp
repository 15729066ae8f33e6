// A mod written in C is compiled for the console, written into its two files
// by the symbol-file writer, parsed, translated and run on emulated RAM. Its
// results must equal those of the same C compiled for the host.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "hexfold/live_generator.h"
#include "hexfold/mod_symbols.h"
#include "hexfold/mod_symbols_writer.h"
#include "hexfold/translator.h"
#include "tarnix/rdram.h"

std::vector<int> g_host_events;

// The host build of the same mod, and the host side of what it links with.
extern "C" {
int sample_sum_table(int n);
int sample_bump(void);
int sample_pick(int k);
const char* sample_greeting(void);
int sample_calls(int x);
int sample_apply(int which, int x);
int sample_event(int x);
int sample_base(int x);
unsigned long long sample_wide(int shift);

// These three satisfy the host build at link time, under unmangled C names. The guest versions
// further down must compute the same values, or the comparison would fail for reasons outside the
// translation.
int b_triple(int x) { return 3 * x; }
void a_ready(int code) { g_host_events.push_back(code); }
int base_add(int a, int b) { return a + b; }
}

namespace {

using namespace Hexfold;
using tarnix::RegisterContext;

constexpr std::uint32_t kVram = 0x80400000;
constexpr std::uint16_t kBaseSectionIndex = 7; // the runtime's index of base section ROM 0x1000

// A file that cannot be opened gives an empty vector and no error, so callers check for emptiness
// before relying on the bytes.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string sample_path(const char* name) { return std::string(SAMPLE_MOD_DIR) + "/" + name; }

// The guest side of the imports and the base function.
void guest_b_triple(std::uint8_t*, RegisterContext* ctx) {
    // Arguments arrive in r4 and r5 and the result goes back in r2, as in the MIPS calling
    // convention. The casts to 32 bits make the arithmetic match the int arithmetic of the host
    // function.
    ctx->r2 = static_cast<tarnix::gpr>(3 * static_cast<std::int32_t>(ctx->r4));
}
void guest_base_add(std::uint8_t*, RegisterContext* ctx) {
    ctx->r2 = static_cast<tarnix::gpr>(static_cast<std::int32_t>(ctx->r4) + static_cast<std::int32_t>(ctx->r5));
}
std::vector<std::pair<std::uint32_t, int>> g_guest_events; // event index, a0
void guest_trigger_event(std::uint8_t*, RegisterContext* ctx, std::uint32_t index) {
    g_guest_events.push_back({index, static_cast<int>(ctx->r4)});
}

// Ends the process, because translated code has no valid place to continue after a jump that
// matches no case.
[[noreturn]] void switch_error(const char* function, std::uint32_t jr_vram, std::uint32_t table_vram) {
    std::fprintf(stderr, "%s: no case for the jump at %08X through %08X\n", function, jr_vram, table_vram);
    std::abort();
}

// Keys are guest addresses as signed 32-bit values, so 0x80400000 is stored as a negative number.
// The test that fills the map uses the same cast; an address that is missing makes at() throw.
std::unordered_map<std::int32_t, tarnix::GuestFunction*> g_functions;
tarnix::GuestFunction* lookup(std::int32_t address) { return g_functions.at(address); }

class ModSymbolsWriterTest : public testing::Test {
protected:
    // The map passed to the parser turns the base section's ROM address 0x1000 into the index 7. A
    // fatal failure here keeps the test body from running on a half-filled context.
    void SetUp() override {
        binary_ = read_file(sample_path("mod_binary.bin"));
        symbols_ = read_file(sample_path("mod_syms.bin"));
        ASSERT_FALSE(binary_.empty());
        ASSERT_EQ(parse_mod_symbols(symbols_, binary_, {{0x1000, kBaseSectionIndex}}, context_),
                  ModSymbolsResult::Good);
    }

    std::size_t function_named(const std::string& name) const {
        for (std::size_t i = 0; i < context_.functions.size(); ++i) {
            if (context_.functions[i].name == name) return i;
        }
        // The method returns a value, so it cannot use a fatal assertion. The test is marked as
        // failed and goes on with function 0.
        ADD_FAILURE() << "no function named " << name;
        return 0;
    }

    std::vector<std::uint8_t> binary_, symbols_;
    SymbolContext context_;
};

TEST_F(ModSymbolsWriterTest, TheSymbolFileDescribesTheObject) {
    ASSERT_EQ(context_.sections.size(), 1u);
    const Section& section = context_.sections[0];
    EXPECT_EQ(section.ram_addr, kVram);
    // The section size covers the bytes in the file; zero-initialised data is counted apart, in
    // bss_size.
    EXPECT_EQ(section.size, binary_.size());
    EXPECT_TRUE(section.relocatable);
    EXPECT_GE(section.bss_size, 4u); // counter

    // Nine exported functions and the two static helpers.
    EXPECT_EQ(context_.functions.size(), 11u);
    for (const Function& f : context_.functions) EXPECT_EQ(f.vram % 16, 0u) << f.name;
    // The static helpers are described as functions, since calls to them must be translated too,
    // but they are not exported: 11 - 2 = 9.
    EXPECT_EQ(context_.exported_functions.size(), 9u);

    std::vector<std::uint32_t> addresses;
    for (const Reloc& r : section.relocs) addresses.push_back(r.address);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    auto count = [&](auto predicate) { return std::count_if(section.relocs.begin(), section.relocs.end(), predicate); };
    // The import section 0xFFFD and the special section 0xFFFC are each referred to once, by
    // symbol 0. The base function is found under index 7, not its ROM address, because the parser
    // has already mapped it.
    EXPECT_EQ(count([](const Reloc& r) { return r.target_section == 0xFFFD && r.symbol_index == 0; }), 1);
    EXPECT_EQ(count([](const Reloc& r) { return r.target_section == 0xFFFC && r.symbol_index == 0; }), 1);
    EXPECT_EQ(count([](const Reloc& r) {
                  return r.target_section == kBaseSectionIndex && r.target_section_offset == 0x40 && r.reference;
              }),
              1);
    // Every HI16 is followed by a LO16 against the same place, as the loader pairs them.
    for (std::size_t i = 0; i < section.relocs.size(); ++i) {
        const Reloc& hi = section.relocs[i];
        if (hi.type != kRelocHi16) continue;
        // The search starts at the HI16 itself, which is not a LO16, so it finds the next one
        // after it. Relocations are in address order, as checked above.
        auto lo = std::find_if(section.relocs.begin() + static_cast<std::ptrdiff_t>(i), section.relocs.end(),
                               [&](const Reloc& r) { return r.type == kRelocLo16; });
        ASSERT_NE(lo, section.relocs.end());
        // The low half is sign-extended when added, so the high half is rounded up from 0x8000 on.
        // Offset 0x1A000 gives (0x1A000 + 0x8000) >> 16 = 2, since 0x20000 - 0x6000 = 0x1A000.
        // Comparing the rounded halves shows that one HI16 value serves both relocations.
        EXPECT_EQ((hi.target_section_offset + 0x8000) >> 16, (lo->target_section_offset + 0x8000) >> 16);
    }

    EXPECT_EQ(context_.dependencies, (std::vector<std::string>{"*", "sample_b"}));
    ASSERT_EQ(context_.imports.size(), 1u);
    EXPECT_EQ(context_.imports[0].base.name, "b_triple");
    // An index into the dependency list above, where * is entry 0 and sample_b entry 1.
    EXPECT_EQ(context_.imports[0].dependency_index, 1u);
    ASSERT_EQ(context_.dependency_events.size(), 1u);
    EXPECT_EQ(context_.dependency_events[0].event_name, "b_done");
    ASSERT_EQ(context_.callbacks.size(), 1u);
    EXPECT_EQ(context_.callbacks[0].function_index, function_named("sample_bump"));
    ASSERT_EQ(context_.events.size(), 1u);
    EXPECT_EQ(context_.events[0].name, "a_ready");
    ASSERT_EQ(context_.hooks.size(), 1u);
    EXPECT_EQ(context_.hooks[0].function_index, function_named("sample_event"));
    EXPECT_EQ(context_.hooks[0].original_section_vrom, 0x1000u);
    EXPECT_EQ(context_.hooks[0].original_vram, 0x80001080u);
    EXPECT_EQ(context_.hooks[0].flags, 1u);
    ASSERT_EQ(context_.replacements.size(), 1u);
    EXPECT_EQ(context_.replacements[0].function_index, function_named("sample_base"));
    EXPECT_EQ(context_.replacements[0].original_vram, 0x800010C0u);
}

TEST_F(ModSymbolsWriterTest, TranslatedCodeGivesTheHostBuildsResults) {
    // What the mod loader does before translating: the analysis reads jump
    // tables through the code image.
    context_.all_sections_relocatable = true;
    context_.code_image = binary_;
    // The section is placed at the address it was written for, so the binary can be copied into
    // RAM as it is further down. The inputs hold a pointer to this array, which lives until the
    // end of the test.
    std::uint32_t sections[1] = {kVram};
    LiveGenerationInputs inputs;
    inputs.get_function = &lookup;
    inputs.trigger_event = &guest_trigger_event;
    inputs.switch_error = &switch_error;
    inputs.local_section_addresses = sections;
    inputs.local_section_count = 1;
    LiveGenerator generator(context_.functions.size(), inputs);
    // Every function is translated into the one generator before finish, in index order, so that
    // result.functions can be indexed like context_.functions.
    for (std::size_t i = 0; i < context_.functions.size(); ++i) {
        ASSERT_TRUE(translate_function_live(generator, context_, i, nullptr, nullptr, true)) << i;
    }
    LiveGenerationResult result = generator.finish();
    ASSERT_TRUE(result.good);
    // Import and reference targets are filled in between finish and seal, and no translated
    // function is called until seal has succeeded.
    result.populate_import_calls(0, &guest_b_triple);
    ASSERT_EQ(result.num_reference_symbols(), 1u);
    EXPECT_EQ(result.get_reference_symbol(0), (std::pair<std::uint16_t, std::uint32_t>{kBaseSectionIndex, 0x40}));
    result.set_reference_symbol_target(0, &guest_base_add);
    ASSERT_TRUE(result.seal());
    g_functions.clear();
    for (std::size_t i = 0; i < context_.functions.size(); ++i) {
        g_functions[static_cast<std::int32_t>(context_.functions[i].vram)] = result.functions[i];
    }

    tarnix::Rdram ram = tarnix::Rdram::allocate();
    ASSERT_TRUE(ram);
    std::uint8_t* rdram = ram.base();
    tarnix::copy_to_rdram(rdram, tarnix::guest_address(kVram), binary_);
    RegisterContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    // Must come after the memset, which would otherwise clear the pointer again.
    ctx.f_odd = tarnix::odd_register_view(ctx, false);

    // Sets the stack pointer afresh for each call, well below the mod at 0x80400000, toward which
    // the stack does not grow. The other registers keep what the previous call left. The result is
    // the low 32 bits of r2.
    auto call = [&](const char* name, std::int32_t a0, std::int32_t a1 = 0) {
        ctx.r29 = tarnix::guest_address(0x80200000);
        ctx.r4 = static_cast<tarnix::gpr>(a0);
        ctx.r5 = static_cast<tarnix::gpr>(a1);
        result.functions[function_named(name)](rdram, &ctx);
        return static_cast<std::int32_t>(ctx.r2);
    };

    for (int n : {0, 3, 8, 20}) EXPECT_EQ(call("sample_sum_table", n), sample_sum_table(n)) << n;
    for (int k = -2; k <= 9; ++k) EXPECT_EQ(call("sample_pick", k), sample_pick(k)) << k;
    for (int x : {0, 7, -40}) EXPECT_EQ(call("sample_calls", x), sample_calls(x)) << x;
    for (int which : {0, 1, 2, 3}) EXPECT_EQ(call("sample_apply", which, 21), sample_apply(which, 21)) << which;
    EXPECT_EQ(call("sample_base", 37), sample_base(37));
    // Host and guest are called the same number of times, so anything a call leaves in memory for
    // the next one must advance in step.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call("sample_bump", 0), sample_bump());
    for (int shift : {0, 4, 31}) {
        call("sample_wide", shift);
        // A 64-bit result comes back with its high half in r2 and its low half in r3: 1 and 2 give
        // 0x100000002. Both are cut to 32 bits first, since sign bits above a negative low half
        // would otherwise spill into the high half.
        const std::uint64_t guest = std::uint64_t{static_cast<std::uint32_t>(ctx.r2)} << 32 |
                                    static_cast<std::uint32_t>(ctx.r3);
        EXPECT_EQ(guest, sample_wide(shift)) << shift;
    }

    const std::uint32_t text = static_cast<std::uint32_t>(call("sample_greeting", 0));
    std::string guest_text;
    // The call returns a guest address, so the text is read from guest RAM and compared by
    // content. The limit of 64 characters ends the loop if no terminator is found.
    for (std::uint32_t a = text; guest_text.size() < 64; ++a) {
        const char c = static_cast<char>(tarnix::read_u8(rdram, tarnix::guest_address(a)));
        if (c == 0) break;
        guest_text.push_back(c);
    }
    EXPECT_EQ(guest_text, sample_greeting());

    g_guest_events.clear();
    g_host_events.clear();
    for (int x : {5, -1, 9}) EXPECT_EQ(call("sample_event", x), sample_event(x));
    // Fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(g_guest_events.size(), g_host_events.size());
    for (std::size_t i = 0; i < g_guest_events.size(); ++i) {
        EXPECT_EQ(g_guest_events[i].first, 0u);
        EXPECT_EQ(g_guest_events[i].second, g_host_events[i]);
    }
}

TEST(ModSymbolsWriter, RefusesWhatItCannotLink) {
    const std::vector<std::uint8_t> object = read_file(sample_path("hexfold_sample_mod.o"));
    ASSERT_FALSE(object.empty());
    // The text has no surrounding braces, so a case can add further keys before closing the
    // object. Numbers may be given as hex strings or as plain JSON numbers, as the hook's 4096
    // shows.
    const std::string base = R"("vram": "0x80400000", "dependencies": ["*", "sample_b"],
        "imports": [{"name": "b_triple", "dependency": "sample_b"}], "events": ["a_ready"],
        "references": [{"name": "base_add", "section_rom": "0x1000", "section_vram": "0x80001000", "vram": "0x80001040"}])";
    struct Case {
        const char* what;
        std::string descriptor;
        std::vector<std::uint8_t> object;
        const char* error;
    };
    // Each case differs from a usable input in one respect and names a piece of text its error
    // must contain. The 64 bytes of 0x7F match the first byte of the ELF magic and fail on the
    // second. The 200-byte cut leaves the ELF header readable while what it refers to lies beyond
    // the end.
    const Case cases[] = {
        {"an undeclared import", R"({"vram": "0x80400000", "events": ["a_ready"],
            "references": [{"name": "base_add", "section_rom": "0x1000", "section_vram": "0x80001000", "vram": "0x80001040"}]})",
         object, "b_triple"},
        {"an export that is not defined", "{" + base + R"(, "exports": ["nowhere"]})", object, "nowhere"},
        {"a hook on an undefined function", "{" + base + R"(, "hooks": [{"function": "gone", "section_rom": 4096,
            "vram": 0}]})", object, "gone"},
        {"an unaligned section address", R"({"vram": "0x80400004"})", object, "aligned"},
        {"a reference with the local-section bit", R"({"vram": "0x80400000", "dependencies": ["*", "sample_b"],
            "imports": [{"name": "b_triple", "dependency": "sample_b"}], "events": ["a_ready"],
            "references": [{"name": "base_add", "section_rom": "0x80001000", "section_vram": "0x80001000", "vram": "0x80001040"}]})",
         object, "top bit"},
        {"a file that is not an object", "{" + base + "}", std::vector<std::uint8_t>(64, 0x7F), "not an ELF file"},
        {"a truncated object", "{" + base + "}", std::vector<std::uint8_t>(object.begin(), object.begin() + 200),
         "outside the file"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<ModDescriptor> descriptor = parse_mod_descriptor(c.descriptor, error);
        // The descriptor has to parse, so that the refusal below comes from the writer and not
        // from the parser.
        ASSERT_TRUE(descriptor) << c.what << ": " << error;
        EXPECT_FALSE(write_mod_files(c.object, *descriptor, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }

    // In turn: not an object, cut short, not a number, a name that is not a string, and
    // 4294967296, which is 2^32 and so one more than a 32-bit address can hold.
    for (const char* bad : {"[]", "{", R"({"vram": "zero"})", R"({"vram": 1, "imports": [{"name": 3}]})",
                            R"({"vram": 4294967296})"}) {
        std::string error;
        EXPECT_FALSE(parse_mod_descriptor(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

} // namespace
