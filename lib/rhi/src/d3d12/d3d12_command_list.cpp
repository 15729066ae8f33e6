/*
 * Records rendering, compute, copy and ray tracing work into one Direct3D 12 command list, between
 * begin and end. Barriers and copies read and update the state stored in each buffer or texture
 * while recording, so lists that share resources have to be recorded in the order in which they
 * run. Pipeline layouts, topology, stencil reference, descriptor heaps and sample positions are
 * cached here, and end clears those caches because the next recording starts from default state.
 * Topology, stencil reference and the framebuffer's sample positions are applied late, just before
 * a draw; clears apply the sample positions too.
 */
#include "d3d12/d3d12_command_list.h"

#include "d3d12/d3d12_acceleration_structure.h"
#include "d3d12/d3d12_buffer.h"
#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_descriptor_heap.h"
#include "d3d12/d3d12_descriptor_set.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_framebuffer.h"
#include "d3d12/d3d12_pipeline.h"
#include "d3d12/d3d12_pipeline_layout.h"
#include "d3d12/d3d12_query_pool.h"
#include "d3d12/d3d12_queue.h"
#include "d3d12/d3d12_raytracing.h"
#include "d3d12/d3d12_texture.h"

namespace grael {

namespace {

struct BarrierScratch;
struct VertexViewScratch;
struct ViewportScratch;
struct ScissorScratch;
struct SamplePositionScratch;

// Viewports, rectangles and boxes are handed to Direct3D by reinterpret_cast, so their fields must
// match in order and type as well; these checks catch a difference in size only.
static_assert(sizeof(RenderViewport) == sizeof(D3D12_VIEWPORT));
static_assert(sizeof(RenderRect) == sizeof(D3D12_RECT));
static_assert(sizeof(RenderBox) == sizeof(D3D12_BOX));
static_assert(sizeof(RenderSampleLocation) == sizeof(D3D12_SAMPLE_POSITION));

const D3D12Buffer* buf(const RenderBuffer* b) { return static_cast<const D3D12Buffer*>(b); }
const D3D12Texture* tex(const RenderTexture* t) { return static_cast<const D3D12Texture*>(t); }

ID3D12Resource* resourceOf(const RenderBuffer* b) { return b != nullptr ? buf(b)->d3d : nullptr; }

// A null buffer gives address 0 and its offset is ignored, which Direct3D reads as no buffer.
D3D12_GPU_VIRTUAL_ADDRESS addressOf(RenderBufferReference ref) {
    return ref.ref != nullptr ? ref.ref->getDeviceAddress() + ref.offset : 0;
}

// The contents of a multisampled depth texture can depend on the sample positions they were
// rendered with, so barriers treats such textures apart from the rest.
bool customSampleLocations(const D3D12Texture* texture) {
    const RenderTextureDesc& d = texture->desc;
    return (d.flags & RenderTextureFlag::DEPTH_TARGET) && d.multisampling.sampleCount >= 2 &&
           d.multisampling.sampleLocationsEnabled;
}

// Moves all subresources together, which fits the single state value stored per resource.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER b = {};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition = {resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after};
    return b;
}

// Used where the state stays the same: it makes earlier unordered writes finish before later
// accesses, which a transition between equal states cannot express.
D3D12_RESOURCE_BARRIER unorderedAccess(ID3D12Resource* resource) {
    D3D12_RESOURCE_BARRIER b = {};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    b.UAV.pResource = resource;
    return b;
}

} // namespace

// Describes texel data lying in a buffer. rowWidth is in texels and becomes a pitch in bytes: 64
// texels of 4 bytes give 256. The pitch is not rounded here, so the caller picks a rowWidth that
// meets Direct3D's 256-byte pitch alignment.
D3D12_PLACED_SUBRESOURCE_FOOTPRINT toPlacedFootprint(const RenderTextureCopyLocation& location) {
    const auto& fp = location.placedFootprint;
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT out = {};
    out.Offset = fp.offset;
    out.Footprint.Format = toDXGI(fp.format);
    out.Footprint.Depth = fp.depth;
    const uint32_t elementSize = RenderFormatSize(fp.format);
    if (RenderFormatIsBlockCompressed(fp.format)) {
        // Block-compressed data is counted in blocks of 4x4 texels. A width of 10 becomes 12, and
        // a rowWidth of 256 with 8-byte blocks gives 64 * 8 = 512 bytes per row.
        out.Footprint.Width = uint32_t(alignUp(fp.width, 4));
        out.Footprint.Height = uint32_t(alignUp(fp.height, 4));
        out.Footprint.RowPitch = elementSize * ((fp.rowWidth + 3) / 4);
    } else {
        out.Footprint.Width = fp.width;
        out.Footprint.Height = fp.height;
        out.Footprint.RowPitch = elementSize * fp.rowWidth;
    }
    return out;
}

