// The specialiser on one small module per rule, each compared word for word with
// its expected output (written by hand in SPIR-V assembly) and validated.
#include "spirv/spirv_specializer.h"
#include "spirv/test_modules.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace Prismo::specializer_tests {
namespace {

// One run of the specialiser. `input` and `expected` are module names handed to `loadTestModule`,
// so a row can reuse an input with other constants, as the two "branch" rows do.
struct FixtureCase {
    const char* input;
    const char* expected;
    // Each entry pairs a SpecId with its value words. A 32-bit or boolean constant takes one word;
    // a 64-bit one takes two, low word first, so {3, {1, 2}} gives SpecId 3 the value
    // 0x0000000200000001.
    std::vector<SpecConstant> constants;
};

const std::vector<FixtureCase>& fixtureCases() {
    // Built once on first use and then shared by reference. The language makes that initialisation
    // thread-safe, and the rows are const, so the threaded test can read them without a lock.
    static const std::vector<FixtureCase> cases = {
        {"branch", "branch.false.expected", {{0, {0}}}},
        {"branch", "branch.true.expected", {{0, {1}}}},
        {"switch", "switch.case2.expected", {{0, {2}}}},
        {"switch", "switch.default.expected", {{0, {9}}}},
        {"phi", "phi.expected", {{0, {0}}}},
        {"dead_blocks", "dead_blocks.expected", {{0, {0}}}},
        {"decorations", "decorations.expected", {{0, {0}}}},
        {"spec_constant_op", "spec_constant_op.expected", {{0, {0x00200000}}, {1, {0}}}},
        {"division", "division.expected", {{0, {0}}, {1, {0xFFFFFFFF}}}},
        {"loop", "loop.expected", {{0, {4}}}},
        {"dead_loop", "dead_loop.expected", {{0, {0}}}},
        {"same_labels", "same_labels.expected", {{0, {1}}}},
        {"wide_constant", "wide_constant.expected", {{3, {1, 2}}}},
    };
    return cases;
}

std::string disassemblyHint(const std::vector<uint32_t>& words) {
    std::string text;
    // Starts behind the five header words. An instruction's first word holds its length in the
    // high half, counting itself, and its opcode in the low half: 0x0004002B is opcode 43 with
    // three operand words.
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        text += "op " + std::to_string(words[i] & 0xFFFF) + ":";
        // Bounded by the instruction and by the module, so a wrong length in the output being
        // printed can't lead to a read past the vector.
        for (uint32_t k = 1; k < count && i + k < words.size(); k++) text += " " + std::to_string(words[i + k]);
        text += "\n";
        // A length of 0 would leave `i` where it is and loop forever, so the dump stops after
        // printing that opcode.
        if (count == 0) break;
        i += count;
    }
    return text;
}

