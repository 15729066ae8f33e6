/*
 * Owns one Vulkan sampler from construction to destruction; a null vk marks one that could not be
 * created.
 */
#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

namespace grael {

class VulkanDevice;

class VulkanSampler : public RenderSampler {
public:
    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;

    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
};

} // namespace grael
