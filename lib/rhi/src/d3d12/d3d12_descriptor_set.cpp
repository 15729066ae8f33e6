/*
 * Reserves a set's slots in the device's shared view and sampler heaps and writes Direct3D 12
 * descriptors into them. The constructor flattens the ranges into per-index tables, then makes at
 * most one reservation in each heap; the destructor gives both back. The setters rely on slotOf to
 * turn a descriptor index into a heap index, and write nothing when the slot is absent or lies in
 * the other heap. Because writes go straight into heaps that shaders read, a slot must not be
 * rewritten, nor the set destroyed, while pending GPU work still uses it.
 */
#include "d3d12/d3d12_descriptor_set.h"

#include "d3d12/d3d12_acceleration_structure.h"
#include "d3d12/d3d12_buffer.h"
#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_descriptor_heap.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_sampler.h"
#include "d3d12/d3d12_texture.h"

#include <algorithm>

namespace grael {

namespace {

constexpr const char* kNoFreeSpace = "Allocator was unable to find free space for the set.";
constexpr UINT kDefaultMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;

} // namespace

// Slots are counted per heap first and reserved afterwards, so that one contiguous range per heap
// is enough. The indices stored meanwhile are relative to that range; slotOf adds its offset. A
// texture range of 2, a sampler range of 1 and a buffer range of 1 get the relative indices 0, 1,
// 0 and 2.
D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device* owner, const RenderDescriptorSetDesc& desc) : device(owner) {
    uint32_t viewCount = 0, samplerCount = 0;
    auto add = [&](const RenderDescriptorRange& range, uint32_t slots) {
        const bool sampler = range.type == RenderDescriptorRangeType::SAMPLER && range.immutableSampler == nullptr;
        uint32_t& counter = sampler ? samplerCount : viewCount;
        descriptorTypes.push_back(range.type);
        descriptorInSamplerHeap.push_back(sampler);
        descriptorHeapIndices.push_back(counter);
        counter += slots;
    };
    const uint32_t ranges = desc.descriptorRangesCount;
    for (uint32_t r = 0; r < ranges; r++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        // The boundless range gets a single entry however many slots it reserves, which works only
        // for the last range: indices beyond that entry can then be computed from it. Its size
        // comes from the set's description, not from range.count.
        if (desc.lastRangeIsBoundless && r + 1 == ranges) {
            add(range, std::max(desc.boundlessRangeSize, 1u)); // 0 counts as 1
        } else {
            for (uint32_t k = 0; k < range.count; k++) add(range, 1);
        }
    }
    // An empty set keeps 0 here instead of wrapping around; slotOf tests for emptiness before
    // using it.
    descriptorTypeMaxIndex = descriptorTypes.empty() ? 0 : uint32_t(descriptorTypes.size() - 1);

    if (viewCount != 0) {
        const uint32_t offset = device->viewHeapAllocator->allocate(viewCount);
        // The count stays 0 on failure, which makes slotOf report these slots absent and keeps the
        // destructor from freeing a range that was never handed out. Returning here also skips the
        // sampler reservation.
        if (offset == kNoDescriptor) {
            std::fprintf(stderr, "%s", kNoFreeSpace);
            return;
        }
        viewAllocationOffset = offset;
        viewAllocationCount = viewCount;
    }
    if (samplerCount != 0) {
        const uint32_t offset = device->samplerHeapAllocator->allocate(samplerCount);
        // A view range reserved above stays usable, and the destructor still releases it, since
        // the constructor completes normally.
        if (offset == kNoDescriptor) {
            std::fprintf(stderr, "%s", kNoFreeSpace);
            return;
        }
        samplerAllocationOffset = offset;
        samplerAllocationCount = samplerCount;
    }
}

D3D12DescriptorSet::~D3D12DescriptorSet() {
    if (viewAllocationCount != 0) device->viewHeapAllocator->free(viewAllocationOffset, viewAllocationCount);
    if (samplerAllocationCount != 0) {
        device->samplerHeapAllocator->free(samplerAllocationOffset, samplerAllocationCount);
    }
}

// Indices past the last entry continue one by one into the boundless range.
D3D12DescriptorSet::Slot D3D12DescriptorSet::slotOf(uint32_t index) const {
    Slot slot;
    if (descriptorTypes.empty()) return slot;
    // One buffer, one texture and a boundless sampler range of 16 give three entries with relative
    // indices 0, 1 and 0. Index 5 clamps to entry 2 and lands on sampler slot 0 + 3 = 3; index 18
    // gives 16, which is not below the count of 16, and so is absent.
    const uint32_t m = std::min(index, descriptorTypeMaxIndex);
    slot.type = descriptorTypes[m];
    slot.sampler = descriptorInSamplerHeap[m];
    // The sum cannot wrap: each entry before m takes one slot, so the stored index is at most m
    // and the result at most index.
    const uint32_t within = descriptorHeapIndices[m] + (index - m);
    const uint32_t offset = slot.sampler ? samplerAllocationOffset : viewAllocationOffset;
    const uint32_t count = slot.sampler ? samplerAllocationCount : viewAllocationCount;
    // A set whose reservation failed holds no slots in that heap; an index past the set's
    // end would reach another set's slots.
    slot.present = within < count;
    slot.heapIndex = offset + within;
    return slot;
}