D3D12CommandList::D3D12CommandList(D3D12CommandQueue* owner) : queue(owner) {
    bool known = false;
    const D3D12_COMMAND_LIST_TYPE type = toCommandListType(queue->type, &known);
    // For a queue type without a Direct3D counterpart, no native objects are created and the
    // pointers keep their initial values.
    if (!known) return;
    ID3D12Device* d3dDevice = device().d3d;
    HRESULT res = d3dDevice->CreateCommandAllocator(type, IID_PPV_ARGS(&commandAllocator));
    if (FAILED(res)) {
        reportFailure("CreateCommandAllocator", res);
        commandAllocator = nullptr;
        return;
    }
    res = d3dDevice->CreateCommandList(0, type, commandAllocator, nullptr, IID_PPV_ARGS(&d3d));
    if (FAILED(res)) {
        reportFailure("CreateCommandList", res);
        d3d = nullptr;
        return;
    }
    // Both newer interfaces are optional. Without d3d1 sample positions and region resolves are
    // skipped, without d3d4 ray tracing calls do nothing.
    if (FAILED(d3d->QueryInterface(IID_PPV_ARGS(&d3d1)))) d3d1 = nullptr;
    if (FAILED(d3d->QueryInterface(IID_PPV_ARGS(&d3d4)))) d3d4 = nullptr;
    // A new list is created open, while the Reset in begin requires a closed one.
    d3d->Close(); // closed until begin
}

D3D12CommandList::~D3D12CommandList() {
    releaseInterface(d3d4);
    releaseInterface(d3d1);
    releaseInterface(d3d);
    releaseInterface(commandAllocator);
}

D3D12Device& D3D12CommandList::device() const { return *queue->device; }

// Resetting the allocator recycles the memory of the previous recording, so the GPU must have
// finished running that recording before this is called.
void D3D12CommandList::begin() {
    commandAllocator->Reset();
    d3d->Reset(commandAllocator, nullptr);
    // These point at state fields inside buffers and textures. They outlast end, so they stay
    // available after recording, and are dropped only when the next recording starts.
    decayingStates.clear();
}

void D3D12CommandList::end() {
    // Has to come before Close, since it records a command.
    if (activeSamplePositions) resetSamplePositions();
    d3d->Close();
    // A reset list starts with no topology, a stencil reference of 0 and no heaps or root
    // signatures. A cached value left over from this recording would make the next one skip a call
    // it needs.
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeGraphicsPipeline = nullptr;
    targetFramebufferSamplePositionsSet = false;
    descriptorHeapsSet = false;
    activeTopology = 0;
    activeStencilReference = 0;
}

