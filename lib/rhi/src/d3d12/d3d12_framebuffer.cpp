/*
 * Turns a framebuffer description into render-target and depth-stencil descriptors. For each
 * attachment the constructor settles on a texture and an optional view, targetView reduces the
 * pair to a kind plus mip and slice range, and addColorTarget or setDepthTarget translates that
 * into the matching Direct3D structure. Each descriptor takes one slot from a heap of the device,
 * and the destructor returns the slots. When a heap is full, the attachment is logged and left
 * out, and construction goes on.
 */
#include "d3d12/d3d12_framebuffer.h"

#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_descriptor_heap.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_texture.h"
#include "platform/log.h"

namespace grael {

namespace {

constexpr const char* kNoFreeSpace = "Allocator was unable to find free space for the set.";

// The dimension of a render-target or depth-stencil view and its fields; depth views have
// no 3D kind.
enum class TargetKind { NONE, TEXTURE_1D, TEXTURE_1D_ARRAY, TEXTURE_2D, TEXTURE_2D_ARRAY, TEXTURE_2D_MS,
                        TEXTURE_2D_MS_ARRAY, TEXTURE_3D };

// Shared by the colour and depth paths, so that the choice of kind is made once. The slice fields
// matter only for the array kinds.
struct TargetView {
    TargetKind kind = TargetKind::NONE;
    uint32_t mipSlice = 0;
    uint32_t firstArraySlice = 0;
    uint32_t arraySize = 0;
};

// The dimension comes from the view if there is one, otherwise from the texture. Whether the
// result is an array or multisampled always depends on the texture: a 2D view of slice 2 alone in
// a texture of 6 slices gives TEXTURE_2D_ARRAY with firstArraySlice 2 and arraySize 1. A plain 2D
// kind could not name that slice. Dimensions not handled below keep the kind NONE.
TargetView targetView(const D3D12Texture* texture, const D3D12TextureView* view) {
    const RenderTextureDesc& t = texture->desc;
    const bool array = t.arraySize >= 2;
    const bool msaa = t.multisampling.sampleCount >= 2;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    TargetView out;
    if (view != nullptr) {
        dimension = view->desc.dimension;
        out.mipSlice = view->desc.mipSlice;
        out.firstArraySlice = view->desc.arrayIndex;
        out.arraySize = view->desc.arraySize;
    } else {
        switch (t.dimension) {
        case RenderTextureDimension::TEXTURE_1D: dimension = RenderTextureViewDimension::TEXTURE_1D; break;
        case RenderTextureDimension::TEXTURE_2D: dimension = RenderTextureViewDimension::TEXTURE_2D; break;
        case RenderTextureDimension::TEXTURE_3D: dimension = RenderTextureViewDimension::TEXTURE_3D; break;
        default: break;
        }
        // Without a view the target covers mip 0 and all slices, as the other two fields keep
        // their zeros.
        out.arraySize = t.arraySize;
    }
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        out.kind = array ? TargetKind::TEXTURE_1D_ARRAY : TargetKind::TEXTURE_1D;
        break;
    case RenderTextureViewDimension::TEXTURE_2D:
        out.kind = array ? (msaa ? TargetKind::TEXTURE_2D_MS_ARRAY : TargetKind::TEXTURE_2D_ARRAY)
                         : (msaa ? TargetKind::TEXTURE_2D_MS : TargetKind::TEXTURE_2D);
        break;
    case RenderTextureViewDimension::TEXTURE_3D: out.kind = TargetKind::TEXTURE_3D; break;
    default: break;
    }
    return out;
}

} // namespace

// A view takes precedence over a plain attachment and brings its own texture. The array of views
// may be absent, or hold null for single attachments, and colorAttachments[i] is then used
// instead.
D3D12Framebuffer::D3D12Framebuffer(D3D12Device* owner, const RenderFramebufferDesc& desc) : device(owner) {
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const auto* view = desc.colorAttachmentViews != nullptr
                               ? static_cast<const D3D12TextureView*>(desc.colorAttachmentViews[i])
                               : nullptr;
        const auto* texture =
            view != nullptr ? view->texture : static_cast<const D3D12Texture*>(desc.colorAttachments[i]);
        // The first colour attachment sets the framebuffer's size. Depth sets it only when there
        // are no colour attachments.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        addColorTarget(texture, view);
    }
    if (desc.depthAttachmentView != nullptr || desc.depthAttachment != nullptr) {
        const auto* view = static_cast<const D3D12TextureView*>(desc.depthAttachmentView);
        const auto* texture = view != nullptr ? view->texture : static_cast<const D3D12Texture*>(desc.depthAttachment);
        if (desc.colorAttachmentsCount == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        setDepthTarget(texture, view, desc.depthAttachmentReadOnly);
    }
}

