// The symbol-file parser on small hand-built files: each forged or inconsistent
// field must be refused with its message and leave an empty context.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hexfold/mod_symbols.h"
#include "translate/symbol_file_builder.h"

namespace {

using namespace Hexfold;
using hexfold_test::SectionLayout;
using hexfold_test::SymbolFileBuilder;
using testing::HasSubstr;

// Keeps the context and the printed text next to the result, so that a test can check all three
// after one call.
struct Parsed {
    ModSymbolsResult result;
    SymbolContext context;
    std::string output;
};

// The parser reports the reason for a refusal on standard output, so the call is wrapped in a
// capture. An empty rom_map, the default, means that no base section can be resolved by its ROM
// address.
Parsed parse(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& binary,
             const SectionRomMap& rom_map = {}) {
    Parsed parsed;
    // A context that was not empty before shows that failures replace it.
    parsed.context.dependencies.push_back("stale");
    testing::internal::CaptureStdout();
    parsed.result = parse_mod_symbols(file, binary, rom_map, parsed.context);
    // The capture has to end before a test asserts anything, or the failure text would land in the
    // captured output. It also has to end before the next parse, since only one capture of stdout
    // can be active at a time.
    parsed.output = testing::internal::GetCapturedStdout();
    return parsed;
}

// The binary is all zeros; only its size matters to the tests that use this overload. 0x1000 bytes
// leave room for the small sections, so a bounds test fails on the field it forges and not on the
// binary's size.
Parsed parse(const SymbolFileBuilder& builder, std::size_t binary_size = 0x1000, const SectionRomMap& rom_map = {}) {
    return parse(builder.build(), std::vector<std::uint8_t>(binary_size), rom_map);
}

// Empty also covers two flags: skip_reference_addend_check has to be true and
// all_sections_relocatable false. A new container in the context needs a term here before refusals
// are tested for clearing it.
bool is_empty(const SymbolContext& c) {
    return c.sections.empty() && c.functions.empty() && c.functions_by_vram.empty() && c.dependencies.empty() &&
           c.imports.empty() && c.events.empty() && c.hooks.empty() && c.replacements.empty() &&
           c.exported_functions.empty() && c.callbacks.empty() && c.reference_symbols_by_name.empty() &&
           c.skip_reference_addend_check && !c.all_sections_relocatable;
}

// One section of 0x40 bytes at ROM 0 holding two functions.
SymbolFileBuilder one_section() {
    SymbolFileBuilder b;
    SectionLayout s;
    s.size = 0x40;
    // The two functions fill the section without a gap: 0x10 + 0x30 = 0x40. With the default RAM
    // address they start at 0x81000000 and 0x81000010.
    s.functions = {{0x0, 0x10}, {0x10, 0x30}};
    b.sections.push_back(s);
    return b;
}

// The message is matched as a substring, so callers may give just the telling part. The
// empty-context check fails if the "stale" dependency planted by parse survives.
void expect_refused(const Parsed& parsed, ModSymbolsResult result, const std::string& message) {
    EXPECT_EQ(parsed.result, result) << parsed.output;
    EXPECT_THAT(parsed.output, HasSubstr(message));
    EXPECT_TRUE(is_empty(parsed.context));
}

TEST(ModSymbols, HeaderChecks) {
    std::vector<std::uint8_t> empty = SymbolFileBuilder().build();
    // The fixed header: 8 bytes of magic, 4 of version, 9 counts of 4 bytes and 4 for the string
    // data size make 8 + 4 + 36 + 4 = 52.
    ASSERT_EQ(empty.size(), 52u);

    EXPECT_EQ(parse(empty, {}).result, ModSymbolsResult::Good);
    // Twelve bytes hold the magic and the version, so the file is recognised and then found
    // truncated. With 11 bytes the version is incomplete and the file does not count as a symbol
    // file at all.
    EXPECT_EQ(parse(std::vector<std::uint8_t>(empty.begin(), empty.begin() + 12), {}).result,
              ModSymbolsResult::CorruptTables);
    EXPECT_EQ(parse(std::vector<std::uint8_t>(empty.begin(), empty.begin() + 51), {}).result,
              ModSymbolsResult::CorruptTables);
    EXPECT_EQ(parse(std::vector<std::uint8_t>(empty.begin(), empty.begin() + 11), {}).result,
              ModSymbolsResult::NotASymbolFile);
    // Bytes left over after the last table are refused too, so a file has to be used up exactly.
    std::vector<std::uint8_t> longer = empty;
    longer.push_back(0);
    EXPECT_TRUE(is_empty(parse(longer, {}).context));
    EXPECT_EQ(parse(longer, {}).result, ModSymbolsResult::CorruptTables);

    SymbolFileBuilder wrong_magic;
    // Same length as the right magic and different only in the last letter, so all eight bytes
    // have to be compared.
    wrong_magic.magic = "HXFDSYMZ";
    EXPECT_EQ(parse(wrong_magic).result, ModSymbolsResult::NotASymbolFile);
    SymbolFileBuilder version2;
    version2.version = 2;
    EXPECT_EQ(parse(version2).result, ModSymbolsResult::UnknownVersion);

    SymbolFileBuilder odd_strings;
    // No string bytes follow the header, so the size is also too large; the message shows that the
    // multiple-of-4 check is the one that answers.
    odd_strings.string_data_size = 6;
    expect_refused(parse(odd_strings), ModSymbolsResult::CorruptTables, "String data size of 6 is not a multiple of 4");
    SymbolFileBuilder strings_past_end;
    // 8 passes the multiple-of-4 check, so the refusal has to come from the missing bytes.
    strings_past_end.string_data_size = 8;
    EXPECT_EQ(parse(strings_past_end).result, ModSymbolsResult::CorruptTables);
}

TEST(ModSymbols, ForgedCountsAreRefusedBeforeAnythingIsReserved) {
    // Each count alone claims far more records than the file holds; reserving
    // from it would ask for gigabytes.
    for (std::size_t table = 0; table < 9; ++table) {
        SymbolFileBuilder b;
        // Record sizes are multiples of 4 bytes, so 0x40000000 records take a multiple of 2^32
        // bytes: a size computed in 32 bits would be 0 and fit. Sections get 60000 because a count
        // near 65536 is refused earlier, by the check tested below.
        b.counts[table] = table == 0 ? 60000u : 0x40000000u;
        Parsed parsed = parse(b);
        EXPECT_EQ(parsed.result, ModSymbolsResult::CorruptTables) << "table " << table;
        // The forged file is a bare header, hence the 0 bytes that remain.
        EXPECT_THAT(parsed.output, HasSubstr("bytes of tables, but only 0 remain")) << "table " << table;
    }
    SymbolFileBuilder functions = one_section();
    // 0x20000000 functions of 8 bytes make exactly 2^32 bytes, which is 0 in 32 bits. The
    // relocation count below does the same with 0x10000000 records of 16 bytes.
    functions.sections[0].forged_function_count = 0x20000000;
    expect_refused(parse(functions), ModSymbolsResult::CorruptTables, "Failed to read funcs (count: 536870912)");
    SymbolFileBuilder relocs = one_section();
    relocs.sections[0].forged_reloc_count = 0x10000000;
    expect_refused(parse(relocs), ModSymbolsResult::CorruptTables, "Failed to read relocs (count: 268435456)");
}

TEST(ModSymbols, SectionCountMustStayBelowTheSpecialIndices) {
    SymbolFileBuilder b;
    // The file has no section records either, so the message also shows that the collision check
    // runs before the table size is compared with the bytes left.
    b.counts[0] = 65501;
    expect_refused(parse(b), ModSymbolsResult::CorruptTables,
                   "Section count of 65501 collides with the special section indices");
}

TEST(ModSymbols, SectionsAndFunctions) {
    // The second section starts at ROM 0x10, right after the first one's 0x10 bytes: bss takes up
    // RAM but no space in the binary.
    SymbolFileBuilder b;
    SectionLayout first;
    first.rom = 0x0;
    first.ram = 0x81000000;
    first.size = 0x10;
    first.bss = 0x20;
    first.functions = {{0x0, 0x8}, {0x8, 0x8}};
    SectionLayout second;
    // Both flag bits are set: 1 for a fixed address and 2 for globally loaded. They are accepted
    // only together, as SectionFlagCombinations shows.
    second.flags = 3;
    second.rom = 0x10;
    second.ram = 0x80400000;
    second.size = 0x8;
    second.functions = {{0x0, 0x8}};
    b.sections = {first, second};
    // 0x18 bytes are just enough for both sections (0x10 + 0x8). Each byte holds its own offset,
    // so a word read from the wrong place gives a different value.
    std::vector<std::uint8_t> binary(0x18);
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i);