// The range type recorded for the slot picks the kind of view, not the caller; the structured and
// formatted arguments are read only by the ranges that need them. Where a needed one is missing,
// the slot keeps its old content.
void D3D12DescriptorSet::setBuffer(uint32_t index, const RenderBuffer* renderBuffer, uint64_t bufferSize,
                                   const RenderBufferStructuredView* structured,
                                   const RenderBufferFormattedView* formatted) {
    const auto* buffer = static_cast<const D3D12Buffer*>(renderBuffer);
    if (buffer == nullptr || buffer->d3d == nullptr) return;
    const Slot slot = slotOf(index);
    if (!slot.present || slot.sampler) return;
    // A size of 0 stands for the whole buffer.
    const uint64_t size = bufferSize != 0 ? bufferSize : buffer->desc.size;
    const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->viewHeapAllocator->getCPUHandleAt(slot.heapIndex);
    ID3D12Device* d3d = device->d3d;
    ID3D12Resource* resource = buffer->d3d;
    const auto* formattedView = static_cast<const D3D12BufferFormattedView*>(formatted);
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    srv.Shader4ComponentMapping = kDefaultMapping;
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    switch (slot.type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: {
        // Direct3D 12 demands constant buffer view sizes in multiples of 256, so 100 bytes become
        // 256 and 300 become 512.
        const D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {resource->GetGPUVirtualAddress(), UINT(alignUp(size, 256))};
        d3d->CreateConstantBufferView(&cbv, handle);
        break;
    }
    case RenderDescriptorRangeType::FORMATTED_BUFFER:
        if (formattedView == nullptr) return;
        srv.Format = toDXGI(formattedView->format);
        // Typed views count elements, not bytes: 64 bytes of a 16-byte format make 4. FirstElement
        // stays 0 from the zeroed description, so the view starts at the beginning of the buffer.
        srv.Buffer.NumElements = UINT(size / RenderFormatSize(formattedView->format));
        d3d->CreateShaderResourceView(resource, &srv, handle);
        break;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
        if (formattedView == nullptr) return;
        uav.Format = toDXGI(formattedView->format);
        uav.Buffer.NumElements = UINT(size / RenderFormatSize(formattedView->format));
        d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
        break;
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
        // A stride of 0 would divide by zero below. Format stays DXGI_FORMAT_UNKNOWN, as
        // structured views require; the stride gives the element size.
        if (structured == nullptr || structured->structureByteStride == 0) return;
        srv.Buffer.FirstElement = structured->firstElement;
        srv.Buffer.StructureByteStride = structured->structureByteStride;
        srv.Buffer.NumElements = UINT(size / structured->structureByteStride);
        d3d->CreateShaderResourceView(resource, &srv, handle);
        break;
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
        if (structured == nullptr || structured->structureByteStride == 0) return;
        uav.Buffer.FirstElement = structured->firstElement;
        uav.Buffer.StructureByteStride = structured->structureByteStride;
        uav.Buffer.NumElements = UINT(size / structured->structureByteStride);
        d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
        break;
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
        // Raw views need both the typeless 32-bit format and the RAW flag, and count 4-byte units:
        // 256 bytes make 64 elements.
        srv.Format = DXGI_FORMAT_R32_TYPELESS;
        srv.Buffer.NumElements = UINT(size / 4);
        srv.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
        d3d->CreateShaderResourceView(resource, &srv, handle);
        break;
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
        uav.Format = DXGI_FORMAT_R32_TYPELESS;
        uav.Buffer.NumElements = UINT(size / 4);
        uav.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
        d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
        break;
    default: break; // not a buffer range
    }
}

