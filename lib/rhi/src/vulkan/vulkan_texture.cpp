/*
 * Creates Vulkan images with their memory and default view, wraps images owned elsewhere, and
 * makes further views on request. A texture built from a description is checked, created, bound to
 * memory and then given its view, in that order, because a view needs a bound image. Failures are
 * reported rather than thrown and leave a null handle, which the destructors test before
 * releasing. Extra views take their aspect from the texture's stored subresource range and its
 * device through a plain pointer, so the texture must outlive them.
 */
#include "vulkan/vulkan_texture.h"

#include "vulkan/vulkan_buffer.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_pipeline.h"
#include "vulkan/vulkan_pool.h"

#include <algorithm>

namespace grael {

// The depth flag decides before the format does: without it even a depth format is addressed as
// colour. Stencil is added for just one format.
VkImageAspectFlags textureAspect(const RenderTextureDesc& desc) {
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) == 0) return VK_IMAGE_ASPECT_COLOR_BIT;
    if (desc.format == RenderFormat::D32_FLOAT_S8_UINT) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    return VK_IMAGE_ASPECT_DEPTH_BIT;
}

VkImageAspectFlags footprintAspect(const RenderTextureDesc& desc, RenderFormat footprintFormat) {
    const VkImageAspectFlags aspect = textureAspect(desc);
    // Vulkan lets a buffer copy address a single aspect per region, so only the combined depth and
    // stencil mask needs narrowing; other masks already hold one bit.
    if (aspect != (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) return aspect;
    const bool stencil = footprintFormat == RenderFormat::R8_UINT || footprintFormat == RenderFormat::R8_TYPELESS;
    return stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
}

bool viewTypeFor(RenderTextureViewDimension dimension, uint32_t layers, VkImageViewType* out) {
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        *out = layers >= 2 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
        return true;
    case RenderTextureViewDimension::TEXTURE_2D:
        *out = layers >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        return true;
    case RenderTextureViewDimension::TEXTURE_3D: *out = VK_IMAGE_VIEW_TYPE_3D; return true;
    // A cube takes six layers, so 6 gives a plain cube, while 12, two cubes, gives a cube array.
    case RenderTextureViewDimension::TEXTURE_CUBE:
        *out = layers >= 7 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
        return true;
    default: return false;
    }
}

// Each early return below comes before the image exists, so vk and imageView stay null and the
// destructor has nothing to release.
VulkanTexture::VulkanTexture(VulkanDevice* dev, VulkanPool* texturePool, const RenderTextureDesc& textureDesc)
    : device(dev), pool(texturePool), ownsImage(true), desc(textureDesc) {
    desc.optimizedClearValue = nullptr; // never read later; the caller's record may go away
    VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    const VkFormat format = toVk(desc.format);
    if (!toVk(desc.dimension, &info.imageType)) {
        reportInvalidValue("RenderTextureDesc::dimension", static_cast<uint32_t>(desc.dimension));
        return;
    }
    if (!toVk(desc.textureArrangement, &info.tiling)) {
        reportInvalidValue("RenderTextureDesc::textureArrangement", static_cast<uint32_t>(desc.textureArrangement));
        return;
    }
    if (format == VK_FORMAT_UNDEFINED) {
        reportInvalidValue("RenderTextureDesc::format", static_cast<uint32_t>(desc.format));
        return;
    }
    const uint32_t samples = desc.multisampling.sampleCount;
    // Vulkan sample counts are powers of two up to 64. A power of two shares no bit with its
    // predecessor: 4 & 3 is 0 and passes, 6 & 5 is 4 and is refused. Zero needs its own test, as 0
    // & anything is 0.
    if (samples == 0 || samples > 64 || (samples & (samples - 1)) != 0) {
        reportInvalidValue("RenderTextureDesc::multisampling.sampleCount", samples);
        return;
    }
    // A given pool that has no allocator pool is an error here; otherwise the null passed on below
    // would look the same as a request without a pool.
    if (pool != nullptr && pool->allocatorPool == nullptr) {
        reportFailure("vmaCreateImage", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    info.format = format;
    info.extent = {desc.width, desc.height, desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : 1u};
    info.mipLevels = desc.mipLevels;
    info.arrayLayers = desc.arraySize;
    // The cast works because each Vulkan sample flag has the value of its count, which the check
    // above has limited to valid ones.
    info.samples = static_cast<VkSampleCountFlagBits>(samples);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // With concurrent sharing the listed queue families can use the image without ownership
    // transfers. The list is only borrowed for the creation call.
    if (!device->sharingFamilies.empty()) {
        info.sharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = static_cast<uint32_t>(device->sharingFamilies.size());
        info.pQueueFamilyIndices = device->sharingFamilies.data();
    }
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::STORAGE) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Cube views can be made only of an image created with this flag.
    if (desc.flags & RenderTextureFlag::CUBE) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) && desc.multisampling.sampleLocationsEnabled) {
        info.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }

    // The image comes first because its memory requirements can be queried only from the created
    // handle.
    VkResult res = vkCreateImage(device->device, &info, nullptr, &vk);
    if (res == VK_SUCCESS) {
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(device->device, vk, &req);
        GpuAllocationRequest request;
        request.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        request.dedicated = desc.committed;
        request.pool = pool != nullptr ? pool->allocatorPool : nullptr;
        res = device->allocator->allocate({req.size, req.alignment, req.memoryTypeBits}, request, &allocation);
        if (res == VK_SUCCESS) res = device->allocator->bindImage(allocation, vk);
    }
    // Catches a failure of creation, allocation or binding alike. Both handles are reset so that
    // the destructor does not release them a second time.
    if (res != VK_SUCCESS) {
        reportFailure("vmaCreateImage", res);
        if (vk != VK_NULL_HANDLE) vkDestroyImage(device->device, vk, nullptr);
        device->allocator->free(allocation);
        allocation = nullptr;
        vk = VK_NULL_HANDLE;
        return;
    }
    imageFormat = format;
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) && desc.multisampling.sampleLocationsEnabled &&
        device->capabilities.sampleLocations) {
        const float* range = device->sampleLocationProperties.sampleLocationCoordinateRange;
        for (uint32_t i = 0; i < samples && i < 16; i++) {
            sampleLocations.push_back(
                {sampleLocationCoordinate(desc.multisampling.sampleLocations[i].x, range[0], range[1]),
                 sampleLocationCoordinate(desc.multisampling.sampleLocations[i].y, range[0], range[1])});
        }
        sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        sampleLocationsInfo.sampleLocationsPerPixel = info.samples;
        sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocationsInfo.sampleLocationsCount = static_cast<uint32_t>(sampleLocations.size());
        // Points into the member vector, so the vector must not grow or be reassigned while this
        // structure is in use.
        sampleLocationsInfo.pSampleLocations = sampleLocations.data();
    }
    createDefaultView(format);
}

