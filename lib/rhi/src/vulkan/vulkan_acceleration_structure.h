/*
 * Ties a Vulkan acceleration structure handle to the lifetime of a C++ object.
 */
#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

namespace grael {

class VulkanDevice;

class VulkanAccelerationStructure : public RenderAccelerationStructure {
public:
    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;

    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    // Not owned; it must outlive this object because the destructor calls through it.
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
};

} // namespace grael
