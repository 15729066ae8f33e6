// The stand-in device: resources with CPU memory, heaps, descriptor heaps, fences, query
// heaps, root signatures, pipeline states and state objects.
#include "d3d12/standin_objects.h"

#include <algorithm>
#include <cstring>

namespace grael::standin {

namespace {

// The smallest alignment GetResourceAllocationInfo reports and the unit in which CreateHeap
// accepts sizes. Its 4 MB alignment for multisampled textures is a multiple of this, so a size
// taken from there also passes the check in CreateHeap.
constexpr uint64_t k64K = 64 * 1024;

// Ends each creation call. The query takes the caller's reference first and the creation reference
// is dropped after it; the other order would destroy the object before the query. If the interface
// is unknown, the same Release gets rid of the object and the query's error goes back to the
// caller.
template <typename T>
HRESULT hand(T* object, REFIID riid, void** out) {
    const HRESULT res = object->QueryInterface(riid, out);
    object->Release();
    return res;
}

// For a custom heap the type says nothing about access, so the page property decides; for the
// named types the type alone does.
bool cpuVisible(const D3D12_HEAP_PROPERTIES& p) {
    if (p.Type == D3D12_HEAP_TYPE_CUSTOM) return p.CPUPageProperty != D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE;
    return p.Type == D3D12_HEAP_TYPE_UPLOAD || p.Type == D3D12_HEAP_TYPE_READBACK || p.Type == D3D12_HEAP_TYPE_GPU_UPLOAD;
}

// Adds up the mips of each slice, tightly packed, in the same order and with the same rounding as
// Resource::subresourceOffset. The two must stay in step, or an offset could run past the
// allocated size. An 8x8 BC1 texture with two mips takes 2 * 2 * 8 = 32 bytes plus 1 * 1 * 8 = 8,
// so 40. A format that formatBytes does not list gives 0.
uint64_t textureBytes(const D3D12_RESOURCE_DESC& d) {
    bool blocks = false;
    const uint32_t element = formatBytes(d.Format, &blocks);
    // In a 3D texture DepthOrArraySize is a depth, which halves with each mip below, and not a
    // number of slices.
    const uint32_t arrays = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : d.DepthOrArraySize;
    uint64_t total = 0;
    for (uint32_t a = 0; a < arrays; a++) {
        for (uint32_t m = 0; m < d.MipLevels; m++) {
            const uint64_t w = std::max<uint64_t>(d.Width >> m, 1), h = std::max<uint64_t>(d.Height >> m, 1);
            const uint64_t depth =
                d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? std::max<uint64_t>(d.DepthOrArraySize >> m, 1) : 1;
            // Partly filled blocks count as whole ones: a 2x2 mip of a block format still takes
            // one 4x4 block.
            const uint64_t rows = blocks ? (h + 3) / 4 : h, columns = blocks ? (w + 3) / 4 : w;
            total += rows * columns * element * depth * std::max<UINT>(d.SampleDesc.Count, 1);
        }
    }
    return total;
}

// What a heap of these flags may hold.
bool heapTakes(D3D12_HEAP_FLAGS flags, const D3D12_RESOURCE_DESC& d) {
    // Buffers are told apart first, since the target flags matter for textures alone. Each kind is
    // then tested against its one deny flag, so a heap without deny flags takes all three kinds.
    const bool buffer = d.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER;
    const bool target = !buffer && (d.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL));
    if (buffer) return !(flags & D3D12_HEAP_FLAG_DENY_BUFFERS);
    if (target) return !(flags & D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES);
    return !(flags & D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES);
}

} // namespace

