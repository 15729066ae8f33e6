#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

namespace grael {

class D3D12Device;

class D3D12CommandQueue : public RenderCommandQueue {
public:
    D3D12CommandQueue(D3D12Device* device, RenderCommandListType type);
    ~D3D12CommandQueue() override;

    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    // The wait stages are not needed: a queue waits for a semaphore before all of the work.
    void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence, const uint32_t* waitStages) override;
    void waitForCommandFence(RenderCommandFence* fence) override;

    ID3D12CommandQueue* d3d = nullptr; // null when creation failed or the type has no queue
    D3D12Device* device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
};

// The CPU waits for a submission on its auto-reset event: one signalling submission lets
// exactly one wait through.
class D3D12CommandFence : public RenderCommandFence {
public:
    explicit D3D12CommandFence(D3D12Device* device);
    ~D3D12CommandFence() override;

    ID3D12Fence* d3d = nullptr;
    D3D12Device* device = nullptr;
    HANDLE fenceEvent = nullptr;
    uint64_t fenceValue = 0; // the value the next signalling submission signals
};

// Waits wait for the latest signal; the fence starts at its first value, so a wait before
// any signal passes at once.
class D3D12CommandSemaphore : public RenderCommandSemaphore {
public:
    explicit D3D12CommandSemaphore(D3D12Device* device);
    ~D3D12CommandSemaphore() override;

    ID3D12Fence* d3d = nullptr;
    D3D12Device* device = nullptr;
    uint64_t semaphoreValue = 0;
};

D3D12_COMMAND_LIST_TYPE toCommandListType(RenderCommandListType type, bool* known);

} // namespace grael
