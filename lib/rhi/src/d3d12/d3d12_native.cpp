// The native objects behind the back end's device, swap chain and lists, for the code that
// records Direct3D 12 drawing of its own (the renderer inspector's overlay).
#include <grael/d3d12_interface.h>

#include "d3d12/d3d12_command_list.h"
#include "d3d12/d3d12_descriptor_heap.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_interface.h"
#include "d3d12/d3d12_queue.h"
#include "d3d12/d3d12_swap_chain.h"

namespace grael {

// Clears the output first, so a refused call leaves viewHeap null and releaseNativeHandles() then
// does nothing. On success the caller holds one slot of the device's view heap and must give it
// back through releaseNativeHandles().
bool getNativeHandles(RenderDevice* renderDevice, RenderSwapChain* renderSwapChain, D3D12NativeHandles* out) {
    *out = {};
    auto* device = dynamic_cast<D3D12Device*>(renderDevice);
    auto* swapChain = dynamic_cast<D3D12SwapChain*>(renderSwapChain);
    if (device == nullptr || swapChain == nullptr || device->d3d == nullptr || swapChain->d3d == nullptr) return false;
    // Taken only after the checks above, so no early return leaves a slot allocated.
    const uint32_t slot = device->viewHeapAllocator->allocate(1);
    if (slot == kNoDescriptor) return false;
    out->device = device->d3d;
    out->queue = swapChain->commandQueue->d3d;
    out->viewHeap = device->viewHeapAllocator->heap;
    out->viewCpuHandle = device->viewHeapAllocator->getCPUHandleAt(slot);
    out->viewGpuHandle = device->viewHeapAllocator->getGPUHandleAt(slot);
    out->swapChainFormat = swapChain->nativeFormat;
    out->swapChainTextureCount = swapChain->getTextureCount();
    out->serializeRootSignature = device->renderInterface->entryPoints.serializeRootSignature;
    out->legacyCompile = device->renderInterface->entryPoints.legacyCompile;
    return true;
}

void releaseNativeHandles(RenderDevice* renderDevice, const D3D12NativeHandles& handles) {
    auto* device = dynamic_cast<D3D12Device*>(renderDevice);
    if (device == nullptr || handles.viewHeap == nullptr) return;
    const D3D12DescriptorHeapAllocator& heap = *device->viewHeapAllocator;
    // Recovers the slot number from the CPU handle, since the handles do not carry it: with a heap
    // start of 1000 and an increment of 32, a handle at 1096 is slot (1096 - 1000) / 32 = 3.
    const auto slot = uint32_t((handles.viewCpuHandle.ptr - heap.cpuDescriptorHeapStart.ptr) / heap.descriptorHandleIncrement);
    device->viewHeapAllocator->free(slot, 1);
}

ID3D12GraphicsCommandList* beginNativeCommands(RenderCommandList* renderList) {
    auto* list = dynamic_cast<D3D12CommandList*>(renderList);
    if (list == nullptr || list->d3d == nullptr) return nullptr;
    // Descriptor tables refer to the heaps bound on the list, so these are set before the caller
    // records anything of its own.
    list->setDescriptorHeaps();
    return list->d3d;
}

} // namespace grael
