/*
 * Declares a pool that keeps the allocator's pool pointer, null if creation failed, and passes
 * itself to each buffer or texture it creates.
 */
#pragma once

#include <grael/render_interface.h>

#include "vulkan/gpu_allocator.h"

namespace grael {

class VulkanDevice;

class VulkanPool : public RenderPool {
public:
    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    ~VulkanPool() override;

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;

    GpuPool* allocatorPool = nullptr;
    VulkanDevice* device = nullptr;
};

} // namespace grael
