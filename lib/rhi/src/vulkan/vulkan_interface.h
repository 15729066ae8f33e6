/*
 * Declares the object that owns the Vulkan instance and, when validation is on, its debug
 * messenger. The constructor fills the names, capabilities and enabled extensions, and the getters
 * only read them back. A null instance after construction marks failure, so test it before using
 * the object.
 */
#pragma once

#include <grael/vulkan_interface.h>

#include "vulkan/vulkan_common.h"

#include <set>
#include <string>

namespace grael {

class VulkanInterface : public RenderInterface {
public:
    explicit VulkanInterface(const VulkanInterfaceOptions& options);
    ~VulkanInterface() override;

    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    // Answers for extensions that were enabled, not for all that the loader offers.
    bool hasInstanceExtension(const char* name) const { return enabledExtensions.count(name) != 0; }

    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo applicationInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    // The layer's synchronisation checks are on.
    bool synchronizationValidation = false;

private:
    static VKAPI_ATTR VkBool32 VKAPI_CALL onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                         VkDebugUtilsMessageTypeFlagsEXT types,
                                                         const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);

    std::set<std::string> enabledExtensions;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    // May be empty, in which case onDebugMessage writes to stderr instead. The bool is true for an
    // error and false for a warning.
    std::function<void(bool, const char*)> validationCallback;
};

} // namespace grael
