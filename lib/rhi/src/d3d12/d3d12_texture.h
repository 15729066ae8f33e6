#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

namespace grael {

class D3D12Device;
class D3D12Pool;
struct D3D12Allocation;

class D3D12Texture : public RenderTexture {
public:
    // A texture with no resource yet (the swap chain's back buffers).
    D3D12Texture(D3D12Device* device, const RenderTextureDesc& desc);
    D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDesc& desc);
    ~D3D12Texture() override;
    D3D12Texture(D3D12Texture&& other) noexcept;
    D3D12Texture& operator=(D3D12Texture&&) = delete;

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string& name) override;

    ID3D12Resource* d3d = nullptr;
    D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    D3D12Device* device = nullptr;
    D3D12Allocation* allocation = nullptr;
    D3D12Pool* pool = nullptr;
    RenderTextureDesc desc;
};

// A plain record: descriptors are written only where a set or a framebuffer uses it.
class D3D12TextureView : public RenderTextureView {
public:
    D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc);

    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN; // readable by shaders
    D3D12Texture* texture = nullptr;
    RenderTextureViewDesc desc;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipLevels = 0;  // clamped to what the texture has from mipSlice on
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0;  // clamped to what the texture has from arrayIndex on
    uint32_t arrayIndex = 0;
    uint32_t shader4ComponentMapping = 0;
};

D3D12_RESOURCE_DESC textureResourceDesc(const RenderTextureDesc& desc);

} // namespace grael
