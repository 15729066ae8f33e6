#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

namespace grael {

class D3D12Buffer;
class D3D12Device;

// A range of a buffer: Direct3D 12 has no object for it. Builds write to the buffer's
// address plus the offset and descriptor sets view it there.
class D3D12AccelerationStructure : public RenderAccelerationStructure {
public:
    D3D12AccelerationStructure(D3D12Device* device, const RenderAccelerationStructureDesc& desc);

    uint64_t address() const;

    D3D12Device* device = nullptr;
    const D3D12Buffer* buffer = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
};

} // namespace grael
