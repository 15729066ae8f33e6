// Descriptor-set layouts of the fixed shaders: ranges, bindings and descriptor indices.
#include <gtest/gtest.h>

#include "shaders/descriptor_sets.h"
#include "shaders/shader_library.h"

namespace Prismo {
namespace {

// Ray tracing inserts one range at index 25, and everything behind it moves up by one: the byte
// address buffers from 25 to 26, the textures from 65 to 66.
TEST(DescriptorSets, FramebufferRendererSetHasTheAccelerationStructureOnlyWithRayTracing) {
    ShaderLibrary library(false, false); // samplers stay null: layouts only
    FramebufferRendererDescriptorSet without(library, false);
    FramebufferRendererDescriptorSet with(library, true);
    EXPECT_EQ(without.descriptorRanges.size(), 66u);
    EXPECT_EQ(with.descriptorRanges.size(), 67u);
    // Zero is also the index of FrParams, so this value alone does not tell whether the structure
    // is present.
    EXPECT_EQ(without.accelerationStructureIndex, 0u);
    // Binding 1 is index 0; the 24 bindings up to the samplers come first, then RtParams.
    EXPECT_EQ(without.FrParamsIndex, 0u);
    EXPECT_EQ(without.linearSamplerIndices[0], 6u);
    EXPECT_EQ(without.nearestSamplerIndices[8], 23u);
    EXPECT_EQ(without.RtParamsIndex, 24u);
    EXPECT_EQ(with.accelerationStructureIndex, 25u);
    EXPECT_EQ(without.byteAddressBufferIndices[0], 25u);
    EXPECT_EQ(with.byteAddressBufferIndices[0], 26u);
    EXPECT_EQ(without.textureIndex, 65u);
    EXPECT_EQ(with.textureIndex, 66u);
    // Counting from binding 1, index 65 would be binding 66; 67 shows that one binding number is
    // skipped when the structure is left out.
    EXPECT_EQ(without.descriptorRanges.back().binding, 67u);
}

TEST(DescriptorSets, SingleDescriptorBindingsAreNumberedInTableOrder) {
    RSPProcessDescriptorSet process;
    EXPECT_EQ(process.srcPosIndex, 0u);
    EXPECT_EQ(process.rspViewportVectorIndex, 12u);
    EXPECT_EQ(process.dstColIndex, 20u);
    EXPECT_EQ(process.curWorldTransformsIndex, 21u);
    // Stops the test on a wrong size, since the lines below index up to 21. Bindings start at 1,
    // so index 21 is binding 22.
    ASSERT_EQ(process.descriptorRanges.size(), 22u);
    EXPECT_EQ(process.descriptorRanges[21].binding, 22u);
    EXPECT_EQ(process.descriptorRanges[12].type, grael::RenderDescriptorRangeType::STRUCTURED_BUFFER);
    EXPECT_EQ(process.descriptorRanges[18].type, grael::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER);

    // Even when built from null and zero, the set declares its one range with the full 8192
    // descriptors.
    TextureArrayDescriptorSet empty(nullptr, 0);
    ASSERT_EQ(empty.descriptorRanges.size(), 1u);
    EXPECT_EQ(empty.descriptorRanges[0].count, 8192u);
    EXPECT_TRUE(empty.descriptorSetDesc.lastRangeIsBoundless);
}

} // namespace
} // namespace Prismo
