/*
 * Implements fences, semaphores and the queue that submits command lists with them. A queue object
 * does not create a VkQueue: it attaches to a slot in the device's queue table, reaches that slot
 * through record() and detaches when destroyed. Submission collects the raw handles into scratch
 * vectors and then submits them under the slot's mutex. Waiting on a fence also resets it, which
 * makes it ready for the next submission.
 */
#include "vulkan/vulkan_queue.h"

#include "vulkan/vulkan_command_list.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_interface.h"
#include "vulkan/vulkan_swap_chain.h"

namespace grael {

namespace {
// Keep the four scratch vectors of executeCommandLists apart. Waits and signals have the same
// element type, so the type alone could not do it.
struct CommandBufferScratch;
struct WaitScratch;
struct StageScratch;
struct SignalScratch;
} // namespace

VulkanCommandFence::VulkanCommandFence(VulkanDevice* dev) : device(dev) {
    // The fence starts unsignaled, so a wait on it returns only after a submission that signals
    // it.
    VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    const VkResult res = vkCreateFence(device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateFence", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) vkDestroyFence(device->device, vk, nullptr);
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* dev) : device(dev) {
    VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    const VkResult res = vkCreateSemaphore(device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateSemaphore", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) vkDestroySemaphore(device->device, vk, nullptr);
}

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* dev, RenderCommandListType queueType)
    : device(dev), type(queueType) {
    // The family must be known before attachQueue, which picks the slot within it.
    familyIndex = device->familyOf(type);
    queueIndex = device->attachQueue(this, familyIndex);
}

VulkanCommandQueue::~VulkanCommandQueue() { device->detachQueue(this, familyIndex, queueIndex); }

// Both indices come from the constructor's attachment, so the reference is meaningful only while
// this object is attached.
VulkanQueueRecord& VulkanCommandQueue::record() const { return device->queueFamilies[familyIndex][queueIndex]; }

VkPipelineStageFlags VulkanCommandQueue::toWaitStages(uint32_t stages) const {
    // Vulkan rejects wait stages that the queue family or the enabled features do not support, so
    // the mapping is given the family's flags and the two capabilities.
    return semaphoreWaitStagesFor(stages, device->queueFamilyFlags[familyIndex], device->capabilities.geometryShader,
                                  device->capabilities.raytracing);
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return std::make_unique<VulkanCommandList>(this);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             uint32_t signalSemaphoreCount, RenderCommandFence* signalFence,
                                             const uint32_t* waitStages) {
    auto& buffers = scratch<VkCommandBuffer, CommandBufferScratch>();
    auto& waits = scratch<VkSemaphore, WaitScratch>();
    auto& stages = scratch<VkPipelineStageFlags, StageScratch>();
    auto& signals = scratch<VkSemaphore, SignalScratch>();
    for (uint32_t i = 0; i < commandListCount; i++) {
        buffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
    }
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
        // Vulkan reads one stage mask per wait semaphore, so both vectors grow together. When the
        // caller names no stages, every command of the submission waits, which is the broadest
        // choice.
        stages.push_back(waitStages != nullptr ? toWaitStages(waitStages[i])
                                               : VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signals.push_back(static_cast<const VulkanCommandSemaphore*>(signalSemaphores[i])->vk);
    }
    VkSubmitInfo info = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.waitSemaphoreCount = static_cast<uint32_t>(waits.size());
    info.pWaitSemaphores = waits.data();
    info.pWaitDstStageMask = stages.data();
    info.commandBufferCount = static_cast<uint32_t>(buffers.size());
    info.pCommandBuffers = buffers.data();
    info.signalSemaphoreCount = static_cast<uint32_t>(signals.size());
    info.pSignalSemaphores = signals.data();
    // A null fence is allowed and means that nothing signals the end of this submission to the
    // CPU.
    const VkFence fence = signalFence != nullptr ? static_cast<VulkanCommandFence*>(signalFence)->vk : VK_NULL_HANDLE;
    VulkanQueueRecord& rec = record();
    // Vulkan requires access to a VkQueue to be serialised by the caller. The lock is taken after
    // the arrays are filled, so it covers little more than the submission itself.
    std::lock_guard lock(*rec.mutex);
    const VkResult res = vkQueueSubmit(rec.queue, 1, &info, fence);
    if (res != VK_SUCCESS) reportFailure("vkQueueSubmit", res);
}

void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    auto* f = static_cast<VulkanCommandFence*>(fence);
    // The synchronisation checks of the installed layer (1.3.239) lose a fence wait
    // that another thread's submission to the same queue straddles: that submission
    // takes the queue's accesses in before the wait and puts them back after it, and
    // the next present then reports a hazard with the layout change its own
    // semaphore orders. With the checks on, a wait holds the queue's lock, as a
    // submission does. The lock orders nothing on the device, so the checks credit
    // no synchronisation to it; without them, nothing waits for it.
    std::unique_lock<std::mutex> checked;
    // When taken, the lock lasts until the function returns. No submission can enter this queue
    // meanwhile, so the one that signals the fence must have been made before this call.
    if (device->renderInterface->synchronizationValidation) checked = std::unique_lock(*record().mutex);
    VkResult res = vkWaitForFences(device->device, 1, &f->vk, VK_TRUE, UINT64_MAX);
    if (res != VK_SUCCESS) {
        reportFailure("vkWaitForFences", res);
        return;
    }
    // A fence has to be unsignaled when it is submitted, so the reset lets the caller reuse it
    // directly. A second wait with no new submission in between would block. After a failed wait
    // the fence is left as it is.
    res = vkResetFences(device->device, 1, &f->vk);
    if (res != VK_SUCCESS) reportFailure("vkResetFences", res);
}

} // namespace grael
