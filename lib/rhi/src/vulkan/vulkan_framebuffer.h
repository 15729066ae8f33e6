/*
 * Declares the Vulkan side of a render framebuffer: a render pass and a framebuffer handle, kept
 * with the textures they draw into and the size reported through RenderFramebuffer.
 */
#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

#include <vector>

namespace grael {

class VulkanDevice;
class VulkanTexture;

class VulkanFramebuffer : public RenderFramebuffer {
public:
    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;

    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }

    VulkanDevice* device = nullptr;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    // Plain pointers that do not keep the textures alive, so a texture must outlive its use
    // through this list.
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    VkImageView ownedDepthView = VK_NULL_HANDLE; // depth and stencil aspects of a D32_FLOAT_S8_UINT target
    bool depthAttachmentReadOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;
};

} // namespace grael
