/*
 * Brings up the Vulkan loader and instance, and makes devices from it. The constructor does the
 * work in a fixed order: load the loader, check extensions, choose validation, create the
 * instance, load its functions, then list the device names. It reports failure by returning early
 * with instance still null, and the factory functions turn that into a null pointer. Validation
 * messages come back through a static callback that finds its object through the user pointer.
 */
#include "vulkan/vulkan_interface.h"

#include "platform/log.h"
#include "vulkan/vulkan_device.h"

#include <cstdlib>
#include <cstring>

namespace grael {

namespace {

// Names without which the constructor gives up. The set is copied there and reduced, so the
// original stays whole and can be added to enabledExtensions afterwards.
const std::set<std::string>& requiredInstanceExtensions() {
    static const std::set<std::string> names = {VK_KHR_SURFACE_EXTENSION_NAME};
    return names;
}

// Window-system surfaces that SDL may ask for; whichever the loader has are enabled.
const std::set<std::string>& optionalInstanceExtensions() {
    static const std::set<std::string> names = {"VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"};
    return names;
}

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// The environment variable, when set and not empty, wins over the option in both directions. Only
// the exact text "0" turns validation off: "1" and even "false" turn it on, while an empty value
// falls through to options.validation.
bool validationWanted(const VulkanInterfaceOptions& options) {
    if (const char* env = std::getenv("GRAEL_VULKAN_VALIDATION"); env != nullptr && env[0] != '\0') {
        return std::strcmp(env, "0") != 0;
    }
    return options.validation;
}

} // namespace

VulkanInterface::VulkanInterface(const VulkanInterfaceOptions& options)
    : validationCallback(options.validationCallback) {
    // Must come first: volk fills in the global Vulkan function pointers here, and calling one
    // before that would go through a null pointer.
    VkResult res = volkInitialize();
    if (res != VK_SUCCESS) {
        reportFailure("volkInitialize", res);
        return;
    }

    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());

    // Starts as the full required set and loses each name the loader offers, so what remains is
    // exactly what is lacking. Optional surface names are collected in the same pass and are never
    // an error.
    std::set<std::string> missing = requiredInstanceExtensions();
    for (const auto& ext : available) {
        missing.erase(ext.extensionName);
        if (optionalInstanceExtensions().count(ext.extensionName)) enabledExtensions.insert(ext.extensionName);
    }
    if (!missing.empty()) {
        for (const auto& name : missing) platform::log_error("Missing required extension: %s.", name.c_str());
        platform::log_error("Unable to create instance. Required extensions are missing.");
        return;
    }
    for (const auto& name : requiredInstanceExtensions()) enabledExtensions.insert(name);

