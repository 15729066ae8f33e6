/*
 * Builds render passes and hands native Vulkan objects to callers that hold just the abstract
 * render types. The internal createRenderPass turns a list of formats into a single-subpass pass,
 * and the RenderDevice overload checks for null, downcasts and forwards to it. The remaining
 * functions expose the instance, device, queue and command buffer behind the abstract objects.
 * Their downcasts are unchecked, so the objects passed in must come from the Vulkan back end.
 */
#include "vulkan/vulkan_render_pass.h"

#include <grael/vulkan_interface.h>

#include "vulkan/vulkan_command_list.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_interface.h"
#include "vulkan/vulkan_queue.h"
#include "vulkan/vulkan_swap_chain.h"

namespace grael {

namespace {
// Left undefined because it serves purely as a tag type in the scratch call below.
struct AttachmentScratch;
struct ReferenceScratch;
} // namespace

// Attachments are numbered with colours first, in the order given, then depth. With two colour
// formats and a depth format, colours are attachments 0 and 1 and depth is 2. A framebuffer used
// with the pass must list its views in that order.
VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, uint32_t sampleCount) {
    // Both lists must come back empty: the size of this one becomes the attachment count, and
    // references are matched to attachments by position.
    auto& attachments = scratch<VkAttachmentDescription, AttachmentScratch>();
    auto& references = scratch<VkAttachmentReference, ReferenceScratch>();
    // Vulkan's sample flags have the value of the count they stand for, so 4 casts straight to
    // VK_SAMPLE_COUNT_4_BIT. The count must therefore be a power of two that Vulkan defines.
    const auto samples = static_cast<VkSampleCountFlagBits>(sampleCount);
    for (uint32_t i = 0; i < colorFormatCount; i++) {
        VkAttachmentDescription a = {};
        a.format = colorFormats[i];
        a.samples = samples;
        a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Loading keeps the earlier contents, which holds just when the image is already in this
        // layout as the pass begins. Equal initial and final layouts let passes follow one another
        // without a transition between them.
        a.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        a.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(a);
        references.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    // The index is the position the depth attachment takes if it is pushed after the colours.
    // Without depth the reference is built but not linked to the subpass.
    VkAttachmentReference depthReference = {colorFormatCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    const bool hasDepth = depthFormat != VK_FORMAT_UNDEFINED;
    if (hasDepth) {
        VkAttachmentDescription a = {};
        a.format = depthFormat;
        a.samples = samples;
        a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Unlike the colour attachments, stencil is loaded and stored here, so a combined
        // depth-stencil image keeps both parts across passes.
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachments.push_back(a);
    }
    // The structures below hold pointers to locals and scratch lists, which have to stay unchanged
    // until vkCreateRenderPass returns.
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colorFormatCount;
    subpass.pColorAttachments = references.data();
    subpass.pDepthStencilAttachment = hasDepth ? &depthReference : nullptr;
    VkRenderPassCreateInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = static_cast<uint32_t>(attachments.size());
    info.pAttachments = attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    const VkResult res = vkCreateRenderPass(device->device, &info, nullptr, &pass);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateRenderPass", res);
        return VK_NULL_HANDLE;
    }
    return pass;
}

VkRenderPass createRenderPass(RenderDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, uint32_t sampleCount) {
    if (device == nullptr) return VK_NULL_HANDLE;
    return createRenderPass(static_cast<VulkanDevice*>(device), colorFormats, colorFormatCount, depthFormat,
                            sampleCount);
}

// Accepts a null pass, so the result of a failed createRenderPass can be handed back without a
// check. The GPU must have finished with the pass.
void destroyRenderPass(RenderDevice* device, VkRenderPass renderPass) {
    if (device == nullptr || renderPass == VK_NULL_HANDLE) return;
    vkDestroyRenderPass(static_cast<VulkanDevice*>(device)->device, renderPass, nullptr);
}

// Every check comes before the first write, so a false result leaves the output structure
// untouched.
bool getNativeHandles(RenderDevice* device, RenderSwapChain* swapChain, VulkanNativeHandles* out) {
    if (device == nullptr || swapChain == nullptr || out == nullptr) return false;
    auto* vulkanDevice = static_cast<VulkanDevice*>(device);
    auto* vulkanSwapChain = static_cast<VulkanSwapChain*>(swapChain);
    if (vulkanSwapChain->commandQueue == nullptr) return false;
    out->getInstanceProcAddr = vkGetInstanceProcAddr;
    out->instance = vulkanDevice->renderInterface->instance;
    out->physicalDevice = vulkanDevice->physicalDevice;
    out->device = vulkanDevice->device;
    // Queue and family come from the swap chain's own command queue, the one its presents go
    // through.
    out->queueFamily = vulkanSwapChain->commandQueue->familyIndex;
    out->queue = vulkanSwapChain->commandQueue->record().queue;
    // This is the format picked when the swap chain object was constructed, so it can be read
    // before the first resize().
    out->swapChainFormat = vulkanSwapChain->pickedSurfaceFormat.format;
    return true;
}

// A null result means the list was null or refused the preparation; the caller must test for it
// before recording. The buffer still belongs to the list.
VkCommandBuffer beginNativeCommands(RenderCommandList* list, bool insideRenderPass) {
    if (list == nullptr) return VK_NULL_HANDLE;
    auto* vulkanList = static_cast<VulkanCommandList*>(list);
    if (!vulkanList->prepareNativeCommands(insideRenderPass)) return VK_NULL_HANDLE;
    return vulkanList->vk;
}

} // namespace grael