    Parsed parsed = parse(b.build(), binary);
    ASSERT_EQ(parsed.result, ModSymbolsResult::Good) << parsed.output;
    const SymbolContext& c = parsed.context;
    ASSERT_EQ(c.sections.size(), 2u);
    EXPECT_EQ(c.sections[0].name, "mod_section_0");
    EXPECT_EQ(c.sections[1].name, "mod_section_1");
    EXPECT_EQ(c.sections[0].bss_size, 0x20u);
    EXPECT_TRUE(c.sections[0].relocatable);
    EXPECT_FALSE(c.sections[0].fixed_address);
    EXPECT_TRUE(c.sections[1].fixed_address);
    EXPECT_TRUE(c.sections[1].globally_loaded);
    // Functions are numbered through all sections in file order, so index 2 is the first function
    // of the second section. Exports, callbacks, replacements and hooks use this same numbering.
    ASSERT_EQ(c.functions.size(), 3u);
    EXPECT_EQ(c.functions[1].vram, 0x81000008u);
    EXPECT_EQ(c.functions[1].rom, 0x8u);
    EXPECT_EQ(c.functions[2].vram, 0x80400000u);
    EXPECT_EQ(c.functions[2].section_index, 1);
    // Words are the binary's bytes as they lie, not swapped: bytes 08 09 0a 0b.
    std::uint32_t expected_word;
    std::memcpy(&expected_word, binary.data() + 8, 4);
    EXPECT_EQ(c.functions[1].words.at(0), expected_word);
    EXPECT_EQ(c.functions_by_vram.at(0x80400000), std::vector<std::size_t>{2});
}

