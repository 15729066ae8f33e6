// The translator's output for small functions, read as the sequence of
// generator operations; each case states the assembly it translates.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hexfold/translator.h"
#include "translate/mips_assembler.h"
#include "translate/recording_generator.h"

namespace {

using namespace Hexfold;
using namespace hexfold_test::mips;
using hexfold_test::RecordingGenerator;
using testing::ElementsAre;
using testing::HasSubstr;

// Apart from a check of label names, small MIPS functions are put together instruction by
// instruction, translated, and compared with the text lines that a recording generator collects. A
// Module gathers functions and relocations in one symbol context; its translate call wraps them in
// a section, runs the translator and returns the success flag, the recorded lines and the captured
// console text. Functions are added first, because relocations are placed by the address of an
// instruction already added. A line starting with # names an instruction and the operations
// emitted for it follow, so a delay slot translated twice appears twice.
constexpr std::uint32_t kBase = 0x81000000;

// One relocatable section at kBase holding the functions one after another.
class Module {
public:
    // Appends the words big-endian to the image, so functions lie back to back and rom doubles as
    // the offset into code_image. After a function of two instructions the next one starts at
    // 0x81000008. The returned index is what translate and address_of take.
    std::size_t add_function(std::vector<std::uint32_t> code) {
        Function function;
        function.vram = kBase + static_cast<std::uint32_t>(context.code_image.size());
        function.rom = static_cast<std::uint32_t>(context.code_image.size());
        for (std::uint32_t word : code) {
            std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                     static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
            context.code_image.insert(context.code_image.end(), bytes, bytes + 4);
            // The word is kept in the byte order of the image and not as a host integer. On a
            // little-endian host the instruction 0x03E00008 is therefore stored as 0x0800E003.
            std::uint32_t stored;
            std::memcpy(&stored, bytes, 4);
            function.words.push_back(stored);
        }
        // The size is read before the push below and so equals the index the new function is about
        // to get. With the two lines swapped, the lookup by address would point one past it.
        context.functions_by_vram[function.vram].push_back(context.functions.size());
        context.functions.push_back(function);
        return context.functions.size() - 1;
    }
    // The parameters are not in the order of the fields of Reloc: the braces put offset and symbol
    // ahead of section and type. Relocations may be added in any order, since translate sorts them
    // by address.
    void add_reloc(std::uint32_t address, std::uint8_t type, std::uint16_t target_section, std::uint32_t offset,
                   std::uint32_t symbol, bool reference) {
        relocs.push_back({address, offset, symbol, target_section, type, reference});
    }
    std::uint32_t address_of(std::size_t function, std::size_t instruction) const {
        return context.functions[function].vram + static_cast<std::uint32_t>(4 * instruction);
    }

