// Real modules: glslang-compiled HLSL with specialisation constants, specialised
// for many random state words from a fixed seed, and the embedded shader library.
#include "spirv/spirv_specializer.h"
#include "prismo/shader_blobs.h"
#include "spirv/test_modules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace Prismo::spirv_corpus_tests {
namespace {

// The opcodes that must be gone once every constant of a module is given.
bool hasSpecialisationLeft(const std::vector<uint32_t>& words) {
    for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
        const uint32_t op = words[i] & 0xFFFF;
        if (op == 48 || op == 49 || op == 50 || op == 52) return true;
        if (op == 71 && words[i + 2] == 1) return true; // OpDecorate SpecId
        if ((words[i] >> 16) == 0) return true;
    }
    return false;
}

std::vector<SpecConstant> randomConstants(std::mt19937& random, const std::vector<uint32_t>& ids) {
    std::vector<SpecConstant> constants;
    for (uint32_t id : ids) constants.push_back({id, {uint32_t(random())}});
    return constants;
}

TEST(SpirvCorpus, RandomStatesSpecialiseIntoValidModules) {
    struct Stage {
        const char* name;
        std::vector<uint32_t> ids;
        int count;
    };
    const Stage stages[] = {{"spec_ps", {0, 1, 2, 3, 4}, 2500}, {"spec_vs", {0, 1, 4}, 2500}};
    std::mt19937 random(20261215);
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        const std::vector<uint32_t> input = test::loadTestModule(stage.name);
        SpirvModule module;
        ASSERT_TRUE(module.parse(input.data(), input.size() * 4));
        size_t smallest = input.size();
        size_t largest = 0;
        std::vector<uint8_t> output;
        for (int n = 0; n < stage.count; n++) {
            const std::vector<SpecConstant> constants = randomConstants(random, stage.ids);
            const bool optimize = n % 8 != 7; // one in eight unoptimised, as the driver-constant route
            ASSERT_TRUE(specializeSpirv(module, constants.data(), uint32_t(constants.size()), output, optimize)) << n;
            const std::vector<uint32_t> words = test::toWords(output);
            std::string messages;
            ASSERT_TRUE(test::validateSpirv(words, messages))
                << "state " << n << ": " << constants[0].values[0] << " " << constants[1].values[0] << "\n"
                << messages;
            ASSERT_FALSE(hasSpecialisationLeft(words) && optimize) << n;
            if (optimize) {
                smallest = std::min(smallest, words.size());
                largest = std::max(largest, words.size());
            }
        }
        // The states switch real code off: the specialised modules are smaller than
        // the module, and not all of one size.
        EXPECT_LT(largest, input.size());
        EXPECT_LT(smallest, largest);
    }
}

TEST(SpirvCorpus, CopyModeKeepsOnlyTheTexel) {
    // Cycle type 2 (omH bits 20-21) returns the texel: the combiner's subtraction
    // and the second cycle's lerp go; with flags bit 29 clear the saturate goes too,
    // leaving frac as the only extended instruction. In two-cycle mode the
    // subtraction, the multiply-add that glslang makes of it and the lerp stay. Every combiner selector is a constant, so no
    // switch with more than one target is left in either.
    const std::vector<uint32_t> input = test::loadTestModule("spec_ps");
    SpirvModule module;
    ASSERT_TRUE(module.parse(input.data(), input.size() * 4));
    const std::vector<SpecConstant> copy = {{0, {0x30}}, {1, {2u << 20}}, {2, {0}}, {3, {0}}, {4, {0}}};
    const std::vector<SpecConstant> twoCycle = {{0, {0x30}}, {1, {1u << 20}}, {2, {0}}, {3, {0}}, {4, {0}}};
    struct Counts {
        int fsub = 0, extInst = 0, multiTargetSwitches = 0, loops = 0;
    };
    const auto count = [&](const std::vector<SpecConstant>& constants) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(specializeSpirv(module, constants.data(), uint32_t(constants.size()), bytes, true));
        const std::vector<uint32_t> words = test::toWords(bytes);
        Counts c;
        for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
            const uint32_t op = words[i] & 0xFFFF;
            c.fsub += op == 131;
            c.extInst += op == 12;
            c.multiTargetSwitches += op == 251 && (words[i] >> 16) > 3;
            c.loops += op == 246;
        }
        return c;
    };
    const Counts copyCounts = count(copy);
    const Counts twoCycleCounts = count(twoCycle);
    EXPECT_EQ(copyCounts.fsub, 0);
    EXPECT_EQ(copyCounts.extInst, 1);
    EXPECT_EQ(twoCycleCounts.fsub, 1);
    EXPECT_EQ(twoCycleCounts.extInst, 3); // frac, the combiner's fma and the lerp
    EXPECT_EQ(copyCounts.multiTargetSwitches, 0);
    EXPECT_EQ(twoCycleCounts.multiTargetSwitches, 0);
    // The sample loop runs to a constant count but its counter is carried: it stays.
    EXPECT_EQ(copyCounts.loops, 1);
    EXPECT_EQ(twoCycleCounts.loops, 1);
}

TEST(SpirvCorpus, EveryLibraryModuleIsReadOrRefusedCleanly) {
    int parsed = 0;
    int refused = 0;
    for (const ShaderBlob& blob : shaderBlobs()) {
        SCOPED_TRACE(blob.name);
        SpirvModule module;
        testing::internal::CaptureStderr();
        const bool ok = module.parse(blob.spirv, blob.spirvSize);
        const std::string message = testing::internal::GetCapturedStderr();
        if (!ok) {
            // Fixed programs may use opcodes outside the specialiser's set (atomics,
            // barriers, image size queries); they are never specialised, but the
            // refusal must be the one clean line naming the opcode.
            refused++;
            EXPECT_NE(message.find(" is not supported yet.\n"), std::string::npos) << message;
            continue;
        }
        parsed++;
        std::vector<uint8_t> output;
        ASSERT_TRUE(specializeSpirv(module, nullptr, 0, output, true));
        std::string messages;
        EXPECT_TRUE(test::validateSpirv(test::toWords(output), messages)) << messages;
    }
    // Most fixed programs are read (and specialise, without constants, into modules
    // that validate); see the report in the test log for the rest.
    std::printf("library modules read: %d, refused: %d\n", parsed, refused);
    EXPECT_GT(parsed, refused);
}

} // namespace
} // namespace Prismo::spirv_corpus_tests
