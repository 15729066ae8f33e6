/*
 * Allocates one Vulkan descriptor set and writes resources into it by a flat index that runs
 * through all its ranges. The constructor checks the boundless size, builds the layout, adds up
 * descriptors per Vulkan type, creates the pool from those sums and allocates the set; a failing
 * step is logged and leaves descriptorSet null. The setters go through target(), which turns the
 * flat index into a binding and an array element and refuses a null set or an index past the
 * allocated ones. Each write reaches the driver before its setter returns.
 */
#include "vulkan/vulkan_descriptor_set.h"

#include "platform/log.h"
#include "vulkan/vulkan_acceleration_structure.h"
#include "vulkan/vulkan_buffer.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_pipeline_layout.h"
#include "vulkan/vulkan_sampler.h"
#include "vulkan/vulkan_texture.h"

#include <map>

namespace grael {

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* dev, const RenderDescriptorSetDesc& desc) : device(dev) {
    // Keyed by the Vulkan type because several range types map to the same one, and their counts
    // belong in one pool size. Being thread_local, it isn't shared by threads that build sets at
    // the same time.
    thread_local std::map<VkDescriptorType, uint32_t> typeCounts;
    // The map still holds the totals of the last set built on this thread.
    typeCounts.clear();
    const uint32_t rangeCount = desc.descriptorRangesCount;
    // The test for a range also protects the index rangeCount - 1 below, which would wrap around
    // for 0.
    const bool boundlessSet = desc.lastRangeIsBoundless && rangeCount > 0;
    // A size of 0 means that none was given and counts as one descriptor.
    const uint32_t wanted = desc.boundlessRangeSize != 0 ? desc.boundlessRangeSize : 1;
    if (boundlessSet && wanted > desc.descriptorRanges[rangeCount - 1].count) {
        // More than the layout declares is invalid; growing callers stop at the declared count.
        platform::log_error("Boundless range size %u is above the %u descriptors its range declares.", wanted,
                            desc.descriptorRanges[rangeCount - 1].count);
        return;
    }

    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    if (setLayout->vk == VK_NULL_HANDLE) return;

    // Without variable counts the set holds its whole boundless range.
    uint32_t boundlessCount = 0;
    // Example: one uniform buffer, then a boundless range that declares 1000 images, with 64
    // wanted. With variable counts the sums are 1 and 64 and descriptorCount ends at 65; without
    // them they are 1 and 1000, and it ends at 1001.
    for (uint32_t r = 0; r < rangeCount; r++) {
        const auto& range = desc.descriptorRanges[r];
        VkDescriptorType type;
        if (!toVk(range.type, &type)) {
            reportInvalidValue("RenderDescriptorRange::type", static_cast<uint32_t>(range.type));
            return;
        }
        const bool boundless = boundlessSet && r + 1 == rangeCount;
        const uint32_t count = boundless && setLayout->variableCount ? wanted : range.count;
        if (boundless) boundlessCount = count;
        typeCounts[type] += count;
        // This sum is the limit that target() checks. It is already set when the pool or the set
        // fails later, so target() has to test the handle as well.
        descriptorCount += count;
    }

    std::vector<VkDescriptorPoolSize> sizes;
    for (const auto& [type, count] : typeCounts) {
        if (count != 0) sizes.push_back({type, count}); // a pool size of 0 is invalid
    }
    VkDescriptorPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
    poolInfo.pPoolSizes = sizes.data();
    // Vulkan allocates a set whose layout is updated after binding only from a pool created with
    // the matching flag.
    if (setLayout->updateAfterBind) poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    VkResult res = vkCreateDescriptorPool(device->device, &poolInfo, nullptr, &descriptorPool);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateDescriptorPool", res);
        descriptorPool = VK_NULL_HANDLE;
        return;
    }
    VkDescriptorSetVariableDescriptorCountAllocateInfo variable = {
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
    variable.descriptorSetCount = 1;
    // Only the address is stored, so boundlessCount must stay alive and unchanged until the
    // allocation below.
    variable.pDescriptorCounts = &boundlessCount;
    VkDescriptorSetAllocateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = descriptorPool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &setLayout->vk;
    // The count is chained only for a layout that has a variable binding; otherwise the set gets
    // the counts its layout declares.
    if (setLayout->variableCount) info.pNext = &variable;
    res = vkAllocateDescriptorSets(device->device, &info, &descriptorSet);
    if (res != VK_SUCCESS) {
        reportFailure("vkAllocateDescriptorSets", res);
        // The pool stays allocated here and is released by the destructor.
        descriptorSet = VK_NULL_HANDLE;
    }
}

