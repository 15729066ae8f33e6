#pragma once
// Entry to the Vulkan back end. The Vulkan loader is opened at run time ("libvulkan.so.1").

#include <grael/render_interface.h>

#include <functional>
#include <memory>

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

}  // namespace grael
