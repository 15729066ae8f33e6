#pragma once
// Translation of the interface's enumerations into Vulkan values. Conversions of
// enumerations return false for values outside the enumeration so that the caller can
// refuse the request instead of passing an invalid value to the driver.

#include <grael/render_types.h>

#include "vulkan/vulkan_common.h"

namespace grael {

// VK_FORMAT_UNDEFINED for UNKNOWN and for values outside the enumeration.
VkFormat toVk(RenderFormat format);

bool toVk(RenderFilter value, VkFilter* out);
bool toVk(RenderMipmapMode value, VkSamplerMipmapMode* out);
bool toVk(RenderTextureAddressMode value, VkSamplerAddressMode* out);
bool toVk(RenderBorderColor value, VkBorderColor* out);
bool toVk(RenderComparisonFunction value, VkCompareOp* out);
bool toVk(RenderDescriptorRangeType value, VkDescriptorType* out);
bool toVk(RenderInputSlotClassification value, VkVertexInputRate* out);
bool toVk(RenderPrimitiveTopology value, VkPrimitiveTopology* out);
bool toVk(RenderCullMode value, VkCullModeFlags* out);
bool toVk(RenderStencilOp value, VkStencilOp* out);
bool toVk(RenderLogicOperation value, VkLogicOp* out);
bool toVk(RenderBlend value, VkBlendFactor* out);
bool toVk(RenderBlendOperation value, VkBlendOp* out);
bool toVk(RenderTextureDimension value, VkImageType* out);
bool toVk(RenderTextureArrangement value, VkImageTiling* out);

VkImageLayout toVk(RenderTextureLayout layout);
VkComponentSwizzle toVk(RenderSwizzle swizzle);
VkShaderStageFlags toVkShaderStages(uint32_t stageFlags);

} // namespace grael
