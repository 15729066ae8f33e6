/*
 * Wraps Vulkan pipeline objects behind the renderer's pipeline interface. The base class holds the
 * handle, the device and a kind tag, and the compute, graphics and ray-tracing classes derive from
 * it and add what their kind needs. The handle starts out null and validity is judged by it alone,
 * so code such as setShaderBindingTableInfo has to ask isValid before it uses the handle.
 */
#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

#include <string>
#include <unordered_map>

namespace grael {

class VulkanDevice;

class VulkanPipeline : public RenderPipeline {
public:
    VulkanPipeline(VulkanDevice* device, RenderPipelineType type) : device(device), type(type) {}
    ~VulkanPipeline() override;

    void setName(const std::string&) const override {}
    // Answers program 0 for every name; of the classes here only the ray-tracing pipeline
    // overrides it.
    RenderPipelineProgram getProgram(const std::string&) const override { return {0}; }
    // A pipeline whose creation failed has no Vulkan object and is never bound.
    bool isValid() const override { return vk != VK_NULL_HANDLE; }

    VulkanDevice* device = nullptr;
    // Tells code that holds only a RenderPipeline pointer which derived class it may rely on.
    RenderPipelineType type = RenderPipelineType::UNKNOWN;
    VkPipeline vk = VK_NULL_HANDLE;
};

class VulkanComputePipeline : public VulkanPipeline {
public:
    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
};

class VulkanGraphicsPipeline : public VulkanPipeline {
public:
    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;

    VkRenderPass renderPass = VK_NULL_HANDLE;
};

class VulkanRaytracingPipeline : public VulkanPipeline {
public:
    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);

    RenderPipelineProgram getProgram(const std::string& name) const override;

    std::unordered_map<std::string, uint32_t> nameProgramMap;
    // Bounds the program indices a shader binding table can use: an index at or above it gets no
    // handle.
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;
};

// Maps a sample offset in sixteenths of a pixel (-8 to 7) onto the device's coordinate range.
float sampleLocationCoordinate(int8_t offset, float rangeMin, float rangeMax);

} // namespace grael