    // The lines are filled in after a failure too, so a test can see how far the translation got
    // before it stopped.
    struct Result {
        bool ok;
        std::vector<std::string> lines;
        std::string out, err, listing;
    };
    // Builds the section anew on each call, so it covers the functions, data bytes and relocations
    // added up to then. A test that expects calls to static functions passes its own list as
    // statics and reads the recorded addresses from it afterwards.
    Result translate(std::size_t function, StaticFunctions* statics = nullptr) {
        Section section;
        section.ram_addr = kBase;
        // The extra 0x100 bytes leave addresses that are inside the section but past its last
        // function. With one function of four instructions the size is 0x110, so kBase + 0x40
        // belongs to the section although no function starts there.
        section.size = static_cast<std::uint32_t>(context.code_image.size()) + 0x100;
        section.relocatable = true;
        section.relocs = relocs;
        std::sort(section.relocs.begin(), section.relocs.end(),
                  [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
        context.sections = {section};
        RecordingGenerator generator;
        Result r;
        // gtest allows one capture per stream at a time, so both are ended before this method
        // returns; otherwise the next translate in the same test could not start its own.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        r.ok = translate_function_live(generator, context, function, &r.listing, statics, true);
        r.err = testing::internal::GetCapturedStderr();
        r.out = testing::internal::GetCapturedStdout();
        r.lines = generator.lines;
        return r;
    }

    SymbolContext context;
    std::vector<Reloc> relocs;
};

// A label reaches the generator as an id; a text generator names it.
TEST(Translator, LabelIdsNameTheirLabels) {
    struct Case {
        LabelId label;
        const char* text;
    };
    // Addresses print as eight upper-case hex digits with leading zeros, the other two kinds as
    // plain decimals. 4000000000 does not fit a signed 32-bit integer, so a signed conversion
    // would show up as a negative number.
    const Case cases[] = {
        {{LabelKind::Address, 0x8100000C}, "L_8100000C"},
        {{LabelKind::Address, 0x0000ABCD}, "L_0000ABCD"},
        {{LabelKind::Address, 0xFFFFFFFF}, "L_FFFFFFFF"},
        {{LabelKind::Skip, 0}, "skip_0"},
        {{LabelKind::Skip, 12}, "skip_12"},
        {{LabelKind::After, 4000000000u}, "after_4000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(label_text(c.label), c.text);
    // The same number under the three kinds is three labels.
    const LabelId same[] = {{LabelKind::Address, 7}, {LabelKind::Skip, 7}, {LabelKind::After, 7}};
    EXPECT_NE(same[0].key(), same[1].key());
    EXPECT_NE(same[0].key(), same[2].key());
    EXPECT_NE(same[1].key(), same[2].key());
}

TEST(Translator, BranchWithDelaySlot) {
    Module m;
    // 0: beq a0,a1,L_0C; 4: addu v0,a0,a1 (delay slot); 8: nop; C: jr ra; 10: nop
    std::size_t f = m.add_function({beq(a0, a1, 2), addu(v0, a0, a1), nop, jr(ra), nop});
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    // The branch offset counts words from the delay slot: 0x81000004 + 2 * 4 = 0x8100000C. The
    // slot runs whether or not the branch is taken, so it is emitted inside the condition before
    // the goto and again at its own place for the fall-through path.
    EXPECT_THAT(r.lines, ElementsAre("start mod_func_0 0", "# beq a0,a1,0x8100000c", "cond", "# addu v0,a0,a1",
                                     "binary Add32", "goto L_8100000C", "close", "# addu v0,a0,a1", "binary Add32",
                                     "# nop", "label L_8100000C", "# jr ra", "# nop", "return", "# nop", "end"));
}

TEST(Translator, LikelyBranchesBracketTheirDelaySlot) {
    Module m;
    // beql a0,zero,L_0C; addu (slot); beql a0,zero,L_0C; or (slot, at L_0C); jr ra; nop
    std::size_t f =
        m.add_function({beql(a0, zero, 2), addu(v0, a0, a1), beql(a0, zero, 0), or_(v0, a0, a1), jr(ra), nop});
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    // A likely branch runs its slot only when taken, so the path that is not taken jumps over the
    // slot's own copy to the skip label. The second branch has offset 0 and targets its own slot,
    // 0x81000008 + 4 = 0x8100000C. When taken it runs the slot once in the condition and again at
    // the label, which therefore has to come after the goto to skip_1.
    EXPECT_THAT(r.lines,
                ElementsAre("start mod_func_0 0", "# beql a0,zero,0x8100000c", "cond", "# addu v0,a0,a1",
                            "binary Add32", "goto L_8100000C", "close", "goto skip_0", "# addu v0,a0,a1",
                            "binary Add32", "label skip_0", "# beql a0,zero,0x8100000c", "cond", "# or v0,a0,a1",
                            "binary Or", "goto L_8100000C", "close", "goto skip_1", "label L_8100000C", "# or v0,a0,a1",
                            "binary Or", "label skip_1", "# jr ra", "# nop", "return", "# nop", "end"));
}

TEST(Translator, CallsAndTheirDelaySlots) {
    Module m;
    std::size_t callee = m.add_function({jr(ra), nop});
    // jal callee; addiu a0,a0,1 (slot); jr ra; nop
    std::size_t caller = m.add_function({jal(m.address_of(callee, 0)), addiu(a0, a0, 1), jr(ra), nop});
    auto r = m.translate(caller);
    ASSERT_TRUE(r.ok) << r.err;
    // The slot runs before the callee does. Its second copy stays in place for code that might
    // jump to it, and the goto to after_0 keeps the returning call from running it twice.
    EXPECT_THAT(r.lines, ElementsAre("start mod_func_1 1", "# jal 0x81000000", "# addiu a0,a0,1", "binary Add32",
                                     "call_local 0", "goto after_0", "# addiu a0,a0,1", "binary Add32", "label after_0",
                                     "# jr ra", "# nop", "return", "# nop", "end"));

    // A jal as the last instruction has no delay slot and no label after it.
    Module last;
    std::size_t target = last.add_function({jr(ra), nop});
    std::size_t tail = last.add_function({nop, jal(last.address_of(target, 0))});
    r = last.translate(tail);
    ASSERT_TRUE(r.ok);
    EXPECT_THAT(r.lines,
                ElementsAre("start mod_func_1 1", "# nop", "# jal 0x81000000", "call_local 0", "goto after_0", "end"));
}

TEST(Translator, JumpsToThemselvesPauseAndLoopHeadsGetALabel) {
    Module m;
    // The jump sits at kBase and targets kBase. A goto to its own label would spin without end, so
    // a pause is expected in its place.
    std::size_t f = m.add_function({j(kBase), nop});
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok);
    EXPECT_THAT(r.lines,
                ElementsAre("start mod_func_0 0", "label L_81000000", "# j 0x81000000", "pause", "# nop", "end"));

    // b back to the first instruction: the label is on the first instruction.
    Module loop;
    // The branch is at 0x81000004, so offset -2 gives 0x81000008 - 8 = 0x81000000. The label has
    // to come directly after the start line, ahead of the first instruction.
    std::size_t g = loop.add_function({addiu(a0, a0, -1), bne(a0, zero, -2), nop, jr(ra), nop});
    r = loop.translate(g);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.lines.at(1), "label L_81000000");
}

TEST(Translator, JumpRegisterReadsItsTargetBeforeTheDelaySlot) {
    Module m;
    // jr t0 with the delay slot loading t0: the jump goes to the old t0.
    std::size_t f = m.add_function({jr(t0), lw(t0, 0, a0)});
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok);
    // Register t0 is number 8. Its value is latched before the load overwrites it, and the call
    // then names 32, one past the last general register, to use the latched value. A jr through a
    // register other than ra with no jump table becomes a call followed by a return.
    EXPECT_THAT(r.lines, ElementsAre("start mod_func_0 0", "# jr t0", "latch 8", "# lw t0,0(a0)", "binary LoadWord",
                                     "call_reg 32", "return", "# lw t0,0(a0)", "binary LoadWord", "end"));
    EXPECT_THAT(r.out, HasSubstr("[Info] Indirect tail call in mod_func_0"));

    // jalr t9 with the delay slot overwriting t9 (via addiu).
    Module call;
    std::size_t g = call.add_function({jalr(ra, 25), addiu(25, 25, 4), jr(ra), nop});
    r = call.translate(g);
    ASSERT_TRUE(r.ok);
    // The range leaves out the start line and stops after the goto. The slot adds 4 to t9, so
    // without the latch the call would go 4 bytes too far.
    EXPECT_THAT(std::vector<std::string>(r.lines.begin() + 1, r.lines.begin() + 7),
                ElementsAre("# jalr t9", "latch 25", "# addiu t9,t9,4", "binary Add32", "call_reg 32", "goto after_0"));

    // A delay slot that leaves rs alone: no latch.
    Module plain;
    std::size_t h = plain.add_function({jalr(ra, 25), addiu(a0, a0, 4), jr(ra), nop});
    r = plain.translate(h);
    ASSERT_TRUE(r.ok);
    // The slot writes a0 and not t9, so the call can read register 25 directly even though the
    // slot is emitted first.
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "call_reg 25"), 1);
    EXPECT_EQ(
        std::count_if(r.lines.begin(), r.lines.end(), [](const std::string& l) { return l.rfind("latch", 0) == 0; }),
        0);
}