TEST(SpecializeSpirv, FixturesGiveTheirExpectedModules) {
    for (const FixtureCase& c : fixtureCases()) {
        SCOPED_TRACE(c.expected);
        const std::vector<uint32_t> input = test::loadTestModule(c.input);
        const std::vector<uint32_t> expected = test::loadTestModule(c.expected);
        // Word 3 of the expected module is read further down, and `loadTestModule` returns an
        // empty vector when a file can't be read.
        ASSERT_GE(expected.size(), 5u);
        SpirvModule module;
        ASSERT_TRUE(module.parse(input.data(), input.size() * 4));
        std::vector<uint8_t> output;
        // The capture starts after `parse`, so it holds the specialiser's own output, which must
        // be empty. It is ended before the `ASSERT_TRUE` on `ok`: GoogleTest allows one stderr
        // capture at a time, and leaving the test with one open would upset the next.
        testing::internal::CaptureStderr();
        const bool ok = specializeSpirv(module, c.constants.data(), uint32_t(c.constants.size()), output, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(ok);
        std::vector<uint32_t> words = test::toWords(output);
        ASSERT_GE(words.size(), 5u);
        // The header is kept as it was, bound included; the expected module's own
        // bound is smaller because its removed IDs are gone.
        EXPECT_EQ(words[3], input[3]);
        // With the bound made equal, one vector comparison covers everything else, the other four
        // header words included.
        words[3] = expected[3];
        EXPECT_EQ(words, expected) << "got:\n" << disassemblyHint(words) << "expected:\n" << disassemblyHint(expected);
        std::string messages;
        EXPECT_TRUE(test::validateSpirv(words, messages)) << messages;
    }
}

TEST(SpecializeSpirv, WithoutConstantsOrOptimisationTheModuleIsUnchanged) {
    for (const FixtureCase& c : fixtureCases()) {
        SCOPED_TRACE(c.input);
        const std::vector<uint32_t> input = test::loadTestModule(c.input);
        SpirvModule module;
        ASSERT_TRUE(module.parse(input.data(), input.size() * 4));
        std::vector<uint8_t> output;
        // A null pointer goes with a count of 0 and optimisation is off, so the parsed module has
        // to be written back word for word.
        ASSERT_TRUE(specializeSpirv(module, nullptr, 0, output, false));
        EXPECT_EQ(test::toWords(output), input);
    }
}

TEST(SpecializeSpirv, UnoptimisedSpecialisationOnlyPatches) {
    // The constants become OpConstant with the given value and their SpecId
    // decorations go; everything else stays, OpSpecConstantOp included, so the
    // driver evaluates those.
    const std::vector<uint32_t> input = test::loadTestModule("spec_constant_op");
    SpirvModule module;
    ASSERT_TRUE(module.parse(input.data(), input.size() * 4));
    // SpecId 0 belongs to the integer %10 and SpecId 1 to the boolean %16. The loop below looks
    // for exactly these result IDs.
    const std::vector<SpecConstant> constants = {{0, {0x00300000}}, {1, {1}}};
    std::vector<uint8_t> output;
    ASSERT_TRUE(specializeSpirv(module, constants.data(), 2, output, false));
    const std::vector<uint32_t> words = test::toWords(output);
    // Two OpDecorate SpecId of 4 words each are gone.
    EXPECT_EQ(words.size(), input.size() - 8);
    size_t specConstantOps = 0;
    bool sawPatched = false;
    bool sawTrue = false;
    // Steps from instruction to instruction by the length in each first word. The opcodes tested
    // are 50 OpSpecConstant, 48 OpSpecConstantTrue, 52 OpSpecConstantOp, 43 OpConstant and 41
    // OpConstantTrue.
    for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
        const uint32_t op = words[i] & 0xFFFF;
        EXPECT_NE(op, 50u) << "OpSpecConstant left";
        EXPECT_NE(op, 48u) << "OpSpecConstantTrue left";
        if (op == 52) specConstantOps++;
        // An OpConstant is laid out as first word, type, result ID, value, so offset 2 identifies
        // the constant and offset 3 is the patched number.
        if (op == 43 && words[i + 2] == 10) sawPatched = words[i + 3] == 0x00300000;
        // A boolean constant has no value word. Its value is the opcode itself, so patching with 1
        // has to turn the instruction into OpConstantTrue.
        if (op == 41 && words[i + 2] == 16) sawTrue = true;
    }
    EXPECT_EQ(specConstantOps, 5u);
    EXPECT_TRUE(sawPatched);
    EXPECT_TRUE(sawTrue);
    std::string messages;
    EXPECT_TRUE(test::validateSpirv(words, messages)) << messages;
}

// One call with unusual constants. `message` is the whole expected stderr text and also decides
// the outcome: an empty message means the call must succeed.
struct FailureCase {
    const char* name;
    const char* fixture;
    std::vector<SpecConstant> constants;
    const char* message;
};

