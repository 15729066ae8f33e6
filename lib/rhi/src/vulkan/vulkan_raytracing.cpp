/*
 * Prepares the data that ray tracing needs before any build or trace is recorded. The two
 * acceleration-structure methods translate meshes or instances into Vulkan geometry, ask the
 * driver how much memory a build takes and store sizes and bytes in the caller's struct. The
 * shader-table method fetches the pipeline's group handles and lets layoutShaderBindingTable
 * arrange them. That helper and packInstances only write plain memory, and creating and filling
 * GPU buffers is left to the caller. When a method refuses its input, the caller's struct stays
 * unchanged.
 */
#include "vulkan/vulkan_raytracing.h"

#include "platform/log.h"
#include "vulkan/vulkan_buffer.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_pipeline.h"

#include <cstring>

namespace grael {

namespace {
struct HandleScratch;
struct MaxPrimitiveScratch;

// A reference without a buffer gives address 0 and its offset is ignored.
uint64_t bufferAddress(const RenderBufferReference& ref) {
    return ref.ref != nullptr ? static_cast<const VulkanBuffer*>(ref.ref)->getDeviceAddress() + ref.offset : 0;
}
} // namespace

// Counts triangles from the indices if there are any, otherwise from the vertices. The division
// drops an incomplete last triangle: 7 vertices give 2.
uint32_t meshPrimitiveCount(const RenderBottomLevelASMesh& mesh) {
    return (mesh.indexBuffer.ref != nullptr ? mesh.indexCount : mesh.vertexCount) / 3;
}

// Replaces the contents of out with one record per instance. The address lookup is passed in, so
// the packing itself needs no device; setTopLevelASBuildInfo supplies bufferAddress.
void packInstances(const RenderTopLevelASInstance* instances, uint32_t count,
                   const std::function<uint64_t(const RenderBufferReference&)>& addressOf, std::vector<uint8_t>& out) {
    // Vulkan reads the instances as an array with a fixed 64-byte step, so instance 3 has to start
    // at byte 192.
    static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64);
    out.assign(size_t(count) * sizeof(VkAccelerationStructureInstanceKHR), 0);
    for (uint32_t i = 0; i < count; i++) {
        const auto& in = instances[i];
        VkAccelerationStructureInstanceKHR record = {};
        // Copies 48 bytes unchanged, so in.transform must already be a 3x4 matrix of floats in
        // row-major order.
        std::memcpy(record.transform.matrix, in.transform, sizeof(record.transform.matrix));
        // The Vulkan record has only 24 bits for this value and for the hit-group offset, and 8
        // for the mask. Higher bits are dropped: an ID of 0x1000001 becomes 1.
        record.instanceCustomIndex = in.instanceID & 0xFFFFFF;
        record.mask = in.instanceMask & 0xFF;
        record.instanceShaderBindingTableRecordOffset = in.instanceContributionToHitGroupIndex & 0xFFFFFF;
        record.flags = in.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
        // Address 0, which bufferAddress gives for an unset reference, makes the instance inactive
        // in Vulkan.
        record.accelerationStructureReference = addressOf(in.bottomLevelAS);
        std::memcpy(out.data() + size_t(i) * sizeof(record), &record, sizeof(record));
    }
}

