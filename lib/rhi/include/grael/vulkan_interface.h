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

// The native objects behind a device of this back end and the queue of one of its swap chains,
// for a library that draws with Vulkan itself (the renderer inspector's overlay).
struct VulkanNativeHandles {
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    // Shared with the back end's own submissions: submit to it only through the back end.
    VkQueue queue = VK_NULL_HANDLE;
    // The format of the swap chain's images.
    VkFormat swapChainFormat = VK_FORMAT_UNDEFINED;
};
// False when either object is missing.
bool getNativeHandles(RenderDevice* device, RenderSwapChain* swapChain, VulkanNativeHandles* out);

// The command buffer of a recording list, for commands recorded outside this back end. With
// insideRenderPass the render pass of the list's framebuffer is opened (null when no framebuffer is
// set); without it any open render pass is closed. Pipelines and descriptor sets bound through the
// list are forgotten, so the list's next draw binds its own again.
VkCommandBuffer beginNativeCommands(RenderCommandList* list, bool insideRenderPass);

// Every pipeline of a Vulkan device is built through one pipeline cache, so a pipeline built
// again (or built in an earlier run whose cache was saved) is quick. The data to save, empty
// on failure; and data saved before to merge into the cache, false (and nothing merged) when
// the data was made by another device or driver.
std::vector<uint8_t> getPipelineCacheData(RenderDevice* device);
bool loadPipelineCacheData(RenderDevice* device, const void* data, size_t size);

} // namespace grael