// A jump in a delay slot is translated with its own delay slot; a jump in the
// delay slot of that one is refused, however long the run of jumps (a long
// one used to recurse until the stack overflowed).
TEST(Translator, JumpsInDelaySlotsNestOneLevel) {
    struct Case {
        std::size_t jumps;
        bool ok;
    } cases[] = {{1, true}, {2, true}, {3, false}, {100000, false}};
    for (const Case& c : cases) {
        Module m;
        // With two jumps, the second lies in the slot of the first and has the nop as its own
        // slot, which is accepted. With three, the one at 0x81000000 + 2 * 4 = 0x81000008 is one
        // level too deep. The run of 100000 must stop at that same address.
        std::vector<std::uint32_t> code(c.jumps, jr(ra));
        code.push_back(nop);
        std::size_t f = m.add_function(code);
        auto r = m.translate(f);
        EXPECT_EQ(r.ok, c.ok) << c.jumps;
        if (!c.ok) {
            EXPECT_THAT(r.err, HasSubstr("Jump at 0x81000008 in mod_func_0 lies in the delay slot of a jump in a "
                                         "delay slot"));
        }
    }
}

TEST(Translator, JalrMustLinkThroughRa) {
    Module m;
    std::size_t f = m.add_function({jalr(v1, t0), nop, jr(ra), nop});
    auto r = m.translate(f);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("Invalid return address reg for jalr: f3"));
    EXPECT_THAT(r.err, HasSubstr("Error in tarnixiling mod_func_0"));
    // A refused function gets no end line, so the generator is not told that it is complete.
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "end"), 0);
}

