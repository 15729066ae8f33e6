/*
 * Turns a buffer description into a Vulkan buffer with memory bound to it, and gives host mapping,
 * device addresses and texel views over the result. Construction runs in a fixed order: the heap
 * type becomes an allocation request, the flags become usage bits, the buffer is created, and its
 * reported requirements drive the allocation and the bind. A failure at any step is reported and
 * leaves both handles null, which map, unmap and getDeviceAddress test. Views hold a plain pointer
 * to their buffer, so they must be destroyed before it.
 */
#include "vulkan/vulkan_buffer.h"

#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_pool.h"

#include <algorithm>

namespace grael {

VkBufferUsageFlags bufferUsage(const RenderBufferDesc& desc, bool bufferDeviceAddress) {
    namespace F = RenderBufferFlag;
    VkBufferUsageFlags usage = 0;
    const uint32_t flags = desc.flags;
    if (flags & F::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (flags & F::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (flags & F::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & F::CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    // A formatted buffer can be read as texels; writing texels also needs STORAGE. FORMATTED |
    // STORAGE therefore gives three bits: storage buffer, uniform texel and storage texel.
    if (flags & F::FORMATTED) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        if (flags & F::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (flags & F::ACCELERATION_STRUCTURE) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (flags & F::ACCELERATION_STRUCTURE_INPUT)
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    // Vulkan has no usage bit for build scratch; it asks for storage-buffer usage and a device
    // address, which the mask below adds.
    if (flags & F::ACCELERATION_STRUCTURE_SCRATCH) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & F::SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    if (flags & F::COPY_SOURCE) usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (flags & F::COPY_DEST) usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // The address bit is added only when the device has the feature, since Vulkan rejects it
    // otherwise; getDeviceAddress tests it later.
    const uint32_t addressed = F::CONSTANT | F::ACCELERATION_STRUCTURE | F::ACCELERATION_STRUCTURE_INPUT |
                               F::ACCELERATION_STRUCTURE_SCRATCH | F::SHADER_BINDING_TABLE;
    if (bufferDeviceAddress && (flags & addressed)) usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    // Copy bits also follow from the heap: a VERTEX buffer in UPLOAD ends up as vertex plus
    // transfer source, even without COPY_SOURCE.
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT:
    case RenderHeapType::GPU_UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    case RenderHeapType::UPLOAD: usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT; break;
    case RenderHeapType::READBACK: usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT; break;
    default: break;
    }
    // A usage of 0 is invalid; a buffer with no other use can at least be copied.
    if (usage == 0) usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    return usage;
}

// Writes the request from scratch, so earlier contents are lost even when false is returned.
// UNKNOWN is accepted and leaves the choice of memory type open.
bool allocationRequestFor(RenderHeapType heapType, bool committed, GpuAllocationRequest* request) {
    *request = {};
    request->dedicated = committed;
    switch (heapType) {
    case RenderHeapType::UNKNOWN: return true;
    case RenderHeapType::DEFAULT: request->preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; return true;
    case RenderHeapType::UPLOAD: request->hostAccess = GpuHostAccess::SEQUENTIAL_WRITE; return true;
    case RenderHeapType::READBACK: request->hostAccess = GpuHostAccess::RANDOM; return true;
    case RenderHeapType::GPU_UPLOAD:
        request->hostAccess = GpuHostAccess::SEQUENTIAL_WRITE;
        // DEFAULT merely prefers device-local memory; here both properties are required, so
        // findMemoryType reports failure where no type has both.
        request->requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        return true;
    }
    return false;
}

VulkanBuffer::VulkanBuffer(VulkanDevice* dev, VulkanPool* bufferPool, const RenderBufferDesc& bufferDesc)
    : device(dev), pool(bufferPool), desc(bufferDesc) {
    GpuAllocationRequest request;
    if (!allocationRequestFor(desc.heapType, desc.committed, &request)) {
        reportInvalidValue("RenderBufferDesc::heapType", static_cast<uint32_t>(desc.heapType));
        return;
    }
    if (pool != nullptr) {
        if (pool->allocatorPool == nullptr) {
            reportFailure("vmaCreateBuffer", VK_ERROR_INITIALIZATION_FAILED);
            return;
        }
        request.pool = pool->allocatorPool;
    }
    VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = desc.size;
    info.usage = usage = bufferUsage(desc, device->capabilities.bufferDeviceAddress);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // With families listed, concurrent sharing lets each of them use the buffer without ownership
    // transfers; the command list's barriers rely on that by naming no queue family.
    if (!device->sharingFamilies.empty()) {
        info.sharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = static_cast<uint32_t>(device->sharingFamilies.size());
        info.pQueueFamilyIndices = device->sharingFamilies.data();
    }
    VkResult res = vkCreateBuffer(device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vmaCreateBuffer", res);
        vk = VK_NULL_HANDLE;
        return;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device->device, vk, &req);
    uint64_t alignment = req.alignment;
    // Binding tables start on the shader-group base alignment.
    if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) &&
        device->rtPipelineProperties.shaderGroupBaseAlignment) {
        // Both values are powers of two, so the larger satisfies both: 16 from the driver and 64
        // from the device give 64.
        alignment = std::max<uint64_t>(alignment, device->rtPipelineProperties.shaderGroupBaseAlignment);
    }
    res = device->allocator->allocate({req.size, alignment, req.memoryTypeBits}, request, &allocation);
    if (res == VK_SUCCESS) res = device->allocator->bindBuffer(allocation, vk);
    if (res != VK_SUCCESS) {
        reportFailure("vmaCreateBuffer", res);
        // The buffer goes before the memory it may be bound to, and the cleared handles keep the
        // destructor from releasing either twice.
        vkDestroyBuffer(device->device, vk, nullptr);
        device->allocator->free(allocation);
        allocation = nullptr;
        vk = VK_NULL_HANDLE;
    }
}

VulkanBuffer::~VulkanBuffer() {
    if (vk != VK_NULL_HANDLE) vkDestroyBuffer(device->device, vk, nullptr);
    if (allocation != nullptr) device->allocator->free(allocation);
}

// Both arguments are ignored: the allocator maps the whole allocation, so the pointer is at byte 0
// of the buffer. A null return means failure; each successful map needs its own unmap.
void* VulkanBuffer::map(uint32_t, const RenderRange*) {
    if (allocation == nullptr) {
        reportFailure("vmaMapMemory", VK_ERROR_MEMORY_MAP_FAILED);
        return nullptr;
    }
    void* data = nullptr;
    const VkResult res = device->allocator->map(allocation, &data);
    if (res != VK_SUCCESS) {
        reportFailure("vmaMapMemory", res);
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange*) {
    if (allocation != nullptr) device->allocator->unmap(allocation);
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

uint64_t VulkanBuffer::getDeviceAddress() const {
    // Only buffers made with the device-address usage have an address to ask for.
    if (vk == VK_NULL_HANDLE || (usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) == 0) return 0;
    VkBufferDeviceAddressInfo info = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->device, &info);
}

// Covers the whole buffer from offset 0. The buffer needs the FORMATTED flag, which is what gives
// it texel usage.
VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* viewed, RenderFormat format) : buffer(viewed) {
    VkBufferViewCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
    info.buffer = buffer->vk;
    info.format = toVk(format);
    info.offset = 0;
    info.range = buffer->desc.size;
    const VkResult res = vkCreateBufferView(buffer->device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateBufferView", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) vkDestroyBufferView(buffer->device->device, vk, nullptr);
}

} // namespace grael
