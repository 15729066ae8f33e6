/*
 * Translates the renderer's own enumerations into the Vulkan constants that create and update
 * calls take. Most conversions hand a small table to one shared template, which reads entry value
 * - 1, so the position of an entry is its meaning and a table must follow the numbering of its
 * enumeration. Texture arrangements, image layouts, swizzles and shader stage masks have code of
 * their own, because zero is meaningful there, several values share a result, or bits are
 * combined. Apart from constant tables nothing is kept between calls, so the functions need no
 * order and no locking.
 */
#include "vulkan/vulkan_convert.h"

#include <iterator>

namespace grael {

namespace {

// Looks value up in a table indexed from 1; index 0 (UNKNOWN) and values past the end fail.
template <typename Enum, typename Vk, size_t N>
bool lookup(Enum value, const Vk (&table)[N], Vk* out) {
    // The comparison below is unsigned, so a negative number would turn into a huge one and be
    // caught by the upper bound.
    const auto v = static_cast<uint32_t>(value);
    // N is deduced from the array, so the bound follows the table when entries are added. With the
    // two filters, 1 reads table[0], 2 reads table[1], and 0 or 3 fail.
    if (v == 0 || v > N) return false;
    *out = table[v - 1];
    // Reached only for a value inside the table; on failure *out keeps whatever the caller had in
    // it, so the caller must test the result first.
    return true;
}

// Indexed by the number of the RenderFormat minus 1: format 24 reads index 23,
// VK_FORMAT_B8G8R8A8_UNORM. Repeated entries, such as the first two, let several formats of the
// interface share one Vulkan format. Removing a repeat would shift all the later entries by one
// and silently give textures the wrong format.
constexpr VkFormat kFormats[] = {
    VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_R32G32B32A32_SINT,
    VK_FORMAT_R32G32B32_SFLOAT,
    VK_FORMAT_R32G32B32_SFLOAT,
    VK_FORMAT_R32G32B32_UINT,
    VK_FORMAT_R32G32B32_SINT,
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R16G16B16A16_UNORM,
    VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R16G16B16A16_SNORM,
    VK_FORMAT_R16G16B16A16_SINT,
    VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32_UINT,
    VK_FORMAT_R32G32_SINT,
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8B8A8_UINT,
    VK_FORMAT_R8G8B8A8_SNORM,
    VK_FORMAT_R8G8B8A8_SINT,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16_UNORM,
    VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R16G16_SNORM,
    VK_FORMAT_R16G16_SINT,
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_D32_SFLOAT_S8_UINT,
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_R32_UINT,
    VK_FORMAT_R32_SINT,
    VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_R8G8_UINT,
    VK_FORMAT_R8G8_SNORM,
    VK_FORMAT_R8G8_SINT,
    VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_D16_UNORM,
    VK_FORMAT_R16_UNORM,
    VK_FORMAT_R16_UINT,
    VK_FORMAT_R16_SNORM,
    VK_FORMAT_R16_SINT,
    VK_FORMAT_R8_UNORM,
    VK_FORMAT_R8_UNORM,
    VK_FORMAT_R8_UINT,
    VK_FORMAT_R8_SNORM,
    VK_FORMAT_R8_SINT,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
    VK_FORMAT_BC2_UNORM_BLOCK,
    VK_FORMAT_BC2_UNORM_BLOCK,
    VK_FORMAT_BC2_SRGB_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK,
    VK_FORMAT_BC3_SRGB_BLOCK,
    VK_FORMAT_BC4_UNORM_BLOCK,
    VK_FORMAT_BC4_UNORM_BLOCK,
    VK_FORMAT_BC4_SNORM_BLOCK,
    VK_FORMAT_BC5_UNORM_BLOCK,
    VK_FORMAT_BC5_UNORM_BLOCK,
    VK_FORMAT_BC5_SNORM_BLOCK,
    VK_FORMAT_BC6H_UFLOAT_BLOCK,
    VK_FORMAT_BC6H_UFLOAT_BLOCK,
    VK_FORMAT_BC6H_SFLOAT_BLOCK,
    VK_FORMAT_BC7_UNORM_BLOCK,
    VK_FORMAT_BC7_UNORM_BLOCK,
    VK_FORMAT_BC7_SRGB_BLOCK,
};
// Catches an entry added or lost by accident. It can't notice two entries that were swapped, so
// the order has to be checked by hand against the enumeration.
static_assert(std::size(kFormats) == 74);

} // namespace

// The one table conversion without a success flag: failure is folded into the returned value, so
// the caller compares the result with VK_FORMAT_UNDEFINED.
VkFormat toVk(RenderFormat format) {
    VkFormat out = VK_FORMAT_UNDEFINED;
    return lookup(format, kFormats, &out) ? out : VK_FORMAT_UNDEFINED;
}

// Value 1 is nearest and 2 is linear.
bool toVk(RenderFilter value, VkFilter* out) {
    static constexpr VkFilter table[] = {VK_FILTER_NEAREST, VK_FILTER_LINEAR};
    return lookup(value, table, out);
}

// Vulkan has a separate type for filtering between mip levels, so this can't share the table of
// RenderFilter even though the two choices look alike.
bool toVk(RenderMipmapMode value, VkSamplerMipmapMode* out) {
    static constexpr VkSamplerMipmapMode table[] = {VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_MIPMAP_MODE_LINEAR};
    return lookup(value, table, out);
}

// The fifth mode, mirror clamp to edge, is translated whatever the device can do. Whether the
// device offers it is told by the samplerMirrorClampToEdge capability, which a caller consults
// before asking for it.
bool toVk(RenderTextureAddressMode value, VkSamplerAddressMode* out) {
    static constexpr VkSamplerAddressMode table[] = {
        VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE};
    return lookup(value, table, out);
}

// The three colours are the floating-point variants; they matter only to samplers that use the
// clamp-to-border address mode.
bool toVk(RenderBorderColor value, VkBorderColor* out) {
    static constexpr VkBorderColor table[] = {VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
                                              VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE};
    return lookup(value, table, out);
}

// The table runs in the order of VkCompareOp, which starts at 0 where the interface starts at 1.
// Value 4 therefore gives VK_COMPARE_OP_LESS_OR_EQUAL, which Vulkan numbers 3.
bool toVk(RenderComparisonFunction value, VkCompareOp* out) {
    static constexpr VkCompareOp table[] = {VK_COMPARE_OP_NEVER,
                                            VK_COMPARE_OP_LESS,
                                            VK_COMPARE_OP_EQUAL,
                                            VK_COMPARE_OP_LESS_OR_EQUAL,
                                            VK_COMPARE_OP_GREATER,
                                            VK_COMPARE_OP_NOT_EQUAL,
                                            VK_COMPARE_OP_GREATER_OR_EQUAL,
                                            VK_COMPARE_OP_ALWAYS};
    return lookup(value, table, out);
}

// Values 7 to 10 all become storage buffers, because Vulkan doesn't tell these kinds of buffer
// apart in a descriptor. The mapping can't be reversed, and code that counts descriptors per type
// has to add up by the Vulkan type, as the descriptor set does for its pool.
bool toVk(RenderDescriptorRangeType value, VkDescriptorType* out) {
    static constexpr VkDescriptorType table[] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                                 VK_DESCRIPTOR_TYPE_SAMPLER,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR};
    return lookup(value, table, out);
}