TEST(Translator, JumpWithARelocationGoesWhereTheRelocationSays) {
    Module m;
    // j with a raw immediate inside the function, relocated to import 3.
    std::size_t f = m.add_function({nop, j(kBase + 0xC), addiu(a0, a0, 1), jr(ra), nop});
    // The raw target 0x8100000C is an instruction of this function, so a translator that looked at
    // the immediate first would emit a local goto. The relocation has to win.
    m.add_reloc(m.address_of(f, 1), kRelocMips26, kSectionImport, 0, 3, true);
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    // The range skips the start line and the first nop. 65533 is 0xFFFD, the import section,
    // followed by symbol 3 and offset 0. A j does not link, so the call is followed by a return
    // from this function.
    EXPECT_THAT(
        std::vector<std::string>(r.lines.begin() + 2, r.lines.begin() + 7),
        ElementsAre("# j 0x8100000c", "# addiu a0,a0,1", "binary Add32", "call_ref 65533 3 0x00000000", "return"));
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "goto L_8100000C"), 0);

    // The same to an event is a tail trigger.
    Module ev;
    std::size_t g = ev.add_function({j(kBase + 0x8), nop, jr(ra), nop});
    ev.add_reloc(ev.address_of(g, 0), kRelocMips26, kSectionEvent, 0, 2, true);
    r = ev.translate(g);
    ASSERT_TRUE(r.ok);
    EXPECT_THAT(std::vector<std::string>(r.lines.begin() + 1, r.lines.begin() + 5),
                ElementsAre("# j 0x81000008", "# nop", "event 2", "return"));
}

TEST(Translator, CallFailuresAndFallbacks) {
    Module m;
    std::size_t f = m.add_function({jal(kBase + 0x40), nop, jr(ra), nop});
    // The relocation type is checked even though the immediate itself would name an address within
    // the section.
    m.add_reloc(m.address_of(f, 0), kRelocMips32, 0x0003, 0, 0, true);
    auto r = m.translate(f);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("Unsupported reloc type 2 on jal instruction in mod_func_0"));

    // Inside the section but no function there: a static name, recorded.
    Module s;
    std::size_t g = s.add_function({jal(kBase + 0x40), nop, jr(ra), nop});
    // One list of addresses per section; the module has a single section, index 0.
    StaticFunctions statics(1);
    r = s.translate(g, &statics);
    ASSERT_TRUE(r.ok);
    // The name is made from the section index and the address, and the same address must land in
    // the list for section 0.
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "call_named static_0_81000040"), 1);
    EXPECT_EQ(statics[0], std::vector<std::uint32_t>{0x81000040});

    // Outside every section and function.
    Module n;
    // This address is below kBase, so it falls in no section and there is no section index from
    // which a static name could be made.
    std::size_t h = n.add_function({jal(0x80400000), nop, jr(ra), nop});
    r = n.translate(h);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("No function found for jal target: 0x80400000"));
}

TEST(Translator, JumpTableDispatch) {
    Module m;
    // lui t0,%hi(table); addu t0,t0,t1; lw t0,%lo(table)(t0); jr t0; nop; nop; nop; jr ra; nop; table
    const std::uint32_t table = kBase + 0x24;
    std::size_t f =
        m.add_function({lui(t0, 0x8100), addu(t0, t0, t1), lw(t0, 0x24, t0), jr(t0), nop, nop, nop, jr(ra), nop});
    // The table goes straight into the image as big-endian words, not through add_function, so no
    // function covers it. Nine instructions take 9 * 4 = 0x24 bytes, which matches the low half
    // used by the lw. The two entries point into the function; the zero does not and so ends the
    // table after two cases.
    for (std::uint32_t entry : {kBase + 0x14, kBase + 0x18, 0u}) {
        for (int shift : {24, 16, 8, 0}) m.context.code_image.push_back(static_cast<std::uint8_t>(entry >> shift));
    }
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.out << r.err;
    // The index register t1, number 9, is reported as the addend before the addu is emitted. The
    // error entry names the address of the jr, 0x8100000C, and that of the table, the two values a
    // report of a missing case needs.
    EXPECT_THAT(std::vector<std::string>(r.lines.begin() + 1, r.lines.begin() + 16),
                ElementsAre("# lui t0,0x8100", "unary", "# addu t0,t0,t1", "addend 9", "binary Add32",
                            // the table load becomes an address computation
                            "# lw t0,36(t0)", "binary Add32", "# jr t0", "# nop", "jump_table 0x81000024 8",
                            "case 0 L_81000014", "case 1 L_81000018", "table_error 0x8100000C 0x81000024",
                            "table_close", "# nop"));
    (void)table;
}