    // Validation, when asked for and installed, with a messenger that reports warnings and errors.
    std::vector<const char*> layers;
    if (validationWanted(options)) {
        vkEnumerateInstanceLayerProperties(&count, nullptr);
        std::vector<VkLayerProperties> layerProps(count);
        vkEnumerateInstanceLayerProperties(&count, layerProps.data());
        bool hasLayer = false;
        for (const auto& l : layerProps) hasLayer |= std::strcmp(l.layerName, kValidationLayer) == 0;
        bool hasDebugUtils = false;
        for (const auto& ext : available) hasDebugUtils |= std::strcmp(ext.extensionName, "VK_EXT_debug_utils") == 0;
        // Both are needed, as the layer produces the messages and the debug utils extension
        // delivers them. From here on, a non-empty layers list also means that the messenger can
        // be created.
        if (hasLayer && hasDebugUtils) {
            layers.push_back(kValidationLayer);
            enabledExtensions.insert(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
            if (options.synchronizationValidation) {
                // Asks for the extensions of the layer itself by passing its name, since the
                // earlier query with a null name does not list those that a layer provides.
                vkEnumerateInstanceExtensionProperties(kValidationLayer, &count, nullptr);
                std::vector<VkExtensionProperties> layerExtensions(count);
                vkEnumerateInstanceExtensionProperties(kValidationLayer, &count, layerExtensions.data());
                for (const auto& ext : layerExtensions) {
                    if (std::strcmp(ext.extensionName, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME) == 0) {
                        enabledExtensions.insert(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
                        synchronizationValidation = true;
                    }
                }
                if (!synchronizationValidation) {
                    platform::log_error("Vulkan synchronisation validation was asked for but is not available.");
                }
            }
        } else {
            platform::log_error("Vulkan validation was asked for but is not installed.");
        }
    }

    applicationInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    applicationInfo.pApplicationName = "grael";
    applicationInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    applicationInfo.pEngineName = "grael";
    applicationInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    applicationInfo.apiVersion = VK_API_VERSION_1_2;

    // Holds pointers into the strings owned by enabledExtensions, so no entry may be removed from
    // that set before vkCreateInstance returns.
    std::vector<const char*> extensionNames;
    for (const auto& name : enabledExtensions) extensionNames.push_back(name.c_str());

    VkDebugUtilsMessengerCreateInfoEXT messengerInfo = {};
    messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = &VulkanInterface::onDebugMessage;
    // The callback gets this address back, so the object must stay where it is for as long as the
    // instance lives.
    messengerInfo.pUserData = this;

    VkInstanceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    createInfo.pApplicationInfo = &applicationInfo;
    createInfo.enabledLayerCount = static_cast<uint32_t>(layers.size());
    createInfo.ppEnabledLayerNames = layers.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    if (!layers.empty()) createInfo.pNext = &messengerInfo; // also covers instance creation itself
    const VkValidationFeatureEnableEXT syncEnable = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    // Declared outside the if below because createInfo may point to it, and it must still exist
    // when vkCreateInstance reads the chain.
    VkValidationFeaturesEXT validationFeatures = {VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    validationFeatures.enabledValidationFeatureCount = 1;
    validationFeatures.pEnabledValidationFeatures = &syncEnable;
    if (synchronizationValidation) {
        // Puts this struct at the head and keeps the old chain behind it. The flag is set only
        // when the layer is enabled, so the chain becomes createInfo, validationFeatures,
        // messengerInfo.
        validationFeatures.pNext = createInfo.pNext;
        createInfo.pNext = &validationFeatures;
    }

    res = vkCreateInstance(&createInfo, nullptr, &instance);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateInstance", res);
        // Vulkan does not promise a usable handle after a failure, and both the destructor and
        // CreateVulkanInterface decide by comparing with null.
        instance = VK_NULL_HANDLE;
        return;
    }
    // Loads the instance-level functions. The messenger and physical device calls below depend on
    // it.
    volkLoadInstance(instance);
    if (!layers.empty()) {
        res = vkCreateDebugUtilsMessengerEXT(instance, &messengerInfo, nullptr, &messenger);
        // A failure here is only reported, since rendering does not depend on the messenger.
        if (res != VK_SUCCESS) reportFailure("vkCreateDebugUtilsMessengerEXT", res);
    }

    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    for (VkPhysicalDevice pd : devices) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(pd, &props);
        // Keeps the device types from OTHER to CPU, 0 to 4. Two identical cards give two equal
        // entries, since names are not merged.
        if (props.deviceType >= VK_PHYSICAL_DEVICE_TYPE_OTHER && props.deviceType <= VK_PHYSICAL_DEVICE_TYPE_CPU) {
            deviceNames.emplace_back(props.deviceName);
        }
    }
}

// The messenger is a child of the instance and has to go first. Validation can still report while
// vkDestroyInstance runs, through the create info chained at creation; that works because the
// members are alive until this body ends.
VulkanInterface::~VulkanInterface() {
    if (messenger != VK_NULL_HANDLE) vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

// Vulkan calls this on whichever thread made the offending call, so a validationCallback must cope
// with several threads. The messenger subscribes to warnings and errors only, which is why
// anything that is not an error is labelled a warning.
VKAPI_ATTR VkBool32 VKAPI_CALL VulkanInterface::onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                               VkDebugUtilsMessageTypeFlagsEXT,
                                                               const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                               void* user) {
    auto* self = static_cast<VulkanInterface*>(user);
    const bool isError = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;
    const char* message = data != nullptr && data->pMessage != nullptr ? data->pMessage : "";
    if (self->validationCallback) {
        self->validationCallback(isError, message);
    } else {
        // Validation messages can be longer than a log line holds.
        std::fprintf(stderr, "Vulkan validation %s: %s\n", isError ? "error" : "warning", message);
    }
    // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask the
    // layer to abort it.
    return VK_FALSE;
}

// The VulkanDevice constructor cannot return an error, so a null handle afterwards stands for
// failure, and the half-made object is destroyed on the way out.
std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (device->device == VK_NULL_HANDLE) return nullptr;
    return device;
}

std::unique_ptr<RenderInterface> CreateVulkanInterface() {
    VulkanInterfaceOptions options;
#ifndef NDEBUG
    options.validation = true; // debug builds validate unless GRAEL_VULKAN_VALIDATION=0
#endif
    return CreateVulkanInterface(options);
}

// Null means the loader, a required extension or the instance creation failed; the reason has
// already been logged by the constructor.
std::unique_ptr<RenderInterface> CreateVulkanInterface(const VulkanInterfaceOptions& options) {
    auto iface = std::make_unique<VulkanInterface>(options);
    if (iface->instance == VK_NULL_HANDLE) return nullptr;
    return iface;
}

} // namespace grael
