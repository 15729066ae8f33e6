/*
 * Exports the device's pipeline cache as bytes and merges such bytes back into it. Both functions
 * work on the one cache held by the device and guard it with pipelineCacheMutex, shared for
 * reading and exclusive for merging. Loading compares the header with the physical device, builds
 * a temporary cache from the bytes, merges that and destroys it.
 */
#include <grael/vulkan_interface.h>

#include "platform/log.h"
#include "vulkan/vulkan_device.h"

#include <cstring>
#include <mutex>

namespace grael {

std::vector<uint8_t> getPipelineCacheData(RenderDevice* renderDevice) {
    auto* device = static_cast<VulkanDevice*>(renderDevice);
    std::vector<uint8_t> data;
    if (device == nullptr || device->pipelineCache == VK_NULL_HANDLE) return data;
    // A shared lock is enough for reading, and it keeps a merge from changing the cache between
    // the size query and the copy.
    std::shared_lock lock(device->pipelineCacheMutex);
    size_t size = 0;
    VkResult res = vkGetPipelineCacheData(device->device, device->pipelineCache, &size, nullptr);
    if (res == VK_SUCCESS) {
        data.resize(size);
        res = vkGetPipelineCacheData(device->device, device->pipelineCache, &size, data.data());
        // The second call sets size to the bytes it really wrote, which may be fewer than were
        // reserved.
        data.resize(size);
    }
    // VK_INCOMPLETE, returned when the cache outgrew the buffer between the two calls, also lands
    // here, so a truncated copy is never handed out.
    if (res != VK_SUCCESS) {
        reportFailure("vkGetPipelineCacheData", res);
        data.clear();
    }
    return data;
}

bool loadPipelineCacheData(RenderDevice* renderDevice, const void* data, size_t size) {
    auto* device = static_cast<VulkanDevice*>(renderDevice);
    if (device == nullptr || device->pipelineCache == VK_NULL_HANDLE || data == nullptr) return false;
    // Data from another driver or device is useless at best; its header says whose it is.
    VkPipelineCacheHeaderVersionOne header;
    if (size < sizeof(header)) return false;
    // Copied out because the caller's pointer need not be aligned for the struct.
    std::memcpy(&header, data, sizeof(header));
    const VkPhysicalDeviceProperties& props = device->physicalDeviceProperties;
    if (header.headerSize < sizeof(header) || header.headerVersion != VK_PIPELINE_CACHE_HEADER_VERSION_ONE ||
        header.vendorID != props.vendorID || header.deviceID != props.deviceID ||
        std::memcmp(header.pipelineCacheUUID, props.pipelineCacheUUID, VK_UUID_SIZE) != 0) {
        platform::log_error("Pipeline cache data from another device or driver is ignored.");
        return false;
    }
    VkPipelineCacheCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    info.initialDataSize = size;
    info.pInitialData = data;
    VkPipelineCache loaded = VK_NULL_HANDLE;
    VkResult res = vkCreatePipelineCache(device->device, &info, nullptr, &loaded);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreatePipelineCache", res);
        return false;
    }
    {
        // Vulkan wants exclusive access to the destination of a merge. The temporary cache is
        // known to this call alone, so it is created and destroyed outside the lock.
        std::unique_lock lock(device->pipelineCacheMutex);
        res = vkMergePipelineCaches(device->device, device->pipelineCache, 1, &loaded);
    }
    // Comes before the result check so that a failed merge releases the temporary cache too.
    vkDestroyPipelineCache(device->device, loaded, nullptr);
    if (res != VK_SUCCESS) {
        reportFailure("vkMergePipelineCaches", res);
        return false;
    }
    return true;
}

} // namespace grael
