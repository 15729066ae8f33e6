// The stand-in's queues and command lists: commands are recorded as they are called and
// carried out in order on the resources' memory when a queue reaches them, with the
// platform's resource-state rules checked on the way.
#include "d3d12/standin_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace grael::standin {

namespace {

// States that do not write. use() tests a requested state against this mask to decide whether a
// resource in the common state is promoted "to reads", which lets it gather further read states
// and decay again after the work.
constexpr D3D12_RESOURCE_STATES kReadOnly =
    D3D12_RESOURCE_STATE_GENERIC_READ | D3D12_RESOURCE_STATE_RESOLVE_SOURCE | D3D12_RESOURCE_STATE_DEPTH_READ;

// Sixteen digits, the "0x" and the terminator need 19 characters, so a full 64-bit value fits.
std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

Resource* res(ID3D12Resource* r) { return static_cast<Resource*>(r); }

// A region of texels in memory: where rows and slices start and how big one element is.
struct Surface {
    // Null marks a surface that failed its range check; copyRegion then copies nothing.
    uint8_t* bytes = nullptr;
    // For block formats a row is a row of 4x4 blocks, so rowPitch steps four texel rows at once.
    uint64_t rowPitch = 0, slicePitch = 0;
    uint32_t element = 0;
    // When set, element is the size of one 4x4 block rather than of one texel.
    bool blocks = false;
    uint32_t width = 0, height = 0, depth = 0; // texels
};

// Subresources are numbered mip by mip within each array slice, so the remainder gives the mip:
// with 3 mip levels, index 4 is mip 1 of slice 1. A MipLevels of 0 is taken as 1 to keep the
// division valid, and the width and height of small mips stop at 1 texel.
Surface subresourceSurface(Resource* r, UINT index) {
    const UINT mip = index % std::max<UINT>(r->desc.MipLevels, 1);
    Surface s;
    s.element = formatBytes(r->desc.Format, &s.blocks);
    s.bytes = r->bytes() + r->subresourceOffset(index);
    s.rowPitch = r->rowPitch(mip);
    s.slicePitch = s.rowPitch * r->rowCount(mip);
    s.width = std::max<uint32_t>(uint32_t(r->desc.Width >> mip), 1);
    s.height = std::max<uint32_t>(r->desc.Height >> mip, 1);
    s.depth = r->depthOf(mip);
    return s;
}

// Describes a texture laid out in a buffer by a placed footprint. A misaligned pitch or offset is
// reported but the surface is still usable, so the copy goes on; a footprint outside the buffer
// gives a surface without bytes.
Surface footprintSurface(Platform& platform, Resource* r, const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& fp) {
    Surface s;
    s.element = formatBytes(fp.Footprint.Format, &s.blocks);
    if (fp.Footprint.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT != 0) {
        platform.report("CopyTextureRegion: the footprint's row pitch " + std::to_string(fp.Footprint.RowPitch) +
                        " is not a multiple of 256");
    }
    if (fp.Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT != 0) {
        platform.report("CopyTextureRegion: the footprint's offset is not a multiple of 512");
    }
    // A partly filled block still takes a whole block row: a height of 6 texels gives (6 + 3) / 4
    // = 2 rows.
    const uint32_t rows = s.blocks ? (fp.Footprint.Height + 3) / 4 : fp.Footprint.Height;
    s.rowPitch = fp.Footprint.RowPitch;
    s.slicePitch = s.rowPitch * rows;
    s.width = fp.Footprint.Width;
    s.height = fp.Footprint.Height;
    s.depth = fp.Footprint.Depth;
    const uint64_t needed = fp.Offset + s.slicePitch * std::max<uint32_t>(s.depth, 1);
    if (needed > r->size + s.rowPitch) {
        platform.report("CopyTextureRegion: the footprint reaches past the end of its buffer");
        // Tells copyRegion to leave the copy out, since the error has been reported here.
        s.bytes = nullptr;
        return s;
    }
    s.bytes = r->bytes() + fp.Offset;
    return s;
}

// Copies the box of src (in texels) to dst at (x, y, z); block formats move whole blocks.
void copyRegion(Platform& platform, Surface& dst, UINT x, UINT y, UINT z, const Surface& src, D3D12_BOX box) {
    if (dst.bytes == nullptr || src.bytes == nullptr) return;
    // The formats themselves may differ as long as elements are equally large and both or neither
    // are blocks, because the copy moves raw bytes without converting them.
    if (dst.element != src.element || dst.blocks != src.blocks) {
        platform.report("CopyTextureRegion: the two locations' formats differ in size");
        return;
    }
    const uint32_t b = src.blocks ? 4 : 1;
    // Block formats may run up to 3 texels past an edge, because a mip smaller than a block still
    // stores a whole one: a box 4 texels wide fits a mip 2 texels wide, as 4 is not above 2 + 3.
    // Depth has no such margin, as blocks are one slice deep.
    if (box.right > src.width + (b - 1) || box.bottom > src.height + (b - 1) || box.back > src.depth ||
        x + (box.right - box.left) > dst.width + (b - 1) || y + (box.bottom - box.top) > dst.height + (b - 1) ||
        z + (box.back - box.front) > dst.depth) {
        platform.report("CopyTextureRegion: the region lies outside one of the locations");
        return;
    }
    // Texels are rounded up to whole blocks: a box 6 texels wide with 8-byte blocks gives (6 + 3)
    // / 4 = 2 blocks, or 16 bytes. For other formats b is 1 and the rounding has no effect.
    const uint64_t rowBytes = uint64_t((box.right - box.left + b - 1) / b) * src.element;
    const uint32_t rows = (box.bottom - box.top + b - 1) / b;
    for (uint32_t d = 0; d < box.back - box.front; d++) {
        for (uint32_t row = 0; row < rows; row++) {
            // Dividing by b turns texel positions into block positions, so a top of 8 in a block
            // format starts at block row 2. The division rounds down, hence an origin inside a
            // block moves that whole block.
            const uint8_t* from = src.bytes + (box.front + d) * src.slicePitch + (box.top / b + row) * src.rowPitch +
                                  box.left / b * src.element;
            uint8_t* to = dst.bytes + (z + d) * dst.slicePitch + (y / b + row) * dst.rowPitch + x / b * dst.element;
            // Source and destination may be the same resource, so the rows can overlap; memmove
            // allows for that where memcpy does not.
            std::memmove(to, from, rowBytes);
        }
    }
}

// One texel of a clear colour in the formats the stand-in models; false for the others.
bool encodeColor(DXGI_FORMAT format, const float c[4], uint8_t out[16], uint32_t* size) {
    // Clamps before scaling, so values outside 0 to 1 cannot wrap in the cast. Halves round away
    // from zero: 0.5 gives 127.5 and is stored as 128.
    auto unorm8 = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM: case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        for (int i = 0; i < 4; i++) out[i] = unorm8(c[i]);
        *size = 4;
        return true;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
        // The colour arrives as red, green, blue, alpha, while this format stores blue first, so
        // channels 0 and 2 change places.
        out[0] = unorm8(c[2]), out[1] = unorm8(c[1]), out[2] = unorm8(c[0]), out[3] = unorm8(c[3]);
        *size = 4;
        return true;
    case DXGI_FORMAT_R32_FLOAT: std::memcpy(out, c, 4); *size = 4; return true;
    case DXGI_FORMAT_R32G32B32A32_FLOAT: std::memcpy(out, c, 16); *size = 16; return true;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
        for (int i = 0; i < 4; i++) {
            const auto v = uint16_t(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 65535.0f));
            std::memcpy(out + 2 * i, &v, 2);
        }
        *size = 8;
        return true;
    default: return false;
    }
}