// Decides whether a vertex buffer slot advances per vertex (1) or per instance (2).
bool toVk(RenderInputSlotClassification value, VkVertexInputRate* out) {
    static constexpr VkVertexInputRate table[] = {VK_VERTEX_INPUT_RATE_VERTEX, VK_VERTEX_INPUT_RATE_INSTANCE};
    return lookup(value, table, out);
}

// The sixth entry, the triangle fan, isn't available on every device: under the portability subset
// it is a feature, which the device reports in its triangleFan capability.
bool toVk(RenderPrimitiveTopology value, VkPrimitiveTopology* out) {
    static constexpr VkPrimitiveTopology table[] = {
        VK_PRIMITIVE_TOPOLOGY_POINT_LIST,    VK_PRIMITIVE_TOPOLOGY_LINE_LIST,      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN};
    return lookup(value, table, out);
}

// The table has the mask type because pipeline state stores the cull mode as flags. Value 1
// succeeds with VK_CULL_MODE_NONE, which is 0, so success must be read from the returned bool and
// not from the output.
bool toVk(RenderCullMode value, VkCullModeFlags* out) {
    static constexpr VkCullModeFlags table[] = {VK_CULL_MODE_NONE, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT};
    return lookup(value, table, out);
}

// The clamping and wrapping forms are separate entries: with an 8-bit stencil, incrementing 255
// stays at 255 for value 4 and becomes 0 for value 7.
bool toVk(RenderStencilOp value, VkStencilOp* out) {
    static constexpr VkStencilOp table[] = {VK_STENCIL_OP_KEEP,
                                            VK_STENCIL_OP_ZERO,
                                            VK_STENCIL_OP_REPLACE,
                                            VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                                            VK_STENCIL_OP_DECREMENT_AND_CLAMP,
                                            VK_STENCIL_OP_INVERT,
                                            VK_STENCIL_OP_INCREMENT_AND_WRAP,
                                            VK_STENCIL_OP_DECREMENT_AND_WRAP};
    return lookup(value, table, out);
}

// The order differs from VkLogicOp, so a cast with an offset would choose wrong operations: value
// 2 is VK_LOGIC_OP_SET, which Vulkan numbers 15.
bool toVk(RenderLogicOperation value, VkLogicOp* out) {
    static constexpr VkLogicOp table[] = {
        VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,       VK_LOGIC_OP_COPY_INVERTED,
        VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,        VK_LOGIC_OP_NAND,
        VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,        VK_LOGIC_OP_EQUIVALENT,
        VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED};
    return lookup(value, table, out);
}

