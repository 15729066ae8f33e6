// Function analysis on small hand-assembled functions: the dispatch sequences a
// compiled switch produces, the ways the tracking loses a value, stack spills,
// and the bounds of the tables it reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hexfold/function_analysis.h"
#include "translate/mips_assembler.h"

namespace {

using namespace Hexfold;
using testing::HasSubstr;

using namespace hexfold_test::mips;

// A module of one section: the function's code, then `data` (host-order words),
// all stored big-endian in the code image from image offset `rom`.
struct Module {
    SymbolContext context;
    Function function;

    Module(std::uint32_t vram, std::vector<std::uint32_t> code, std::vector<std::uint32_t> data,
           std::uint32_t rom = 0) {
        context.code_image.resize(rom);
        for (std::uint32_t word : code) put(word);
        for (std::uint32_t word : data) put(word);
        Section section;
        section.ram_addr = vram;
        section.rom_addr = rom;
        section.size = static_cast<std::uint32_t>(context.code_image.size() - rom);
        context.sections.push_back(section);
        function.vram = vram;
        function.rom = rom;
        function.words.resize(code.size());
        std::memcpy(function.words.data(), context.code_image.data() + rom, code.size() * 4);
    }

    void put(std::uint32_t word) {
        for (int shift : {24, 16, 8, 0}) context.code_image.push_back(static_cast<std::uint8_t>(word >> shift));
    }

    struct Result {
        bool ok;
        AnalyzedFunction analyzed;
        std::string out, err;
    };
    Result analyze() const {
        Result r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        r.ok = analyze_function(context, function, r.analyzed);
        r.err = testing::internal::GetCapturedStderr();
        r.out = testing::internal::GetCapturedStdout();
        return r;
    }
};

constexpr std::uint32_t kBase = 0x80001000;

// lui t0,hi; addu t0,t0,t1; lw t0,lo(t0); jr t0; nop; then three case bodies.
// The table follows the function at kBase + 0x24.
std::vector<std::uint32_t> dispatch(std::uint32_t table) {
    std::uint32_t hi = (table + 0x8000) >> 16;
    std::int32_t lo = static_cast<std::int16_t>(table & 0xFFFF);
    return {lui(t0, hi), addu(t0, t0, t1), lw(t0, lo, t0), jr(t0), nop, nop, nop, jr(ra), nop};
}

TEST(FunctionAnalysis, FindsTheTableOfADispatchSequence) {
    const std::uint32_t table = kBase + 0x24;
    Module m(kBase, dispatch(table), {kBase + 0x14, kBase + 0x18, kBase + 0x1C, 0x12345678});
    auto r = m.analyze();
    ASSERT_TRUE(r.ok) << r.out << r.err;
    ASSERT_EQ(r.analyzed.analysis.jump_tables.size(), 1u);
    const JumpTableInfo& t = r.analyzed.analysis.jump_tables[0];
    EXPECT_EQ(t.vram, table);
    EXPECT_EQ(t.index_reg, t1);
    EXPECT_EQ(t.add_vram, kBase + 0x4);
    EXPECT_EQ(t.load_vram, kBase + 0x8);
    EXPECT_EQ(t.jr_vram, kBase + 0xC);
    EXPECT_EQ(t.rom, 0x24u);
    // The word after the three entries is outside the function and ends the table.
    EXPECT_EQ(t.entries, (std::vector<std::uint32_t>{kBase + 0x14, kBase + 0x18, kBase + 0x1C}));
    EXPECT_EQ(r.analyzed.jump_table_loads.count(kBase + 0x8), 1u);
    EXPECT_EQ(r.analyzed.branch_targets, (std::vector<std::uint32_t>{kBase + 0x14, kBase + 0x18, kBase + 0x1C}));
}

TEST(FunctionAnalysis, LowHalfInAddiuOrInTheLoad) {
    const std::uint32_t table = 0x80010000 - 0x1000 + 0x24; // a negative low half
    Module negative(0x8000F000, dispatch(table), {0x8000F014, 0});
    auto r = negative.analyze();
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.analyzed.analysis.jump_tables.at(0).vram, table);

    // lui; addiu lo; addu; lw 0(t0): the table is at hi + lo.
    Module with_addiu(
        kBase, {lui(t0, 0x8000), addiu(t0, t0, 0x1024), addu(t0, t0, t1), lw(t0, 0, t0), jr(t0), nop, nop, jr(ra), nop},
        {kBase + 0x18, 0});
    r = with_addiu.analyze();
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.analyzed.analysis.jump_tables.at(0).vram, kBase + 0x24);

    // Both an addiu and a non-zero load offset: no table, the jr is an indirect call.
    Module both(
        kBase,
        {lui(t0, 0x8000), addiu(t0, t0, 0x1000), addu(t0, t0, t1), lw(t0, 0x24, t0), jr(t0), nop, nop, jr(ra), nop},
        {kBase + 0x18, 0});
    r = both.analyze();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.analyzed.analysis.jump_tables.empty());
}