// Fills a subresource's texels inside the rectangles (all of it without any) with value.
void fill(Resource* r, UINT mip, const uint8_t* value, uint32_t size, UINT rectCount, const D3D12_RECT* rects) {
    Surface s = subresourceSurface(r, mip);
    const uint32_t samples = std::max<UINT>(r->desc.SampleDesc.Count, 1);
    D3D12_RECT whole = {0, 0, LONG(s.width), LONG(s.height)};
    // Without rectangles the loop still runs once, with the whole surface as its rectangle.
    for (UINT k = 0; k < std::max<UINT>(rectCount, 1); k++) {
        const D3D12_RECT rect = rectCount != 0 ? rects[k] : whole;
        // The samples of a multisampled texture lie one after another, each a full slice, and a
        // clear sets them all. ResolveSubresource reads them back in the same layout.
        for (uint32_t sample = 0; sample < samples; sample++) {
            // Rectangles are clipped to the surface, so one that lies partly outside writes just
            // its inner part and an empty one writes nothing.
            for (LONG y = std::max<LONG>(rect.top, 0); y < std::min<LONG>(rect.bottom, LONG(s.height)); y++) {
                for (LONG x = std::max<LONG>(rect.left, 0); x < std::min<LONG>(rect.right, LONG(s.width)); x++) {
                    std::memcpy(s.bytes + sample * s.slicePitch + y * s.rowPitch + x * size, value, size);
                }
            }
        }
    }
}

// Reads the descriptor at a CPU handle and reports one of another kind, but still returns it. A
// slot that was never written has a null resource, which use() then reports as well.
DescriptorRecord descriptorOf(Platform& platform, SIZE_T handle, DescriptorRecord::Kind kind, const char* what) {
    DescriptorRecord d = platform.descriptorAt(handle);
    if (d.kind != kind) platform.report(std::string(what) + ": the descriptor is not of the kind it needs");
    return d;
}

} // namespace