// Gives the bytes of one texel or, when blocks is set, of one 4x4 block. The flag is written on
// each call, so a caller can't read a stale value. An unlisted format gives 0, which makeResource
// turns into E_INVALIDARG and GetResourceAllocationInfo into a size of UINT64_MAX.
uint32_t formatBytes(DXGI_FORMAT format, bool* blocks) {
    *blocks = false;
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS: case DXGI_FORMAT_R32G32B32A32_FLOAT: case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R32G32B32A32_SINT: return 16;
    case DXGI_FORMAT_R32G32B32_TYPELESS: case DXGI_FORMAT_R32G32B32_FLOAT: case DXGI_FORMAT_R32G32B32_UINT:
    case DXGI_FORMAT_R32G32B32_SINT: return 12;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS: case DXGI_FORMAT_R16G16B16A16_FLOAT: case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UINT: case DXGI_FORMAT_R16G16B16A16_SNORM: case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R32G32_TYPELESS: case DXGI_FORMAT_R32G32_FLOAT: case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R32G32_SINT: case DXGI_FORMAT_R32G8X24_TYPELESS: case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS: return 8;
    case DXGI_FORMAT_R8G8B8A8_TYPELESS: case DXGI_FORMAT_R8G8B8A8_UNORM: case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SNORM: case DXGI_FORMAT_R8G8B8A8_SINT: case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R16G16_TYPELESS: case DXGI_FORMAT_R16G16_FLOAT: case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_R16G16_UINT: case DXGI_FORMAT_R16G16_SNORM: case DXGI_FORMAT_R16G16_SINT:
    case DXGI_FORMAT_R32_TYPELESS: case DXGI_FORMAT_D32_FLOAT: case DXGI_FORMAT_R32_FLOAT: case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT: return 4;
    case DXGI_FORMAT_R8G8_TYPELESS: case DXGI_FORMAT_R8G8_UNORM: case DXGI_FORMAT_R8G8_UINT: case DXGI_FORMAT_R8G8_SNORM:
    case DXGI_FORMAT_R8G8_SINT: case DXGI_FORMAT_R16_TYPELESS: case DXGI_FORMAT_R16_FLOAT: case DXGI_FORMAT_D16_UNORM:
    case DXGI_FORMAT_R16_UNORM: case DXGI_FORMAT_R16_UINT: case DXGI_FORMAT_R16_SNORM: case DXGI_FORMAT_R16_SINT: return 2;
    case DXGI_FORMAT_R8_TYPELESS: case DXGI_FORMAT_R8_UNORM: case DXGI_FORMAT_R8_UINT: case DXGI_FORMAT_R8_SNORM:
    case DXGI_FORMAT_R8_SINT: return 1;
    // From here on the size is per block: 8 bytes for 16 texels here, 16 bytes for the next group.
    // A caller that ignores the flag would overstate sizes sixteenfold.
    case DXGI_FORMAT_BC1_TYPELESS: case DXGI_FORMAT_BC1_UNORM: case DXGI_FORMAT_BC1_UNORM_SRGB:
    case DXGI_FORMAT_BC4_TYPELESS: case DXGI_FORMAT_BC4_UNORM: case DXGI_FORMAT_BC4_SNORM: *blocks = true; return 8;
    case DXGI_FORMAT_BC2_TYPELESS: case DXGI_FORMAT_BC2_UNORM: case DXGI_FORMAT_BC2_UNORM_SRGB:
    case DXGI_FORMAT_BC3_TYPELESS: case DXGI_FORMAT_BC3_UNORM: case DXGI_FORMAT_BC3_UNORM_SRGB:
    case DXGI_FORMAT_BC5_TYPELESS: case DXGI_FORMAT_BC5_UNORM: case DXGI_FORMAT_BC5_SNORM:
    case DXGI_FORMAT_BC6H_TYPELESS: case DXGI_FORMAT_BC6H_UF16: case DXGI_FORMAT_BC6H_SF16:
    case DXGI_FORMAT_BC7_TYPELESS: case DXGI_FORMAT_BC7_UNORM: case DXGI_FORMAT_BC7_UNORM_SRGB: *blocks = true; return 16;
    default: return 0;
    }
}

// Leaves the registry under its mutex, so that a lookup under the same lock can't return a
// resource that is being destroyed. Without a device there is no registry to reach.
Resource::~Resource() {
    if (device != nullptr) {
        Platform::Registry& registry = *device->platform->registry;
        std::lock_guard lock(registry.mutex);
        registry.resourcesByAddress.erase(address);
        registry.resources.erase(this);
    }
    // Gives back the reference makeResource took for a placed resource. It goes last because the
    // resource's memory belongs to the heap.
    if (heap != nullptr) heap->Release();
}