TEST(ModSymbols, SectionFlagCombinations) {
    // Each flag is tried alone. Neither flag (0) and both flags (3) are the accepted combinations,
    // covered by SectionsAndFunctions.
    for (std::uint32_t flags : {1u, 2u}) {
        SymbolFileBuilder b = one_section();
        b.sections[0].flags = flags;
        Parsed parsed = parse(b);
        EXPECT_EQ(parsed.result, ModSymbolsResult::CorruptTables);
        EXPECT_THAT(parsed.output, HasSubstr(flags == 1 ? "Fixed address sections that aren't globally loaded"
                                                        : "A globally loaded section must have a fixed address"));
    }
}

TEST(ModSymbols, FunctionBounds) {
    struct Case {
        // The alignment check works on section ROM plus function offset, which is why the second
        // case fails with an offset of 0. The fourth case ends at 0x20 + 0x24 = 0x44, one word
        // past the section.
        std::uint32_t section_rom, offset, size;
        const char* message;
    } cases[] = {
        {0x0, 0x2, 0x8, "Function 0 in section 0 file offset is not a multiple of 4"},
        {0x2, 0x0, 0x8, "Function 0 in section 0 file offset is not a multiple of 4"},
        {0x0, 0x0, 0x6, "Function 0 in section 0 size is not a multiple of 4"},
        {0x0, 0x20, 0x24, "extends beyond the section's size of 0x40"},
        // Wraps to 0 in 32 bits: 0x10 + 0xFFFFFFF0.
        {0x0, 0x10, 0xFFFFFFF0, "extends beyond the section's size of 0x40"},
    };
    for (const Case& c : cases) {
        SymbolFileBuilder b;
        SectionLayout s;
        s.rom = c.section_rom;
        // The default binary of 0x1000 bytes holds the 0x40-byte section at either ROM address, so
        // the function's own fields decide the outcome.
        s.size = 0x40;
        s.functions = {{c.offset, c.size}};
        b.sections.push_back(s);
        expect_refused(parse(b), ModSymbolsResult::CorruptTables, c.message);
    }
}