TEST(Translator, CoprocessorMovesAndUnhandledInstructions) {
    Module m;
    std::size_t f = m.add_function({mfc0(v0, 9), jr(ra), nop});
    auto r = m.translate(f);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("Unhandled cop0 register in mfc0: 9"));

    Module status;
    // Register 12 of coprocessor 0 is the status register, and control register 31 of the FPU is
    // its status and control register. These two are accepted, while register 9 above and control
    // register 0 below are refused.
    std::size_t g = status.add_function({mfc0(v0, 12), cfc1(v1, 31), syscall(), jr(ra), nop});
    r = status.translate(g);
    ASSERT_TRUE(r.ok);
    // The number after each read is the destination register, 2 for v0 and 3 for v1. The syscall
    // is given its own address, the third instruction at 0x81000008, and is followed by a return.
    EXPECT_THAT(std::vector<std::string>(r.lines.begin() + 1, r.lines.begin() + 8),
                ElementsAre("# mfc0 v0,$12", "status_read 2", "# cfc1 v1,c1_fcsr", "csr_read 3", "# syscall",
                            "syscall 0x81000008", "return"));

    Module fcsr;
    std::size_t h = fcsr.add_function({cfc1(v1, 0), jr(ra), nop});
    r = fcsr.translate(h);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("Invalid FP control register for cfc1: 0"));

    Module unhandled;
    std::size_t k = unhandled.add_function({sync_(), jr(ra), nop});
    r = unhandled.translate(k);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("Unhandled instruction: sync"));
}

TEST(Translator, UnorderedFloatComparesUseTheirOrderedForms) {
    Module m;
    // c.un.s, c.f.s: always false; c.ueq.s as c.eq.s
    std::size_t f = m.add_function({c_s(0x1, 2, 4), c_s(0x0, 2, 4), c_s(0x3, 2, 4), c_s(0x2, 2, 4), jr(ra), nop});
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    std::vector<std::string> ops;
    // Keeps the lines that begin with the word binary, since the checks emitted between the
    // compares are counted separately below.
    for (const std::string& line : r.lines) {
        if (line.rfind("binary", 0) == 0) ops.push_back(line);
    }
    EXPECT_THAT(ops, ElementsAre("binary AlwaysFalse", "binary AlwaysFalse", "binary EqualF32", "binary EqualF32"));
    // One check per compare: the two that come out as always false still check their first operand
    // register.
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "check_fr 2"), 4);
}

TEST(Translator, AnalysisFailureStopsTheFunction) {
    Module m;
    // A word store at an offset that is not a multiple of 4 from sp.
    std::size_t f = m.add_function({sw(t0, 18, sp), jr(ra), nop});
    auto r = m.translate(f);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("Failed to analyze mod_func_0"));
    // Analysis runs after the function is started but before any instruction is emitted, so a
    // failure leaves the start line alone.
    EXPECT_THAT(r.lines, ElementsAre("start mod_func_0 0"));
}

TEST(Translator, LinkingBranchCallsInsideItsCondition) {
    Module m;
    std::size_t callee = m.add_function({jr(ra), nop});
    // bgezal a0,callee; nop; jr ra; nop
    std::size_t f = m.add_function({bgezal(a0, -3), nop, jr(ra), nop});
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    // The branch is at 0x81000008, so offset -3 gives 0x8100000C - 12 = 0x81000000, the callee.
    // When taken, the slot and the call run inside the condition and the goto skips the slot's own
    // copy. When not taken, control falls through to that copy, so both paths run the slot once.
    EXPECT_THAT(std::vector<std::string>(r.lines.begin() + 1, r.lines.begin() + 9),
                ElementsAre("# bgezal a0,0x81000000", "cond", "# nop", "call_local 0", "goto after_0", "close", "# nop",
                            "label after_0"));
    (void)callee;
}

} // namespace