// The range is ignored, and the pointer leads to the start of the asked subresource. A null data
// pointer is accepted and still has the heap checked.
HRESULT Resource::Map(UINT subresource, const D3D12_RANGE*, void** data) {
    if (!cpuVisible(heapProperties)) {
        device->platform->report("Map: the resource's heap is not visible to the CPU");
        return E_INVALIDARG;
    }
    if (data != nullptr) *data = bytes() + subresourceOffset(subresource);
    return S_OK;
}

// The tight pitch, without the 256-byte alignment of D3D12 buffer footprints: a row of 100 RGBA8
// texels is 400 bytes here but 512 in such a footprint. Code that copies between the two must step
// each side by its own pitch. For block formats this is the pitch of one row of blocks.
uint32_t Resource::rowPitch(UINT mip) const {
    bool blocks = false;
    const uint32_t element = formatBytes(desc.Format, &blocks);
    const uint64_t w = std::max<uint64_t>(desc.Width >> mip, 1);
    return uint32_t((blocks ? (w + 3) / 4 : w) * element);
}

// Counts rows of blocks for block formats, to match rowPitch: a BC mip 10 texels high has (10 + 3)
// / 4 = 3 rows.
uint32_t Resource::rowCount(UINT mip) const {
    bool blocks = false;
    formatBytes(desc.Format, &blocks);
    const uint32_t h = std::max<uint32_t>(desc.Height >> mip, 1);
    return blocks ? (h + 3) / 4 : h;
}

// Other dimensions give 1, because their DepthOrArraySize counts slices, which are subresources of
// their own.
uint32_t Resource::depthOf(UINT mip) const {
    return desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? std::max<uint32_t>(desc.DepthOrArraySize >> mip, 1) : 1;
}

// Sums the sizes of all subresources before this one; the index runs through the mips of a slice
// before the next slice. For a 4x4 RGBA8 array with three mips of 64, 16 and 4 bytes, index 4 is
// mip 1 of slice 1 and starts at 64 + 16 + 4 + 64 = 148.
uint64_t Resource::subresourceOffset(UINT index) const {
    // A buffer is a single subresource, and its format has no texel size to work with.
    if (isBuffer()) return 0;
    uint64_t offset = 0;
    for (UINT i = 0; i < index; i++) {
        const UINT mip = i % desc.MipLevels;
        offset += uint64_t(rowPitch(mip)) * rowCount(mip) * depthOf(mip) * std::max<UINT>(desc.SampleDesc.Count, 1);
    }
    return offset;
}

// Takes the heap's start out of the map that handles are looked up in, so a stale handle can't
// lead to a dead heap. The platform is checked because there may be no current one when the last
// reference goes.
DescriptorHeap::~DescriptorHeap() {
    if (Platform* platform = Platform::current()) {
        std::lock_guard lock(platform->registry->mutex);
        platform->registry->heapsByCpuStart.erase(cpuStart);
    }
}

D3D12_GPU_DESCRIPTOR_HANDLE DescriptorHeap::GetGPUDescriptorHandleForHeapStart() {
    // Only shader-visible heaps have GPU handles.
    return {(desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) ? gpuStart : 0};
}

UINT64 Fence::GetCompletedValue() { return value; }

// The comparison and the insertion share one lock with Signal, so a signal can't slip in between
// and leave the event waiting for a value already reached.
HRESULT Fence::SetEventOnCompletion(UINT64 wanted, HANDLE event) {
    std::lock_guard lock(Platform::current()->registry->queueMutex);
    if (value >= wanted) {
        signalEvent(event);
    } else {
        events.emplace_back(wanted, event);
    }
    return S_OK;
}

// The new value is set before the pump runs, so that the pump sees it. Both happen under
// queueMutex, which signal does not take itself.
HRESULT Fence::Signal(UINT64 newValue) {
    std::lock_guard lock(Platform::current()->registry->queueMutex);
    signal(newValue);
    Platform::current()->registry->pump(*Platform::current());
    return S_OK;
}

// Must be called with queueMutex held, as it changes the list that SetEventOnCompletion appends
// to. Events whose value is reached are set and dropped, so each fires once: with waits for 3 and
// 5, signal(4) fires the first and keeps the second. The value is assigned as given, so it can
// also go down.
void Fence::signal(UINT64 newValue) {
    value = newValue;
    std::erase_if(events, [&](const auto& e) {
        if (e.first > newValue) return false;
        signalEvent(e.second);
        return true;
    });
}

HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** out) {
    auto* queue = new CommandQueue;
    queue->device = this;
    queue->desc = *desc;
    // Queues are registered under queueMutex, the lock of the fences, and not under the mutex that
    // guards resources and descriptor heaps.
    std::lock_guard lock(platform->registry->queueMutex);
    platform->registry->queues.insert(queue);
    return hand(queue, riid, out);
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** out) {
    auto* allocator = new CommandAllocator;
    allocator->type = type;
    return hand(allocator, riid, out);
}

// The allocator must have been made for the same list type; a null one is refused with the same
// report. The node mask and the initial pipeline state have no effect.
HRESULT Device::CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
                                  ID3D12PipelineState*, REFIID riid, void** out) {
    if (allocator == nullptr || static_cast<CommandAllocator*>(allocator)->type != type) {
        platform->report("CreateCommandList: the allocator is of another type");
        return E_INVALIDARG;
    }
    auto* list = new CommandList;
    list->device = this;
    list->type = type;
    list->open = true; // a new list records until it is closed
    return hand(list, riid, out);
}

HRESULT Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid, void** out) {
    // A pixel shader is not required, since depth-only pipelines have none.
    if (desc->pRootSignature == nullptr || desc->VS.BytecodeLength == 0) return E_INVALIDARG;
    auto* pipeline = new PipelineState;
    pipeline->graphics = *desc;
    pipeline->rootSignature = desc->pRootSignature;
    return hand(pipeline, riid, out);
}

HRESULT Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid, void** out) {
    if (desc->pRootSignature == nullptr || desc->CS.BytecodeLength == 0) return E_INVALIDARG;
    auto* pipeline = new PipelineState;
    // Marks the pipeline as compute; its graphics description stays unfilled.
    pipeline->compute = true;
    pipeline->rootSignature = desc->pRootSignature;
    return hand(pipeline, riid, out);
}

// Answers from the adapter's settings, so a test can play different hardware. A query that the
// settings switch off fails with E_INVALIDARG, as on a runtime that does not know it, and callers
// have to cope with that as well as with a low tier.
HRESULT Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) {
    switch (feature) {
    case D3D12_FEATURE_SHADER_MODEL: {
        if (FAILED(adapter.shaderModelResult)) return adapter.shaderModelResult;
        auto* d = static_cast<D3D12_FEATURE_DATA_SHADER_MODEL*>(data);
        // The caller passes in the highest model it knows, and the answer never exceeds it: asking
        // for 6.6 on a 6.5 adapter gives 6.5, asking for 6.0 gives 6.0.
        d->HighestShaderModel = std::min(d->HighestShaderModel, adapter.shaderModel);
        return S_OK;
    }
    case D3D12_FEATURE_D3D12_OPTIONS2:
        if (!adapter.options2 || size != sizeof(D3D12_FEATURE_DATA_D3D12_OPTIONS2)) return E_INVALIDARG;
        static_cast<D3D12_FEATURE_DATA_D3D12_OPTIONS2*>(data)->ProgrammableSamplePositionsTier = adapter.samplePositionsTier;
        return S_OK;
    case D3D12_FEATURE_D3D12_OPTIONS5:
        if (!adapter.options5 || size != sizeof(D3D12_FEATURE_DATA_D3D12_OPTIONS5)) return E_INVALIDARG;
        static_cast<D3D12_FEATURE_DATA_D3D12_OPTIONS5*>(data)->RaytracingTier = adapter.raytracingTier;
        return S_OK;
    case D3D12_FEATURE_ARCHITECTURE1: {
        if (!adapter.architecture1 || size != sizeof(D3D12_FEATURE_DATA_ARCHITECTURE1)) return E_INVALIDARG;
        auto* d = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE1*>(data);
        // The device has one node, so any other index is refused.
        if (d->NodeIndex != 0) return E_INVALIDARG;
        d->UMA = adapter.uma;
        d->CacheCoherentUMA = adapter.uma;
        return S_OK;
    }
    case D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS: {
        auto* d = static_cast<D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS*>(data);
        // The mask uses each sample count as its own bit: with 1 | 4 = 5, a count of 4 is
        // supported and 8 is not. An unsupported count still returns S_OK, with zero quality
        // levels.
        d->NumQualityLevels = (adapter.sampleCounts & d->SampleCount) ? 1 : 0;
        return S_OK;
    }
    default: return E_NOTIMPL;
    }
}

