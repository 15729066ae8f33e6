/*
 * Hands out contiguous index ranges of one descriptor heap and turns indices into CPU and GPU
 * handles. The free space is held twice, by first index for merging and by length for best-fit
 * search, and both maps change together under one mutex. The constructor seeds them with a single
 * block covering the heap; allocate splits blocks and free joins them again.
 */
#include "d3d12/d3d12_descriptor_heap.h"

#include "d3d12/d3d12_device.h"

namespace grael {

D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device* owner, uint32_t heapSize,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE type)
    : device(owner) {
    // Direct3D 12 accepts the shader-visible flag for these two heap types alone; for others the
    // GPU start stays zero.
    const bool shaderVisible = type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    desc.Type = type;
    desc.NumDescriptors = heapSize;
    desc.Flags = shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    descriptorHandleIncrement = device->d3d->GetDescriptorHandleIncrementSize(type);
    const HRESULT res = device->d3d->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap));
    // On failure size and freeCount stay 0 and both maps stay empty, so a later allocate returns
    // kNoDescriptor.
    if (FAILED(res)) {
        reportFailure("CreateDescriptorHeap", res);
        heap = nullptr;
        return;
    }
    size = heapSize;
    freeCount = heapSize;
    cpuDescriptorHeapStart = heap->GetCPUDescriptorHandleForHeapStart();
    if (shaderVisible) gpuDescriptorHeapStart = heap->GetGPUDescriptorHandleForHeapStart();
    insertFreeBlock(0, heapSize);
}

D3D12DescriptorHeapAllocator::~D3D12DescriptorHeapAllocator() { releaseInterface(heap); }

// The stored iterator lets free erase exactly this entry from the size map, where several blocks
// may share a length. The mutex must be held, except during construction.
void D3D12DescriptorHeapAllocator::insertFreeBlock(uint32_t offset, uint32_t length) {
    // A multimap keeps equal lengths in insertion order, so ties go to the older block.
    const auto bySize = sizeFreeBlocks.emplace(length, offset);
    offsetFreeBlocks.emplace(offset, FreeBlock{length, bySize});
}

uint32_t D3D12DescriptorHeapAllocator::allocate(uint32_t count) {
    std::lock_guard lock(allocationMutex);
    if (freeCount < count) return kNoDescriptor;
    // The total can suffice while no single block does, hence the second test. With free lengths 4
    // and 10, a request for 6 takes the 10 and puts back its last 4.
    const auto fit = sizeFreeBlocks.lower_bound(count);
    if (fit == sizeFreeBlocks.end()) return kNoDescriptor;
    const uint32_t offset = fit->second, length = fit->first;
    sizeFreeBlocks.erase(fit);
    offsetFreeBlocks.erase(offset);
    if (length > count) insertFreeBlock(offset + count, length - count);
    freeCount -= count;
    return offset;
}

void D3D12DescriptorHeapAllocator::free(uint32_t offset, uint32_t count) {
    std::lock_guard lock(allocationMutex);
    freeCount += count;
    uint32_t start = offset, length = count;
    // Finds the neighbours on both sides. With 0..3 and 10..15 free, releasing 4..9 joins all
    // three into one block of length 16.
    auto next = offsetFreeBlocks.upper_bound(offset);
    if (next != offsetFreeBlocks.begin()) {
        const auto previous = std::prev(next);
        if (previous->first + previous->second.length == start) {
            start = previous->first;
            length += previous->second.length;
            sizeFreeBlocks.erase(previous->second.bySize);
            offsetFreeBlocks.erase(previous);
        }
    }
    if (next != offsetFreeBlocks.end() && next->first == start + length) {
        length += next->second.length;
        sizeFreeBlocks.erase(next->second.bySize);
        offsetFreeBlocks.erase(next);
    }
    insertFreeBlock(start, length);
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getCPUHandleAt(uint32_t index) const {
    return {cpuDescriptorHeapStart.ptr + SIZE_T(index) * descriptorHandleIncrement};
}

D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getGPUHandleAt(uint32_t index) const {
    return {gpuDescriptorHeapStart.ptr + UINT64(index) * descriptorHandleIncrement};
}

std::map<uint32_t, uint32_t> D3D12DescriptorHeapAllocator::freeBlocks() const {
    std::lock_guard lock(allocationMutex);
    std::map<uint32_t, uint32_t> out;
    for (const auto& [offset, block] : offsetFreeBlocks) out.emplace(offset, block.length);
    return out;
}

} // namespace grael
