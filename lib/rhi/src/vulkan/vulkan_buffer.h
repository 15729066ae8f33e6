#pragma once

#include <grael/render_interface.h>

#include "vulkan/gpu_allocator.h"
#include "vulkan/vulkan_common.h"

namespace grael {

class VulkanDevice;
class VulkanPool;

class VulkanBuffer : public RenderBuffer {
public:
    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;

    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override;

    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    GpuAllocation* allocation = nullptr;
    RenderBufferDesc desc;
    uint32_t barrierStages = kUnknownBarrierStages;
    VkBufferUsageFlags usage = 0;
};

class VulkanBufferFormattedView : public RenderBufferFormattedView {
public:
    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;

    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer* buffer = nullptr;
};

// The usage flags a buffer description asks for; kept apart for testing.
VkBufferUsageFlags bufferUsage(const RenderBufferDesc& desc, bool bufferDeviceAddress);

// Turns a heap type into what the allocator is asked for; false for values outside the enumeration.
bool allocationRequestFor(RenderHeapType heapType, bool committed, GpuAllocationRequest* request);

} // namespace grael
