// Reading a module: malformed input is refused with one line and never read past
// its end; the graph and the evaluation order hold for real modules.
#include "spirv/spirv_module.h"
#include "spirv/test_modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace Prismo::spirv_module_tests {
namespace {

constexpr uint32_t kMagic = 0x07230203;

// Opcode numbers written out, so that the tests do not share the parser's tables.
enum : uint32_t {
    Capability = 17,
    TypeVoid = 19,
    TypeBool = 20,
    TypeInt = 21,
    TypeFunction = 33,
    Constant = 43,
    ConstantTrue = 41,
    SpecConstantTrue = 48,
    SpecConstant = 50,
    SpecConstantComposite = 51,
    Function = 54,
    FunctionEnd = 56,
    Decorate = 71,
    IAdd = 128,
    Undef = 1,
    Label = 248,
    Switch = 251,
    Return = 253
};

// Assembles a module word by word, starting with the header: magic, version, generator 0, ID
// bound, schema 0. It checks nothing, which lets the tests build broken modules. `words` is public
// for cases that need a first word `op` wouldn't produce.
struct Builder {
    std::vector<uint32_t> words;
    // Result IDs have to be smaller than `bound`, so a module using IDs up to 3 needs
    // `Builder(4)`. The default version word 0x10500 is SPIR-V 1.5.
    explicit Builder(uint32_t bound, uint32_t version = 0x10500) : words{kMagic, version, 0, bound, 0} {}
    Builder& op(uint32_t opcode, std::initializer_list<uint32_t> operands) {
        // The length counts the first word too. `op(TypeInt, {1, 32, 0})` has three operands, so
        // it starts with 4 << 16 | 21, which is 0x00040015.
        words.push_back(uint32_t(operands.size() + 1) << 16 | opcode);
        words.insert(words.end(), operands);
        return *this;
    }
};

// One input for `parse` with its verdict. `message` is the complete stderr text, so accepted rows
// with an empty message also check that nothing is printed.
struct ParseCase {
    const char* name;
    std::vector<uint32_t> words;
    size_t bytes; // 0: all the words
    bool accepted;
    const char* message;
};

std::vector<ParseCase> parseCases() {
    const std::vector<uint32_t> header = Builder(1).words;
    // The wrong lengths are pushed by hand here, since `op` works out a correct one from its
    // operands.
    Builder zeroCount(4);
    zeroCount.words.push_back(0u << 16 | Capability);
    zeroCount.words.push_back(1);
    Builder pastEnd(4);
    // Claims five words from word 5 on, which would end at word 10, but the module has seven words
    // in all.
    pastEnd.words.push_back(5u << 16 | Capability);
    pastEnd.words.push_back(1);
    // The result word of an OpTypeInt with a word count of 1 lies outside it.
    Builder shortResult(4);
    shortResult.words.push_back(1u << 16 | TypeInt);
    // The sizes and IDs sit right at the limits. 19 bytes is one short of the header, and 5 * 4 +
    // 7 bytes holds six whole words, which cuts a four-word instruction. The bad magic is the
    // right one with its bytes reversed, so byte-swapped modules are refused. Operand 4 under
    // bound 5 is in range but undefined, while 9 is out of range, and each has its own message.
    // The huge SpecId must be refused because the specialisation table is indexed by SpecId.
    return {
        {"19 bytes", header, 19, false, "Not enough words in SPIR-V.\n"},
        {"header alone", header, 0, true, ""},
        {"bad magic", {0x03022307, 0x10500, 0, 1, 0}, 0, false, "Invalid SPIR-V Magic Number on header.\n"},
        {"version 1.6", Builder(1, 0x10600).words, 0, true, ""},
        {"version above 1.6", Builder(1, 0x10601).words, 0, false,
         "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
        {"word count 0", zeroCount.words, 0, false,
         "SPIR-V Parsing error. Instruction at word 5 has a word count of 0.\n"},
        {"past the end", pastEnd.words, 0, false,
         "SPIR-V Parsing error. Instruction at word 5 runs past the end of the module.\n"},
        {"instruction cut by the byte size", Builder(4).op(TypeInt, {1, 32, 0}).words, 5 * 4 + 7, false,
         "SPIR-V Parsing error. Instruction at word 5 runs past the end of the module.\n"},
        {"result word outside", shortResult.words, 0, false,
         "SPIR-V Parsing error. Instruction at word 5 is too short for its result.\n"},
        {"result at the bound", Builder(5).op(TypeVoid, {5}).words, 0, false,
         "SPIR-V Parsing error. Invalid Result ID: 5.\n"},
        {"composite spec constant", Builder(4).op(TypeInt, {1, 32, 0}).op(SpecConstantComposite, {1, 2}).words, 0,
         false, "OpSpecConstantComposite is not supported yet.\n"},
        {"boolean spec constant", Builder(4).op(TypeBool, {1}).op(SpecConstantTrue, {1, 2}).words, 0, true, ""},
        {"undefined type", Builder(4).op(Constant, {3, 2, 7}).words, 0, false,
         "SPIR-V Parsing error. Result 3 is not valid.\n"},
        {"undefined operand", Builder(5).op(TypeInt, {1, 32, 0}).op(IAdd, {1, 2, 4, 4}).words, 0, false,
         "SPIR-V Parsing error. Result 4 is not valid.\n"},
        {"operand beyond the bound", Builder(5).op(TypeInt, {1, 32, 0}).op(IAdd, {1, 2, 9, 9}).words, 0, false,
         "SPIR-V Parsing error. Invalid Operand ID: 9.\n"},
        {"huge SpecId",
         Builder(4).op(Decorate, {2, 1, 0xFFFFFFFF}).op(TypeInt, {1, 32, 0}).op(SpecConstant, {1, 2, 0}).words, 0,
         false, "SPIR-V Parsing error. SpecId 4294967295 is too large.\n"},
    };
}

TEST(SpirvModule, RefusesMalformedInputWithOneLine) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.name);
        SpirvModule module;
        testing::internal::CaptureStderr();
        const bool accepted = module.parse(c.words.data(), c.bytes != 0 ? c.bytes : c.words.size() * 4);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(accepted, c.accepted);
        // `valid()` has to agree with the return value, because the specialiser is later handed
        // the module without that value.
        EXPECT_EQ(module.valid(), c.accepted);
        EXPECT_EQ(message, c.message);
    }
}

