#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

#include <vector>

namespace grael {

class D3D12Device;

// One contiguous range of the shader-visible view heap and one of the sampler heap; every
// descriptor index maps onto a slot of one of them. Samplers of ranges without immutable
// samplers take sampler slots; every other descriptor, immutable samplers included, takes
// a view slot, numbered as the root signature's tables number them.
class D3D12DescriptorSet : public RenderDescriptorSet {
public:
    D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc);
    ~D3D12DescriptorSet() override;

    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

    struct Slot {
        RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
        bool sampler = false;      // in the sampler heap
        uint32_t heapIndex = 0;    // in that heap
        bool present = false;      // false when the set holds no range of that heap
    };
    Slot slotOf(uint32_t descriptorIndex) const;

    D3D12Device* device = nullptr;
    uint32_t viewAllocationOffset = 0;
    uint32_t viewAllocationCount = 0;
    uint32_t samplerAllocationOffset = 0;
    uint32_t samplerAllocationCount = 0;
    std::vector<RenderDescriptorRangeType> descriptorTypes; // one per index; a boundless range has one
    std::vector<bool> descriptorInSamplerHeap;
    std::vector<uint32_t> descriptorHeapIndices;
    uint32_t descriptorTypeMaxIndex = 0;
};

} // namespace grael