// Brings buffers and textures to the states that the given stages and accesses need, comparing
// with the state stored in each. The stored state is updated within the loop, so a resource listed
// twice makes its second transition start from the first one's target. Transitions are batched
// into one call, apart from those that need sample positions of their own.
void D3D12CommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferCount,
                                const RenderTextureBarrier* textureBarriers, uint32_t textureCount) {
    auto& queued = scratch<D3D12_RESOURCE_BARRIER, BarrierScratch>();
    // Copy queues take no barriers; the states they leave are what later lists start from.
    const bool copyQueue = queue->type == RenderCommandListType::COPY;
    for (uint32_t i = 0; i < bufferCount; i++) {
        auto* buffer = static_cast<D3D12Buffer*>(bufferBarriers[i].buffer);
        if (buffer->fixedState) continue; // the host and copies see these in their one state
        const D3D12_RESOURCE_STATES target = toBufferState(stages, bufferBarriers[i].accessBits, buffer->desc.flags);
        // Direct3D lets buffers fall back to the common state when a submission ends, whatever
        // queue ran it, so each one moved here is noted. Textures are noted only on a copy queue,
        // further down.
        decayingStates.push_back(&buffer->resourceStates);
        if (!copyQueue && buffer->d3d != nullptr) {
            // With no change of state, reads need nothing, but two rounds of unordered writes
            // still have to be ordered.
            if (buffer->resourceStates == target) {
                if (buffer->desc.flags & (RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::UNORDERED_ACCESS)) {
                    queued.push_back(unorderedAccess(buffer->d3d));
                }
            } else {
                queued.push_back(transition(buffer->d3d, buffer->resourceStates, target));
            }
        }
        // Updated even when nothing was recorded, as on a copy queue, so that the stored state
        // follows what the caller asked for.
        buffer->resourceStates = target;
    }
    bool issuedAlone = false;
    for (uint32_t i = 0; i < textureCount; i++) {
        auto* texture = static_cast<D3D12Texture*>(textureBarriers[i].texture);
        const RenderTextureLayout layout = textureBarriers[i].textureLayout;
        const D3D12_RESOURCE_STATES target = toTextureState(layout, stages, texture->desc.flags);
        D3D12_RESOURCE_BARRIER barrier = {};
        bool recorded = false;
        if (!copyQueue && texture->d3d != nullptr) {
            if (texture->resourceStates == target) {
                if (texture->desc.flags & RenderTextureFlag::UNORDERED_ACCESS) {
                    barrier = unorderedAccess(texture->d3d);
                    recorded = true;
                }
            } else {
                barrier = transition(texture->d3d, texture->resourceStates, target);
                recorded = true;
            }
        }
        texture->resourceStates = target;
        texture->layout = layout;
        if (copyQueue) decayingStates.push_back(&texture->resourceStates);
        if (!recorded) continue;
        // Such a depth texture is moved with its own sample positions set.
        if (customSampleLocations(texture)) {
            setSamplePositions(texture);
            // Issued at once rather than queued, because the next texture may change the sample
            // positions again. It therefore runs ahead of the queued barriers, also those of
            // textures listed earlier.
            d3d->ResourceBarrier(1, &barrier);
            issuedAlone = true;
        } else {
            queued.push_back(barrier);
        }
    }
    // Back to the standard positions once, after the loop. The reset also makes the next draw or
    // clear set the framebuffer's own positions again.
    if (issuedAlone && activeSamplePositions) resetSamplePositions();
    if (!queued.empty()) d3d->ResourceBarrier(UINT(queued.size()), queued.data());
}

void D3D12CommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) { d3d->Dispatch(x, y, z); }

// Each group is a slice of one shader binding table buffer.
void D3D12CommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                 RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroupsInfo& groups) {
    if (d3d4 == nullptr) return;
    const D3D12_GPU_VIRTUAL_ADDRESS base = addressOf(shaderBindingTable);
    // The start index is folded into the address, since Direct3D has no field for it: offset 256,
    // stride 64 and index 2 start at base + 384. An empty group gets address 0, meaning no table.
    auto start = [base](const RenderShaderBindingGroupInfo& g) -> D3D12_GPU_VIRTUAL_ADDRESS {
        return g.size != 0 ? base + g.offset + uint64_t(g.stride) * g.startIndex : 0;
    };
    D3D12_DISPATCH_RAYS_DESC desc = {};
    // Ray generation takes exactly one record, hence no stride.
    desc.RayGenerationShaderRecord = {start(groups.rayGen), groups.rayGen.size};
    desc.MissShaderTable = {start(groups.miss), groups.miss.size, groups.miss.stride};
    desc.HitGroupTable = {start(groups.hitGroup), groups.hitGroup.size, groups.hitGroup.stride};
    desc.CallableShaderTable = {start(groups.callable), groups.callable.size, groups.callable.stride};
    desc.Width = width;
    desc.Height = height;
    desc.Depth = depth;
    d3d4->DispatchRays(&desc);
}

// Topology and stencil reference are list state in Direct3D, not part of the pipeline object, so
// they are taken from the active pipeline here. Comparing with the cached values saves calls when
// pipelines that agree are switched between draws.
void D3D12CommandList::prepareDraw() {
    if (activeGraphicsPipeline != nullptr) {
        if (activeGraphicsPipeline->topology != activeTopology) {
            d3d->IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY(activeGraphicsPipeline->topology));
            activeTopology = activeGraphicsPipeline->topology;
        }
        if (activeGraphicsPipeline->stencilReference != activeStencilReference) {
            d3d->OMSetStencilRef(activeGraphicsPipeline->stencilReference);
            activeStencilReference = activeGraphicsPipeline->stencilReference;
        }
    }
    setTargetSamplePositions();
}

void D3D12CommandList::drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex,
                                     uint32_t startInstance) {
    prepareDraw();
    d3d->DrawInstanced(vertexCount, instanceCount, startVertex, startInstance);
}

