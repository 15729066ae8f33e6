#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

#include <memory>
#include <vector>

namespace grael {

class D3D12Device;

// Timestamps resolved into a readback buffer one query at a time, as they are written.
class D3D12QueryPool : public RenderQueryPool {
public:
    D3D12QueryPool(D3D12Device* device, uint32_t count);
    ~D3D12QueryPool() override;

    void queryResults() override;
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return uint32_t(results.size()); }

    D3D12Device* device = nullptr;
    ID3D12QueryHeap* d3d = nullptr;
    std::vector<uint64_t> results;
    std::unique_ptr<RenderBuffer> readbackBuffer;
};

// Ticks of a timestamp counter at the given frequency in nanoseconds.
uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t frequency);

} // namespace grael