// Slots were allocated one at a time, so they are freed one at a time. This reads the device's
// allocators, which must still exist.
D3D12Framebuffer::~D3D12Framebuffer() {
    for (uint32_t index : colorHandleIndices) device->colorTargetHeapAllocator->free(index, 1);
    if (depthHandleIndex != 0xFFFFFFFFu) device->depthTargetHeapAllocator->free(depthHandleIndex, 1);
}

// The slot is taken first, so that a full heap leaves every member untouched.
void D3D12Framebuffer::addColorTarget(const D3D12Texture* texture, const D3D12TextureView* view) {
    const uint32_t slot = device->colorTargetHeapAllocator->allocate(1);
    if (slot == kNoDescriptor) {
        platform::log_error("%s", kNoFreeSpace);
        return;
    }
    const TargetView v = targetView(texture, view);
    D3D12_RENDER_TARGET_VIEW_DESC rtv = {};
    // A view may reinterpret the texture, so its format wins over the texture's own.
    rtv.Format = toDXGI(view != nullptr ? view->desc.format : texture->desc.format);
    switch (v.kind) {
    case TargetKind::TEXTURE_1D:
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1D;
        rtv.Texture1D.MipSlice = v.mipSlice;
        break;
    case TargetKind::TEXTURE_1D_ARRAY:
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1DARRAY;
        rtv.Texture1DArray = {v.mipSlice, v.firstArraySlice, v.arraySize};
        break;
    case TargetKind::TEXTURE_2D:
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
        rtv.Texture2D.MipSlice = v.mipSlice;
        break;
    case TargetKind::TEXTURE_2D_ARRAY:
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
        rtv.Texture2DArray = {v.mipSlice, v.firstArraySlice, v.arraySize, 0};
        break;
    // Multisampled textures have a single mip level, so these two kinds carry no mip slice.
    case TargetKind::TEXTURE_2D_MS: rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMS; break;
    case TargetKind::TEXTURE_2D_MS_ARRAY:
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY;
        rtv.Texture2DMSArray = {v.firstArraySlice, v.arraySize};
        break;
    case TargetKind::TEXTURE_3D:
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        // Selects one depth slice of the volume, the first: the fields are mip, first slice and
        // slice count.
        rtv.Texture3D = {v.mipSlice, 0, 1};
        break;
    case TargetKind::NONE: break;
    }
    const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->colorTargetHeapAllocator->getCPUHandleAt(slot);
    device->d3d->CreateRenderTargetView(texture->d3d, &rtv, handle);
    // Pushed together, so that entry n of all three vectors belongs to the same target. A target
    // that got no slot is in none of them.
    colorTargets.push_back(texture);
    colorHandles.push_back(handle);
    colorHandleIndices.push_back(slot);
}

// The depth counterpart of addColorTarget. There is at most one depth target, so it fills single
// members instead of vectors.
void D3D12Framebuffer::setDepthTarget(const D3D12Texture* texture, const D3D12TextureView* view, bool readOnly) {
    const uint32_t slot = device->depthTargetHeapAllocator->allocate(1);
    if (slot == kNoDescriptor) {
        platform::log_error("%s", kNoFreeSpace);
        return;
    }
    const TargetView v = targetView(texture, view);
    D3D12_DEPTH_STENCIL_VIEW_DESC dsv = {};
    // Depth views need a depth format, so the DXGI format goes through one more conversion than on
    // the colour path.
    dsv.Format = toDepthViewFormat(toDXGI(view != nullptr ? view->desc.format : texture->desc.format));
    dsv.Flags = readOnly ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
    switch (v.kind) {
    case TargetKind::TEXTURE_1D:
        dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1D;
        dsv.Texture1D.MipSlice = v.mipSlice;
        break;
    case TargetKind::TEXTURE_1D_ARRAY:
        dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1DARRAY;
        dsv.Texture1DArray = {v.mipSlice, v.firstArraySlice, v.arraySize};
        break;
    case TargetKind::TEXTURE_2D:
        dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
        dsv.Texture2D.MipSlice = v.mipSlice;
        break;
    case TargetKind::TEXTURE_2D_ARRAY:
        dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
        dsv.Texture2DArray = {v.mipSlice, v.firstArraySlice, v.arraySize};
        break;
    case TargetKind::TEXTURE_2D_MS: dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMS; break;
    case TargetKind::TEXTURE_2D_MS_ARRAY:
        dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY;
        dsv.Texture2DMSArray = {v.firstArraySlice, v.arraySize};
        break;
    case TargetKind::TEXTURE_3D: // no 3D depth views: dimension 0
    case TargetKind::NONE: break;
    }
    depthHandle = device->depthTargetHeapAllocator->getCPUHandleAt(slot);
    device->d3d->CreateDepthStencilView(texture->d3d, &dsv, depthHandle);
    depthTarget = texture;
    // Set only once a slot is held; the destructor takes any value other than the initial one as a
    // slot to free.
    depthHandleIndex = slot;
}

} // namespace grael
