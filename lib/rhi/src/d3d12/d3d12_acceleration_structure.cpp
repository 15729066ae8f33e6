/*
 * Keeps a buffer range as given and computes its GPU address on request, so the buffer must
 * outlive this object; without a buffer the address is 0.
 */
#include "d3d12/d3d12_acceleration_structure.h"

#include "d3d12/d3d12_buffer.h"

namespace grael {

D3D12AccelerationStructure::D3D12AccelerationStructure(D3D12Device* owner, const RenderAccelerationStructureDesc& desc)
    : device(owner), buffer(static_cast<const D3D12Buffer*>(desc.buffer.ref)), offset(desc.buffer.offset),
      size(desc.size), type(desc.type) {}

uint64_t D3D12AccelerationStructure::address() const {
    return buffer != nullptr ? buffer->getDeviceAddress() + offset : 0;
}

} // namespace grael
