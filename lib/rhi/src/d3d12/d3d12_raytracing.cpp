/*
 * Fills the CPU-side data for raytracing: geometry and instance records with the sizes their
 * builds need, and the bytes of shader binding tables. The two acceleration-structure methods
 * write Direct3D 12 records into storage inside the caller's info, describe the build through
 * buildInputs and let storeSizes ask the device for the sizes. The binding table method first lays
 * out its four groups, then gathers descriptor handles from the sets and writes one record per
 * program. No GPU work is recorded here.
 */
#include "d3d12/d3d12_raytracing.h"

#include "d3d12/d3d12_acceleration_structure.h"
#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_descriptor_heap.h"
#include "d3d12/d3d12_descriptor_set.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_pipeline.h"
#include "d3d12/d3d12_pipeline_layout.h"

#include <algorithm>
#include <cstring>

namespace grael {

// The header states these sizes as plain numbers. Storage is sized with them and then written
// through the Direct3D 12 types, so a mismatch would misplace records or run past the end.
static_assert(sizeof(D3D12_RAYTRACING_GEOMETRY_DESC) == kGeometryRecordSize);
static_assert(sizeof(D3D12_RAYTRACING_INSTANCE_DESC) == kInstanceRecordSize);
static_assert(D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES == kShaderIdentifierSize);

namespace {

struct HandleRowScratch;

// A reference without a buffer becomes address 0, for example for a mesh that has no index buffer.
uint64_t addressOf(RenderBufferReference ref) { return ref.ref != nullptr ? ref.ref->getDeviceAddress() + ref.offset : 0; }

// Sizes in whole blocks of 256 bytes, the alignment acceleration structures need.
template <typename Info>
void storeSizes(ID3D12Device5* device, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs,
                bool preferFastBuild, bool preferFastTrace, Info& info) {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild = {};
    device->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);
    info.preferFastBuild = preferFastBuild;
    info.preferFastTrace = preferFastTrace;
    // A reported size of 1000 bytes is stored as 1024.
    info.scratchSize = alignUp(prebuild.ScratchDataSizeInBytes, 256);
    info.accelerationStructureSize = alignUp(prebuild.ResultDataMaxSizeInBytes, 256);
}

} // namespace

D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS buildInputs(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE type,
                                                                 uint32_t count, bool preferFastBuild,
                                                                 bool preferFastTrace) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = {};
    inputs.Type = type;
    if (preferFastBuild) inputs.Flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD;
    if (preferFastTrace) inputs.Flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
    inputs.NumDescs = count;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    return inputs;
}

uint32_t shaderRecordStride(uint32_t rootParameterCount) {
    // Three root parameters need 32 + 24 = 56 bytes and get a stride of 64; five need 32 + 40 = 72
    // and get 128.
    return uint32_t(alignUp(kShaderIdentifierSize + 8ull * rootParameterCount,
                            D3D12_RAYTRACING_SHADER_TABLE_BYTE_ALIGNMENT));
}

void D3D12Device::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& info, const RenderBottomLevelASMesh* meshes,
                                            uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) {
    // Three meshes take 168 bytes. Zero filling gives the fields not set below a defined value.
    info.buildData.assign(size_t(meshCount) * kGeometryRecordSize, 0);
    auto* geometry = reinterpret_cast<D3D12_RAYTRACING_GEOMETRY_DESC*>(info.buildData.data());
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        D3D12_RAYTRACING_GEOMETRY_DESC& g = geometry[i];
        g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
        // The any-hit shader runs at most once per triangle for a ray, which shaders that count or
        // blend hits depend on.
        g.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION;
        if (mesh.isOpaque) g.Flags |= D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
        // Address 0 means no transform, so the vertices are used as they are stored.
        g.Triangles.Transform3x4 = 0;
        g.Triangles.IndexFormat = toDXGI(mesh.indexFormat);
        g.Triangles.VertexFormat = toDXGI(mesh.vertexFormat);
        g.Triangles.IndexCount = mesh.indexCount;
        g.Triangles.VertexCount = mesh.vertexCount;
        g.Triangles.IndexBuffer = addressOf(mesh.indexBuffer);
        g.Triangles.VertexBuffer = {addressOf(mesh.vertexBuffer), mesh.vertexStride};
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = buildInputs(
        D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL, meshCount, preferFastBuild, preferFastTrace);
    // The size query looks at the counts and formats in the geometry records, so they have to be
    // filled in and attached before storeSizes runs.
    inputs.pGeometryDescs = geometry;
    info.meshCount = meshCount;
    storeSizes(d3d, inputs, preferFastBuild, preferFastTrace, info);
}

