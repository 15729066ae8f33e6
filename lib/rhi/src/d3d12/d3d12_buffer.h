#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

namespace grael {

class D3D12Device;
class D3D12Pool;
struct D3D12Allocation;

class D3D12Buffer : public RenderBuffer {
public:
    D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc);
    ~D3D12Buffer() override;

    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    uint64_t getDeviceAddress() const override;

    ID3D12Resource* d3d = nullptr;
    // Set at creation and afterwards only by command-list barriers.
    D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
    D3D12Device* device = nullptr;
    D3D12Allocation* allocation = nullptr;
    D3D12Pool* pool = nullptr;
    RenderBufferDesc desc;
    // Buffers of upload and readback heaps keep the one state those heaps allow.
    bool fixedState = false;
};

class D3D12BufferFormattedView : public RenderBufferFormattedView {
public:
    D3D12BufferFormattedView(D3D12Buffer* buffer, RenderFormat format) : format(format), buffer(buffer) {}

    RenderFormat format;
    D3D12Buffer* buffer;
};

// The state a new buffer starts in: acceleration structures stay in theirs, upload heaps
// are read by the GPU and readback heaps written by it. heapType is the heap the buffer
// lives in (its pool's, when it has one).
D3D12_RESOURCE_STATES initialBufferState(const RenderBufferDesc& desc, RenderHeapType heapType);
D3D12_RESOURCE_DESC bufferResourceDesc(const RenderBufferDesc& desc);

} // namespace grael