HRESULT Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** out) {
    // Lets a test force this call to fail before anything is allocated or registered.
    if (FAILED(platform->config.descriptorHeapResult)) return platform->config.descriptorHeapResult;
    auto* heap = new DescriptorHeap;
    heap->desc = *desc;
    // Held from reading the next start until it has moved on, so two heaps created at once can't
    // get the same range.
    std::lock_guard lock(platform->registry->mutex);
    heap->cpuStart = platform->registry->nextHeapStart;
    // A fixed distance from the CPU start keeps the two kinds of handle apart in value while the
    // same slot has the same offset in both.
    heap->gpuStart = 0x900000000000ull + platform->registry->nextHeapStart;
    // One spare slot separates neighbouring heaps, so the handle just past the end of one is not
    // the start of the next. A heap of 10 descriptors moves the start on by 11 increments.
    platform->registry->nextHeapStart += (SIZE_T(desc->NumDescriptors) + 1) * DescriptorHeap::kIncrement;
    platform->registry->heapsByCpuStart[heap->cpuStart] = heap;
    return hand(heap, riid, out);
}

HRESULT Device::CreateRootSignature(UINT, const void* blob, SIZE_T size, REFIID riid, void** out) {
    auto* signature = new RootSignature;
    if (!parseRootSignature(blob, size, &signature->record)) {
        // hand is not reached on this path, so the creation reference has to be dropped here.
        signature->Release();
        platform->report("CreateRootSignature: the blob is not a serialised root signature");
        return E_INVALIDARG;
    }
    return hand(signature, riid, out);
}

// The shared end of all the view and sampler calls: finds the heap and slot that the handle points
// into and stores the record there. A handle outside any heap is reported and the write dropped; a
// heap of the wrong type is reported but the record is stored all the same.
void Device::writeDescriptor(D3D12_CPU_DESCRIPTOR_HANDLE handle, const DescriptorRecord& record) {
    UINT index = 0;
    DescriptorHeap* heap = platform->registry->heapOf(handle.ptr, &index);
    if (heap == nullptr) {
        platform->report("a descriptor was written at a handle that lies in no descriptor heap");
        return;
    }
    const D3D12_DESCRIPTOR_HEAP_TYPE type = heap->desc.Type;
    // CBV, SRV and UAV records share one heap type, so they fall through to the last case.
    const bool fits = record.kind == DescriptorRecord::SAMPLER ? type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER
                      : record.kind == DescriptorRecord::RTV   ? type == D3D12_DESCRIPTOR_HEAP_TYPE_RTV
                      : record.kind == DescriptorRecord::DSV   ? type == D3D12_DESCRIPTOR_HEAP_TYPE_DSV
                                                               : type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
    if (!fits) platform->report("a descriptor was written into a heap of another type");
    std::lock_guard lock(platform->registry->mutex);
    heap->slots[index] = record;
}

void Device::CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE handle) {
    DescriptorRecord r;
    r.kind = DescriptorRecord::CBV;
    r.cbv = *desc;
    r.hasDesc = true;
    // D3D12 wants constant buffer views in steps of 256 bytes: 300 is reported, 512 is not. The
    // view is recorded either way.
    if (desc->SizeInBytes % 256 != 0) platform->report("CreateConstantBufferView: the size is not a multiple of 256");
    writeDescriptor(handle, r);
}

void Device::CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE handle) {
    DescriptorRecord r;
    r.kind = DescriptorRecord::SRV;
    r.resource = resource;
    if (desc != nullptr) r.srv = *desc;
    // Tells an absent description, where the view follows from the resource, from one that happens
    // to be zero. A null resource is fine as long as a description gives the null view its shape;
    // only both missing is reported.
    r.hasDesc = desc != nullptr;
    if (resource == nullptr && desc == nullptr) platform->report("CreateShaderResourceView: neither a resource nor a description");
    writeDescriptor(handle, r);
}