// Checks one use of a resource against its current state and applies implicit promotion. Errors
// are reported but do not stop the command, so callers test for null themselves afterwards. The
// resource is noted in touched before any check, because pump goes through that set to find what
// decays once the lists have run.
void Execution::use(Resource* r, D3D12_RESOURCE_STATES required, const char* what) {
    if (r == nullptr) {
        platform.report(std::string(what) + ": no resource");
        return;
    }
    touched.insert(r);
    // True when the request holds no state outside kReadOnly; a mix of a read and a write state
    // counts as a write.
    const bool readOnly = (required & ~kReadOnly) == 0;
    // Upload and readback resources never change state, so the use must already be covered. A
    // resource in GENERIC_READ passes as a copy source, for example, because that state contains
    // the COPY_SOURCE bit.
    if (r->fixedState) {
        if ((r->state & required) != required) {
            platform.report(std::string(what) + ": a resource of an upload or readback heap is in " + hex(r->state) +
                            " for ever, not " + hex(required));
        }
        return;
    }
    // Buffers promote from the common state to any state, textures to copy and shader reads.
    const bool textureMay = (required & ~(D3D12_RESOURCE_STATE_COPY_SOURCE | D3D12_RESOURCE_STATE_COPY_DEST |
                                          D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
                                          D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE)) == 0;
    if (r->state == D3D12_RESOURCE_STATE_COMMON) {
        if (r->isBuffer() || textureMay) {
            // The first use sets the state. From the common state a texture used as COPY_DEST
            // moves to 0x400, and a later read of it needs a barrier, since a write promotion is
            // not entered in promotedToRead.
            r->state = required;
            if (readOnly) promotedToRead.insert(r);
            return;
        }
        platform.report(std::string(what) + ": a resource in the common state is used as " + hex(required) +
                        " without a barrier");
        return;
    }
    // States are bit masks: a resource in several read states at once satisfies a request for some
    // of them.
    if ((r->state & required) == required) return;
    // A resource promoted to reads may be promoted to further reads.
    if (readOnly && promotedToRead.count(r) != 0) {
        // Reads add up: a texture promoted to COPY_SOURCE (0x800) and then read by a pixel shader
        // (0x80) ends in 0x880. A resource put into a read state by a barrier does not get this,
        // as the barrier takes it out of promotedToRead.
        r->state |= required;
        return;
    }
    platform.report(std::string(what) + ": a resource in state " + hex(r->state) + " is used as " + hex(required));
}

// Takes recordMutex, which is not recursive, so a command that already holds it for the work list
// must not call this.
void Execution::record(std::string name, std::vector<uint64_t> values) {
    std::lock_guard lock(platform.recordMutex);
    platform.commands.push_back({std::move(name), std::move(values)});
}

// Stores a command to run when a queue reaches the list. The caller's arrays and structures may be
// gone by then, so the methods below copy what they need into the closure first. Resources, heaps
// and pipelines are captured as plain pointers and must outlive the execution.
void CommandList::add(std::function<void(Execution&)> command) {
    if (!open) {
        device->platform->report("a command was recorded into a closed list");
        return;
    }
    commands.push_back(std::move(command));
}

HRESULT CommandList::Close() {
    if (!open) {
        device->platform->report("Close of a list that is not recording");
        return E_FAIL;
    }
    open = false;
    return S_OK;
}

// Starts a new recording. The pipeline argument is ignored, so a pipeline has to be set with
// SetPipelineState. A null allocator or one of another list type fails and leaves the list closed
// with its old commands.
HRESULT CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState*) {
    if (open) {
        device->platform->report("Reset of a list that is still recording");
        return E_FAIL;
    }
    if (allocator == nullptr || static_cast<CommandAllocator*>(allocator)->type != type) return E_INVALIDARG;
    // The commands are dropped here rather than after run, so a closed list can be executed more
    // than once.
    commands.clear();
    open = true;
    return S_OK;
}

void CommandList::run(Execution& e) {
    for (auto& command : commands) command(e);
}

// Checks the states of the bound targets when the list runs, then notes the draw together with the
// pipeline, signature, topology and stencil reference that earlier commands left in the Execution.
// Nothing is rasterised.
void CommandList::DrawInstanced(UINT vertices, UINT instances, UINT startVertex, UINT startInstance) {
    add([=](Execution& e) {
        for (SIZE_T handle : e.renderTargets) e.use(res(descriptorOf(e.platform, handle, DescriptorRecord::RTV, "Draw").resource), D3D12_RESOURCE_STATE_RENDER_TARGET, "Draw");
        if (e.depthTarget != 0) {
            const DescriptorRecord d = descriptorOf(e.platform, e.depthTarget, DescriptorRecord::DSV, "Draw");
            // A view flagged as read-only for depth needs just DEPTH_READ, so the same texture can
            // stay readable elsewhere during the draw.
            e.use(res(d.resource), (d.dsv.Flags & D3D12_DSV_FLAG_READ_ONLY_DEPTH) ? D3D12_RESOURCE_STATE_DEPTH_READ : D3D12_RESOURCE_STATE_DEPTH_WRITE, "Draw");
        }
        // Taken after the state checks, so the lock covers no more than the push onto the shared
        // work list.
        std::lock_guard lock(e.platform.recordMutex);
        e.platform.work.push_back({WorkRecord::DRAW, {vertices, instances, startVertex, startInstance, 0}, e.pipeline,
                                   e.graphicsSignature, e.topology, e.stencilReference, {}});
    });
}

void CommandList::DrawIndexedInstanced(UINT indices, UINT instances, UINT startIndex, INT baseVertex, UINT startInstance) {
    add([=](Execution& e) {
        for (SIZE_T handle : e.renderTargets) e.use(res(descriptorOf(e.platform, handle, DescriptorRecord::RTV, "Draw").resource), D3D12_RESOURCE_STATE_RENDER_TARGET, "Draw");
        std::lock_guard lock(e.platform.recordMutex);
        // The base vertex is signed and is kept as its 32-bit pattern: -1 is recorded as
        // 0xFFFFFFFF and casts back to INT.
        e.platform.work.push_back({WorkRecord::DRAW_INDEXED, {indices, instances, startIndex, uint32_t(baseVertex), startInstance},
                                   e.pipeline, e.graphicsSignature, e.topology, e.stencilReference, {}});
    });
}

