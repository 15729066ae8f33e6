/*
 * Sets up an allocator pool for one heap type and creates buffers and textures that are given this
 * pool. The constructor goes from heap type to allocation request, from there to a memory type,
 * and creates the pool for that type. A step that fails is reported and leaves allocatorPool null.
 */
#include "vulkan/vulkan_pool.h"

#include "vulkan/vulkan_buffer.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_texture.h"

namespace grael {

VulkanPool::VulkanPool(VulkanDevice* dev, const RenderPoolDesc& desc) : device(dev) {
    GpuAllocationRequest request;
    if (!allocationRequestFor(desc.heapType, false, &request)) {
        reportInvalidValue("RenderPoolDesc::heapType", static_cast<uint32_t>(desc.heapType));
        return;
    }
    uint32_t type = 0;
    // The mask admits every memory type, so the request alone narrows the choice.
    VkResult res = device->allocator->findMemoryType(~0u, request, &type);
    if (res != VK_SUCCESS) {
        reportFailure("vmaFindMemoryTypeIndex", res);
        return;
    }
    res = device->allocator->createPool({type, 0, desc.minBlockCount, desc.maxBlockCount, desc.useLinearAlgorithm},
                                        &allocatorPool);
    if (res != VK_SUCCESS) {
        reportFailure("vmaCreatePool", res);
        allocatorPool = nullptr;
    }
}

VulkanPool::~VulkanPool() { device->allocator->destroyPool(allocatorPool); }

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(device, this, desc);
}

} // namespace grael
