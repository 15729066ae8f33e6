/*
 * Manages a window's surface and the swap chain built on it. The constructor creates the surface
 * and picks the format, alpha mode and image count, but builds no swap chain; that is left to
 * resize(), which must succeed before textures can be acquired or presented. A frame then goes
 * through acquireTexture(), rendering and present(), with wait() to limit latency and
 * needsResize() to tell when to rebuild. Operations on the queue take the mutex of its record,
 * since Vulkan requires access to a queue to be serialised.
 */
#include "vulkan/vulkan_swap_chain.h"

#include "platform/log.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_interface.h"
#include "vulkan/vulkan_queue.h"
#include "vulkan/vulkan_texture.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>

namespace grael {

namespace {
// Tag type for the scratch list of semaphores in present().
struct PresentWaitScratch;
}

// A maximum of 0 means the surface sets no upper limit. Requesting 8 with limits 2 and 3 gives 3;
// requesting 2 with minimum 3 and maximum 0 gives 3.
uint32_t swapChainImageCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount) {
    uint32_t count = requested;
    if (maxImageCount != 0 && count > maxImageCount) count = maxImageCount;
    return std::max(count, minImageCount);
}

// Returns 0 when the surface cannot be a colour attachment, which resize() treats as failure.
// Sampling and copying into the image are optional and are dropped if unsupported.
VkImageUsageFlags swapChainImageUsage(VkImageUsageFlags supported) {
    if (!(supported & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)) return 0;
    constexpr VkImageUsageFlags wanted =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    return wanted & supported;
}

// Finds the present that must be finished so that fewer than maxFrameLatency remain outstanding.
// After 10 presents with a latency of 3 it returns 8, leaving 9 and 10 in flight; with a latency
// of 1 it returns 10. The result 0 means there is nothing to wait for, as ids start at 1.
uint64_t presentIdToWaitFor(uint64_t presentCount, uint32_t maxFrameLatency) {
    if (maxFrameLatency == 0 || presentCount < maxFrameLatency) return 0;
    return presentCount - (maxFrameLatency - 1);
}

// Errors are logged and end the constructor early. The format is picked near the end, so resize()
// can tell from the surface and the picked format whether setup went through.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* queue, const RenderSwapChainDesc& desc)
    : window(desc.window), format(desc.format), textureCount(desc.textureCount),
      presentWaitEnabled(desc.presentWaitEnabled), maxFrameLatency(desc.maxFrameLatency), commandQueue(queue) {
    VulkanDevice& device = *queue->device;
    if (window == nullptr || SDL_Vulkan_CreateSurface(window, device.renderInterface->instance, &surface) != SDL_TRUE) {
        platform::log_error("SDL_Vulkan_CreateSurface failed: %s", window != nullptr ? SDL_GetError() : "no window");
        surface = VK_NULL_HANDLE;
        return;
    }
    VkBool32 supported = VK_FALSE;
    VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(device.physicalDevice, queue->familyIndex, surface, &supported);
    if (res != VK_SUCCESS) {
        reportFailure("vkGetPhysicalDeviceSurfaceSupportKHR", res);
        return;
    }
    if (!supported) {
        platform::log_error("Command queue does not support present.");
        return;
    }
    VkSurfaceCapabilitiesKHR caps;
    res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device.physicalDevice, surface, &caps);
    if (res != VK_SUCCESS) {
        reportFailure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", res);
        return;
    }
    // Opaque is preferred, so that the window system ignores the alpha of the image; inherit is
    // the fallback.
    if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        platform::log_error("No known supported alpha compositing mode");
        return;
    }
    textureCount = swapChainImageCount(textureCount, caps.minImageCount, caps.maxImageCount);

    uint32_t count = 0;
    // Vulkan lists are read in two calls: the first yields the count, the second fills a vector of
    // that size. The same count variable is reused for the formats below.
    vkGetPhysicalDeviceSurfacePresentModesKHR(device.physicalDevice, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device.physicalDevice, surface, &count, modes.data());
    immediatePresentModeSupported = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();

    vkGetPhysicalDeviceSurfaceFormatsKHR(device.physicalDevice, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device.physicalDevice, surface, &count, formats.data());
    const VkFormat wanted = toVk(format);
    // The first entry with the wanted format wins, and its colour space is taken along with it.
    auto it = std::find_if(formats.begin(), formats.end(), [wanted](const auto& f) { return f.format == wanted; });
    if (it == formats.end()) {
        platform::log_error("No compatible surface formats were found.");
        return;
    }
    pickedSurfaceFormat = *it;
    // Starts with FIFO, the present mode that Vulkan guarantees for a surface that can be
    // presented to.
    setVsyncEnabled(true);
}

