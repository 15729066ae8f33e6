#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

#include <memory>
#include <vector>

namespace grael {

class VulkanDevice;

// A set layout with, for every descriptor index, the binding that holds it and the
// first index of that binding.
class VulkanDescriptorSetLayout {
public:
    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();

    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    VulkanDevice* device = nullptr;
    bool lastRangeIsBoundless = false;
    bool updateAfterBind = false; // the boundless range may change while the set is bound
    bool variableCount = false;   // sets allocate only part of the boundless range
};

class VulkanPipelineLayout : public RenderPipelineLayout {
public:
    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;

    VkPipelineLayout vk = VK_NULL_HANDLE;
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;
};

} // namespace grael
