/*
 * Submits command lists to a Direct3D 12 queue and orders submissions against each other and
 * against the CPU. Semaphores and the CPU fence both wrap an ID3D12Fence and keep a counter beside
 * it, which executeCommandLists reads and advances. A call queues its semaphore waits first, then
 * the lists, then the semaphore signals and last the fence signal, so the signals are reached only
 * after the lists have finished. A submission that waits on a semaphore must come after the call
 * that signals it, because the value to wait for is read at submission.
 */
#include "d3d12/d3d12_queue.h"

#include "d3d12/d3d12_command_list.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_event.h"
#include "d3d12/d3d12_swap_chain.h"

namespace grael {

namespace {

struct SubmissionScratch;

} // namespace

// An unlisted type clears known but still returns DIRECT, a valid enumerator, so callers have to
// test known and not the result.
D3D12_COMMAND_LIST_TYPE toCommandListType(RenderCommandListType type, bool* known) {
    *known = true;
    switch (type) {
    case RenderCommandListType::DIRECT: return D3D12_COMMAND_LIST_TYPE_DIRECT;
    case RenderCommandListType::COMPUTE: return D3D12_COMMAND_LIST_TYPE_COMPUTE;
    case RenderCommandListType::COPY: return D3D12_COMMAND_LIST_TYPE_COPY;
    default: *known = false; return D3D12_COMMAND_LIST_TYPE_DIRECT;
    }
}

D3D12CommandQueue::D3D12CommandQueue(D3D12Device* owner, RenderCommandListType queueType)
    : device(owner), type(queueType) {
    bool known = false;
    D3D12_COMMAND_QUEUE_DESC desc = {};
    desc.Type = toCommandListType(type, &known);
    desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    if (!known) return;
    const HRESULT res = device->d3d->CreateCommandQueue(&desc, IID_PPV_ARGS(&d3d));
    if (FAILED(res)) {
        reportFailure("CreateCommandQueue", res);
        d3d = nullptr;
    }
}

D3D12CommandQueue::~D3D12CommandQueue() { releaseInterface(d3d); }

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList() {
    return std::make_unique<D3D12CommandList>(this);
}

std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<D3D12SwapChain>(this, desc);
}

void D3D12CommandQueue::executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                            RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore* const* signalSemaphores,
                                            uint32_t signalSemaphoreCount, RenderCommandFence* signalFence,
                                            const uint32_t*) {
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        auto* semaphore = static_cast<D3D12CommandSemaphore*>(waitSemaphores[i]);
        // Queues the wait on the GPU timeline; the CPU goes on at once.
        d3d->Wait(semaphore->d3d, semaphore->semaphoreValue);
    }
    if (commandListCount != 0) {
        auto& lists = scratch<ID3D12CommandList*, SubmissionScratch>();
        for (uint32_t i = 0; i < commandListCount; i++) {
            lists.push_back(static_cast<const D3D12CommandList*>(commandLists[i])->d3d);
        }
        d3d->ExecuteCommandLists(UINT(lists.size()), lists.data());
        // Buffers, and the textures a copy queue used or a copy promoted to a read, return to
        // the common state when the submission ends; later lists start from there.
        for (uint32_t i = 0; i < commandListCount; i++) {
            // The lists hold pointers to the tracked states, so the owners of those states have to
            // be alive at submission.
            for (D3D12_RESOURCE_STATES* state : static_cast<const D3D12CommandList*>(commandLists[i])->decayingStates) {
                *state = D3D12_RESOURCE_STATE_COMMON;
            }
        }
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        auto* semaphore = static_cast<D3D12CommandSemaphore*>(signalSemaphores[i]);
        // Advancing first gives each signal a new value: from the starting 1 the first signal is
        // 2, and later waits read 2.
        semaphore->semaphoreValue++;
        d3d->Signal(semaphore->d3d, semaphore->semaphoreValue);
    }
    if (signalFence != nullptr) {
        auto* fence = static_cast<D3D12CommandFence*>(signalFence);
        // Here the counter moves after use: the first submission signals 1, arms the event for 1
        // and leaves 2 for the next.
        d3d->Signal(fence->d3d, fence->fenceValue);
        // If the GPU has already reached the value, the event is set immediately, so arming it
        // after the signal loses no wake-up.
        fence->d3d->SetEventOnCompletion(fence->fenceValue, fence->fenceEvent);
        fence->fenceValue++;
    }
}

void D3D12CommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    waitForEvent(static_cast<D3D12CommandFence*>(fence)->fenceEvent);
}

D3D12CommandFence::D3D12CommandFence(D3D12Device* owner) : device(owner) {
    // Zero lies below the first signalled value, 1, so the fence does not count as reached before
    // a submission.
    const HRESULT res = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&d3d));
    if (FAILED(res)) {
        reportFailure("CreateFence", res);
        d3d = nullptr;
        return;
    }
    fenceEvent = createEvent();
    fenceValue = 1;
}

D3D12CommandFence::~D3D12CommandFence() {
    releaseInterface(d3d);
    closeEvent(fenceEvent);
}

D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device* owner) : device(owner) {
    const HRESULT res = device->d3d->CreateFence(1, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&d3d));
    if (FAILED(res)) {
        reportFailure("CreateFence", res);
        d3d = nullptr;
        return;
    }
    semaphoreValue = 1;
}

D3D12CommandSemaphore::~D3D12CommandSemaphore() { releaseInterface(d3d); }

} // namespace grael
