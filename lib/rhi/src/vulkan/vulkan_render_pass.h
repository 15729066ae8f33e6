#pragma once

#include "vulkan/vulkan_common.h"

namespace grael {

class VulkanDevice;

// The one render-pass shape of this back end: every attachment loaded and stored in its
// attachment layout, one subpass, no clears. Pipelines and framebuffers with equal formats
// and sample counts are therefore compatible. Returns null on failure; the caller owns it.
VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, uint32_t sampleCount);

} // namespace grael