// A Direct3D 12 descriptor carries no resource state, so the layout argument goes unused. Slots of
// types other than the two texture ranges are left untouched.
void D3D12DescriptorSet::setTexture(uint32_t index, const RenderTexture* renderTexture, RenderTextureLayout,
                                    const RenderTextureView* renderView) {
    const auto* texture = static_cast<const D3D12Texture*>(renderTexture);
    const auto* view = static_cast<const D3D12TextureView*>(renderView);
    const Slot slot = slotOf(index);
    if (!slot.present || slot.sampler) return;
    const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->viewHeapAllocator->getCPUHandleAt(slot.heapIndex);
    ID3D12Device* d3d = device->d3d;
    ID3D12Resource* resource = texture != nullptr ? texture->d3d : nullptr;

    if (slot.type == RenderDescriptorRangeType::TEXTURE) {
        if (resource == nullptr) {
            // A null descriptor, so that shaders read zeros rather than another set's texture.
            D3D12_SHADER_RESOURCE_VIEW_DESC null = {};
            null.Format = DXGI_FORMAT_R32_FLOAT;
            null.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            null.Shader4ComponentMapping = kDefaultMapping;
            d3d->CreateShaderResourceView(nullptr, &null, handle);
            return;
        }
        // Without a view, the null description makes Direct3D 12 derive one from the resource's
        // own format and dimension, covering all its mips and layers.
        if (view == nullptr) {
            d3d->CreateShaderResourceView(resource, nullptr, handle);
            return;
        }
        // Multisampled textures have a single mip level, so their view descriptions take no mip
        // fields, and the non-array one needs no fields at all.
        const bool msaa = texture->desc.multisampling.sampleCount >= 2;
        const bool array = view->arraySize >= 2;
        D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
        srv.Format = view->format;
        srv.Shader4ComponentMapping = view->shader4ComponentMapping;
        switch (view->dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
            if (array) {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
                srv.Texture1DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize, 0.0f};
            } else {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
                srv.Texture1D = {view->mipSlice, view->mipLevels, 0.0f};
            }
            break;
        case RenderTextureViewDimension::TEXTURE_2D:
            if (msaa) {
                srv.ViewDimension = array ? D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D12_SRV_DIMENSION_TEXTURE2DMS;
                if (array) srv.Texture2DMSArray = {view->arrayIndex, view->arraySize};
            } else if (array) {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
                srv.Texture2DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize, 0, 0.0f};
            } else {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
                srv.Texture2D = {view->mipSlice, view->mipLevels, 0, 0.0f};
            }
            break;
        case RenderTextureViewDimension::TEXTURE_3D:
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
            srv.Texture3D = {view->mipSlice, view->mipLevels, 0.0f};
            break;
        case RenderTextureViewDimension::TEXTURE_CUBE:
            // arraySize counts faces here. Up to 6 make a plain cube; from 7 on the number is
            // divided by 6, so 12 faces give an array of 2 cubes.
            if (view->arraySize >= 7) {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
                srv.TextureCubeArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize / 6, 0.0f};
            } else {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
                srv.TextureCube = {view->mipSlice, view->mipLevels, 0.0f};
            }
            break;
        default: break;
        }
        d3d->CreateShaderResourceView(resource, &srv, handle);
        return;
    }

    if (slot.type == RenderDescriptorRangeType::READ_WRITE_TEXTURE) {
        // Unlike the read-only branch, this writes no null descriptor: the slot keeps what it
        // held.
        if (resource == nullptr) return;
        if (view == nullptr) {
            d3d->CreateUnorderedAccessView(resource, nullptr, nullptr, handle);
            return;
        }
        const bool array = view->arraySize >= 2;
        D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
        // An unordered access view addresses one mip level, so the view's mipLevels plays no part
        // below.
        uav.Format = view->format;
        switch (view->dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
            if (array) {
                uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1DARRAY;
                uav.Texture1DArray = {view->mipSlice, view->arrayIndex, view->arraySize};
            } else {
                uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
                uav.Texture1D.MipSlice = view->mipSlice;
            }
            break;
        case RenderTextureViewDimension::TEXTURE_2D:
            if (array) {
                uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
                uav.Texture2DArray = {view->mipSlice, view->arrayIndex, view->arraySize, 0};
            } else {
                uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
                uav.Texture2D.MipSlice = view->mipSlice;
            }
            break;
        case RenderTextureViewDimension::TEXTURE_3D:
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
            uav.Texture3D = {view->mipSlice, 0, 0};
            break;
        default: break; // cube views are read-only
        }
        d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
    }
}

void D3D12DescriptorSet::setSampler(uint32_t index, const RenderSampler* renderSampler) {
    const auto* sampler = static_cast<const D3D12Sampler*>(renderSampler);
    if (sampler == nullptr) return;
    const Slot slot = slotOf(index);
    // Immutable samplers occupy view slots, so a write to one is dropped here.
    if (!slot.present || !slot.sampler) return;
    device->d3d->CreateSampler(&sampler->samplerDesc, device->samplerHeapAllocator->getCPUHandleAt(slot.heapIndex));
}

void D3D12DescriptorSet::setAccelerationStructure(uint32_t index, const RenderAccelerationStructure* renderStructure) {
    const auto* structure = static_cast<const D3D12AccelerationStructure*>(renderStructure);
    if (structure == nullptr) return;
    const Slot slot = slotOf(index);
    if (!slot.present || slot.sampler) return;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
    srv.Shader4ComponentMapping = kDefaultMapping;
    srv.RaytracingAccelerationStructure.Location = structure->address();
    // The resource argument must be null for this view dimension: the structure is found through
    // the GPU address in the description alone. The descriptor keeps no reference, so the
    // structure has to outlive its use by shaders.
    device->d3d->CreateShaderResourceView(nullptr, &srv, device->viewHeapAllocator->getCPUHandleAt(slot.heapIndex));
}

} // namespace grael