TEST(ModSymbols, CodeMustLieInsideTheBinary) {
    SymbolFileBuilder b;
    SectionLayout s;
    // The section ends at 0x100 + 0x8 = 0x108. A binary of 0x104 bytes (260) is one word short,
    // and one of 0x108 fits exactly.
    s.rom = 0x100;
    s.size = 0x8;
    s.functions = {{0x0, 0x8}};
    b.sections.push_back(s);
    expect_refused(parse(b, 0x104), ModSymbolsResult::BeyondBinary,
                   "Section 0 has 0x8 bytes at 0x100, which extend beyond the binary's size of 260");
    EXPECT_EQ(parse(b, 0x108).result, ModSymbolsResult::Good);

    // A section without functions is copied into RAM all the same.
    SymbolFileBuilder data_only;
    SectionLayout data;
    data.rom = 0xFFFFFFF0;
    // The wrapped end would be 0x10, which lies inside the 0x1000-byte binary and would pass.
    data.size = 0x20; // wraps past 2^32 in 32-bit arithmetic
    data_only.sections.push_back(data);
    expect_refused(parse(data_only, 0x1000), ModSymbolsResult::BeyondBinary, "extend beyond the binary's size");

    // Functions may overlap, but their copies together stay within sixteen
    // times the binary: 16 x 0x40 = 0x400 bytes is the most a 0x40-byte binary backs.
    for (std::size_t copies : {16u, 17u}) {
        SymbolFileBuilder overlapping;
        SectionLayout whole;
        whole.size = 0x40;
        // Every copy lies inside the section, so the bounds check lets them all through. The
        // seventeenth would also be one too many for its address; the expected message shows that
        // the limit on total code is checked first.
        whole.functions.assign(copies, {0x0, 0x40});
        overlapping.sections.push_back(whole);
        if (copies == 16) {
            const Parsed parsed = parse(overlapping, 0x40);
            EXPECT_EQ(parsed.result, ModSymbolsResult::Good) << parsed.output;
            EXPECT_EQ(parsed.context.functions.size(), 16u);
        } else {
            expect_refused(parse(overlapping, 0x40), ModSymbolsResult::CorruptTables,
                           "Function 16 in section 0 brings the functions' code to 0x440 bytes, more than 16 times "
                           "the binary's size of 64");
        }
    }
}

// Every call looks its target up among the functions at that address, so
// their number is bounded: sixteen empty functions at one address (two
// sections sharing it) are taken, a seventeenth is refused.
TEST(ModSymbols, AtMostSixteenFunctionsStartAtOneAddress) {
    for (std::size_t second : {6u, 7u}) {
        // Both sections put their functions at 0x81000004: the first by offset 0x4 from
        // 0x81000000, the second by its RAM address. 10 + 6 makes 16, and 10 + 7 makes 17. Sizes
        // of 0 keep the total code at 0, so that limit plays no part.
        SymbolFileBuilder b;
        SectionLayout first_section;
        first_section.size = 0x10;
        first_section.functions.assign(10, {0x4, 0x0});
        SectionLayout second_section;
        second_section.ram = 0x81000004;
        second_section.functions.assign(second, {0x0, 0x0});
        b.sections = {first_section, second_section};
        if (second == 6) {
            const Parsed parsed = parse(b);
            ASSERT_EQ(parsed.result, ModSymbolsResult::Good) << parsed.output;
            EXPECT_EQ(parsed.context.functions_by_vram.at(0x81000004).size(), 16u);
        } else {
            // The count runs across sections: function 6 is the seventh of section 1, and with the
            // ten of section 0 it is number 17.
            expect_refused(parse(b), ModSymbolsResult::CorruptTables,
                           "Function 6 in section 1 would be function number 17 at 0x81000004, but at most 16 may "
                           "start at one address");
        }
    }
}