void Device::CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource*, const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                       D3D12_CPU_DESCRIPTOR_HANDLE handle) {
    DescriptorRecord r;
    r.kind = DescriptorRecord::UAV;
    r.resource = resource;
    if (desc != nullptr) r.uav = *desc;
    r.hasDesc = desc != nullptr;
    // A null resource makes a null view and has no flags to test. The counter resource is not
    // recorded.
    if (resource != nullptr && !(static_cast<Resource*>(resource)->desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS)) {
        platform->report("CreateUnorderedAccessView: the resource does not allow unordered access");
    }
    writeDescriptor(handle, r);
}

void Device::CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE handle) {
    DescriptorRecord r;
    r.kind = DescriptorRecord::RTV;
    r.resource = resource;
    if (desc != nullptr) r.rtv = *desc;
    // Without a description the view takes its format and shape from the resource, so readers of
    // the record must test this before using rtv.
    r.hasDesc = desc != nullptr;
    writeDescriptor(handle, r);
}

void Device::CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE handle) {
    DescriptorRecord r;
    r.kind = DescriptorRecord::DSV;
    r.resource = resource;
    if (desc != nullptr) r.dsv = *desc;
    r.hasDesc = desc != nullptr;
    writeDescriptor(handle, r);
}

void Device::CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE handle) {
    DescriptorRecord r;
    r.kind = DescriptorRecord::SAMPLER;
    r.sampler = *desc;
    r.hasDesc = true;
    writeDescriptor(handle, r);
}

// Lays the resources out one after another and rounds the running end up after each. A single
// buffer of 100000 bytes gives (100000 + 65535) / 65536 = 2 units, so 131072 bytes.
// CreatePlacedResource uses the same figures for its checks.
D3D12_RESOURCE_ALLOCATION_INFO Device::GetResourceAllocationInfo(UINT, UINT count, const D3D12_RESOURCE_DESC* descs) {
    D3D12_RESOURCE_ALLOCATION_INFO info = {0, k64K};
    for (UINT i = 0; i < count; i++) {
        const D3D12_RESOURCE_DESC& d = descs[i];
        const uint64_t bytes = d.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER ? d.Width : textureBytes(d);
        // One description without a size, such as a texture of an unlisted format, fails the whole
        // query; UINT64_MAX is how D3D12 reports that.
        if (bytes == 0) return {UINT64_MAX, 0};
        const uint64_t alignment = d.SampleDesc.Count > 1 ? 4 * 1024 * 1024 : k64K;
        info.Alignment = std::max(info.Alignment, alignment);
        info.SizeInBytes = (info.SizeInBytes + bytes + alignment - 1) / alignment * alignment;
    }
    return info;
}

D3D12_HEAP_PROPERTIES Device::GetCustomHeapProperties(UINT, D3D12_HEAP_TYPE type) {
    D3D12_HEAP_PROPERTIES p = {};
    p.Type = D3D12_HEAP_TYPE_CUSTOM;
    // Keeps the CPU access of the named type, so cpuVisible answers the same for an upload,
    // readback or default heap and for its custom form.
    p.CPUPageProperty = type == D3D12_HEAP_TYPE_READBACK ? D3D12_CPU_PAGE_PROPERTY_WRITE_BACK
                        : type == D3D12_HEAP_TYPE_UPLOAD ? D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE
                                                         : D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE;
    p.MemoryPoolPreference = D3D12_MEMORY_POOL_L0;
    return p;
}

