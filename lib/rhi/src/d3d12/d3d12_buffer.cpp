/*
 * Creates a buffer resource through the device's allocator and gives the CPU and GPU access to it.
 * The constructor derives the resource description and the starting state from the buffer's flags
 * and heap, and the command list later moves that state with its barriers. Mapping, naming and
 * address queries test d3d first, so they tolerate a buffer without a resource.
 */
#include "d3d12/d3d12_buffer.h"

#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_pool.h"
#include "d3d12/d3d12_resource_allocator.h"
#include "d3d12/d3d12_text.h"
#include "platform/log.h"

#include <atomic>

namespace grael {

namespace {

// The first failing map of the process is reported; later ones are silent.
std::atomic<bool> g_mapFailureReported{false};

} // namespace

D3D12_RESOURCE_STATES initialBufferState(const RenderBufferDesc& desc, RenderHeapType heapType) {
    D3D12_RESOURCE_STATES state = (desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE)
                                      ? D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE
                                      : D3D12_RESOURCE_STATE_COMMON;
    // COMMON is zero, so for a buffer without the acceleration structure flag the OR yields
    // exactly the state the heap demands.
    if (heapType == RenderHeapType::UPLOAD) state |= D3D12_RESOURCE_STATE_GENERIC_READ;
    if (heapType == RenderHeapType::READBACK) state |= D3D12_RESOURCE_STATE_COPY_DEST;
    return state;
}

D3D12_RESOURCE_DESC bufferResourceDesc(const RenderBufferDesc& desc) {
    D3D12_RESOURCE_DESC out = {};
    out.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    // Constant buffer views are sized in steps of 256 bytes, so the buffer is rounded up to let a
    // view cover its tail: 100 becomes 256 and 260 becomes 512.
    out.Width = (desc.flags & RenderBufferFlag::CONSTANT) ? alignUp(desc.size, 256) : desc.size;
    out.Height = 1;
    out.DepthOrArraySize = 1;
    out.MipLevels = 1;
    out.Format = DXGI_FORMAT_UNKNOWN;
    out.SampleDesc = {1, 0};
    out.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // Acceleration structure builds write their result and scratch data through unordered access,
    // so those buffers need the flag even when UNORDERED_ACCESS was not requested.
    constexpr uint32_t kWritable = RenderBufferFlag::ACCELERATION_STRUCTURE |
                                   RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH | RenderBufferFlag::UNORDERED_ACCESS;
    out.Flags = (desc.flags & kWritable) ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
    return out;
}

D3D12Buffer::D3D12Buffer(D3D12Device* owner, D3D12Pool* owningPool, const RenderBufferDesc& bufferDesc)
    : device(owner), pool(owningPool), desc(bufferDesc) {
    // A pool's heap decides where the buffer lives, whatever its description asks for.
    const RenderHeapType heapType = pool != nullptr && pool->d3d != nullptr ? pool->desc.heapType : desc.heapType;
    // Barriers skip such a buffer, because Direct3D 12 does not let resources of these heaps leave
    // their starting state.
    fixedState = heapType == RenderHeapType::UPLOAD || heapType == RenderHeapType::READBACK;
    resourceStates = initialBufferState(desc, heapType);
    D3D12AllocationRequest request;
    request.committed = desc.committed;
    request.heapType = toHeapType(desc.heapType);
    request.pool = pool != nullptr ? pool->d3d : nullptr;
    const HRESULT res = device->allocator->createResource(request, bufferResourceDesc(desc), resourceStates, nullptr,
                                                          &allocation, &d3d);
    if (FAILED(res)) reportFailure("CreateResource", res);
}

D3D12Buffer::~D3D12Buffer() {
    if (allocation == nullptr) return;
    // The resource goes before the allocation that backs it.
    releaseInterface(d3d);
    device->allocator->free(allocation);
}

// A null range tells the driver that the CPU may read the whole subresource; an empty range (begin
// equal to end) says it will read nothing. Returns null on failure.
void* D3D12Buffer::map(uint32_t subresource, const RenderRange* readRange) {
    void* data = nullptr;
    const D3D12_RANGE range = readRange != nullptr ? D3D12_RANGE{SIZE_T(readRange->begin), SIZE_T(readRange->end)}
                                                   : D3D12_RANGE{};
    // A missing resource takes the same failure path as a failed Map.
    const HRESULT res = d3d != nullptr ? d3d->Map(subresource, readRange != nullptr ? &range : nullptr, &data)
                                       : E_POINTER;
    if (SUCCEEDED(res)) return data;
    // exchange lets one thread through even when several maps fail at once.
    if (!g_mapFailureReported.exchange(true)) {
        const HRESULT removed = device->d3d->GetDeviceRemovedReason();
        platform::log_error("ID3D12Resource::Map failed with error code 0x%lX (device removed reason 0x%lX).",
                            static_cast<unsigned long>(static_cast<uint32_t>(res)),
                            static_cast<unsigned long>(static_cast<uint32_t>(removed)));
    }
    return nullptr;
}

// Here a null range means that the whole subresource may have been written, and an empty one that
// nothing was.
void D3D12Buffer::unmap(uint32_t subresource, const RenderRange* writtenRange) {
    if (d3d == nullptr) return;
    const D3D12_RANGE range = writtenRange != nullptr
                                  ? D3D12_RANGE{SIZE_T(writtenRange->begin), SIZE_T(writtenRange->end)}
                                  : D3D12_RANGE{};
    d3d->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<D3D12BufferFormattedView>(this, format);
}

void D3D12Buffer::setName(const std::string& name) {
    if (d3d != nullptr) d3d->SetName(toWide(name).c_str());
}

uint64_t D3D12Buffer::getDeviceAddress() const { return d3d != nullptr ? d3d->GetGPUVirtualAddress() : 0; }

} // namespace grael