TEST(ModSymbols, RelocationTargets) {
    SymbolFileBuilder b;
    SectionLayout s0;
    s0.size = 0x40;
    // The last word selects the target. The values for imports and events also have the top bit
    // that marks a local section, so they have to be told apart from section indices. For these
    // two the third word is the index of the import or event; for the others it is an offset into
    // the target section.
    s0.relocs = {
        {0x8, 0x105, 0x20, 0x80000001}, // local section 1 (type's low byte is 5)
        {0x4, 4, 0, 0xFFFFFFFE},        // import 0
        {0x0, 4, 0, 0xFFFFFFFD},        // event 0
        {0xC, 6, 0x1234, 0x00B00000},   // base section at ROM 0xB00000
    };
    // Both sections keep the default RAM address, so a local target is identified by its section
    // index and not by an address.
    SectionLayout s1;
    s1.rom = 0x40;
    s1.size = 0x40;
    b.sections = {s0, s1};
    auto dep = b.name("*");
    auto imp = b.name("func");
    auto ev = b.name("ev");
    b.dependencies = {{0, dep[0], dep[1]}};
    b.imports = {{imp[0], imp[1], 0}};
    b.events = {{ev[0], ev[1]}};

    // The map turns ROM address 0x00B00000 into base section 7, which the fourth relocation has to
    // report.
    Parsed parsed = parse(b, 0x1000, {{0x00B00000, 7}});
    ASSERT_EQ(parsed.result, ModSymbolsResult::Good) << parsed.output;
    const std::vector<Reloc>& relocs = parsed.context.sections[0].relocs;
    ASSERT_EQ(relocs.size(), 4u);
    // Sorted by address although the file lists them out of order.
    EXPECT_EQ(relocs[0].address, 0x81000000u);
    EXPECT_EQ(relocs[0].target_section, kSectionEvent);
    EXPECT_TRUE(relocs[0].reference);
    EXPECT_EQ(relocs[1].address, 0x81000004u);
    EXPECT_EQ(relocs[1].target_section, kSectionImport);
    EXPECT_EQ(relocs[2].address, 0x81000008u);
    // Only the low byte of the type word is kept: 0x105 becomes 5.
    EXPECT_EQ(relocs[2].type, 5);
    EXPECT_EQ(relocs[2].target_section, 1);
    EXPECT_EQ(relocs[2].target_section_offset, 0x20u);
    // A local target is not a reference; events, imports and base sections are.
    EXPECT_FALSE(relocs[2].reference);
    EXPECT_EQ(relocs[3].target_section, 7);
    EXPECT_EQ(relocs[3].target_section_offset, 0x1234u);
    EXPECT_TRUE(relocs[3].reference);
    // An event of the file is also entered by name among the reference symbols, under the special
    // section index -4.
    EXPECT_EQ(parsed.context.reference_symbols_by_name.at("ev").section_index, -4);
}