void D3D12Device::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& info, const RenderTopLevelASInstance* instances,
                                         uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    // Five instances take 320 bytes and the storage grows to 512; the padding stays zero.
    info.instancesBufferData.assign(alignUp(uint64_t(instanceCount) * kInstanceRecordSize, 256), 0);
    auto* records = reinterpret_cast<D3D12_RAYTRACING_INSTANCE_DESC*>(info.instancesBufferData.data());
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        D3D12_RAYTRACING_INSTANCE_DESC& r = records[i];
        std::memcpy(r.Transform, instance.transform, sizeof(r.Transform));
        // The record packs this ID into 24 bits beside the 8-bit mask, so higher bits are dropped:
        // 0x1000001 is stored as 1.
        r.InstanceID = instance.instanceID & 0xFFFFFF;
        r.InstanceMask = instance.instanceMask & 0xFF;
        r.InstanceContributionToHitGroupIndex = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
        r.Flags = instance.cullDisable ? D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE : 0;
        r.AccelerationStructure = addressOf(instance.bottomLevelAS);
    }
    info.instanceCount = instanceCount;
    // The inputs carry no instance address here, because the size query works from the count and
    // flags and does not read the instance records.
    storeSizes(d3d,
               buildInputs(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL, instanceCount, preferFastBuild,
                           preferFastTrace),
               preferFastBuild, preferFastTrace, info);
}

// Works in two passes over the groups. The first fixes offsets and the total size, so that the
// storage is allocated once; the second writes the records into it. The pipeline has to hold its
// shader identifiers by then, since they are copied into the table.
void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo& info, const RenderShaderBindingGroups& groups,
                                            const RenderPipeline* renderPipeline,
                                            RenderDescriptorSet* const* descriptorSets, uint32_t descriptorSetCount) {
    const auto* pipeline = static_cast<const D3D12RaytracingPipeline*>(renderPipeline);
    const D3D12PipelineLayout* layout = pipeline->pipelineLayout;
    const uint32_t rootCount = layout != nullptr ? layout->rootCount : 0;
    // One stride serves all four groups, since every record carries the full set of root handles,
    // used by its shader or not.
    const uint32_t stride = shaderRecordStride(rootCount);

    const RenderShaderBindingGroup* in[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    RenderShaderBindingGroupInfo* out[4] = {&info.groups.rayGen, &info.groups.miss, &info.groups.hitGroup,
                                            &info.groups.callable};
    uint64_t total = 0;
    for (int g = 0; g < 4; g++) {
        *out[g] = {};
        // An empty group keeps offset, stride and size at zero and takes no space.
        if (in[g]->pipelineProgramsCount == 0) continue;
        // With a stride of 64, one ray generation program, two miss programs and one hit group
        // start at 0, 64 and 192, and the total is 256. Strides are multiples of 64, so each group
        // also starts on the 64-byte boundary that shader tables require.
        out[g]->offset = total;
        out[g]->stride = stride;
        out[g]->size = uint64_t(stride) * in[g]->pipelineProgramsCount;
        total += out[g]->size;
    }
    info.tableBufferData.assign(alignUp(total, 256), 0);

    // The descriptor tables each record hands its shaders: the sets' ranges in the two heaps.
    auto& row = scratch<uint64_t, HandleRowScratch>();
    // Root parameters that no set fills keep a zero handle.
    row.assign(rootCount, 0);
    // The smaller count keeps the loop inside both the layout's index arrays and the caller's
    // array of sets.
    const uint32_t sets = layout != nullptr ? std::min(layout->setCount, descriptorSetCount) : 0;
    for (uint32_t s = 0; s < sets; s++) {
        const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSets[s]);
        if (set == nullptr) continue;
        // Sets without views have no range to point at, and a root index at or beyond rootCount
        // would write outside the row.
        if (set->viewAllocationCount != 0 && layout->setViewRootIndices[s] < rootCount) {
            row[layout->setViewRootIndices[s]] = viewHeapAllocator->getGPUHandleAt(set->viewAllocationOffset).ptr;
        }
        // Samplers live in a heap of their own, so a set with both kinds fills two root
        // parameters.
        if (set->samplerAllocationCount != 0 && layout->setSamplerRootIndices[s] < rootCount) {
            row[layout->setSamplerRootIndices[s]] =
                samplerHeapAllocator->getGPUHandleAt(set->samplerAllocationOffset).ptr;
        }
    }

    for (int g = 0; g < 4; g++) {
        for (uint32_t j = 0; j < in[g]->pipelineProgramsCount; j++) {
            const uint32_t program = in[g]->pipelinePrograms[j].programIndex;
            uint8_t* record = info.tableBufferData.data() + out[g]->offset + uint64_t(stride) * j;
            // A program index out of range or without an identifier leaves the record's first 32
            // bytes zero.
            if (program < pipeline->programShaderIdentifiers.size() &&
                pipeline->programShaderIdentifiers[program] != nullptr) {
                std::memcpy(record, pipeline->programShaderIdentifiers[program], kShaderIdentifierSize);
            }
            // The handles begin at byte 32, right after the identifier, and are the same in every
            // record.
            if (rootCount != 0) std::memcpy(record + kShaderIdentifierSize, row.data(), rootCount * sizeof(uint64_t));
        }
    }
}

} // namespace grael