VulkanSwapChain::~VulkanSwapChain() {
    VulkanDevice& device = *commandQueue->device;
    // Presents still in flight use the images and their semaphores.
    if (swapChain != VK_NULL_HANDLE) {
        // The lock keeps other threads from using the queue during the wait, as present() takes
        // the same mutex.
        std::lock_guard lock(*commandQueue->record().mutex);
        vkQueueWaitIdle(commandQueue->record().queue);
    }
    // Views refer to images owned by the swap chain, so they go first. The surface goes after the
    // swap chain, which was created from it.
    for (auto& t : textures) t->releaseImageView();
    if (swapChain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device.device, swapChain, nullptr);
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(device.renderInterface->instance, surface, nullptr);
    textures.clear();
}

// Gives 0 by 0 for a missing or minimised window, which resize() takes as a reason not to build.
// The size is in pixels, which can differ from SDL's window units on high-density displays.
void VulkanSwapChain::clientSize(uint32_t* w, uint32_t* h) const {
    int iw = 0, ih = 0;
    if (window != nullptr && !(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)) {
        SDL_Vulkan_GetDrawableSize(window, &iw, &ih);
    }
    *w = uint32_t(std::max(iw, 0));
    *h = uint32_t(std::max(ih, 0));
}

// Does not wait for the GPU, so it suits images that are not in use, such as those of the swap
// chain resize() has just created.
void VulkanSwapChain::releaseSwapChain() {
    for (auto& t : textures) t->releaseImageView();
    textures.clear();
    if (swapChain != VK_NULL_HANDLE) vkDestroySwapchainKHR(commandQueue->device->device, swapChain, nullptr);
    swapChain = VK_NULL_HANDLE;
}

// Builds or rebuilds the swap chain for the current window size and present mode. On success the
// old textures are gone, so pointers from getTexture() must be fetched again.
bool VulkanSwapChain::resize() {
    if (surface == VK_NULL_HANDLE || pickedSurfaceFormat.format == VK_FORMAT_UNDEFINED) return false;
    VulkanDevice& device = *commandQueue->device;
    uint32_t clientWidth = 0, clientHeight = 0;
    clientSize(&clientWidth, &clientHeight);
    if (clientWidth == 0 || clientHeight == 0) {
        // A zero size records that there is nothing to draw to. The existing swap chain stays in
        // place, and needsResize() keeps returning true until a rebuild matches the window.
        width = height = 0;
        return false;
    }
    // The GPU may still read the old images; rebuilding waits for the queue to finish with them.
    {
        std::lock_guard lock(*commandQueue->record().mutex);
        vkQueueWaitIdle(commandQueue->record().queue);
    }
    for (auto& t : textures) t->releaseImageView();

    VkSurfaceCapabilitiesKHR caps;
    VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device.physicalDevice, surface, &caps);
    if (res != VK_SUCCESS) {
        reportFailure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", res);
        return false;
    }
    // The surface may allow less than the window asks for: a client width of 5000 with a maximum
    // of 4096 gives images 4096 wide.
    width = std::clamp(clientWidth, caps.minImageExtent.width, caps.maxImageExtent.width);
    height = std::clamp(clientHeight, caps.minImageExtent.height, caps.maxImageExtent.height);
    const VkImageUsageFlags usage = swapChainImageUsage(caps.supportedUsageFlags);
    if (usage == 0) {
        platform::log_error("The surface cannot be rendered to.");
        return false;
    }

    createInfo = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    createInfo.surface = surface;
    createInfo.minImageCount = textureCount;
    createInfo.imageFormat = pickedSurfaceFormat.format;
    createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage = usage;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // When the device lists sharing families, images can be used by those queue families without
    // ownership transfers. The pointer refers to the device's own vector, which must not change
    // during creation.
    if (!device.sharingFamilies.empty()) {
        createInfo.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
        createInfo.queueFamilyIndexCount = static_cast<uint32_t>(device.sharingFamilies.size());
        createInfo.pQueueFamilyIndices = device.sharingFamilies.data();
    }
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = compositeAlpha;
    createInfo.presentMode = requiredPresentMode;
    createInfo.clipped = VK_TRUE;
    // Handing over the old swap chain lets the driver reuse its resources; on the first build the
    // handle is null.
    createInfo.oldSwapchain = swapChain;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    res = vkCreateSwapchainKHR(device.device, &createInfo, nullptr, &created);
    // The old swap chain is retired either way; no handle to it is kept.
    textures.clear();
    if (swapChain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device.device, swapChain, nullptr);
    swapChain = VK_NULL_HANDLE;
    createInfo.oldSwapchain = VK_NULL_HANDLE;
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateSwapchainKHR", res);
        return false;
    }
    swapChain = created;
    // These three values record what the swap chain was built from, for needsResize() to compare.
    // The client size is stored before clamping: in the 5000 by 4096 case, comparing the clamped
    // width with the window would ask for a rebuild every time.
    currentPresentMode = requiredPresentMode;
    builtClientWidth = clientWidth;
    builtClientHeight = clientHeight;

    uint32_t count = 0;
    vkGetSwapchainImagesKHR(device.device, swapChain, &count, nullptr);
    // The driver may create more images than the requested minimum, and textureCount then takes
    // the real number. Asking for 2 and getting 3 leaves three textures, and the next rebuild asks
    // for 3.
    if (count < textureCount) {
        releaseSwapChain();
        platform::log_error("Image count differs from the texture count.");
        return false;
    }
    textureCount = count;
    std::vector<VkImage> images(count);
    res = vkGetSwapchainImagesKHR(device.device, swapChain, &count, images.data());
    if (res != VK_SUCCESS) {
        releaseSwapChain();
        reportFailure("vkGetSwapchainImagesKHR", res);
        return false;
    }
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    // Textures are added in the order of the driver's images, so the index from acquireTexture()
    // selects the matching one in getTexture().
    for (VkImage image : images) {
        textures.push_back(std::make_unique<VulkanTexture>(&device, image, pickedSurfaceFormat.format, desc));
    }
    return true;
}