TEST(ModSymbols, RelocationChecks) {
    struct Case {
        // The bad indices are the first ones past the end, such as section 2 of 2. Offset 0x40 is
        // aligned but starts where the section ends, and 0xFFFFFFFC + 4 wraps to 0 in 32 bits, so
        // an end computed that way would pass.
        std::array<std::uint32_t, 4> reloc;
        const char* message;
    } cases[] = {
        {{0x0, 4, 0, 0x80000002}, "Reloc 0 in section 0 references local section 2, but only 2 exist"},
        {{0x0, 6, 0, 0x00C00000}, "has a target section vrom (00C00000) that doesn't match any original section"},
        {{0x2, 4, 0, 0x80000001}, "Reloc 0 in section 0 has an offset of 0x2, which is not an aligned word"},
        {{0x40, 4, 0, 0x80000001}, "Reloc 0 in section 0 has an offset of 0x40, which is not an aligned word"},
        {{0xFFFFFFFC, 4, 0, 0x80000001}, "has an offset of 0xFFFFFFFC"},
        {{0x0, 4, 1, 0xFFFFFFFE}, "Reloc 0 in section 0 references import 1, but only 1 exist"},
        {{0x0, 4, 0, 0xFFFFFFFD}, "Reloc 0 in section 0 references event 0, but only 0 exist"},
        // An import or an event has no section address for a HI16/LO16 pair to
        // read: the generated code would index the section table with 0xFFFD.
        {{0x0, 5, 0, 0xFFFFFFFE}, "Reloc 0 in section 0 is a HI16 relocation aimed at import 0, which can only be called"},
        {{0x4, 0x106, 0, 0xFFFFFFFE}, "Reloc 0 in section 0 is a LO16 relocation aimed at import 0"},
        {{0x0, 6, 0, 0xFFFFFFFD}, "Reloc 0 in section 0 is a LO16 relocation aimed at event 0"},
    };
    for (const Case& c : cases) {
        // The file has two sections, one import and no events. The last case therefore breaks two
        // rules, and its message shows that the relocation type is checked before the event index.
        SymbolFileBuilder b;
        SectionLayout s0;
        s0.size = 0x40;
        s0.relocs = {c.reloc};
        SectionLayout s1;
        s1.rom = 0x40;
        s1.size = 0x10;
        b.sections = {s0, s1};
        auto dep = b.name("*");
        auto imp = b.name("func");
        b.dependencies = {{0, dep[0], dep[1]}};
        b.imports = {{imp[0], imp[1], 0}};
        expect_refused(parse(b), ModSymbolsResult::CorruptTables, c.message);
    }
}

TEST(ModSymbols, NameBounds) {
    // With 12 bytes of string data, 8 + 4 ends exactly at the end and is accepted, while 9 + 4 =
    // 13 is one byte too far.
    for (std::uint32_t start : {8u, 9u}) {
        SymbolFileBuilder b;
        b.strings = "abcdefghijkl"; // 12 bytes
        b.dependencies = {{0, start, 4}};
        Parsed parsed = parse(b);
        if (start == 8) {
            EXPECT_EQ(parsed.result, ModSymbolsResult::Good) << parsed.output;
            EXPECT_EQ(parsed.context.dependencies, std::vector<std::string>{"ijkl"});
        } else {
            expect_refused(parsed, ModSymbolsResult::CorruptTables,
                           "Dependency 0 has a name start of 9 and size of 4, which extend beyond the string data's "
                           "total size of 12");
        }
    }
    // start + size wraps in 32 bits.
    SymbolFileBuilder wrap;
    wrap.strings = "abcd";
    // 4 + 0xFFFFFFFC is 0 in 32 bits, which would look like a name that ends inside the 4 bytes of
    // strings.
    wrap.events = {{4, 0xFFFFFFFC}};
    expect_refused(parse(wrap), ModSymbolsResult::CorruptTables, "Event 0 has a name start of 4");
}

TEST(ModSymbols, DependenciesImportsAndEvents) {
    SymbolFileBuilder b;
    auto star = b.name("*");
    auto self = b.name(".");
    auto f = b.name("f");
    auto e = b.name("on_frame");
    // The repeated "*" is listed once in the context, so three records give two dependencies.
    b.dependencies = {{0, star[0], star[1]}, {0, self[0], self[1]}, {0, star[0], star[1]}};
    b.imports = {{f[0], f[1], 1}};
    b.dependency_events = {{e[0], e[1], 0}, {e[0], e[1], 0}, {e[0], e[1], 5}};
    Parsed parsed = parse(b);
    ASSERT_EQ(parsed.result, ModSymbolsResult::Good) << parsed.output;
    const SymbolContext& c = parsed.context;
    EXPECT_EQ(c.dependencies, (std::vector<std::string>{"*", "."}));
    ASSERT_EQ(c.imports.size(), 1u);
    EXPECT_EQ(c.imports[0].dependency_index, 1u);
    // Imports carry the special section index -3, which is 0xFFFD in 16 bits.
    EXPECT_EQ(c.imports[0].base.section_index, -3);
    EXPECT_EQ(c.imports_by_name[1].at("f"), 0u);
    // The repeated name maps to the first; the one of dependency 5 is dropped.
    EXPECT_EQ(c.dependency_events.size(), 1u);

    // A dependency event with an unknown dependency is merely dropped, but an import with one
    // makes the whole file invalid.
    SymbolFileBuilder bad_import;
    auto n = bad_import.name("x");
    bad_import.dependencies = {{0, n[0], n[1]}};
    bad_import.imports = {{n[0], n[1], 1}};
    expect_refused(parse(bad_import), ModSymbolsResult::CorruptTables,
                   "Import 0 belongs to dependency 1, but only 1 dependencies were specified");
}

