#pragma once

#include <grael/render_interface.h>

#include "vulkan/gpu_allocator.h"
#include "vulkan/vulkan_common.h"

#include <vector>

namespace grael {

class VulkanDevice;
class VulkanPool;

class VulkanTexture : public RenderTexture {
public:
    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
    // Wraps an image owned elsewhere (a swap-chain image).
    VulkanTexture(VulkanDevice* device, VkImage image, VkFormat viewFormat, const RenderTextureDesc& desc);
    ~VulkanTexture() override;

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string&) override {}

    // Destroys the default view (swap chains rebuild theirs on resize).
    void releaseImageView();

    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange = {};
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    GpuAllocation* allocation = nullptr;
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    uint32_t barrierStages = kUnknownBarrierStages;
    bool ownsImage = false;
    RenderTextureDesc desc;
    // For depth targets with custom sample locations: the locations that layout transitions
    // and render passes must carry (sType 0 otherwise).
    std::vector<VkSampleLocationEXT> sampleLocations;
    VkSampleLocationsInfoEXT sampleLocationsInfo = {};

private:
    void createDefaultView(VkFormat viewFormat);
};

class VulkanTextureView : public RenderTextureView {
public:
    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc);
    ~VulkanTextureView() override;

    VkImageView vk = VK_NULL_HANDLE;
    VulkanTexture* texture = nullptr;
    RenderTextureViewDesc desc;
};

// The aspect that barriers, copies and resolves address: colour, depth, or depth and stencil.
VkImageAspectFlags textureAspect(const RenderTextureDesc& desc);

// The one aspect a buffer copy of the texture addresses: for depth with stencil, the
// stencil when the footprint holds 8-bit values, the depth otherwise.
VkImageAspectFlags footprintAspect(const RenderTextureDesc& desc, RenderFormat footprintFormat);

// The Vulkan view type of a view over `layers` layers; false for an unknown dimension.
bool viewTypeFor(RenderTextureViewDimension dimension, uint32_t layers, VkImageViewType* out);

} // namespace grael