void D3D12CommandList::drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex,
                                            int32_t baseVertex, uint32_t startInstance) {
    prepareDraw();
    d3d->DrawIndexedInstanced(indexCount, instanceCount, startIndex, baseVertex, startInstance);
}

// Compute and graphics pipelines share one slot on the native list, so a draw after a compute
// pipeline needs its graphics pipeline set again.
void D3D12CommandList::setPipeline(const RenderPipeline* renderPipeline) {
    const auto* pipeline = static_cast<const D3D12Pipeline*>(renderPipeline);
    if (pipeline == nullptr || !pipeline->isValid()) return; // a failed pipeline is never bound
    switch (pipeline->type) {
    case RenderPipelineType::COMPUTE: d3d->SetPipelineState(static_cast<const D3D12ComputePipeline*>(pipeline)->d3d); break;
    case RenderPipelineType::GRAPHICS: {
        const auto* graphics = static_cast<const D3D12GraphicsPipeline*>(pipeline);
        d3d->SetPipelineState(graphics->d3d);
        // Remembered for prepareDraw, which reads its topology and stencil reference; the pipeline
        // must therefore live until the draws using it are recorded.
        activeGraphicsPipeline = graphics;
        break;
    }
    case RenderPipelineType::RAYTRACING:
        if (d3d4 != nullptr) d3d4->SetPipelineState1(static_cast<const D3D12RaytracingPipeline*>(pipeline)->stateObject);
        break;
    default: break;
    }
}

// Has to precede the compute push constants and descriptor sets: they look up their root indices
// in this layout, and changing the root signature discards earlier root bindings. The layout must
// not be null.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout* layout) {
    activeComputePipelineLayout = static_cast<const D3D12PipelineLayout*>(layout);
    d3d->SetComputeRootSignature(activeComputePipelineLayout->rootSignature);
}

// Kept apart from the compute layout, because Direct3D holds separate root signatures and root
// arguments for graphics and compute.
void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* layout) {
    activeGraphicsPipelineLayout = static_cast<const D3D12PipelineLayout*>(layout);
    d3d->SetGraphicsRootSignature(activeGraphicsPipelineLayout->rootSignature);
}

namespace {

// Root constants come first in every root signature, so the range index is the root index.
bool pushConstantCounts(const D3D12PipelineLayout* layout, uint32_t rangeIndex, uint32_t offset, uint32_t size,
                        UINT* values, UINT* destination) {
    // Without a layout, or with an index past its ranges, the push is dropped.
    if (layout == nullptr || rangeIndex >= layout->pushConstantRanges.size()) return false;
    // A size of 0 means the whole range. Sizes and offsets arrive in bytes and become counts of
    // 32-bit values: 20 bytes at offset 16 are 5 values from value 4 on. Sizes round up, so 10
    // bytes become 3 values and data must hold 12 readable bytes.
    const uint32_t bytes = size != 0 ? size : layout->pushConstantRanges[rangeIndex].size;
    *values = (bytes + 3) / 4;
    *destination = (offset + 3) / 4;
    return true;
}

} // namespace

void D3D12CommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    UINT values = 0, destination = 0;
    if (pushConstantCounts(activeComputePipelineLayout, rangeIndex, offset, size, &values, &destination)) {
        d3d->SetComputeRoot32BitConstants(rangeIndex, values, data, destination);
    }
}

void D3D12CommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    UINT values = 0, destination = 0;
    if (pushConstantCounts(activeGraphicsPipelineLayout, rangeIndex, offset, size, &values, &destination)) {
        d3d->SetGraphicsRoot32BitConstants(rangeIndex, values, data, destination);
    }
}

// Direct3D allows one view heap and one sampler heap at a time. Sets are allocated from the
// device's two shared heaps, so one call serves the whole recording, until end clears the flag.
void D3D12CommandList::setDescriptorHeaps() {
    if (descriptorHeapsSet) return;
    ID3D12DescriptorHeap* heaps[] = {device().viewHeapAllocator->heap, device().samplerHeapAllocator->heap};
    d3d->SetDescriptorHeaps(2, heaps);
    descriptorHeapsSet = true;
}

