/*
 * Declares the fence, the semaphore and the queue that uses both. executeCommandLists reads the
 * public handles of the other two directly. All three reach the device through a raw pointer, even
 * in their destructors, so the device must outlive them.
 */
#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

namespace grael {

class VulkanDevice;
struct VulkanQueueRecord;

class VulkanCommandFence : public RenderCommandFence {
public:
    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;

    // Stays null if creation failed, and the destructor then has nothing to destroy.
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
};

class VulkanCommandSemaphore : public RenderCommandSemaphore {
public:
    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;

    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
};

class VulkanCommandQueue : public RenderCommandQueue {
public:
    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;

    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    // waitStages is either null or holds one entry per wait semaphore; signalFence may be null.
    void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence, const uint32_t* waitStages) override;
    // Blocks without a practical time limit and resets the fence on success, so call it once per
    // submission.
    void waitForCommandFence(RenderCommandFence* fence) override;

    // Refers to the device's own table entry, and its mutex must be held while its queue is used.
    VulkanQueueRecord& record() const;
    VkPipelineStageFlags toWaitStages(uint32_t stages) const;

    VulkanDevice* device = nullptr;
    // Together with queueIndex, selects this queue's slot in the device's table.
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
};

} // namespace grael