// Covers a missing swap chain, a changed window size and a changed vsync setting.
bool VulkanSwapChain::needsResize() const {
    if (swapChain == VK_NULL_HANDLE) return true;
    uint32_t w = 0, h = 0;
    clientSize(&w, &h);
    if (w != builtClientWidth || h != builtClientHeight) return true;
    return requiredPresentMode != currentPresentMode;
}

// Records the wish without touching the swap chain; needsResize() reports the difference and the
// next resize() applies it. Where immediate mode is unsupported, turning vsync off still selects
// FIFO.
void VulkanSwapChain::setVsyncEnabled(bool enabled) {
    requiredPresentMode =
        enabled || !immediatePresentModeSupported ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// The texture remains owned by the swap chain. An index out of range, or a call before a
// successful resize(), gives null.
RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// Blocks without a time limit until an image is available. The semaphore is signalled when the
// image may be written, which can be after this call returns, so rendering must wait on it.
bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    if (swapChain == VK_NULL_HANDLE) return false;
    const VkSemaphore semaphore =
        signalSemaphore != nullptr ? static_cast<VulkanCommandSemaphore*>(signalSemaphore)->vk : VK_NULL_HANDLE;
    const VkResult res = vkAcquireNextImageKHR(commandQueue->device->device, swapChain, UINT64_MAX, semaphore,
                                               VK_NULL_HANDLE, textureIndex);
    // A suboptimal result still delivers an image and signals the semaphore, so it counts as
    // success. An out-of-date swap chain gives false.
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

// The semaphores must be non-null objects of this back end. Rendering into the image should signal
// them, since the present waits on them before showing it.
bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                              uint32_t waitSemaphoreCount) {
    if (swapChain == VK_NULL_HANDLE) return false;
    auto& waits = scratch<VkSemaphore, PresentWaitScratch>();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
    }
    VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = static_cast<uint32_t>(waits.size());
    info.pWaitSemaphores = waits.data();
    info.swapchainCount = 1;
    info.pSwapchains = &swapChain;
    info.pImageIndices = &textureIndex;
    VkPresentIdKHR presentId = {VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
    uint64_t id = 0;
    if (presentWaitEnabled && commandQueue->device->capabilities.presentWait) {
        // Incrementing before use makes the first id 1, which keeps 0 free to mean that no id
        // exists. The id and its structure are declared outside this block because info points to
        // them until the present call.
        id = ++presentCount;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &id;
        info.pNext = &presentId;
    }
    VulkanQueueRecord& rec = commandQueue->record();
    std::lock_guard lock(*rec.mutex);
    const VkResult res = vkQueuePresentKHR(rec.queue, &info);
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

// Limits how far the CPU runs ahead of the display. When presents carry no ids, presentCount stays
// 0 and this returns at once.
void VulkanSwapChain::wait() {
    if (swapChain == VK_NULL_HANDLE || !commandQueue->device->capabilities.presentWait) return;
    const uint64_t id = presentIdToWaitFor(presentCount, maxFrameLatency);
    if (id == 0) return;
    // The timeout is 100 milliseconds in nanoseconds. The result is ignored, so a present that
    // takes longer delays the frame by that much at most.
    vkWaitForPresentKHR(commandQueue->device->device, swapChain, id, 100000000ull);
}

// Returns the rate in hertz, or 0 when it is unknown.
uint32_t VulkanSwapChain::getRefreshRate() const {
    if (swapChain == VK_NULL_HANDLE || !commandQueue->device->capabilities.displayTiming) return 0;
    VkRefreshCycleDurationGOOGLE duration = {};
    const VkResult res = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->device, swapChain, &duration);
    // A zero duration is rejected as well, since the rate is found by dividing by it.
    if (res != VK_SUCCESS || duration.refreshDuration == 0) {
        reportFailure("vkGetRefreshCycleDurationGOOGLE", res);
        return 0;
    }
    // The duration is in nanoseconds. For 16666667 the quotient is just under 60, so rounding
    // gives 60 where truncation would give 59.
    return uint32_t(std::llround(1e9 / double(duration.refreshDuration)));
}

} // namespace grael