// Binds a set as up to two descriptor tables, one for views and one for samplers, since Direct3D
// keeps these in different heaps. A missing set or layout, or an index beyond the layout's sets,
// binds nothing.
void D3D12CommandList::bindSet(bool graphics, RenderDescriptorSet* renderSet, uint32_t setIndex) {
    // The heaps have to be in place before a table handle into them is set.
    setDescriptorHeaps();
    const auto* set = static_cast<const D3D12DescriptorSet*>(renderSet);
    const D3D12PipelineLayout* layout = graphics ? activeGraphicsPipelineLayout : activeComputePipelineLayout;
    if (set == nullptr || layout == nullptr || setIndex >= layout->setCount) return;
    auto bind = [&](UINT root, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
        if (graphics) {
            d3d->SetGraphicsRootDescriptorTable(root, handle);
        } else {
            d3d->SetComputeRootDescriptorTable(root, handle);
        }
    };
    // The set owns a run of descriptors in the heap and the table points at its first one, so
    // binding copies no descriptors.
    if (set->viewAllocationCount != 0) {
        bind(layout->setViewRootIndices[setIndex], device().viewHeapAllocator->getGPUHandleAt(set->viewAllocationOffset));
    }
    if (set->samplerAllocationCount != 0) {
        bind(layout->setSamplerRootIndices[setIndex],
             device().samplerHeapAllocator->getGPUHandleAt(set->samplerAllocationOffset));
    }
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) { bindSet(false, set, setIndex); }

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) { bindSet(true, set, setIndex); }

// Binds a buffer address directly in the root signature, without a descriptor in a heap. The
// layout maps the caller's index to the root index and to the kind of view, which decides the
// call. A null buffer binds address 0.
void D3D12CommandList::setGraphicsRootDescriptor(RenderBufferReference reference, uint32_t rootDescriptorIndex) {
    const D3D12PipelineLayout* layout = activeGraphicsPipelineLayout;
    if (layout == nullptr || rootDescriptorIndex >= layout->rootDescriptorRootIndicesAndTypes.size()) return;
    const auto [root, type] = layout->rootDescriptorRootIndicesAndTypes[rootDescriptorIndex];
    const D3D12_GPU_VIRTUAL_ADDRESS address = addressOf(reference);
    switch (type) {
    case RenderRootDescriptorType::CONSTANT_BUFFER: d3d->SetGraphicsRootConstantBufferView(root, address); break;
    case RenderRootDescriptorType::SHADER_RESOURCE: d3d->SetGraphicsRootShaderResourceView(root, address); break;
    case RenderRootDescriptorType::UNORDERED_ACCESS: d3d->SetGraphicsRootUnorderedAccessView(root, address); break;
    default: break;
    }
}

void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (view == nullptr) {
        d3d->IASetIndexBuffer(nullptr);
        return;
    }
    const D3D12_INDEX_BUFFER_VIEW ibv = {addressOf(view->buffer), view->size, toDXGI(view->format)};
    d3d->IASetIndexBuffer(&ibv);
}

// Native vertex buffer views carry the stride, which here comes from inputSlots. A null views
// pointer unbinds viewCount slots from startSlot on.
void D3D12CommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                        const RenderInputSlot* inputSlots) {
    if (views == nullptr) {
        d3d->IASetVertexBuffers(startSlot, viewCount, nullptr);
        return;
    }
    auto& out = scratch<D3D12_VERTEX_BUFFER_VIEW, VertexViewScratch>();
    out.resize(viewCount);
    for (uint32_t i = 0; i < viewCount; i++) {
        out[i].BufferLocation = addressOf(views[i].buffer);
        out[i].SizeInBytes = views[i].size;
        out[i].StrideInBytes = 0; // no input slot for this buffer: nothing to step by
        // Slots are matched by their index, not by their place in the array: with startSlot 2, the
        // second view looks for index 3. The search runs over viewCount entries, so inputSlots
        // must hold at least that many.
        for (uint32_t k = 0; inputSlots != nullptr && k < viewCount; k++) {
            if (inputSlots[k].index == startSlot + i) {
                out[i].StrideInBytes = inputSlots[k].stride;
                break;
            }
        }
    }
    d3d->IASetVertexBuffers(startSlot, viewCount, out.data());
}

void D3D12CommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    if (count == 0) return;
    d3d->RSSetViewports(count, reinterpret_cast<const D3D12_VIEWPORT*>(viewports));
}

void D3D12CommandList::setScissors(const RenderRect* rects, uint32_t count) {
    if (count == 0) return;
    d3d->RSSetScissorRects(count, reinterpret_cast<const D3D12_RECT*>(rects));
}