// Notes the group counts with the pipeline and the compute root signature; no shader runs, and the
// topology and stencil fields stay 0.
void CommandList::Dispatch(UINT x, UINT y, UINT z) {
    add([=](Execution& e) {
        std::lock_guard lock(e.platform.recordMutex);
        e.platform.work.push_back({WorkRecord::DISPATCH, {x, y, z, 0, 0}, e.pipeline, e.computeSignature, 0, 0, {}});
    });
}

void CommandList::CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src, UINT64 srcOffset,
                                   UINT64 bytes) {
    add([=](Execution& e) {
        // Both uses come before the null check so that a missing resource is reported. A copy
        // within one buffer in the common state is reported too: it is promoted to COPY_DEST
        // first, and that state does not cover COPY_SOURCE.
        e.use(res(dst), D3D12_RESOURCE_STATE_COPY_DEST, "CopyBufferRegion");
        e.use(res(src), D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyBufferRegion");
        if (dst == nullptr || src == nullptr) return;
        if (dstOffset + bytes > res(dst)->size || srcOffset + bytes > res(src)->size) {
            e.platform.report("CopyBufferRegion: the region reaches past a buffer's end");
            return;
        }
        std::memmove(res(dst)->bytes() + dstOffset, res(src)->bytes() + srcOffset, bytes);
    });
}

// Each side is either a texture subresource or a footprint in a buffer; both become a Surface, so
// copyRegion handles uploads, readbacks and texture copies alike.
void CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* pDst, UINT x, UINT y, UINT z,
                                    const D3D12_TEXTURE_COPY_LOCATION* pSrc, const D3D12_BOX* pBox) {
    // The locations and the box belong to the caller and are copied now, because the command runs
    // after this call has returned.
    const D3D12_TEXTURE_COPY_LOCATION dst = *pDst, src = *pSrc;
    const bool hasBox = pBox != nullptr;
    const D3D12_BOX box = hasBox ? *pBox : D3D12_BOX{};
    add([=](Execution& e) {
        e.use(res(dst.pResource), D3D12_RESOURCE_STATE_COPY_DEST, "CopyTextureRegion");
        e.use(res(src.pResource), D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyTextureRegion");
        if (dst.pResource == nullptr || src.pResource == nullptr) return;
        const bool dstTexture = dst.Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        const bool srcTexture = src.Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        // A copy between two buffers belongs to CopyBufferRegion, so at least one side must be a
        // texture.
        if (!dstTexture && !srcTexture) {
            e.platform.report("CopyTextureRegion: two footprints");
            return;
        }
        Surface to = dstTexture ? subresourceSurface(res(dst.pResource), dst.SubresourceIndex)
                                : footprintSurface(e.platform, res(dst.pResource), dst.PlacedFootprint);
        const Surface from = srcTexture ? subresourceSurface(res(src.pResource), src.SubresourceIndex)
                                        : footprintSurface(e.platform, res(src.pResource), src.PlacedFootprint);
        const DXGI_FORMAT toFormat = dstTexture ? res(dst.pResource)->desc.Format : dst.PlacedFootprint.Footprint.Format;
        const DXGI_FORMAT fromFormat = srcTexture ? res(src.pResource)->desc.Format : src.PlacedFootprint.Footprint.Format;
        // Applies to uploads and readbacks. Between two textures the formats may differ, and
        // copyRegion then compares their element sizes. A mismatch is reported here without
        // stopping the copy.
        if (dstTexture != srcTexture && toFormat != fromFormat) {
            e.platform.report("CopyTextureRegion: the footprint's format is not the texture's");
        }
        // Without a box the whole source is copied: left, top and front are 0, and right, bottom
        // and back are its dimensions.
        copyRegion(e.platform, to, x, y, z, from, hasBox ? box : D3D12_BOX{0, 0, 0, from.width, from.height, from.depth});
    });
}

void CommandList::CopyResource(ID3D12Resource* dst, ID3D12Resource* src) {
    add([=](Execution& e) {
        e.use(res(dst), D3D12_RESOURCE_STATE_COPY_DEST, "CopyResource");
        e.use(res(src), D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyResource");
        if (dst == nullptr || src == nullptr) return;
        // Equal byte sizes and dimensions stand for matching resources, which is what the single
        // copy of the full memory below needs; all subresources move with it.
        if (res(dst)->size != res(src)->size || res(dst)->desc.Dimension != res(src)->desc.Dimension) {
            e.platform.report("CopyResource: the two resources differ");
            return;
        }
        std::memmove(res(dst)->bytes(), res(src)->bytes(), res(dst)->size);
    });
}

void CommandList::ResolveSubresource(ID3D12Resource* dst, UINT dstIndex, ID3D12Resource* src, UINT srcIndex,
                                     DXGI_FORMAT format) {
    add([=](Execution& e) {
        e.use(res(dst), D3D12_RESOURCE_STATE_RESOLVE_DEST, "ResolveSubresource");
        e.use(res(src), D3D12_RESOURCE_STATE_RESOLVE_SOURCE, "ResolveSubresource");
        if (dst == nullptr || src == nullptr) return;
        // Each byte of the 8-bit formats is the mean of the samples.
        const Surface to = subresourceSurface(res(dst), dstIndex), from = subresourceSurface(res(src), srcIndex);
        const uint32_t samples = std::max<UINT>(res(src)->desc.SampleDesc.Count, 1);
        // The averaging works on 4-byte texels of equally large surfaces. Other resolves leave
        // both the destination and the command records unchanged.
        if (to.element != 4 || from.element != 4 || to.width != from.width || to.height != from.height) return;
        for (uint64_t i = 0; i < to.slicePitch; i++) {
            uint32_t sum = 0;
            for (uint32_t s = 0; s < samples; s++) sum += from.bytes[s * from.slicePitch + i];
            // Adding half the sample count rounds to the nearest value: samples 10, 10, 11 and 11
            // sum to 42, and (42 + 2) / 4 gives 11.
            to.bytes[i] = uint8_t((sum + samples / 2) / samples);
        }
        e.record("ResolveSubresource", {uint64_t(format)});
    });
}

// Checks the two states and records the call's position, format and mode, but moves no texels. A
// test can see that the resolve was asked for, not its result.
void CommandList::ResolveSubresourceRegion(ID3D12Resource* dst, UINT, UINT x, UINT y, ID3D12Resource* src, UINT,
                                           D3D12_RECT* rect, DXGI_FORMAT format, D3D12_RESOLVE_MODE mode) {
    add([=](Execution& e) {
        e.use(res(dst), D3D12_RESOURCE_STATE_RESOLVE_DEST, "ResolveSubresourceRegion");
        e.use(res(src), D3D12_RESOURCE_STATE_RESOLVE_SOURCE, "ResolveSubresourceRegion");
        e.record("ResolveSubresourceRegion", {x, y, uint64_t(format), uint64_t(mode)});
    });
}

// Kept in the Execution for the draws that follow, and recorded as a command of its own.
void CommandList::IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) {
    add([=](Execution& e) {
        e.topology = uint32_t(topology);
        e.record("IASetPrimitiveTopology", {uint64_t(topology)});
    });
}

void CommandList::RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) {
    add([=](Execution& e) { e.record("RSSetViewports", {count}); });
}