// The same function with an OpSwitch, with and without an integer constant to select
// through once the switch is folded.
std::vector<uint32_t> switchModule(bool withIntConstant) {
    // Both variants share the bound 12 and differ in one instruction, so the constant alone
    // decides whether the module is accepted.
    Builder b(12);
    b.op(TypeVoid, {1}).op(TypeFunction, {2, 1}).op(TypeInt, {3, 32, 0});
    if (withIntConstant) b.op(Constant, {3, 10, 5});
    // The selector %6 is an OpUndef. It has the integer type without adding an OpConstant, which
    // would defeat the variant that must have none.
    b.op(Function, {1, 4, 0, 2}).op(Label, {5}).op(Undef, {3, 6});
    // The operands are the selector %6 and the default label %7. There are no case literals, so
    // even a switch with just a default calls for the constant.
    b.op(Switch, {6, 7}).op(Label, {7}).op(Return, {}).op(FunctionEnd, {});
    return b.words;
}

TEST(SpirvModule, SwitchNeedsAnIntegerConstant) {
    SpirvModule module;
    std::vector<uint32_t> words = switchModule(false);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(module.parse(words.data(), words.size() * 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
              "automatically is not supported yet.\n");
    words = switchModule(true);
    EXPECT_TRUE(module.parse(words.data(), words.size() * 4));
    // This is the constant's result ID, not its position: %10 is the fourth instruction, at index
    // 3.
    EXPECT_EQ(module.defaultSwitchConstant(), 10u);
}

TEST(SpirvModule, RecordsSpecIdsDegreesAndResults) {
    // %1 int, %2 = SpecConstant SpecId 7, %3 = %2 + %2
    const std::vector<uint32_t> words = Builder(4)
                                            .op(Decorate, {2, 1, 7})
                                            .op(TypeInt, {1, 32, 0})
                                            .op(SpecConstant, {1, 2, 9})
                                            .op(IAdd, {1, 3, 2, 2})
                                            .words;
    SpirvModule module;
    ASSERT_TRUE(module.parse(words.data(), words.size() * 4));
    // The table is indexed by SpecId and reaches up to the largest one used, so SpecId 7 makes
    // eight entries and the unused 0 to 6 hold `kNone`.
    ASSERT_EQ(module.specializations().size(), 8u);
    for (uint32_t s = 0; s < 7; s++) EXPECT_EQ(module.specializations()[s].constant, SpirvModule::kNone) << s;
    // Both fields are instruction indices. The decoration comes first in the module, at index 0,
    // and the OpSpecConstant is at index 2, which here happens to equal its result ID.
    EXPECT_EQ(module.specializations()[7].constant, 2u);
    EXPECT_EQ(module.specializations()[7].decoration, 0u);
    EXPECT_EQ(module.decorations(), std::vector<uint32_t>{0});
    // Maps a result ID to the index of its instruction. ID 0 isn't a valid ID, so its slot stays
    // `kNone`.
    EXPECT_EQ(module.results(), (std::vector<uint32_t>{SpirvModule::kNone, 1, 2, 3}));
    // The constant: used twice by the sum and once by its decoration.
    EXPECT_EQ(module.outDegrees()[2], 3u);
    // The sum: its type and the constant twice.
    EXPECT_EQ(module.inDegrees()[3], 3u);
    // The type before the constant before the sum; the decoration after its target.
    EXPECT_EQ(module.order(), (std::vector<uint32_t>{1, 2, 0, 3}));
}

// For every edge A -> B, A comes before B in the order, and the order holds every
// instruction once.
void expectOrderRespectsEdges(const SpirvModule& module) {
    const size_t n = module.instructions().size();
    ASSERT_EQ(module.order().size(), n);
    // The inverse of the order: `position[i]` is where instruction `i` is evaluated. `kNone` marks
    // an instruction not met yet, which is how a repeat is noticed.
    std::vector<uint32_t> position(n, SpirvModule::kNone);
    for (size_t p = 0; p < n; p++) {
        // The order has `n` entries; if each is in range and none repeats, every instruction must
        // be in it.
        ASSERT_LT(module.order()[p], n);
        ASSERT_EQ(position[module.order()[p]], SpirvModule::kNone) << "twice in the order";
        position[module.order()[p]] = uint32_t(p);
    }
    size_t edges = 0;
    for (uint32_t a = 0; a < n; a++) {
        // An instruction's outgoing edges form a linked list inside the shared edge array:
        // `dependents` is the index of the first edge, `next` leads on, and `kNone` ends the list.
        for (uint32_t e = module.instructions()[a].dependents; e != SpirvModule::kNone; e = module.edges()[e].next) {
            EXPECT_LT(position[a], position[module.edges()[e].dependent]);
            edges++;
        }
    }
    // Every stored edge has to be reached from some instruction's list. Without this count, an
    // edge missing from the lists would go unchecked.
    EXPECT_EQ(edges, module.edges().size());
}

TEST(SpirvModule, LoopsWithCarriedPhisParseAndSort) {
    // A value carried round a loop depends on the phi that receives it. If that back reference
    // were an ordinary edge too, the graph would have a cycle and no order could pass the helper's
    // check.
    for (const char* name : {"loop", "dead_loop", "spec_ps", "spec_vs", "phi", "spec_constant_op"}) {
        SCOPED_TRACE(name);
        const std::vector<uint32_t> words = test::loadTestModule(name);
        SpirvModule module;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(module.parse(words.data(), words.size() * 4));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        expectOrderRespectsEdges(module);
    }
    // The loop fixture's header phi (%22) is the one that takes a value round the loop.
    const std::vector<uint32_t> words = test::loadTestModule("loop");
    SpirvModule module;
    ASSERT_TRUE(module.parse(words.data(), words.size() * 4));
    ASSERT_EQ(module.phis().size(), 1u);
    // `phis()` holds instruction indices, so the ID 22 is translated through `results()` before
    // comparing.
    EXPECT_EQ(module.results()[22], module.phis()[0]);
    EXPECT_TRUE(module.isLoopPhi(module.phis()[0]));
    const std::vector<uint32_t> phiWords = test::loadTestModule("phi");
    // Parsed into the object that still holds the loop module. A count of 1 therefore also shows
    // that the earlier phi was dropped.
    ASSERT_TRUE(module.parse(phiWords.data(), phiWords.size() * 4));
    ASSERT_EQ(module.phis().size(), 1u);
    EXPECT_FALSE(module.isLoopPhi(module.phis()[0]));
}

TEST(SpirvModule, ParsingAgainStartsOver) {
    const std::vector<uint32_t> good = test::loadTestModule("branch");
    const std::vector<uint32_t> bad = {kMagic, 0x10500, 0, 4, 0, 0u << 16 | Capability};
    SpirvModule module;
    ASSERT_TRUE(module.parse(good.data(), good.size() * 4));
    // Captured to keep the expected error line out of the test log; its wording is checked by the
    // malformed input cases.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(module.parse(bad.data(), bad.size() * 4));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(module.valid());
    ASSERT_TRUE(module.parse(good.data(), good.size() * 4));
    EXPECT_TRUE(module.valid());
    // The count covers the whole module, header included, with nothing left over from the two
    // earlier parses.
    EXPECT_EQ(module.wordCount(), good.size());
}

} // namespace
} // namespace Prismo::spirv_module_tests
