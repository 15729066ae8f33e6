/*
 * Creates a Vulkan ray-tracing structure inside a buffer range the caller supplies, and destroys
 * it again. A failure in the constructor is logged and leaves the handle null, so the object still
 * exists and the command list's build calls test the handle before recording.
 */
#include "vulkan/vulkan_acceleration_structure.h"

#include "platform/log.h"
#include "vulkan/vulkan_buffer.h"
#include "vulkan/vulkan_device.h"

namespace grael {

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* dev, const RenderAccelerationStructureDesc& desc)
    : device(dev), type(desc.type) {
    if (!device->capabilities.raytracing) {
        platform::log_error("Ray tracing is not supported by this device.");
        return;
    }
    VkAccelerationStructureCreateInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
    switch (desc.type) {
    case RenderAccelerationStructureType::TOP_LEVEL: info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR; break;
    case RenderAccelerationStructureType::BOTTOM_LEVEL:
        info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        break;
    default: reportInvalidValue("RenderAccelerationStructureDesc::type", uint32_t(desc.type)); return;
    }
    // A missing buffer is passed on as a null handle. The structure has no memory of its own: it
    // lives in desc.size bytes from desc.buffer.offset, so that buffer must outlive it.
    const auto* buffer = static_cast<const VulkanBuffer*>(desc.buffer.ref);
    info.buffer = buffer != nullptr ? buffer->vk : VK_NULL_HANDLE;
    info.offset = desc.buffer.offset;
    info.size = desc.size;
    const VkResult res = vkCreateAccelerationStructureKHR(device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateAccelerationStructureKHR", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (vk != VK_NULL_HANDLE) vkDestroyAccelerationStructureKHR(device->device, vk, nullptr);
}

} // namespace grael