// Here too the order isn't Vulkan's. Value 5 is VK_BLEND_FACTOR_SRC_ALPHA, numbered 6 by Vulkan,
// while 5 - 1 would be the destination colour. The last four entries read a second colour output
// of the pixel shader, which Vulkan ties to the dualSrcBlend feature.
bool toVk(RenderBlend value, VkBlendFactor* out) {
    static constexpr VkBlendFactor table[] = {VK_BLEND_FACTOR_ZERO,
                                              VK_BLEND_FACTOR_ONE,
                                              VK_BLEND_FACTOR_SRC_COLOR,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
                                              VK_BLEND_FACTOR_SRC_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                              VK_BLEND_FACTOR_DST_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
                                              VK_BLEND_FACTOR_DST_COLOR,
                                              VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                                              VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
                                              VK_BLEND_FACTOR_CONSTANT_COLOR,
                                              VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
                                              VK_BLEND_FACTOR_SRC1_COLOR,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
                                              VK_BLEND_FACTOR_SRC1_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA};
    return lookup(value, table, out);
}

// Minimum and maximum ignore the blend factors in Vulkan; the other three operations apply them
// first.
bool toVk(RenderBlendOperation value, VkBlendOp* out) {
    static constexpr VkBlendOp table[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                          VK_BLEND_OP_MIN, VK_BLEND_OP_MAX};
    return lookup(value, table, out);
}

// The values 1, 2 and 3 match the number of dimensions, while the Vulkan constants start at 0.
bool toVk(RenderTextureDimension value, VkImageType* out) {
    static constexpr VkImageType table[] = {VK_IMAGE_TYPE_1D, VK_IMAGE_TYPE_2D, VK_IMAGE_TYPE_3D};
    return lookup(value, table, out);
}

// UNKNOWN is a valid request here and means that the driver may choose the memory order. The
// shared lookup refuses 0, which is why this one is a switch.
bool toVk(RenderTextureArrangement value, VkImageTiling* out) {
    switch (value) {
    case RenderTextureArrangement::UNKNOWN: *out = VK_IMAGE_TILING_OPTIMAL; return true;
    case RenderTextureArrangement::ROW_MAJOR: *out = VK_IMAGE_TILING_LINEAR; return true;
    }
    // Reached only by a number that is no enumerator; *out is left untouched then.
    return false;
}

// There is no failure flag: an unlisted layout becomes VK_IMAGE_LAYOUT_UNDEFINED. As the old
// layout of a barrier that allows the driver to drop the contents of the image, and Vulkan doesn't
// accept it as a new layout.
VkImageLayout toVk(RenderTextureLayout layout) {
    switch (layout) {
    case RenderTextureLayout::GENERAL: return VK_IMAGE_LAYOUT_GENERAL;
    case RenderTextureLayout::SHADER_READ: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COLOR_WRITE: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_READ: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    // Resolves share the transfer layouts with copies, since vkCmdResolveImage is a transfer
    // operation for Vulkan.
    case RenderTextureLayout::COPY_SOURCE:
    case RenderTextureLayout::RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::COPY_DEST:
    case RenderTextureLayout::RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RenderTextureLayout::PRESENT: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

// For example, 3 returns VK_COMPONENT_SWIZZLE_R, while 0 and 7 both return identity.
VkComponentSwizzle toVk(RenderSwizzle swizzle) {
    const auto v = static_cast<uint32_t>(swizzle);
    // ZERO .. A have the numbers of VkComponentSwizzle; anything else keeps the component.
    return (v >= 1 && v <= 6) ? static_cast<VkComponentSwizzle>(v) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

// Bits are moved one at a time, so the two masks may be numbered independently. VERTEX with PIXEL
// gives 0x11, the vertex bit 0x1 and the fragment bit 0x10. Bits without a line here are dropped
// silently, and an empty mask stays 0.
VkShaderStageFlags toVkShaderStages(uint32_t flags) {
    VkShaderStageFlags out = 0;
    if (flags & RenderShaderStageFlag::VERTEX) out |= VK_SHADER_STAGE_VERTEX_BIT;
    if (flags & RenderShaderStageFlag::GEOMETRY) out |= VK_SHADER_STAGE_GEOMETRY_BIT;
    if (flags & RenderShaderStageFlag::PIXEL) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (flags & RenderShaderStageFlag::COMPUTE) out |= VK_SHADER_STAGE_COMPUTE_BIT;
    if (flags & RenderShaderStageFlag::RAYGEN) out |= VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    if (flags & RenderShaderStageFlag::ANY_HIT) out |= VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::CLOSEST_HIT) out |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::MISS) out |= VK_SHADER_STAGE_MISS_BIT_KHR;
    if (flags & RenderShaderStageFlag::INTERSECTION) out |= VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    if (flags & RenderShaderStageFlag::CALLABLE) out |= VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    return out;
}

} // namespace grael
