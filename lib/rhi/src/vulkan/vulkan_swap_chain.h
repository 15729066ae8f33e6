#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

#include <memory>
#include <vector>

namespace grael {

class VulkanCommandQueue;
class VulkanTexture;

class VulkanSwapChain : public RenderSwapChain {
public:
    VulkanSwapChain(VulkanCommandQueue* queue, const RenderSwapChainDesc& desc);
    ~VulkanSwapChain() override;

    bool present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                 uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override { return currentPresentMode == VK_PRESENT_MODE_FIFO_KHR; }
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return textureCount; }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return window; }
    bool isEmpty() const override { return swapChain == VK_NULL_HANDLE || width == 0 || height == 0; }
    uint32_t getRefreshRate() const override;

    RenderWindow window = nullptr;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t textureCount = 0;
    bool presentWaitEnabled = false;
    uint32_t maxFrameLatency = 0;
    VkSwapchainKHR swapChain = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    // The window's drawable size the swap chain was last built for: the images' extent may
    // differ from it (the surface clamps it), so a change is noticed against this.
    uint32_t builtClientWidth = 0;
    uint32_t builtClientHeight = 0;
    VkSwapchainCreateInfoKHR createInfo = {};
    VkSurfaceFormatKHR pickedSurfaceFormat = {};
    VkPresentModeKHR currentPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    uint64_t presentCount = 0;
    bool immediatePresentModeSupported = false;

private:
    void clientSize(uint32_t* w, uint32_t* h) const;
    void releaseSwapChain();
};

// The image count to ask for: a request above the surface's maximum becomes the maximum
// (a maximum of 0 means none), and the result is at least the minimum.
uint32_t swapChainImageCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount);

// The image usages to ask for among those the surface supports: colour attachment (0 when
// the surface lacks even that), and sampling and copy destination where it has them.
VkImageUsageFlags swapChainImageUsage(VkImageUsageFlags supported);

// The present id that wait() waits for, or 0 when it returns at once.
uint64_t presentIdToWaitFor(uint64_t presentCount, uint32_t maxFrameLatency);

} // namespace grael