// Binds the render targets but leaves their sample positions to the first draw or clear, through
// setTargetSamplePositions. Null unbinds all targets, after which clears do nothing.
void D3D12CommandList::setFramebuffer(const RenderFramebuffer* renderFramebuffer) {
    const auto* framebuffer = static_cast<const D3D12Framebuffer*>(renderFramebuffer);
    targetFramebuffer = framebuffer;
    targetFramebufferSamplePositionsSet = false;
    if (framebuffer == nullptr) {
        d3d->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
        return;
    }
    const auto& handles = framebuffer->colorHandles;
    // FALSE says that the handles are a list of separate descriptors, not the start of one
    // contiguous run. A depth handle of 0 stands for no depth target.
    d3d->OMSetRenderTargets(UINT(handles.size()), handles.empty() ? nullptr : handles.data(), FALSE,
                            framebuffer->depthHandle.ptr != 0 ? &framebuffer->depthHandle : nullptr);
}

// Clears a target of the current framebuffer; an index past its color targets is ignored. With
// rectCount 0 the whole target is cleared and rects is not looked at.
void D3D12CommandList::clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* rects,
                                  uint32_t rectCount) {
    if (targetFramebuffer == nullptr || attachmentIndex >= targetFramebuffer->colorHandles.size()) return;
    setTargetSamplePositions();
    const float value[4] = {color.r, color.g, color.b, color.a};
    d3d->ClearRenderTargetView(targetFramebuffer->colorHandles[attachmentIndex], value, rectCount,
                               rectCount != 0 ? reinterpret_cast<const D3D12_RECT*>(rects) : nullptr);
}

void D3D12CommandList::clearDepth(bool depth, bool stencil, float depthValue, uint32_t stencilValue,
                                  const RenderRect* rects, uint32_t rectCount) {
    if (targetFramebuffer == nullptr || targetFramebuffer->depthHandle.ptr == 0) return;
    // Depth has to be cleared with the same sample positions that later draws to the target use.
    setTargetSamplePositions();
    D3D12_CLEAR_FLAGS flags = D3D12_CLEAR_FLAGS(0);
    if (depth) flags |= D3D12_CLEAR_FLAG_DEPTH;
    if (stencil) flags |= D3D12_CLEAR_FLAG_STENCIL;
    // Stencil has 8 bits, so only the low byte of the value counts: 0x1FF clears to 0xFF.
    d3d->ClearDepthStencilView(targetFramebuffer->depthHandle, flags, depthValue, UINT8(stencilValue), rectCount,
                               rectCount != 0 ? reinterpret_cast<const D3D12_RECT*>(rects) : nullptr);
}

// A resource in the common state that a copy uses is promoted to the copy's state without a
// barrier; the recorded state follows, so that the next barrier starts from it.
void D3D12CommandList::promoteForCopy(const RenderBuffer* renderBuffer, D3D12_RESOURCE_STATES state) {
    auto* buffer = const_cast<D3D12Buffer*>(buf(renderBuffer));
    // Promotion starts from the common state only. A buffer in another state keeps it, and the
    // caller must already have moved it with barriers.
    if (buffer == nullptr || buffer->fixedState || buffer->resourceStates != D3D12_RESOURCE_STATE_COMMON) return;
    buffer->resourceStates = state;
    decayingStates.push_back(&buffer->resourceStates);
}

void D3D12CommandList::promoteForCopy(const RenderTexture* renderTexture, D3D12_RESOURCE_STATES state) {
    auto* texture = const_cast<D3D12Texture*>(tex(renderTexture));
    if (texture == nullptr || texture->resourceStates != D3D12_RESOURCE_STATE_COMMON) return;
    texture->resourceStates = state;
    // Promotions to reads, and everything on a copy queue, last only until the submission ends.
    if (state == D3D12_RESOURCE_STATE_COPY_SOURCE || queue->type == RenderCommandListType::COPY) {
        decayingStates.push_back(&texture->resourceStates);
    }
}

void D3D12CommandList::copyBufferRegion(RenderBufferReference dst, RenderBufferReference src, uint64_t size) {
    promoteForCopy(dst.ref, D3D12_RESOURCE_STATE_COPY_DEST);
    promoteForCopy(src.ref, D3D12_RESOURCE_STATE_COPY_SOURCE);
    d3d->CopyBufferRegion(resourceOf(dst.ref), dst.offset, resourceOf(src.ref), src.offset, size);
}