void CommandList::RSSetScissorRects(UINT count, const D3D12_RECT*) {
    add([=](Execution& e) { e.record("RSSetScissorRects", {count}); });
}

void CommandList::OMSetStencilRef(UINT reference) {
    add([=](Execution& e) {
        e.stencilReference = reference;
        e.record("OMSetStencilRef", {reference});
    });
}

void CommandList::SetPipelineState(ID3D12PipelineState* pipeline) {
    add([=](Execution& e) {
        e.pipeline = pipeline;
        e.record("SetPipelineState");
    });
}

// Applies transitions to the tracked states when the list runs, so the before state is compared
// with what earlier work left, not with the state at recording time.
void CommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
    const std::vector<D3D12_RESOURCE_BARRIER> copied(barriers, barriers + count);
    // This depends on the list's type alone, so it is reported during recording; the barriers are
    // still recorded and applied.
    if (type == D3D12_COMMAND_LIST_TYPE_COPY) {
        for (const auto& b : copied) {
            if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) device->platform->report("ResourceBarrier: a copy list takes no transitions");
        }
    }
    add([=](Execution& e) {
        std::vector<uint64_t> values;
        for (const D3D12_RESOURCE_BARRIER& b : copied) {
            // Each barrier adds its type, and a transition adds its two states as well. A
            // transition from COPY_DEST to COPY_SOURCE gives 0, 0x400, 0x800, while a UAV barrier
            // gives the single value 2, so readers must step by type.
            values.push_back(uint64_t(b.Type));
            if (b.Type != D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) continue;
            Resource* r = res(b.Transition.pResource);
            e.touched.insert(r);
            values.push_back(b.Transition.StateBefore);
            values.push_back(b.Transition.StateAfter);
            if (r->fixedState) {
                e.platform.report("ResourceBarrier: a resource of an upload or readback heap cannot change state");
                continue;
            }
            if (b.Transition.StateBefore == b.Transition.StateAfter) {
                e.platform.report("ResourceBarrier: the before and after states are the same (" + hex(b.Transition.StateAfter) + ")");
            }
            if (b.Transition.StateBefore != r->state) {
                e.platform.report("ResourceBarrier: the before state " + hex(b.Transition.StateBefore) +
                                  " does not match the resource's state " + hex(r->state));
            }
            // The after state is taken even when the before state was wrong, so one mistake does
            // not set off further reports from the uses that follow.
            r->state = b.Transition.StateAfter;
            e.promotedToRead.erase(r); // explicitly in its state now
        }
        e.record("ResourceBarrier", values);
    });
}

void CommandList::SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) {
    // The heap pointers are stored as numbers, to be compared with the heaps a test expects; the
    // caller's array is not needed later.
    std::vector<uint64_t> values;
    for (UINT i = 0; i < count; i++) values.push_back(reinterpret_cast<uint64_t>(heaps[i]));
    add([=](Execution& e) { e.record("SetDescriptorHeaps", values); });
}