TEST(ModSymbols, ExportsCallbacksReplacementsAndHooks) {
    SymbolFileBuilder good = one_section();
    auto a = good.name("alpha");
    auto dep = good.name("*");
    auto ev = good.name("tick");
    good.dependencies = {{0, dep[0], dep[1]}};
    good.dependency_events = {{ev[0], ev[1], 0}};
    // The export names function 1 "alpha". The callback ties the same function to dependency event
    // 0.
    good.exports = {{1, a[0], a[1]}};
    good.callbacks = {{0, 1}};
    good.replacements = {{0, 0x1000, 0x80001000, 1}};
    good.hooks = {{1, 0x1000, 0x80002000, 1}};
    Parsed parsed = parse(good);
    ASSERT_EQ(parsed.result, ModSymbolsResult::Good) << parsed.output;
    // Functions have no name of their own in the file; this one comes from the export record.
    EXPECT_EQ(parsed.context.functions[1].name, "alpha");
    EXPECT_EQ(parsed.context.exported_functions, std::vector<std::size_t>{1});
    ASSERT_EQ(parsed.context.callbacks.size(), 1u);
    EXPECT_EQ(parsed.context.callbacks[0].function_index, 1u);
    EXPECT_EQ(parsed.context.hooks.at(0).original_vram, 0x80002000u);
    EXPECT_EQ(parsed.context.replacements.at(0).flags, 1u);

    struct Case {
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*forge)(SymbolFileBuilder&);
        const char* message;
    } cases[] = {
        {[](SymbolFileBuilder& b) {
             b.exports = {{2, 0, 1}};
         },
         "Export 0 has a function index of 2, but the symbol file only has 2 functions"},
        {[](SymbolFileBuilder& b) {
             // The names are ranges of the string data "alpha*tick" built above: bytes 0 to 4 are
             // "alpha" and byte 5 is "*".
             b.exports = {{1, 0, 5}, {1, 5, 1}};
         },
         "Function 1 is exported twice (alpha and *)"},
        {[](SymbolFileBuilder& b) {
             b.callbacks = {{1, 0}};
         },
         "Callback 0 is connected to dependency event 1, but only 1 dependency events were specified"},
        {[](SymbolFileBuilder& b) {
             b.callbacks = {{0, 2}};
         },
         "Callback 0 uses function 2, but only 2 functions were specified"},
        {[](SymbolFileBuilder& b) {
             b.replacements = {{2, 0x1000, 0x80001000, 0}};
         },
         "Replacement 0 has a function index of 2, but the symbol file only has 2 functions"},
        {[](SymbolFileBuilder& b) {
             b.hooks = {{0xFFFFFFFF, 0x1000, 0x80001000, 0}};
         },
         "Hook 0 has a function index of 4294967295, but the symbol file only has 2 functions"},
    };
    for (const Case& c : cases) {
        // Each case forges one table in a fresh copy of the accepted file, so the rest stays valid
        // and cases do not affect each other.
        SymbolFileBuilder b = good;
        c.forge(b);
        expect_refused(parse(b), ModSymbolsResult::CorruptTables, c.message);
    }
}

} // namespace
