/*
 * Declares a framebuffer that holds descriptor slots for its attachments from construction to
 * destruction. It does not own the textures it points to.
 */
#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

#include <vector>

namespace grael {

class D3D12Device;
class D3D12Texture;
class D3D12TextureView;

// Render-target and depth-stencil views in the device's two heaps that shaders never see.
class D3D12Framebuffer : public RenderFramebuffer {
public:
    D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc);
    ~D3D12Framebuffer() override;

    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }

    // Not owned; it must outlive the framebuffer, whose destructor returns slots to its heaps.
    D3D12Device* device = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<const D3D12Texture*> colorTargets;
    const D3D12Texture* depthTarget = nullptr;
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
    // Heap slots behind colorHandles, kept because the allocator frees by index, not by handle.
    std::vector<uint32_t> colorHandleIndices;
    D3D12_CPU_DESCRIPTOR_HANDLE depthHandle = {};
    // All bits set means that no depth slot is held.
    uint32_t depthHandleIndex = 0xFFFFFFFFu;

private:
    void addColorTarget(const D3D12Texture* texture, const D3D12TextureView* view);
    void setDepthTarget(const D3D12Texture* texture, const D3D12TextureView* view, bool readOnly);
};

} // namespace grael