void CommandList::SetComputeRootSignature(ID3D12RootSignature* signature) {
    add([=](Execution& e) {
        e.computeSignature = signature;
        e.record("SetComputeRootSignature");
    });
}

void CommandList::SetGraphicsRootSignature(ID3D12RootSignature* signature) {
    add([=](Execution& e) {
        e.graphicsSignature = signature;
        e.record("SetGraphicsRootSignature");
    });
}

void CommandList::SetComputeRootDescriptorTable(UINT root, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
    add([=](Execution& e) { e.record("SetComputeRootDescriptorTable", {root, handle.ptr}); });
}

void CommandList::SetGraphicsRootDescriptorTable(UINT root, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
    add([=](Execution& e) { e.record("SetGraphicsRootDescriptorTable", {root, handle.ptr}); });
}

// Records the root index, the count and the offset; the constants themselves are not kept.
void CommandList::SetComputeRoot32BitConstants(UINT root, UINT count, const void*, UINT offset) {
    add([=](Execution& e) { e.record("SetComputeRoot32BitConstants", {root, count, offset}); });
}

void CommandList::SetGraphicsRoot32BitConstants(UINT root, UINT count, const void*, UINT offset) {
    add([=](Execution& e) { e.record("SetGraphicsRoot32BitConstants", {root, count, offset}); });
}

void CommandList::SetGraphicsRootConstantBufferView(UINT root, D3D12_GPU_VIRTUAL_ADDRESS address) {
    add([=](Execution& e) { e.record("SetGraphicsRootConstantBufferView", {root, address}); });
}

void CommandList::SetGraphicsRootShaderResourceView(UINT root, D3D12_GPU_VIRTUAL_ADDRESS address) {
    add([=](Execution& e) { e.record("SetGraphicsRootShaderResourceView", {root, address}); });
}

void CommandList::SetGraphicsRootUnorderedAccessView(UINT root, D3D12_GPU_VIRTUAL_ADDRESS address) {
    add([=](Execution& e) { e.record("SetGraphicsRootUnorderedAccessView", {root, address}); });
}

void CommandList::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) {
    // A null view unbinds the index buffer and is recorded as address 0, size 0 and format 0.
    const D3D12_INDEX_BUFFER_VIEW v = view != nullptr ? *view : D3D12_INDEX_BUFFER_VIEW{};
    add([=](Execution& e) { e.record("IASetIndexBuffer", {v.BufferLocation, v.SizeInBytes, uint64_t(v.Format)}); });
}

void CommandList::IASetVertexBuffers(UINT start, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) {
    // The layout is start and count, then address, size and stride for each view, so two views
    // give 8 values. A null array leaves just the first two.
    std::vector<uint64_t> values = {start, count};
    for (UINT i = 0; views != nullptr && i < count; i++) values.insert(values.end(), {views[i].BufferLocation, views[i].SizeInBytes, views[i].StrideInBytes});
    add([=](Execution& e) { e.record("IASetVertexBuffers", values); });
}

void CommandList::OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets, BOOL singleRange,
                                     const D3D12_CPU_DESCRIPTOR_HANDLE* depth) {
    std::vector<SIZE_T> handles;
    // With singleRange the first handle stands for a run of neighbouring descriptors: target 2
    // lies at targets[0].ptr + 2 * kIncrement. Otherwise each target has a handle of its own.
    for (UINT i = 0; i < count; i++) handles.push_back(singleRange ? targets[0].ptr + i * DescriptorHeap::kIncrement : targets[i].ptr);
    // Zero stands for "no depth target", which DrawInstanced tests before it looks up the
    // descriptor.
    const SIZE_T depthHandle = depth != nullptr ? depth->ptr : 0;
    add([=](Execution& e) {
        e.renderTargets = handles;
        e.depthTarget = depthHandle;
        e.record("OMSetRenderTargets", {count, depthHandle != 0});
    });
}

void CommandList::ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags, FLOAT depth,
                                        UINT8 stencil, UINT rectCount, const D3D12_RECT* rects) {
    // A null pointer gives an empty list whatever the count says, and fill reads an empty list as
    // the whole surface.
    const std::vector<D3D12_RECT> copied(rects, rects + (rects != nullptr ? rectCount : 0));
    add([=](Execution& e) {
        const DescriptorRecord d = descriptorOf(e.platform, view.ptr, DescriptorRecord::DSV, "ClearDepthStencilView");
        Resource* r = res(d.resource);
        e.use(r, D3D12_RESOURCE_STATE_DEPTH_WRITE, "ClearDepthStencilView");
        if (r == nullptr) return;
        uint8_t value[8] = {};
        // The texel holds the depth as a float in bytes 0 to 3 and the stencil in byte 4. The
        // stencil byte reaches memory in the 8-byte format; with a size of 4 it is cut off.
        std::memcpy(value, &depth, 4);
        value[4] = stencil;
        const uint32_t size = r->desc.Format == DXGI_FORMAT_R32G8X24_TYPELESS ? 8 : 4;
        if (flags & D3D12_CLEAR_FLAG_DEPTH) fill(r, 0, value, size, UINT(copied.size()), copied.data());
        e.record("ClearDepthStencilView", {uint64_t(flags), stencil});
    });
}

void CommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4], UINT rectCount,
                                        const D3D12_RECT* rects) {
    // The colour is copied into a vector because the parameter is really a pointer, which the
    // closure would otherwise keep after the caller's array is gone.
    const std::vector<float> c(color, color + 4);
    const std::vector<D3D12_RECT> copied(rects, rects + (rects != nullptr ? rectCount : 0));
    add([=](Execution& e) {
        const DescriptorRecord d = descriptorOf(e.platform, view.ptr, DescriptorRecord::RTV, "ClearRenderTargetView");
        Resource* r = res(d.resource);
        e.use(r, D3D12_RESOURCE_STATE_RENDER_TARGET, "ClearRenderTargetView");
        if (r == nullptr) return;
        uint8_t value[16];
        uint32_t size = 0;
        // A view with a description decides how the colour is encoded, so a typeless resource is
        // cleared in the view's format; without one the resource's own format applies.
        if (!encodeColor(d.hasDesc ? d.rtv.Format : r->desc.Format, c.data(), value, &size)) {
            e.platform.report("ClearRenderTargetView: the stand-in does not model this format");
            return;
        }
        // Views without a description, or of another dimension than a plain 2D texture, clear mip
        // 0.
        const UINT mip = d.hasDesc && d.rtv.ViewDimension == D3D12_RTV_DIMENSION_TEXTURE2D ? d.rtv.Texture2D.MipSlice : 0;
        fill(r, mip, value, size, UINT(copied.size()), copied.data());
        e.record("ClearRenderTargetView", {copied.size()});
    });
}

void CommandList::DiscardResource(ID3D12Resource* resource, const D3D12_DISCARD_REGION*) {
    add([=](Execution& e) { e.record("DiscardResource", {reinterpret_cast<uint64_t>(resource)}); });
}

void CommandList::EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE queryType, UINT index) {
    add([=](Execution& e) {
        auto* h = static_cast<QueryHeap*>(heap);
        if (queryType != D3D12_QUERY_TYPE_TIMESTAMP || index >= h->values.size()) {
            e.platform.report("EndQuery: not a timestamp of the heap");
            return;
        }
        // The counter is shared by all queues, so timestamps rise in execution order: the first
        // reads 1000, the next 2000. At the frequency GetTimestampFrequency gives, 10 MHz,
        // neighbouring timestamps lie 100 microseconds apart.
        h->values[index] = (++e.platform.ticks) * 1000;
    });
}

void CommandList::ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE, UINT start, UINT count,
                                   ID3D12Resource* destination, UINT64 offset) {
    add([=](Execution& e) {
        auto* h = static_cast<QueryHeap*>(heap);
        Resource* r = res(destination);
        e.use(r, D3D12_RESOURCE_STATE_COPY_DEST, "ResolveQueryData");
        // Each timestamp is 8 bytes and the offset must be a multiple of 8: resolving 4 queries to
        // offset 16 needs a buffer of at least 48 bytes.
        if (offset % 8 != 0 || start + count > h->values.size() || offset + 8ull * count > r->size) {
            e.platform.report("ResolveQueryData: the queries or the destination are out of range");
            return;
        }
        std::memcpy(r->bytes() + offset, h->values.data() + start, 8ull * count);
        e.record("ResolveQueryData", {start, count, offset});
    });
}

void CommandList::SetSamplePositions(UINT samples, UINT pixels, D3D12_SAMPLE_POSITION* positions) {
    std::vector<uint64_t> values = {samples, pixels};
    for (UINT i = 0; positions != nullptr && i < samples * pixels; i++) {
        // Positions are signed, so a negative one is widened with its sign: -8 is stored as
        // 0xFFFFFFFFFFFFFFF8 and casts back to -8 through int64_t.
        values.push_back(uint64_t(int64_t(positions[i].X)));
        values.push_back(uint64_t(int64_t(positions[i].Y)));
    }
    add([=](Execution& e) { e.record("SetSamplePositions", values); });
}

// Builds nothing: it checks the states of the destination and scratch resources and records the
// inputs' type, count and flags with both addresses. The fields are read now, since the
// description belongs to the caller.
void CommandList::BuildRaytracingAccelerationStructure(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc,
                                                       UINT, const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC*) {
    const D3D12_GPU_VIRTUAL_ADDRESS dst = desc->DestAccelerationStructureData, scratch = desc->ScratchAccelerationStructureData;
    const uint64_t kind = desc->Inputs.Type, count = desc->Inputs.NumDescs, flags = desc->Inputs.Flags;
    add([=](Execution& e) {
        // The description carries GPU addresses, so the registry has to find the resource behind
        // each one before its state can be checked.
        e.use(e.platform.registry->resourceAt(dst), D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE, "BuildRaytracingAccelerationStructure");
        e.use(e.platform.registry->resourceAt(scratch), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "BuildRaytracingAccelerationStructure");
        e.record("BuildRaytracingAccelerationStructure", {kind, count, flags, dst, scratch});
    });
}

void CommandList::SetPipelineState1(ID3D12StateObject* object) {
    add([=](Execution& e) { e.record("SetPipelineState1", {reinterpret_cast<uint64_t>(object)}); });
}