TEST(SpecializeSpirv, FailuresLeaveNoOutput) {
    // With the same ID given twice, the first entry has already turned the constant into
    // OpConstant, opcode 43, which the second can't patch. The unknown IDs 5 and 1000 are the one
    // row that succeeds: constants the module doesn't declare are passed over silently.
    const std::vector<FailureCase> cases = {
        {"same id twice", "branch", {{0, {1}}, {0, {2}}}, "Optimization error. Can't patch opCode 43.\n"},
        {"two values for a 32-bit constant",
         "branch",
         {{0, {1, 2}}},
         "Optimization error. Value count for specialization constant 0 differs from the expected size.\n"},
        {"no value for a boolean",
         "spec_constant_op",
         {{1, {}}},
         "Optimization error. Value count for specialization constant 1 differs from the expected size.\n"},
        {"one value for a 64-bit constant",
         "wide_constant",
         {{3, {1}}},
         "Optimization error. Value count for specialization constant 3 differs from the expected size.\n"},
        {"unknown id", "branch", {{5, {1}}, {1000, {1}}}, ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> input = test::loadTestModule(c.fixture);
        SpirvModule module;
        ASSERT_TRUE(module.parse(input.data(), input.size() * 4));
        // Filled beforehand, so that the check for an empty output shows that a failing call
        // clears old bytes and doesn't merely leave the vector alone.
        std::vector<uint8_t> output(64, 0xAB);
        testing::internal::CaptureStderr();
        const bool ok = specializeSpirv(module, c.constants.data(), uint32_t(c.constants.size()), output, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        if (c.message[0] != '\0') {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(output.empty());
        } else {
            EXPECT_TRUE(ok);
        }
    }
}

TEST(SpecializeSpirv, RefusesAModuleThatDidNotParse) {
    // A valid header with bound 4, then one word whose high half is 0. That word sits at index 5,
    // the position named in the message.
    const std::vector<uint32_t> bad = {0x07230203, 0x10500, 0, 4, 0, 0x00000011};
    SpirvModule module;
    // One capture spans both calls, so the expected text also fixes the order: the parser's line
    // first, then the specialiser's refusal.
    testing::internal::CaptureStderr();
    ASSERT_FALSE(module.parse(bad.data(), bad.size() * 4));
    std::vector<uint8_t> output(16, 1);
    EXPECT_FALSE(specializeSpirv(module, nullptr, 0, output, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SPIR-V Parsing error. Instruction at word 5 has a word count of 0.\n"
              "Optimization error. The module was not parsed successfully.\n");
    EXPECT_TRUE(output.empty());
}

TEST(SpecializeSpirv, ThreadsShareOneParsedModule) {
    // Every thread specialises every fixture case many times; each result must be
    // the one a single thread gets.
    std::vector<SpirvModule> modules(fixtureCases().size());
    // Filled before any parsing and left unchanged until the threads have joined, so the words
    // behind every module stay in place while the modules are in use.
    std::vector<std::vector<uint32_t>> inputs;
    std::vector<std::vector<uint8_t>> reference(fixtureCases().size());
    for (size_t i = 0; i < fixtureCases().size(); i++) inputs.push_back(test::loadTestModule(fixtureCases()[i].input));
    for (size_t i = 0; i < fixtureCases().size(); i++) {
        const FixtureCase& c = fixtureCases()[i];
        ASSERT_TRUE(modules[i].parse(inputs[i].data(), inputs[i].size() * 4));
        ASSERT_TRUE(specializeSpirv(modules[i], c.constants.data(), uint32_t(c.constants.size()), reference[i], true));
    }
    // One counter per thread. Each thread writes its own element and the vector isn't resized, so
    // no atomics are needed.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // `t` is captured by value because the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Reused for every call of this thread, so each result must also be independent of
            // what the previous module left in the buffer.
            std::vector<uint8_t> output;
            for (int round = 0; round < 50; round++) {
                for (size_t i = 0; i < fixtureCases().size(); i++) {
                    // Thread `t` starts at row `t` and wraps round: with 13 rows, thread 3 runs
                    // rows 3 to 12, then 0 to 2. The threads thus begin on different modules and
                    // still visit all of them in each round.
                    const FixtureCase& c = fixtureCases()[(i + size_t(t)) % fixtureCases().size()];
                    const size_t m = (i + size_t(t)) % fixtureCases().size();
                    if (!specializeSpirv(modules[m], c.constants.data(), uint32_t(c.constants.size()), output, true) ||
                        output != reference[m])
                        mismatches[size_t(t)]++;
                }
            }
        });
    }
    // The counters may be read once every thread has finished; the expectations then run on the
    // main thread.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

} // namespace
} // namespace Prismo::specializer_tests