void layoutShaderBindingTable(const ShaderGroupHandleLayout& layout, const RenderShaderBindingGroups& groups,
                              const uint8_t* handles, uint32_t handleCount, RenderShaderBindingTableInfo& tableInfo) {
    // Vulkan wants each group to start at the base alignment. Rounding every record up to it means
    // that groups can follow one another without padding. A 32-byte handle with handle alignment
    // 32 and base alignment 64 gives a stride of 64.
    const uint32_t stride = uint32_t(alignUp(alignUp(layout.handleSize, layout.handleAlignment), layout.baseAlignment));
    uint64_t offset = 0;
    const RenderShaderBindingGroup* in[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    RenderShaderBindingGroupInfo* out[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                            &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    // The first pass only assigns regions, because the table's size must be known before handles
    // are copied. With a stride of 64, one ray-generation, two miss and one hit program start at
    // 0, 64 and 192, and the end is 256.
    for (int g = 0; g < 4; g++) {
        const uint32_t k = in[g]->pipelineProgramsCount;
        // An empty group gets a zeroed region and takes no room in the table.
        if (k == 0) {
            *out[g] = {};
            continue;
        }
        *out[g] = {offset, uint64_t(stride) * k, stride, 0};
        offset += uint64_t(stride) * k;
    }
    // The zero fill also covers the bytes of each record behind its handle, which the copy below
    // does not write.
    tableInfo.tableBufferData.assign(alignUp(offset, 256), 0);
    for (int g = 0; g < 4; g++) {
        for (uint32_t i = 0; i < in[g]->pipelineProgramsCount; i++) {
            const uint32_t program = in[g]->pipelinePrograms[i].programIndex;
            if (program >= handleCount) continue; // a program the pipeline does not have stays zero
            // Handles lie packed in the source but a stride apart in the table. With 32-byte
            // handles, program 2 is read from byte 64, while the second record of its group goes
            // to that group's offset plus the stride.
            std::memcpy(tableInfo.tableBufferData.data() + out[g]->offset + uint64_t(stride) * i,
                        handles + size_t(program) * layout.handleSize, layout.handleSize);
        }
    }
}

void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    if (!capabilities.raytracing) {
        platform::log_error("Ray tracing is not supported by this device.");
        return;
    }
    std::vector<VkAccelerationStructureGeometryKHR> geometries(meshCount);
    std::vector<uint32_t> counts(meshCount);
    uint32_t total = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const auto& mesh = meshes[i];
        auto& g = geometries[i];
        g = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
        g.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // Limits the any-hit shader to one call per primitive for each ray, which shaders that
        // count or accumulate hits depend on.
        g.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        if (mesh.isOpaque) g.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        auto& t = g.geometry.triangles;
        t.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        t.vertexFormat = toVk(mesh.vertexFormat);
        t.vertexData.deviceAddress = bufferAddress(mesh.vertexBuffer);
        t.vertexStride = mesh.vertexStride;
        // Vulkan takes the highest vertex index here, not the count. The test keeps a count of 0
        // from wrapping round to 0xFFFFFFFF.
        t.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
        if (mesh.indexBuffer.ref != nullptr) {
            switch (mesh.indexFormat) {
            case RenderFormat::R32_UINT: t.indexType = VK_INDEX_TYPE_UINT32; break;
            case RenderFormat::R16_UINT: t.indexType = VK_INDEX_TYPE_UINT16; break;
            default:
                // Acceleration-structure builds take 16- and 32-bit indices only.
                reportInvalidValue("RenderBottomLevelASMesh::indexFormat", uint32_t(mesh.indexFormat));
                return;
            }
            t.indexData.deviceAddress = bufferAddress(mesh.indexBuffer);
        } else {
            t.indexType = VK_INDEX_TYPE_NONE_KHR;
        }
        // counts[i] must belong to geometries[i], since the size query pairs the two arrays by
        // position.
        counts[i] = meshPrimitiveCount(mesh);
        total += counts[i];
    }
    VkAccelerationStructureBuildGeometryInfoKHR info = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    // Vulkan does not allow both preferences in one build, so the caller may set at most one of
    // them.
    if (preferFastBuild) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (preferFastTrace) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = meshCount;
    info.pGeometries = geometries.data();
    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    // The query goes by formats, flags and counts; it does not read the vertex or index buffers,
    // which need not be filled yet.
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
                                            counts.data(), &sizes);
    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = total;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = alignUp(sizes.buildScratchSize, 256);
    // Vulkan requires an acceleration structure to start at a multiple of 256 bytes in its buffer.
    // With sizes rounded up, 1000 to 1024 for example, several can be placed one after another.
    buildInfo.accelerationStructureSize = alignUp(sizes.accelerationStructureSize, 256);
    // The local geometry array ends with this call, so its bytes are copied for the later build.
    // They include the buffer addresses, so the mesh buffers must remain in place until then.
    buildInfo.buildData.resize(geometries.size() * sizeof(VkAccelerationStructureGeometryKHR));
    std::memcpy(buildInfo.buildData.data(), geometries.data(), buildInfo.buildData.size());
    buildInfo.primitiveCounts = counts;
}

void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    if (!capabilities.raytracing) {
        platform::log_error("Ray tracing is not supported by this device.");
        return;
    }
    // Produces only the bytes of the instance buffer, which the caller still has to upload. The
    // geometry below therefore has no data address, and the size query does not need one.
    packInstances(instances, instanceCount, bufferAddress, buildInfo.instancesBufferData);
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    VkAccelerationStructureBuildGeometryInfoKHR info = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    if (preferFastBuild) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (preferFastTrace) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = 1;
    info.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    // All instances form a single geometry, and its primitive count is the number of instances.
    // The address of instanceCount thus serves as a count array with one element.
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
                                            &instanceCount, &sizes);
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = alignUp(sizes.buildScratchSize, 256);
    buildInfo.accelerationStructureSize = alignUp(sizes.accelerationStructureSize, 256);
}

// The descriptor sets are not read, because the records written here carry a group handle and no
// resource bindings.
void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet* const*, uint32_t) {
    const auto* rt = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    // Up to this point only base-class members are used. The type test must pass before groupCount
    // is read, as another kind of pipeline has no such member.
    if (rt == nullptr || rt->type != RenderPipelineType::RAYTRACING || !rt->isValid()) {
        platform::log_error("setShaderBindingTableInfo refused: no valid ray-tracing pipeline.");
        return;
    }
    const uint32_t h = rtPipelineProperties.shaderGroupHandleSize;
    auto& handles = scratch<uint8_t, HandleScratch>();
    // Vulkan returns the handles tightly packed, h bytes for each group, and
    // layoutShaderBindingTable relies on that spacing.
    handles.resize(size_t(h) * rt->groupCount);
    const VkResult res =
        vkGetRayTracingShaderGroupHandlesKHR(device, rt->vk, 0, rt->groupCount, handles.size(), handles.data());
    if (res != VK_SUCCESS) {
        reportFailure("vkGetRayTracingShaderGroupHandlesKHR", res);
        return;
    }
    layoutShaderBindingTable(
        {h, rtPipelineProperties.shaderGroupHandleAlignment, rtPipelineProperties.shaderGroupBaseAlignment}, groups,
        handles.data(), rt->groupCount, tableInfo);
}

} // namespace grael