// Common to committed and placed resources; a null heap means committed. All checks come before
// the allocation, so a refused call leaves nothing to release or unregister.
HRESULT Device::makeResource(const D3D12_HEAP_PROPERTIES& properties, D3D12_HEAP_FLAGS flags,
                             const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES state, Heap* heap, UINT64 offset,
                             REFIID riid, void** out) {
    const bool buffer = desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER;
    bool blocks = false;
    // Buffers have no texel format, so the format is tested for textures alone.
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_UNKNOWN || (!buffer && formatBytes(desc.Format, &blocks) == 0)) {
        return E_INVALIDARG;
    }
    // Upload heaps are read by the GPU and readback heaps written by it, in these states only.
    const bool upload = properties.Type == D3D12_HEAP_TYPE_UPLOAD, readback = properties.Type == D3D12_HEAP_TYPE_READBACK;
    if ((upload && state != D3D12_RESOURCE_STATE_GENERIC_READ) || (readback && state != D3D12_RESOURCE_STATE_COPY_DEST)) {
        platform->report("CreateResource: a resource of an upload heap starts in GENERIC_READ, of a readback heap in COPY_DEST");
        return E_INVALIDARG;
    }
    // Upload and readback heaps hold buffers only. A custom heap with CPU access passes, because
    // its type is neither of the two.
    if (!buffer && (upload || readback)) return E_INVALIDARG;
    auto* r = new Resource;
    r->device = this;
    r->desc = desc;
    r->heapProperties = properties;
    r->heapFlags = flags;
    r->state = state;
    // Remembers that the resource has to stay in the state it was created in.
    r->fixedState = upload || readback;
    // The width of a buffer is its size in bytes.
    r->size = buffer ? desc.Width : textureBytes(desc);
    if (heap != nullptr) {
        // The resource points into the heap's memory, so it keeps the heap alive until its
        // destructor. Resources placed at overlapping offsets share both bytes and addresses,
        // which is how aliasing works here.
        heap->AddRef();
        r->heap = heap;
        r->placed = true;
        r->memory = heap->memory.get() + offset;
        r->address = heap->address + offset;
    } else {
        r->owned = zeroedMemory(r->size);
        r->address = platform->registry->reserveAddress(r->size);
    }
    {
        std::lock_guard lock(platform->registry->mutex);
        // Only buffers have a GPU virtual address in D3D12, so textures are left out of the
        // address map and found through the set alone.
        if (buffer) platform->registry->resourcesByAddress[r->address] = r;
        platform->registry->resources.insert(r);
    }
    return hand(r, riid, out);
}

HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS flags,
                                        const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                        const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
    return makeResource(*properties, flags, *desc, state, nullptr, 0, riid, out);
}

HRESULT Device::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** out) {
    // An empty heap or a size that is not a multiple of 64 KB is refused: 65536 passes, 100000
    // does not.
    if (desc->SizeInBytes == 0 || desc->SizeInBytes % k64K != 0) return E_INVALIDARG;
    auto* heap = new Heap;
    heap->desc = *desc;
    heap->memory = zeroedMemory(desc->SizeInBytes);
    // Address range and memory have the same length, so one offset serves for both when
    // makeResource places a resource.
    heap->address = platform->registry->reserveAddress(desc->SizeInBytes);
    return hand(heap, riid, out);
}

HRESULT Device::CreatePlacedResource(ID3D12Heap* heapInterface, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
                                     D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
    auto* heap = static_cast<Heap*>(heapInterface);
    const D3D12_RESOURCE_ALLOCATION_INFO info = GetResourceAllocationInfo(0, 1, desc);
    // Compares the rounded size, not the raw one: a 100-byte buffer needs a full 65536 bytes. In a
    // heap of 131072 bytes it fits at offset 65536, where it ends exactly at the limit, but not at
    // 131072.
    if (offset % info.Alignment != 0 || offset + info.SizeInBytes > heap->desc.SizeInBytes) {
        platform->report("CreatePlacedResource: the resource does not fit the heap at that offset");
        return E_INVALIDARG;
    }
    if (!heapTakes(heap->desc.Flags, *desc)) {
        platform->report("CreatePlacedResource: the heap's flags deny this kind of resource");
        return E_INVALIDARG;
    }
    // Passing the heap's own properties applies the upload and readback rules to placed resources
    // too.
    return makeResource(heap->desc.Properties, heap->desc.Flags, *desc, state, heap, offset, riid, out);
}

HRESULT Device::CreateFence(UINT64 initial, D3D12_FENCE_FLAGS, REFIID riid, void** out) {
    auto* fence = new Fence;
    // Waits for this value or a lower one count as complete from the start.
    fence->value = initial;
    return hand(fence, riid, out);
}

HRESULT Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** out) {
    // Timestamps are the one query type supported; the slots read zero until something is written
    // to them.
    if (desc->Type != D3D12_QUERY_HEAP_TYPE_TIMESTAMP || desc->Count == 0) return E_INVALIDARG;
    auto* heap = new QueryHeap;
    heap->values.assign(desc->Count, 0);
    return hand(heap, riid, out);
}

