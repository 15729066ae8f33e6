// The module patches of the shader build, on modules glslang compiled from the
// small programs in patch/: storage-image formats, the atomics' exception, texel
// buffers, dual-source outputs, and the library's storage-format fallback.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "spirv/spirv_patch.h"

namespace Prismo {
namespace {

// Assembles the words from bytes, lowest first, so the result does not depend on the host's byte
// order: 03 02 23 07 becomes 0x07230203. One to three bytes left over at the end are dropped. A
// file that cannot be opened gives an empty vector.
std::vector<uint32_t> readModule(const std::string& name) {
    std::ifstream in(std::string(PRISMO_PATCH_TEST_DIR) + "/" + name, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    // The cast to unsigned char matters: a signed byte of 0x80 or more would be sign-extended and
    // fill the higher bytes of the word. The OR relies on the words starting at zero.
    for (size_t i = 0; i < words.size(); i++)
        for (int b = 0; b < 4; b++) words[i] |= uint32_t(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
    return words;
}

struct Image {
    uint32_t dim, sampled, format;
};

// The instruction's first word, with its length and opcode, is in[0], so operands start at in[1].
// For OpTypeImage, in[3] is the dimension, in[7] the sampled operand and in[8] the format.
std::vector<Image> images(const std::vector<uint32_t>& words) {
    std::vector<Image> out;
    spirv::forEachInstruction(words, [&](uint32_t op, std::span<const uint32_t> in) {
        if (op == spv::OpTypeImage) out.push_back({in[3], in[7], in[8]});
    });
    return out;
}

std::vector<uint32_t> capabilities(const std::vector<uint32_t>& words) {
    std::vector<uint32_t> out;
    spirv::forEachInstruction(words, [&](uint32_t op, std::span<const uint32_t> in) {
        if (op == spv::OpCapability) out.push_back(in[1]);
    });
    return out;
}

bool has(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

TEST(SpirvPatch, StorageImagesLoseTheirFormatExceptAtomicsAndTexelBuffers) {
    std::vector<uint32_t> words = readModule("storage_images.spv");
    // A SPIR-V header takes five words, so this also catches a test file that was not found,
    // before anything is patched.
    ASSERT_GT(words.size(), 5u);
    // What the compiler declared, independently of the patch.
    std::vector<Image> before = images(words);
    ASSERT_EQ(before.size(), 3u);
    spirv::PatchReport report;
    std::string error;
    ASSERT_TRUE(spirv::patchModule(words, {}, report, error)) << error;
    EXPECT_EQ(report.storageImagesPatched, 1u);
    // The three images must end up one in each group: one cleared, one kept for its atomic, one
    // texel buffer. The buffer is tested first because it has the R32ui format too and would
    // otherwise be counted as a 2D image.
    int unknown2D = 0, r32ui2D = 0, buffers = 0;
    for (const Image& image : images(words)) {
        // Sampled is 2 for an image used without a sampler, which is a storage image or a storage
        // texel buffer.
        EXPECT_EQ(image.sampled, 2u);
        if (image.dim == spv::DimBuffer) {
            buffers++;
            EXPECT_EQ(image.format, spv::ImageFormatR32ui) << "texel buffers keep their format";
        } else if (image.format == spv::ImageFormatUnknown) {
            unknown2D++;
        } else if (image.format == spv::ImageFormatR32ui) {
            r32ui2D++;
        }
    }
    EXPECT_EQ(unknown2D, 1) << "the float4 image";
    EXPECT_EQ(r32ui2D, 1) << "the image an atomic reaches";
    EXPECT_EQ(buffers, 1);
    const auto caps = capabilities(words);
    // SPIR-V requires these capabilities for reading and writing a storage image whose format is
    // Unknown, so clearing the format without declaring them would make the module invalid.
    EXPECT_TRUE(has(caps, spv::CapabilityStorageImageReadWithoutFormat));
    EXPECT_TRUE(has(caps, spv::CapabilityStorageImageWriteWithoutFormat));
}

TEST(SpirvPatch, DualSourceOutputBecomesLocationZeroIndexOne) {
    std::vector<uint32_t> words = readModule("dual_source.spv");
    spirv::PatchOptions options;
    options.dualSource = true;
    spirv::PatchReport report;
    std::string error;
    ASSERT_TRUE(spirv::patchModule(words, options, report, error)) << error;
    EXPECT_TRUE(report.dualSourcePatched);
    // Both maps are keyed by the decorated id, which is in[1]; in[2] is the decoration and in[3]
    // its value. Location is collected for every id that has one, not only for outputs.
    std::map<uint32_t, uint32_t> location, index;
    spirv::forEachInstruction(words, [&](uint32_t op, std::span<const uint32_t> in) {
        if (op == spv::OpDecorate && in.size() == 4 && in[2] == spv::DecorationLocation) location[in[1]] = in[3];
        if (op == spv::OpDecorate && in.size() == 4 && in[2] == spv::DecorationIndex) index[in[1]] = in[3];
    });
    // Only the second source gets an Index decoration, so the single entry identifies it without
    // relying on its name.
    ASSERT_EQ(index.size(), 1u);
    const uint32_t second = index.begin()->first;
    EXPECT_EQ(index.begin()->second, 1u);
    EXPECT_EQ(location[second], 0u);
    for (const auto& [id, loc] : location) EXPECT_EQ(loc, 0u) << "no output is left at Location 1";

    // Asked of a compute module or a pixel shader with one output, the patch reports it.
    std::vector<uint32_t> compute = readModule("storage_images.spv");
    EXPECT_FALSE(spirv::patchModule(compute, options, report, error));
}

TEST(SpirvPatch, StorageFormatFallbackUndeclaresR32uiAndAddsBothCapabilities) {
    const std::vector<uint32_t> words = readModule("storage_images.spv");
    const std::vector<uint32_t> patched = spirv::withoutStorageFormat(words);
    // Two OpCapability instructions of two words each account for the four extra words.
    ASSERT_EQ(patched.size(), words.size() + 4);
    // The additions come directly after the five-word header, where capabilities belong: words 5
    // and 6 are the write capability, 7 and 8 the read one. An instruction's first word holds its
    // length in the upper half and its opcode in the lower.
    EXPECT_EQ(patched[5], (2u << 16) | spv::OpCapability);
    EXPECT_EQ(patched[6], uint32_t(spv::CapabilityStorageImageWriteWithoutFormat));
    EXPECT_EQ(patched[8], uint32_t(spv::CapabilityStorageImageReadWithoutFormat));
    for (const Image& image : images(patched)) EXPECT_NE(image.format, spv::ImageFormatR32ui);
    // A truncated module is walked up to the bad instruction and not past it.
    std::vector<uint32_t> truncated(words.begin(), words.begin() + 7);
    // Word 7 claims a length of 65535 words in a module of eight. The result must still have all
    // eight words plus the four added, twelve in total.
    truncated.push_back(0xFFFF0000u | spv::OpTypeImage);
    EXPECT_EQ(spirv::withoutStorageFormat(truncated).size(), truncated.size() + 4);
}

TEST(SpirvPatch, MalformedModulesAreRefused) {
    // Six words are enough for a header, but the first is not the SPIR-V magic number.
    std::vector<uint32_t> notSpirv = {1, 2, 3, 4, 5, 6};
    spirv::PatchReport report;
    std::string error;
    EXPECT_FALSE(spirv::patchModule(notSpirv, {}, report, error));
    std::vector<uint32_t> words = readModule("storage_images.spv");
    // The length says five words and only this one exists.
    words.push_back((5u << 16) | spv::OpNop); // an instruction that runs past the end
    EXPECT_FALSE(spirv::patchModule(words, {}, report, error));
}

} // namespace
} // namespace Prismo
