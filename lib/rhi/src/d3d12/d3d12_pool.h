#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

namespace grael {

class D3D12Device;
struct D3D12MemoryPool;

class D3D12Pool : public RenderPool {
public:
    // With customUpload, a GPU_UPLOAD pool takes the adapter's own properties of an upload
    // heap (on unified memory, device-local memory the host writes).
    D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc, bool customUpload);
    ~D3D12Pool() override;

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;

    D3D12MemoryPool* d3d = nullptr;
    D3D12Device* device = nullptr;
    RenderPoolDesc desc;
};

} // namespace grael