namespace {

// A state object's programs: every export of its libraries and every hit group, each with
// an identifier of its own.
HRESULT buildStateObject(const D3D12_STATE_OBJECT_DESC* desc, StateObject* base, REFIID riid, void** out) {
    auto* object = new StateObject;
    // Programs of the base keep their identifiers, so shader tables filled before the addition
    // still match the grown object.
    if (base != nullptr) object->identifiers = base->identifiers;
    for (UINT i = 0; i < desc->NumSubobjects; i++) {
        const D3D12_STATE_SUBOBJECT& s = desc->pSubobjects[i];
        std::vector<std::wstring> names;
        if (s.Type == D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY) {
            const auto* library = static_cast<const D3D12_DXIL_LIBRARY_DESC*>(s.pDesc);
            for (UINT e = 0; e < library->NumExports; e++) names.emplace_back(library->pExports[e].Name);
        } else if (s.Type == D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP) {
            names.emplace_back(static_cast<const D3D12_HIT_GROUP_DESC*>(s.pDesc)->HitGroupExport);
        } else if (s.Type == D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG) {
            // Read from this description and not copied from the base, so an object made by an
            // addition needs its own config to be extended again.
            object->additionsAllowed = static_cast<const D3D12_STATE_OBJECT_CONFIG*>(s.pDesc)->Flags &
                                       D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS;
        }
        for (const std::wstring& name : names) {
            std::vector<uint8_t> id(D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES, 0);
            const std::hash<std::wstring> hash;
            const size_t h = hash(name);
            std::memcpy(id.data(), &h, sizeof(h));
            // The front of the identifier holds the hash of the name and the last byte a running
            // number, which also keeps the first identifiers from being all zero. With two
            // programs taken from the base, the next one gets 3. A name already present keeps its
            // old identifier, since emplace does not overwrite.
            id[31] = uint8_t(object->identifiers.size() + 1);
            object->identifiers.emplace(name, id);
        }
    }
    return hand(object, riid, out);
}

} // namespace

HRESULT StateObject::QueryInterface(REFIID riid, void** out) {
    // The properties come from a separate object that refers back to this one, and each query
    // makes a new one.
    if (same(riid, __uuidof(ID3D12StateObjectProperties))) {
        *out = static_cast<ID3D12StateObjectProperties*>(new StateObjectProperties(this));
        return S_OK;
    }
    return Object<DefaultD3D12StateObject>::QueryInterface(riid, out);
}

HRESULT Device::CreateStateObject(const D3D12_STATE_OBJECT_DESC* desc, REFIID riid, void** out) {
    return buildStateObject(desc, nullptr, riid, out);
}

HRESULT Device::AddToStateObject(const D3D12_STATE_OBJECT_DESC* addition, ID3D12StateObject* grow, REFIID riid,
                                 void** out) {
    auto* base = static_cast<StateObject*>(grow);
    // The base must have been created with additions allowed. It is not changed: the result is a
    // new object holding the programs of both.
    if (base == nullptr || !base->additionsAllowed) return E_INVALIDARG;
    return buildStateObject(addition, base, riid, out);
}

void Device::GetRaytracingAccelerationStructurePrebuildInfo(
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* inputs,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info) {
    // A model of the sizes: per triangle or per instance, plus a header; fast builds take
    // more scratch, fast traces more result.
    uint64_t primitives = 0;
    // NumDescs counts geometries at the bottom level but instances at the top, so only the bottom
    // level has to be walked.
    if (inputs->Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL) {
        for (UINT i = 0; i < inputs->NumDescs; i++) {
            const auto& g = inputs->pGeometryDescs[i].Triangles;
            // Without an index buffer each three vertices form a triangle: 36 indices or 36 plain
            // vertices both give 12.
            primitives += (g.IndexBuffer != 0 ? g.IndexCount : g.VertexCount) / 3;
        }
    } else {
        primitives = inputs->NumDescs;
    }
    const bool fastTrace = inputs->Flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
    const bool fastBuild = inputs->Flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD;
    // For 12 triangles with fast trace the result is 100 + 12 * 80 = 1060 bytes and the scratch 40
    // + 12 * 32 = 424. Neither is rounded, so a caller that packs several structures into one
    // buffer must align them itself.
    info->ResultDataMaxSizeInBytes = 100 + primitives * (fastTrace ? 80 : 64);
    info->ScratchDataSizeInBytes = 40 + primitives * (fastBuild ? 48 : 32);
    info->UpdateScratchDataSizeInBytes = 0;
}

} // namespace grael::standin
