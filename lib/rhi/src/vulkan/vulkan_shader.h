#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

#include <string>
#include <vector>

namespace grael {

class VulkanDevice;

class VulkanShader : public RenderShader {
public:
    VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;

    VkShaderModule vk = VK_NULL_HANDLE;
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
};

// Drops the non-uniform capabilities and decorations from a SPIR-V module for devices
// that cannot index descriptor arrays non-uniformly. Returns false (and leaves `out`
// empty) when nothing had to be dropped.
bool stripNonUniform(const uint32_t* words, size_t wordCount, std::vector<uint32_t>& out);

} // namespace grael