TEST(FunctionAnalysis, MovesKeepTheValueAndMixedAddsLoseIt) {
    // or t2,t0,zero between the lui and the addu keeps the upper half.
    Module moved(kBase,
                 {lui(t0, 0x8000), or_(t2, t0, 0), addu(t2, t2, t1), lw(t2, 0x1024, t2), jr(t2), nop, nop, jr(ra), nop},
                 {kBase + 0x18, 0});
    auto r = moved.analyze();
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.analyzed.analysis.jump_tables.size(), 1u);

    // An addu of two lui values describes no table.
    Module both_upper(
        kBase, {lui(t0, 0x8000), lui(t1, 0x1), addu(t0, t0, t1), lw(t0, 0x1024, t0), jr(t0), nop, nop, jr(ra), nop},
        {kBase + 0x18, 0});
    r = both_upper.analyze();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.analyzed.analysis.jump_tables.empty());
}

TEST(FunctionAnalysis, StackSpillsAndBadStackOffsets) {
    Module spilled(kBase,
                   {lui(t0, 0x8000), addu(t0, t0, t1), sw(t0, 16, sp), lw(t2, 16, sp), lw(t2, 0x1024, t2), jr(t2), nop,
                    nop, jr(ra)},
                   {kBase + 0x1C, 0});
    auto r = spilled.analyze();
    ASSERT_TRUE(r.ok) << r.err;
    ASSERT_EQ(r.analyzed.analysis.jump_tables.size(), 1u);
    EXPECT_EQ(r.analyzed.analysis.jump_tables[0].add_vram, kBase + 0x4);

    // With and without a jr through another register than ra: the offsets
    // are checked whether or not the registers need tracking.
    struct BadOffset {
        std::vector<std::uint32_t> code;
        const char* message;
    };
    const BadOffset bad[] = {
        {{sw(t0, 18, sp), jr(ra), nop}, "Invalid alignment on offset for sw to stack: 18"},
        {{lw(t0, -8, sp), jr(ra), nop}, "Negative offset for lw from stack: -8"},
        {{jr(t2), sw(t0, 18, sp), jr(ra), nop}, "Invalid alignment on offset for sw to stack: 18"},
        {{lw(t0, 16, sp), lw(t1, -8, sp), jr(t2), nop}, "Negative offset for lw from stack: -8"},
    };
    for (const BadOffset& c : bad) {
        Module module(kBase, c.code, {});
        r = module.analyze();
        EXPECT_FALSE(r.ok) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST(FunctionAnalysis, TwoTablesEndWhereTheNextBegins) {
    const std::uint32_t first = kBase + 0x40, second = kBase + 0x48;
    std::vector<std::uint32_t> code = {lui(t0, 0x8000),
                                       addu(t0, t0, t1),
                                       lw(t0, 0x1040, t0),
                                       jr(t0),
                                       nop,
                                       lui(t2, 0x8000),
                                       addu(t2, t2, t1),
                                       lw(t2, 0x1048, t2),
                                       jr(t2),
                                       nop,
                                       nop,
                                       nop,
                                       nop,
                                       nop,
                                       nop,
                                       jr(ra)};
    ASSERT_EQ(code.size() * 4, 0x40u);
    // Every word below is a valid target, so only the next table ends the first.
    Module m(kBase, code, {kBase + 0x28, kBase + 0x2C, kBase + 0x30, kBase + 0x34, 0});
    auto r = m.analyze();
    ASSERT_TRUE(r.ok) << r.out;
    const auto& tables = r.analyzed.analysis.jump_tables;
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].vram, first);
    EXPECT_EQ(tables[0].entries.size(), 2u);
    EXPECT_EQ(tables[1].vram, second);
    EXPECT_EQ(tables[1].entries.size(), 2u);
}

TEST(FunctionAnalysis, TwoJrSharingOneTableBothGetItsEntries) {
    // The compiler duplicated the dispatch: two lw/jr pairs read the same table.
    std::vector<std::uint32_t> code = {lui(t0, 0x8000),
                                       addu(t0, t0, t1),
                                       lw(t0, 0x1030, t0),
                                       jr(t0),
                                       nop,
                                       lui(t2, 0x8000),
                                       addu(t2, t2, t1),
                                       lw(t2, 0x1030, t2),
                                       jr(t2),
                                       nop,
                                       nop,
                                       jr(ra)};
    Module m(kBase, code, {kBase + 0x28, kBase + 0x2C, 0});
    auto r = m.analyze();
    ASSERT_TRUE(r.ok) << r.out;
    const auto& tables = r.analyzed.analysis.jump_tables;
    ASSERT_EQ(tables.size(), 2u);
    for (const JumpTableInfo& t : tables) {
        EXPECT_EQ(t.vram, kBase + 0x30);
        EXPECT_EQ(t.entries, (std::vector<std::uint32_t>{kBase + 0x28, kBase + 0x2C}));
    }
    EXPECT_NE(tables[0].jr_vram, tables[1].jr_vram);
    EXPECT_EQ(r.analyzed.jump_table_loads.size(), 2u);
}

