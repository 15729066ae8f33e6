/*
 * Turns a set of colour and depth attachments into a Vulkan render pass with one subpass and a
 * framebuffer that matches it. The constructor gathers three parallel lists (attachment
 * descriptions, colour references and image views), colours first and depth last, then creates the
 * pass from the first two and the framebuffer from the pass and the views. The pass keeps existing
 * contents and changes no layouts, so clears and transitions have to happen elsewhere. The
 * destructor releases what the constructor managed to create.
 */
#include "vulkan/vulkan_framebuffer.h"

#include "platform/log.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_texture.h"

namespace grael {

namespace {
// Declared but not defined, since they serve only as type arguments that select a scratch list.
struct AttachmentDescScratch;
struct ColorRefScratch;
struct ViewScratch;
} // namespace

// Failures are logged or reported rather than thrown, and the constructor returns early. An object
// can therefore exist without a usable framebuffer.
VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* dev, const RenderFramebufferDesc& desc)
    : device(dev), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    auto& attachments = scratch<VkAttachmentDescription, AttachmentDescScratch>();
    auto& colorRefs = scratch<VkAttachmentReference, ColorRefScratch>();
    auto& views = scratch<VkImageView, ViewScratch>();
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        // A view takes precedence over the texture at the same index. A null entry in the view
        // array falls back to that texture, so both arrays may be partly filled.
        const VulkanTextureView* view = desc.colorAttachmentViews != nullptr
                                            ? static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i])
                                            : nullptr;
        const VulkanTexture* texture =
            view != nullptr ? view->texture : static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
        if (texture == nullptr) {
            platform::log_error("RenderFramebufferDesc: colour attachment %u is missing.", i);
            return;
        }
        colorAttachments.push_back(texture);
        VkAttachmentDescription a = {};
        // Vulkan requires this format to equal that of the bound view, which may differ from the
        // texture's own.
        a.format = view != nullptr ? toVk(view->desc.format) : texture->imageFormat;
        a.samples = static_cast<VkSampleCountFlagBits>(texture->desc.multisampling.sampleCount);
        a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Equal initial and final layouts mean the pass performs no transition, so the image must
        // already be in this layout when the pass begins.
        a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(a);
        // Each iteration adds exactly one attachment or returns, so i is also the position in the
        // attachment and view lists.
        colorRefs.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        views.push_back(view != nullptr ? view->vk : texture->imageView);
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
    }

    VkAttachmentReference depthRef = {};
    const auto* depthView = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
    depthAttachment =
        depthView != nullptr ? depthView->texture : static_cast<const VulkanTexture*>(desc.depthAttachment);
    if (depthAttachment != nullptr) {
        const RenderFormat format = depthView != nullptr ? depthView->desc.format : depthAttachment->desc.format;
        VkImageView attached = depthView != nullptr ? depthView->vk : depthAttachment->imageView;
        if (format == RenderFormat::D32_FLOAT_S8_UINT) {
            // The texture's own view addresses depth only; the attachment needs both aspects.
            VkImageViewCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
            info.image = depthAttachment->vk;
            info.viewType = depthAttachment->desc.arraySize >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
            info.format = toVk(format);
            info.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                                     depthView != nullptr ? depthView->desc.mipSlice : 0, 1,
                                     depthView != nullptr ? depthView->desc.arrayIndex : 0,
                                     depthAttachment->desc.arraySize};
            const VkResult res = vkCreateImageView(device->device, &info, nullptr, &ownedDepthView);
            if (res != VK_SUCCESS) {
                reportFailure("vkCreateImageView", res);
                // A failed create call leaves the handle undefined, and the destructor relies on
                // null to know there is nothing to destroy.
                ownedDepthView = VK_NULL_HANDLE;
                return;
            }
            attached = ownedDepthView;
        }
        // Depth sets the size only in a depth-only framebuffer; otherwise colour attachment 0 has
        // already set it.
        if (desc.colorAttachmentsCount == 0) {
            width = depthAttachment->desc.width;
            height = depthAttachment->desc.height;
        }
        const VkImageLayout layout = desc.depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                                  : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // A store op of STORE counts as a write even in a read-only layout. NONE avoids that
        // access, but may be used only where the device supports it.
        const bool none = desc.depthAttachmentReadOnly && device->loadStoreOpNoneSupported;
        VkAttachmentDescription a = {};
        a.format = toVk(format);
        a.samples = static_cast<VkSampleCountFlagBits>(depthAttachment->desc.multisampling.sampleCount);
        a.loadOp = a.stencilLoadOp = none ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
        a.storeOp = a.stencilStoreOp = none ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
        a.initialLayout = a.finalLayout = layout;
        // The size is read before the push, so it is the index depth is about to take: with two
        // colours at 0 and 1, depth gets 2.
        depthRef = {static_cast<uint32_t>(attachments.size()), layout};
        attachments.push_back(a);
        views.push_back(attached);
    }

    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorRefs.size());
    subpass.pColorAttachments = colorRefs.data();
    // The subpass keeps a pointer to depthRef, which is why that variable is declared outside the
    // depth block and lives until the pass is created.
    subpass.pDepthStencilAttachment = depthAttachment != nullptr ? &depthRef : nullptr;
    VkRenderPassCreateInfo passInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    passInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    passInfo.pAttachments = attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    VkResult res = vkCreateRenderPass(device->device, &passInfo, nullptr, &renderPass);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateRenderPass", res);
        renderPass = VK_NULL_HANDLE;
        return;
    }
    VkFramebufferCreateInfo info = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = renderPass;
    info.attachmentCount = static_cast<uint32_t>(views.size());
    info.pAttachments = views.data();
    info.width = width;
    info.height = height;
    info.layers = 1;
    res = vkCreateFramebuffer(device->device, &info, nullptr, &framebuffer);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateFramebuffer", res);
        framebuffer = VK_NULL_HANDLE;
    }
}

VulkanFramebuffer::~VulkanFramebuffer() {
    // Goes in reverse order of creation, as the framebuffer refers to the pass and the view. Only
    // the depth view made here is destroyed; the other views are borrowed.
    if (framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device->device, framebuffer, nullptr);
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->device, renderPass, nullptr);
    if (ownedDepthView != VK_NULL_HANDLE) vkDestroyImageView(device->device, ownedDepthView, nullptr);
}

} // namespace grael
