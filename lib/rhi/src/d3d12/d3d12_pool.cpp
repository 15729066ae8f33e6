/*
 * Wraps a memory pool of the device's allocator: the constructor translates the description and
 * creates the pool, the destructor returns it, and buffers and textures are created with a pointer
 * to it.
 */
#include "d3d12/d3d12_pool.h"

#include "d3d12/d3d12_buffer.h"
#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_resource_allocator.h"
#include "d3d12/d3d12_texture.h"

namespace grael {

D3D12Pool::D3D12Pool(D3D12Device* owner, const RenderPoolDesc& poolDesc, bool customUpload)
    : device(owner), desc(poolDesc) {
    D3D12PoolDesc d;
    d.linear = desc.useLinearAlgorithm;
    // Both conditions count: without customUpload, a GPU_UPLOAD pool takes the ordinary conversion
    // of its heap type.
    if (customUpload && desc.heapType == RenderHeapType::GPU_UPLOAD) {
        d.heapProperties = device->d3d->GetCustomHeapProperties(0, D3D12_HEAP_TYPE_UPLOAD);
    } else {
        d.heapProperties.Type = toHeapType(desc.heapType);
    }
    // Direct3D refuses textures in a heap with the buffers-only flag, so such a pool is for
    // createBuffer() alone.
    d.heapFlags = desc.allowOnlyBuffers ? D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS : D3D12_HEAP_FLAG_NONE;
    d.minBlockCount = desc.minBlockCount;
    d.maxBlockCount = desc.maxBlockCount;
    const HRESULT res = device->allocator->createPool(d, &d3d);
    if (FAILED(res)) {
        reportFailure("CreatePool", res);
        d3d = nullptr;
    }
}

D3D12Pool::~D3D12Pool() { device->allocator->destroyPool(d3d); }

std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDesc& bufferDesc) {
    return std::make_unique<D3D12Buffer>(device, this, bufferDesc);
}

std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDesc& textureDesc) {
    return std::make_unique<D3D12Texture>(device, this, textureDesc);
}

} // namespace grael
