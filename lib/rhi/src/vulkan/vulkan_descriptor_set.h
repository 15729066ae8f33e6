#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

#include <memory>

namespace grael {

class VulkanDevice;
class VulkanDescriptorSetLayout;

// A descriptor set with a pool of its own, sized for exactly its descriptors, so that it
// never runs out of pool space and its destruction returns everything at once.
class VulkanDescriptorSet : public RenderDescriptorSet {
public:
    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;

    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    uint32_t descriptorCount = 0; // descriptor indices this set holds: the allocated ones

private:
    // Fills binding, element and type of the write; false for an index outside the set.
    bool target(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const;
};

} // namespace grael
