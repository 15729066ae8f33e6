/*
 * Translates an abstract sampler description into a Vulkan sampler and ties its lifetime to the
 * object. Failure is logged rather than thrown and leaves the handle null, which the destructor
 * accepts.
 */
#include "vulkan/vulkan_sampler.h"

#include "platform/log.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"

namespace grael {

VulkanSampler::VulkanSampler(VulkanDevice* dev, const RenderSamplerDesc& desc) : device(dev) {
    VkSamplerCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // The chain stops at the first value that toVk rejects, and the later checks are skipped once
    // ok is false.
    bool ok = toVk(desc.minFilter, &info.minFilter) && toVk(desc.magFilter, &info.magFilter) &&
              toVk(desc.mipmapMode, &info.mipmapMode) && toVk(desc.addressU, &info.addressModeU) &&
              toVk(desc.addressV, &info.addressModeV) && toVk(desc.addressW, &info.addressModeW);
    // The comparison function and border colour count only where they are used.
    if (ok && desc.comparisonEnabled) ok = toVk(desc.comparisonFunc, &info.compareOp);
    // An unknown border colour is not an error: the field keeps the zero from initialisation,
    // which Vulkan reads as transparent black.
    if (ok && desc.borderColor != RenderBorderColor::UNKNOWN) ok = toVk(desc.borderColor, &info.borderColor);
    if (!ok) {
        platform::log_error("RenderSamplerDesc: a value is out of range.");
        return;
    }
    info.mipLodBias = desc.mipLODBias;
    info.anisotropyEnable = desc.anisotropyEnabled;
    info.maxAnisotropy = static_cast<float>(desc.maxAnisotropy);
    info.compareEnable = desc.comparisonEnabled;
    info.minLod = desc.minLOD;
    info.maxLod = desc.maxLOD;
    info.unnormalizedCoordinates = VK_FALSE;
    const VkResult res = vkCreateSampler(device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateSampler", res);
        // The output handle is not dependable after a failed call, so it is reset for the
        // destructor's test.
        vk = VK_NULL_HANDLE;
    }
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) vkDestroySampler(device->device, vk, nullptr);
}

} // namespace grael
