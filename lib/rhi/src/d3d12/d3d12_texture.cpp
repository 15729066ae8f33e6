/*
 * Creates Direct3D 12 textures through the device's allocator and records how views select parts
 * of them. A texture is either built with its own allocation or as an empty shell whose resource
 * someone else fills in and releases. The allocation pointer tells the two apart at destruction.
 * Views hold a plain pointer to their texture and copy nothing from the resource, so the texture
 * must outlive them.
 */
#include "d3d12/d3d12_texture.h"

#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_pool.h"
#include "d3d12/d3d12_resource_allocator.h"
#include "d3d12/d3d12_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace grael {

D3D12_RESOURCE_DESC textureResourceDesc(const RenderTextureDesc& desc) {
    // Zeroing leaves Alignment at 0, which lets Direct3D choose the default alignment.
    D3D12_RESOURCE_DESC out = {};
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: out.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D; break;
    case RenderTextureDimension::TEXTURE_2D: out.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D; break;
    case RenderTextureDimension::TEXTURE_3D: out.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D; break;
    default: out.Dimension = D3D12_RESOURCE_DIMENSION_UNKNOWN; break;
    }
    out.Width = desc.width;
    out.Height = desc.height;
    // One field serves both meanings: a 3D texture takes its depth and ignores arraySize, other
    // dimensions do the reverse. The value must fit in 16 bits.
    out.DepthOrArraySize =
        UINT16(desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize);
    out.MipLevels = UINT16(desc.mipLevels);
    out.Format = toDXGI(desc.format);
    out.SampleDesc = {desc.multisampling.sampleCount, 0};
    out.Layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR
                                                                                : D3D12_TEXTURE_LAYOUT_UNKNOWN;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) out.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) out.Flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    if (desc.flags & RenderTextureFlag::UNORDERED_ACCESS) out.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    return out;
}

D3D12Texture::D3D12Texture(D3D12Device* owner, const RenderTextureDesc& textureDesc)
    : device(owner), desc(textureDesc) {}

D3D12Texture::D3D12Texture(D3D12Device* owner, D3D12Pool* owningPool, const RenderTextureDesc& textureDesc)
    : device(owner), pool(owningPool), desc(textureDesc) {
    // A null pool leaves request.pool null, and the request always names the default heap type.
    D3D12AllocationRequest request;
    request.committed = desc.committed;
    request.heapType = D3D12_HEAP_TYPE_DEFAULT;
    request.pool = pool != nullptr ? pool->d3d : nullptr;
    D3D12_CLEAR_VALUE clear = {};
    if (desc.optimizedClearValue != nullptr) {
        clear.Format = toDXGI(desc.optimizedClearValue->format);
        // The colour is copied as raw bytes, so both types must have the same size.
        static_assert(sizeof(clear.Color) == sizeof(desc.optimizedClearValue->color));
        std::memcpy(clear.Color, &desc.optimizedClearValue->color, sizeof(clear.Color));
    }
    const HRESULT res = device->allocator->createResource(request, textureResourceDesc(desc), resourceStates,
                                                          desc.optimizedClearValue != nullptr ? &clear : nullptr,
                                                          &allocation, &d3d);
    // The constructor reports a failure and does not return it, so a caller has to look at d3d to
    // learn whether the resource exists.
    if (FAILED(res)) reportFailure("CreateResource", res);
}

// Taking d3d and allocation out of the source makes its destructor return early, so the resource
// is released once. The remaining fields are copied and stay readable in the source.
D3D12Texture::D3D12Texture(D3D12Texture&& other) noexcept
    : d3d(std::exchange(other.d3d, nullptr)), resourceStates(other.resourceStates), layout(other.layout),
      device(other.device), allocation(std::exchange(other.allocation, nullptr)), pool(other.pool),
      desc(other.desc) {}

D3D12Texture::~D3D12Texture() {
    if (allocation == nullptr) return; // back buffers belong to their swap chain
    // The resource goes before the allocation whose memory it occupies.
    releaseInterface(d3d);
    device->allocator->free(allocation);
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<D3D12TextureView>(this, viewDesc);
}

void D3D12Texture::setName(const std::string& name) {
    // A shell without a resource ignores the name.
    if (d3d != nullptr) d3d->SetName(toWide(name).c_str());
}

D3D12TextureView::D3D12TextureView(D3D12Texture* viewed, const RenderTextureViewDesc& viewDesc)
    : format(toShaderViewFormat(toDXGI(viewDesc.format))), texture(viewed), desc(viewDesc),
      dimension(viewDesc.dimension), mipSlice(viewDesc.mipSlice), arrayIndex(viewDesc.arrayIndex),
      shader4ComponentMapping(toShader4ComponentMapping(viewDesc.componentMapping)) {
    // A view at mipSlice 3 of a texture with 10 levels that asks for 20 gets min(10 - 3, 20) = 7.
    // The slice and index must lie within the texture for the subtractions to hold.
    mipLevels = std::min(texture->desc.mipLevels - viewDesc.mipSlice, viewDesc.mipLevels);
    arraySize = std::min(texture->desc.arraySize - viewDesc.arrayIndex, viewDesc.arraySize);
}

} // namespace grael