// Destroying the pool frees the set in it, so the set isn't freed by itself. The device must still
// exist at this point, and no pending command buffer may use the set.
VulkanDescriptorSet::~VulkanDescriptorSet() {
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device->device, descriptorPool, nullptr);
    setLayout.reset();
}

bool VulkanDescriptorSet::target(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const {
    // Only the allocated descriptors may be written: a boundless range holds fewer than it declares.
    if (descriptorSet == VK_NULL_HANDLE || descriptorIndex >= descriptorCount) {
        platform::log_error("Descriptor index %u is outside the descriptor set.", descriptorIndex);
        return false;
    }
    // Example: if the range that holds flat index 5 starts at flat index 1, its base is 1 and
    // array element 4 is written.
    const auto& binding = setLayout->setBindings[setLayout->descriptorBindingIndices[descriptorIndex]];
    // The assignment clears the whole record, so pNext and the three info pointers are null until
    // the setter fills in the one that fits the descriptor type.
    write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = descriptorSet;
    write.dstBinding = binding.binding;
    write.dstArrayElement = descriptorIndex - setLayout->descriptorIndexBases[descriptorIndex];
    write.descriptorCount = 1;
    write.descriptorType = binding.descriptorType;
    return true;
}

// A null buffer leaves the slot as it was. A formatted view takes precedence over a structured
// one, and without either the descriptor covers the buffer from its start. Vulkan reads only the
// pointer that fits the binding's type, so the kind of view has to agree with the layout.
void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* structuredView,
                                    const RenderBufferFormattedView* formattedView) {
    if (buffer == nullptr) return;
    VkWriteDescriptorSet write;
    if (!target(descriptorIndex, write)) return;
    const auto* b = static_cast<const VulkanBuffer*>(buffer);
    VkDescriptorBufferInfo info = {b->vk, 0, bufferSize != 0 ? bufferSize : b->desc.size};
    // Declared outside the branch because the write keeps its address until vkUpdateDescriptorSets
    // has run.
    VkBufferView view = VK_NULL_HANDLE;
    if (formattedView != nullptr) {
        view = static_cast<const VulkanBufferFormattedView*>(formattedView)->vk;
        write.pTexelBufferView = &view;
    } else {
        if (structuredView != nullptr) {
            // Widened before multiplying: element 0x10000000 with a stride of 32 gives
            // 0x200000000, which doesn't fit 32 bits.
            info.offset = uint64_t(structuredView->firstElement) * structuredView->structureByteStride;
            // The full buffer size would reach past the end once the offset isn't 0. A size given
            // by the caller counts from the offset.
            if (bufferSize == 0) info.range = VK_WHOLE_SIZE; // the rest of the buffer from the first element
        }
        write.pBufferInfo = &info;
    }
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    if (texture == nullptr) return;
    VkWriteDescriptorSet write;
    if (!target(descriptorIndex, write)) return;
    VkDescriptorImageInfo info = {};
    // Without a view the texture's own image view is used.
    info.imageView = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                            : static_cast<const VulkanTexture*>(texture)->imageView;
    // This must be the layout the image is in when the shader reads it; nothing is transitioned
    // here.
    info.imageLayout = toVk(textureLayout);
    write.pImageInfo = &info;
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) return;
    VkWriteDescriptorSet write;
    if (!target(descriptorIndex, write)) return;
    VkDescriptorImageInfo info = {};
    // A plain sampler descriptor uses only this field, so view and layout stay zero.
    info.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
    write.pImageInfo = &info;
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    if (accelerationStructure == nullptr) return;
    VkWriteDescriptorSet write;
    if (!target(descriptorIndex, write)) return;
    VkWriteDescriptorSetAccelerationStructureKHR as = {
        VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
    as.accelerationStructureCount = 1;
    // The handle travels in a chained record, since the write itself has no field for it. The
    // count of 1 there has to equal the write's descriptorCount, which target() sets.
    as.pAccelerationStructures = &static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
    write.pNext = &as;
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

} // namespace grael
