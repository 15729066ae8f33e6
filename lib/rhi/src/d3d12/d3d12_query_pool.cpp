/*
 * Owns a timestamp query heap with a readback buffer for its values; queryResults() copies them
 * out and converts them to nanoseconds.
 */
#include "d3d12/d3d12_query_pool.h"

#include "d3d12/d3d12_device.h"

#include <cstring>

namespace grael {

// At a frequency of 10,000,000 ticks a second, 25 ticks are 2500 nanoseconds. Dividing as doubles
// keeps the fraction that integer division would drop.
uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t frequency) {
    return uint64_t(double(ticks) / double(frequency) * 1000000000.0);
}

D3D12QueryPool::D3D12QueryPool(D3D12Device* owner, uint32_t count) : device(owner) {
    D3D12_QUERY_HEAP_DESC desc = {};
    desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    desc.Count = count;
    const HRESULT res = device->d3d->CreateQueryHeap(&desc, IID_PPV_ARGS(&d3d));
    if (FAILED(res)) {
        reportFailure("CreateQueryHeap", res);
        d3d = nullptr;
        return;
    }
    // Each timestamp is a 64-bit value, hence 8 bytes a query.
    readbackBuffer = device->createBuffer({uint64_t(count) * 8, RenderHeapType::READBACK, 0, false});
    results.assign(count, 0);
}

D3D12QueryPool::~D3D12QueryPool() {
    releaseInterface(d3d);
    readbackBuffer.reset();
}

void D3D12QueryPool::queryResults() {
    if (!readbackBuffer) return;
    const void* data = readbackBuffer->map(0, nullptr);
    if (data == nullptr) return;
    std::memcpy(results.data(), data, results.size() * sizeof(uint64_t));
    // An empty range tells Direct3D that the CPU changed nothing.
    const RenderRange nothingWritten = {0, 0};
    readbackBuffer->unmap(0, &nothingWritten);
    for (uint64_t& value : results) value = ticksToNanoseconds(value, device->timestampFrequency);
}

} // namespace grael
