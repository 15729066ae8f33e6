#pragma once
// Entry to the Vulkan back end. The Vulkan loader is opened at run time ("libvulkan.so.1").

#include <grael/render_interface.h>

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace grael {

struct VulkanInterfaceOptions {
    // Enables the Khronos validation layer when it is installed. The environment
    // variable GRAEL_VULKAN_VALIDATION (0 or 1) overrides this choice.
    bool validation = false;
    // With validation: also checks that every access is ordered by a barrier or a
    // semaphore (the layer's synchronisation validation), within and across submissions.
    bool synchronizationValidation = false;
    // Receives every validation message (warnings and errors); without it they go to standard error.
    std::function<void(bool isError, const char* message)> validationCallback;
};

// Validation is on in debug builds.
std::unique_ptr<RenderInterface> CreateVulkanInterface();
std::unique_ptr<RenderInterface> CreateVulkanInterface(const VulkanInterfaceOptions& options);

// For code that records its own Vulkan drawing into this back end's command lists (the
// renderer inspector): the render pass that pipelines and framebuffers of these formats use,
// on a device of this back end. Null on failure; the caller destroys it with destroyRenderPass.
VkRenderPass createRenderPass(RenderDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, uint32_t sampleCount);
void destroyRenderPass(RenderDevice* device, VkRenderPass renderPass);

// Every pipeline of a Vulkan device is built through one pipeline cache, so a pipeline built
// again (or built in an earlier run whose cache was saved) is quick. The data to save, empty
// on failure; and data saved before to merge into the cache, false (and nothing merged) when
// the data was made by another device or driver.
std::vector<uint8_t> getPipelineCacheData(RenderDevice* device);
bool loadPipelineCacheData(RenderDevice* device, const void* data, size_t size);

} // namespace grael