void CommandList::DispatchRays(const D3D12_DISPATCH_RAYS_DESC* desc) {
    // The whole description is copied and kept in the work record, so tests can check the shader
    // table addresses as well as the dimensions.
    const D3D12_DISPATCH_RAYS_DESC d = *desc;
    add([=](Execution& e) {
        std::lock_guard lock(e.platform.recordMutex);
        e.platform.work.push_back({WorkRecord::DISPATCH_RAYS, {d.Width, d.Height, d.Depth, 0, 0}, e.pipeline,
                                   e.computeSignature, 0, 0, d});
    });
}

CommandQueue::~CommandQueue() {
    // A queue can outlive the platform object, and then there is no registry left to leave.
    // Otherwise it is taken out under queueMutex, so that pump never walks over a released queue.
    if (Platform* platform = Platform::current()) {
        std::lock_guard lock(platform->registry->queueMutex);
        platform->registry->queues.erase(this);
        if (!pending.empty()) platform->report("a queue was released with work it never ran");
    }
}

// Adds the operation and runs at once whatever can run, on the calling thread. Work is therefore
// done when this returns, unless the queue is held up by a fence wait. The lock is still held when
// pump takes it again, so queueMutex must be one that the same thread can lock repeatedly.
void CommandQueue::enqueue(QueueOperation operation) {
    Platform& platform = *device->platform;
    std::lock_guard lock(platform.registry->queueMutex);
    pending.push_back(std::move(operation));
    platform.registry->pump(platform);
}

void CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
    QueueOperation op;
    for (UINT i = 0; i < count; i++) {
        auto* list = static_cast<CommandList*>(static_cast<ID3D12GraphicsCommandList*>(lists[i]));
        if (list->open) device->platform->report("ExecuteCommandLists: a list is still recording");
        if (list->type != desc.Type) device->platform->report("ExecuteCommandLists: a list of another type");
        // The queue may have to wait before it reaches the list, so it holds a reference of its
        // own; pump releases it after the run.
        list->AddRef();
        op.lists.push_back(list);
    }
    enqueue(std::move(op));
}

// Queued behind the work already submitted, so the fence gets the value once that work has run,
// not when this is called.
HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
    QueueOperation op;
    op.signalFence = fence;
    op.signalValue = value;
    enqueue(std::move(op));
    return S_OK;
}

// Holds back this queue and not the caller: the call returns at once, and pump stops at the
// operation until the fence reaches the value.
HRESULT CommandQueue::Wait(ID3D12Fence* fence, UINT64 value) {
    QueueOperation op;
    op.waitFence = fence;
    op.waitValue = value;
    enqueue(std::move(op));
    return S_OK;
}

HRESULT CommandQueue::GetTimestampFrequency(UINT64* frequency) {
    // A configured failure is passed on and leaves the output untouched.
    if (FAILED(device->adapter.timestampFrequencyResult)) return device->adapter.timestampFrequencyResult;
    *frequency = 10000000;
    return S_OK;
}

// Runs what it can on every queue, each in its own order, and goes round again until a full pass
// gets nothing done. The repeat matters when one queue waits for another: if the first waits for
// value 5 and a later one signals it, the first is held in this pass and runs in the next.
void Platform::Registry::pump(Platform& platform) {
    std::lock_guard lock(queueMutex);
    for (bool progress = true; progress;) {
        progress = false;
        for (CommandQueue* queue : queues) {
            while (!queue->pending.empty()) {
                QueueOperation& op = queue->pending.front();
                // A wait is met by the value or anything above it, so a fence at 5 lets a wait for
                // 3 through. An unmet wait stays at the front and holds up everything behind it on
                // this queue alone.
                if (op.waitFence != nullptr && static_cast<Fence*>(op.waitFence)->value < op.waitValue) break;
                // Moved out before the pop, because op refers to the element that pop_front
                // destroys. Should the work cause another pump, the operation is already off the
                // queue and cannot run twice.
                QueueOperation current = std::move(op);
                queue->pending.pop_front();
                if (!current.lists.empty()) {
                    // One Execution serves all lists of a call, so a promotion made in one list
                    // still holds in the next; decay comes after the last of them.
                    Execution execution{platform, queue->desc.Type};
                    for (CommandList* list : current.lists) {
                        list->run(execution);
                        list->Release();
                    }
                    // What decays to the common state once the work is done.
                    for (Resource* r : execution.touched) {
                        if (r->fixedState) continue;
                        // Buffers decay from whatever state they are in, and so does everything a
                        // copy queue touched. On other queues a texture decays if it was promoted
                        // to reads; one left in RENDER_TARGET by a barrier, or promoted to
                        // COPY_DEST, keeps its state for the next call.
                        if (r->isBuffer() || execution.promotedToRead.count(r) != 0 ||
                            queue->desc.Type == D3D12_COMMAND_LIST_TYPE_COPY) {
                            r->state = D3D12_RESOURCE_STATE_COMMON;
                        }
                    }
                }
                // Signalled after the lists have run and their resources have decayed, so whoever
                // waits on the fence sees the finished memory and states.
                if (current.signalFence != nullptr) static_cast<Fence*>(current.signalFence)->signal(current.signalValue);
                if (current.present) current.present();
                // Finishing any operation earns another pass, since its signal may have freed a
                // queue this pass had already gone by.
                progress = true;
            }
        }
    }
}

} // namespace grael::standin