// Copies between textures and buffers in either direction. Each side is either a subresource of a
// texture or a footprint placed in a buffer. A null srcBox copies the whole source.
void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                         uint32_t dstZ, const RenderBox* srcBox) {
    auto toLocation = [](const RenderTextureCopyLocation& l) {
        D3D12_TEXTURE_COPY_LOCATION out = {};
        if (l.type == RenderTextureCopyType::SUBRESOURCE) {
            const D3D12Texture* texture = tex(l.texture);
            out.pResource = texture != nullptr ? texture->d3d : nullptr;
            out.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
            // Direct3D numbers mip levels first, then array layers: mip 2 of layer 3 in a texture
            // with 10 mips is 2 + 3 * 10 = 32.
            out.SubresourceIndex =
                l.subresource.mipLevel + l.subresource.arrayIndex * (texture != nullptr ? texture->desc.mipLevels : 1);
        } else {
            out.pResource = resourceOf(l.buffer);
            out.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
            out.PlacedFootprint = toPlacedFootprint(l);
        }
        return out;
    };
    const D3D12_TEXTURE_COPY_LOCATION dst = toLocation(dstLocation);
    const D3D12_TEXTURE_COPY_LOCATION src = toLocation(srcLocation);
    if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE) {
        promoteForCopy(dstLocation.texture, D3D12_RESOURCE_STATE_COPY_DEST);
    } else {
        promoteForCopy(dstLocation.buffer, D3D12_RESOURCE_STATE_COPY_DEST);
    }
    if (srcLocation.type == RenderTextureCopyType::SUBRESOURCE) {
        promoteForCopy(srcLocation.texture, D3D12_RESOURCE_STATE_COPY_SOURCE);
    } else {
        promoteForCopy(srcLocation.buffer, D3D12_RESOURCE_STATE_COPY_SOURCE);
    }
    const bool toTexture = dstLocation.type == RenderTextureCopyType::SUBRESOURCE && dstLocation.texture != nullptr;
    // Sample positions matter only for a texture destination. They are set just around the copy
    // and reset after it, so they do not leak into later commands.
    if (toTexture) setSamplePositions(tex(dstLocation.texture));
    d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, reinterpret_cast<const D3D12_BOX*>(srcBox));
    if (toTexture && activeSamplePositions) resetSamplePositions();
}

void D3D12CommandList::copyBuffer(const RenderBuffer* dst, const RenderBuffer* src) {
    promoteForCopy(dst, D3D12_RESOURCE_STATE_COPY_DEST);
    promoteForCopy(src, D3D12_RESOURCE_STATE_COPY_SOURCE);
    d3d->CopyResource(resourceOf(dst), resourceOf(src));
}

// Copies every subresource, which requires textures of matching size and format family. Neither
// pointer may be null.
void D3D12CommandList::copyTexture(const RenderTexture* dst, const RenderTexture* src) {
    promoteForCopy(dst, D3D12_RESOURCE_STATE_COPY_DEST);
    promoteForCopy(src, D3D12_RESOURCE_STATE_COPY_SOURCE);
    setSamplePositions(tex(dst));
    d3d->CopyResource(tex(dst)->d3d, tex(src)->d3d);
    if (activeSamplePositions) resetSamplePositions();
}

// Resolves subresource 0 only, in the destination's format. Textures are not promoted from the
// common state to the resolve states, so the caller must bring both there with barriers first.
void D3D12CommandList::resolveTexture(const RenderTexture* dst, const RenderTexture* src) {
    setSamplePositions(tex(dst));
    d3d->ResolveSubresource(tex(dst)->d3d, 0, tex(src)->d3d, 0, toDXGI(tex(dst)->desc.format));
    if (activeSamplePositions) resetSamplePositions();
}

// Unlike resolveTexture this can place the result at an offset and choose how samples combine;
// modes other than MIN and MAX average them. A null srcRect takes the whole source.
void D3D12CommandList::resolveTextureRegion(const RenderTexture* dst, uint32_t dstX, uint32_t dstY,
                                            const RenderTexture* src, const RenderRect* srcRect,
                                            RenderResolveMode mode) {
    if (d3d1 == nullptr) return;
    const D3D12_RESOLVE_MODE resolveMode = mode == RenderResolveMode::MIN   ? D3D12_RESOLVE_MODE_MIN
                                           : mode == RenderResolveMode::MAX ? D3D12_RESOLVE_MODE_MAX
                                                                            : D3D12_RESOLVE_MODE_AVERAGE;
    setSamplePositions(tex(dst));
    d3d1->ResolveSubresourceRegion(tex(dst)->d3d, 0, dstX, dstY, tex(src)->d3d, 0,
                                   const_cast<D3D12_RECT*>(reinterpret_cast<const D3D12_RECT*>(srcRect)),
                                   toDXGI(tex(dst)->desc.format), resolveMode);
    if (activeSamplePositions) resetSamplePositions();
}

