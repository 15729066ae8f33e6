// Shader-binding-table layout and instance packing, without a device.
#include "vulkan/vulkan_raytracing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace grael {
namespace {

TEST(RhiShaderBindingTable, GroupsLieAtStrideAlignedOffsets) {
    // Handle size 32, handle alignment 32, base alignment 64. The stride is 32 rounded up to 64,
    // so raygen lies at 0, the two misses at 64 and 128, and callable at 192, for 256 bytes in
    // all.
    const ShaderGroupHandleLayout layout{32, 32, 64};
    std::vector<uint8_t> handles(32 * 4);
    for (size_t i = 0; i < handles.size(); i++) handles[i] = uint8_t(i / 32 + 1); // handle k is bytes k+1
    // The number in a program picks the handle to copy, so program 2 brings in bytes of value 3.
    const RenderPipelineProgram raygen[] = {{0}};
    const RenderPipelineProgram miss[] = {{1}, {2}};
    const RenderPipelineProgram callable[] = {{3}};
    RenderShaderBindingGroups groups;
    groups.rayGen = {raygen, 1};
    groups.miss = {miss, 2};
    groups.callable = {callable, 1};
    RenderShaderBindingTableInfo info;
    layoutShaderBindingTable(layout, groups, handles.data(), 4, info);
    EXPECT_EQ(info.groups.rayGen.offset, 0u);
    EXPECT_EQ(info.groups.rayGen.stride, 64u);
    EXPECT_EQ(info.groups.rayGen.size, 64u);
    EXPECT_EQ(info.groups.miss.offset, 64u);
    EXPECT_EQ(info.groups.miss.size, 128u);
    // An empty group gets zeros, not the running offset 192, and takes no room before the callable
    // group.
    EXPECT_EQ(info.groups.hitGroup.offset, 0u);
    EXPECT_EQ(info.groups.hitGroup.size, 0u);
    EXPECT_EQ(info.groups.hitGroup.stride, 0u);
    EXPECT_EQ(info.groups.callable.offset, 192u);
    ASSERT_EQ(info.tableBufferData.size(), 256u);
    EXPECT_EQ(info.tableBufferData[0], 1);
    EXPECT_EQ(info.tableBufferData[31], 1);
    EXPECT_EQ(info.tableBufferData[32], 0); // padding to the stride stays zero
    EXPECT_EQ(info.tableBufferData[64], 2);
    // The second miss record, one stride after 64.
    EXPECT_EQ(info.tableBufferData[128], 3);
    EXPECT_EQ(info.tableBufferData[192], 4);
}

TEST(RhiShaderBindingTable, StrideRoundsToHandleThenBaseAlignment) {
    // 32 is already a multiple of 16 and of 32, so the stride stays 32 and the groups lie at 0, 32
    // and 64.
    const ShaderGroupHandleLayout layout{32, 16, 32}; // the software device's values
    std::vector<uint8_t> handles(32 * 3, 0xAA);
    const RenderPipelineProgram one[] = {{0}}, two[] = {{1}}, three[] = {{2}};
    RenderShaderBindingGroups groups;
    groups.rayGen = {one, 1};
    groups.miss = {two, 1};
    groups.hitGroup = {three, 1};
    RenderShaderBindingTableInfo info;
    layoutShaderBindingTable(layout, groups, handles.data(), 3, info);
    EXPECT_EQ(info.groups.hitGroup.offset, 64u);
    EXPECT_EQ(info.groups.hitGroup.stride, 32u);
    EXPECT_EQ(info.tableBufferData.size(), 256u); // 96 bytes rounded to 256
}

TEST(RhiInstancePacking, RecordsFollowTheVulkanLayout) {
    RenderTopLevelASInstance in[2];
    // In the Vulkan record, index and mask share one 32-bit word as 24 and 8 bits, and so do
    // record offset and flags. Excess bits must be cut, not spill into the neighbour.
    in[0].instanceID = 0x12345678; // cut to 24 bits
    in[0].instanceMask = 0x1FF;
    in[0].instanceContributionToHitGroupIndex = 0xABCDEF01;
    in[0].cullDisable = true;
    in[0].transform[0][0] = in[0].transform[1][1] = in[0].transform[2][2] = 1.0f;
    in[0].transform[0][3] = 5.0f;
    in[1].instanceID = 7;
    in[1].bottomLevelAS.offset = 256;
    std::vector<uint8_t> bytes;
    // The callback supplies the address of a buffer reference: offset 256 becomes 0x100100.
    packInstances(
        in, 2, [](const RenderBufferReference& r) { return 0x100000 + r.offset; }, bytes);
    ASSERT_EQ(bytes.size(), 128u);
    VkAccelerationStructureInstanceKHR rec[2];
    // Each record is 64 bytes; copying avoids reading structs through a pointer to bytes.
    std::memcpy(rec, bytes.data(), sizeof(rec));
    EXPECT_EQ(rec[0].instanceCustomIndex, 0x345678u);
    EXPECT_EQ(rec[0].mask, 0xFFu);
    EXPECT_EQ(rec[0].instanceShaderBindingTableRecordOffset, 0xCDEF01u);
    EXPECT_EQ(rec[0].flags, uint32_t(VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR));
    EXPECT_FLOAT_EQ(rec[0].transform.matrix[0][3], 5.0f);
    EXPECT_EQ(rec[0].accelerationStructureReference, 0x100000u);
    EXPECT_EQ(rec[1].instanceCustomIndex, 7u);
    EXPECT_EQ(rec[1].flags, 0u);
    EXPECT_EQ(rec[1].accelerationStructureReference, 0x100100u);
}

TEST(RhiMeshPrimitives, IndexedAndNonIndexedCounts) {
    RenderBottomLevelASMesh mesh;
    mesh.vertexCount = 9;
    EXPECT_EQ(meshPrimitiveCount(mesh), 3u);
    // Only shows that an index buffer is present. It points at no real buffer and must not be
    // followed.
    RenderBufferReference fakeIndices{reinterpret_cast<const RenderBuffer*>(&mesh), 0};
    mesh.indexBuffer = fakeIndices;
    mesh.indexCount = 7;
    // The index count decides now: 7 / 3 is 2, the spare index is dropped, and the 9 vertices no
    // longer matter.
    EXPECT_EQ(meshPrimitiveCount(mesh), 2u);
}

} // namespace
} // namespace grael