TEST(FunctionAnalysis, TableBoundsAreTakenIn64Bits) {
    // A table below the function's image: in 32 bits its offset would wrap to
    // the top of the image; it is simply not there, so the jr is no dispatch.
    Module below(kBase, dispatch(kBase - 0x100), {kBase + 0x14}, 0x20);
    auto r = below.analyze();
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_TRUE(r.analyzed.analysis.jump_tables.empty());
    EXPECT_THAT(r.out, HasSubstr("loaded at 0x80000F00 for the jump at 0x8000100C is no address of the function"));

    // A table in the last words of the address space: the next address wraps to
    // 0 in 32 bits, whose image offset (0x100) holds more valid targets.
    constexpr std::uint32_t top = 0xFFFFFF00;
    std::vector<std::uint32_t> code = {lui(t0, 0), addu(t0, t0, t1), lw(t0, -8, t0), jr(t0), nop};
    code.resize(0xF8 / 4, nop);
    code.back() = jr(ra);
    Module wrap(top, code, {top + 0x10, top + 0x14, top + 0x18, top + 0x1C});
    ASSERT_EQ(wrap.context.code_image.size(), 0x108u);
    r = wrap.analyze();
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.analyzed.analysis.jump_tables.at(0).entries, (std::vector<std::uint32_t>{top + 0x10, top + 0x14}));
}

// Each jr through a table gets its own copy of the entries; all the copies
// of a function together may number 65536.
TEST(FunctionAnalysis, AFunctionsTablesHoldAtMost65536Entries) {
    struct Case {
        int jrs;
        std::size_t entries; // words of the table, each an address of the function
        bool ok;
    } cases[] = {{1, 65536, true}, {1, 65537, false}, {2, 32768, true}, {2, 32769, false}};
    for (const Case& c : cases) {
        const std::uint32_t table = kBase + 20 * c.jrs + 8;
        const std::uint32_t hi = (table + 0x8000) >> 16;
        const std::int32_t lo = static_cast<std::int16_t>(table & 0xFFFF);
        std::vector<std::uint32_t> code;
        for (int k = 0; k < c.jrs; ++k) {
            code.insert(code.end(), {lui(t0, hi), addu(t0, t0, t1), lw(t0, lo, t0), jr(t0), nop});
        }
        code.insert(code.end(), {jr(ra), nop});
        std::vector<std::uint32_t> data(c.entries, kBase + 4);
        data.push_back(0);
        Module m(kBase, code, data);
        auto r = m.analyze();
        EXPECT_EQ(r.ok, c.ok) << c.jrs << " x " << c.entries;
        if (c.ok) {
            ASSERT_EQ(r.analyzed.analysis.jump_tables.size(), static_cast<std::size_t>(c.jrs));
            EXPECT_EQ(r.analyzed.analysis.jump_tables.back().entries.size(), c.entries);
        } else {
            EXPECT_THAT(r.out, HasSubstr("The jump tables of the function at 0x80001000 hold more than 65536 entries"));
        }
    }
}

// A jr through a word loaded from a table is a switch only when the table holds
// addresses of the function itself; a table of other functions' addresses
// (lui t9; addu t9,t9,a0; lw t9,lo(t9); jr t9) is a tail call through it.
TEST(FunctionAnalysis, ATableOfOtherCodeIsAnIndirectTailCall) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> data;
        std::size_t tables;
    };
    const Case cases[] = {
        {"function pointers below", {0x80000400, 0x80000480}, 0},
        {"function pointers after", {kBase + 0x100, kBase + 0x24}, 0},
        {"the function's own code", {kBase + 0x14, kBase + 0x18}, 1},
        {"own code after a foreign first word", {0x80000400, kBase + 0x14}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module m(kBase, dispatch(kBase + 0x24), c.data);
        auto r = m.analyze();
        ASSERT_TRUE(r.ok) << r.out << r.err;
        ASSERT_EQ(r.analyzed.analysis.jump_tables.size(), c.tables);
        // The load stays a load unless it reads a switch's entry.
        EXPECT_EQ(r.analyzed.jump_table_loads.count(kBase + 0x8), c.tables);
        EXPECT_EQ(r.analyzed.branch_targets.empty(), c.tables == 0);
    }
}

TEST(FunctionAnalysis, BranchTargets) {
    // beq zero,zero back to the first instruction; j forward; jal contributes
    // nothing; a beq to the j's target again, and one back to kBase + 8: each
    // target once, ascending.
    Module m(kBase,
             {nop, beq(0, 0, -2), nop, 0x08000000 | ((kBase + 0x14) >> 2 & 0x3FFFFFF), nop,
              0x0C000000 | ((kBase + 0x100) >> 2 & 0x3FFFFFF), nop, beq(0, 0, -3), nop, beq(0, 0, -8), nop, jr(ra),
              nop},
             {});
    auto r = m.analyze();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.analyzed.branch_targets, (std::vector<std::uint32_t>{kBase, kBase + 0x8, kBase + 0x14}));
}

} // namespace