// The build runs on the GPU, so the destination, the scratch memory and the geometry buffers must
// stay alive until the list has finished.
void D3D12CommandList::buildBottomLevelAS(const RenderAccelerationStructure* dst, RenderBufferReference scratchBuffer,
                                          const RenderBottomLevelASBuildInfo& info) {
    if (d3d4 == nullptr) return;
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
    desc.DestAccelerationStructureData = static_cast<const D3D12AccelerationStructure*>(dst)->address();
    desc.ScratchAccelerationStructureData = addressOf(scratchBuffer);
    desc.Inputs = buildInputs(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL, info.meshCount,
                              info.preferFastBuild, info.preferFastTrace);
    // buildData must already hold meshCount native geometry descriptions; its bytes are used as
    // they are, without conversion.
    desc.Inputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(info.buildData.data());
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

void D3D12CommandList::buildTopLevelAS(const RenderAccelerationStructure* dst, RenderBufferReference scratchBuffer,
                                       RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& info) {
    if (d3d4 == nullptr) return;
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
    desc.DestAccelerationStructureData = static_cast<const D3D12AccelerationStructure*>(dst)->address();
    desc.ScratchAccelerationStructureData = addressOf(scratchBuffer);
    desc.Inputs = buildInputs(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL, info.instanceCount,
                              info.preferFastBuild, info.preferFastTrace);
    // Instances are read from GPU memory at this address when the build runs, not from the CPU
    // while recording.
    desc.Inputs.InstanceDescs = addressOf(instancesBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

void D3D12CommandList::discardTexture(const RenderTexture* texture) { d3d->DiscardResource(tex(texture)->d3d, nullptr); }

// A timestamp query has no beginning, so EndQuery alone takes the time. The result is resolved
// right away into the pool's readback buffer, 8 bytes per query: query 3 lands at byte 24. It can
// be read once the GPU has run the list.
void D3D12CommandList::writeTimestamp(const RenderQueryPool* renderPool, uint32_t queryIndex) {
    const auto* pool = static_cast<const D3D12QueryPool*>(renderPool);
    if (pool->d3d == nullptr) return;
    d3d->EndQuery(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
    d3d->ResolveQueryData(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex, 1, resourceOf(pool->readbackBuffer.get()),
                          uint64_t(queryIndex) * 8);
}

// Applies a texture's own sample positions, or returns to the standard ones if it has none and
// custom ones are active. Callers that do this for a copy, resolve or barrier reset afterwards,
// because this does not mark the framebuffer's positions as replaced.
void D3D12CommandList::setSamplePositions(const D3D12Texture* texture) {
    if (d3d1 == nullptr || texture == nullptr) return;
    const RenderMultisampling& ms = texture->desc.multisampling;
    if (ms.sampleLocationsEnabled) {
        auto& positions = scratch<D3D12_SAMPLE_POSITION, SamplePositionScratch>();
        for (uint32_t i = 0; i < ms.sampleCount && i < 16; i++) {
            positions.push_back({ms.sampleLocations[i].x, ms.sampleLocations[i].y});
        }
        // One pattern is given for a single pixel, and it repeats over the whole target.
        d3d1->SetSamplePositions(ms.sampleCount, 1, positions.data());
        activeSamplePositions = true;
    } else if (activeSamplePositions) {
        resetSamplePositions();
    }
}

void D3D12CommandList::resetSamplePositions() {
    // Zero counts with a null pointer restore the standard pattern.
    if (d3d1 != nullptr) d3d1->SetSamplePositions(0, 0, nullptr);
    activeSamplePositions = false;
    // The framebuffer's positions are lost as well, so the next draw or clear has to set them
    // again.
    targetFramebufferSamplePositionsSet = false;
}

// Runs before draws and clears, but works only once per framebuffer binding or reset. The depth
// target decides the positions for the whole framebuffer.
void D3D12CommandList::setTargetSamplePositions() {
    if (targetFramebufferSamplePositionsSet || targetFramebuffer == nullptr) return;
    if (targetFramebuffer->depthTarget != nullptr) setSamplePositions(targetFramebuffer->depthTarget);
    // Set even without a depth target, so that later draws return early.
    targetFramebufferSamplePositionsSet = true;
}

} // namespace grael