// The image stays the property of its owner: with ownsImage false the destructor destroys just the
// view. The view format is passed separately and may differ from the one in the description.
VulkanTexture::VulkanTexture(VulkanDevice* dev, VkImage image, VkFormat viewFormat,
                             const RenderTextureDesc& textureDesc)
    : vk(image), device(dev), ownsImage(false), desc(textureDesc) {
    imageFormat = viewFormat;
    createDefaultView(viewFormat);
}

void VulkanTexture::createDefaultView(VkFormat viewFormat) {
    // Stencil is left out because a view that shaders sample may select only depth or stencil, not
    // both. Views made later inherit this mask, so they show depth too.
    imageSubresourceRange = {textureAspect(desc) & ~VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT), 0, desc.mipLevels,
                             0, desc.arraySize};
    VkImageViewCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = vk;
    // Cube textures get no cube view here: one with six layers is seen as a 2D array, and a cube
    // view has to be asked for through createTextureView.
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_3D: info.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    case RenderTextureDimension::TEXTURE_1D:
        info.viewType = desc.arraySize >= 2 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
        break;
    default: info.viewType = desc.arraySize >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D; break;
    }
    info.format = viewFormat;
    info.subresourceRange = imageSubresourceRange;
    const VkResult res = vkCreateImageView(device->device, &info, nullptr, &imageView);
    // A failed view does not undo the image: vk stays valid while imageView is null.
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateImageView", res);
        imageView = VK_NULL_HANDLE;
    }
}

// Clearing the handle makes a repeated call harmless, including the one from the destructor.
void VulkanTexture::releaseImageView() {
    if (imageView != VK_NULL_HANDLE) vkDestroyImageView(device->device, imageView, nullptr);
    imageView = VK_NULL_HANDLE;
}

VulkanTexture::~VulkanTexture() {
    // Views go before their image, and the image before the memory it is bound to.
    releaseImageView();
    if (ownsImage && vk != VK_NULL_HANDLE) {
        vkDestroyImage(device->device, vk, nullptr);
        device->allocator->free(allocation);
    }
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<VulkanTextureView>(this, viewDesc);
}

VulkanTextureView::VulkanTextureView(VulkanTexture* viewed, const RenderTextureViewDesc& viewDesc)
    : texture(viewed), desc(viewDesc) {
    const auto& td = texture->desc;
    VkImageViewCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = texture->vk;
    info.subresourceRange.aspectMask = texture->imageSubresourceRange.aspectMask;
    info.subresourceRange.baseMipLevel = desc.mipSlice;
    // Clamps the request to the mips left after the first one: with 10 mips, a start at 3 and a
    // request for 20, the view gets 7. Layers are clamped likewise below.
    info.subresourceRange.levelCount = std::min(td.mipLevels - desc.mipSlice, desc.mipLevels);
    info.subresourceRange.baseArrayLayer = desc.arrayIndex;
    info.subresourceRange.layerCount = std::min(td.arraySize - desc.arrayIndex, desc.arraySize);
    // The clamped layer count picks the type, so a request for many layers of a single-layer 2D
    // texture gives a plain 2D view.
    if (!viewTypeFor(desc.dimension, info.subresourceRange.layerCount, &info.viewType)) {
        reportInvalidValue("RenderTextureViewDesc::dimension", static_cast<uint32_t>(desc.dimension));
        return;
    }
    info.format = toVk(desc.format);
    info.components = {toVk(desc.componentMapping.r), toVk(desc.componentMapping.g), toVk(desc.componentMapping.b),
                       toVk(desc.componentMapping.a)};
    const VkResult res = vkCreateImageView(texture->device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateImageView", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) vkDestroyImageView(texture->device->device, vk, nullptr);
}

} // namespace grael
