/*
 * Picks a graphics adapter, creates the Direct3D 12 device on it and hands out the back end's
 * other objects. The constructor runs in a fixed order: chooseAdapter sets d3d, adapter and the
 * queried capabilities, and the allocator, empty layouts, descriptor heaps and upload pool are
 * then built from them. If no adapter fits, d3d stays null and the rest of the constructor is
 * skipped. The create functions pass the device itself to the new object, and buffers and pools
 * also depend on whether the custom upload pool is enabled.
 */
#include "d3d12/d3d12_device.h"

#include "d3d12/d3d12_acceleration_structure.h"
#include "d3d12/d3d12_buffer.h"
#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_descriptor_heap.h"
#include "d3d12/d3d12_descriptor_set.h"
#include "d3d12/d3d12_framebuffer.h"
#include "d3d12/d3d12_interface.h"
#include "d3d12/d3d12_pipeline.h"
#include "d3d12/d3d12_pipeline_layout.h"
#include "d3d12/d3d12_pool.h"
#include "d3d12/d3d12_query_pool.h"
#include "d3d12/d3d12_queue.h"
#include "d3d12/d3d12_resource_allocator.h"
#include "d3d12/d3d12_sampler.h"
#include "d3d12/d3d12_shader.h"
#include "d3d12/d3d12_text.h"
#include "d3d12/d3d12_texture.h"
#include "platform/log.h"

namespace grael {

namespace {

constexpr uint64_t kPreferHDRMemory = 0x20000000ull; // 512 MiB

// An adapter under consideration, with the device opened on it. It holds two COM references but
// has no destructor, so each path in chooseAdapter must either call release() or copy the
// candidate into the one that is held; dropping it silently would leak both.
struct Candidate {
    ID3D12Device8* device = nullptr;
    IDXGIAdapter1* adapter = nullptr;
    DXGI_ADAPTER_DESC1 desc = {};
    std::string name;
    uint32_t shaderModel = D3D_SHADER_MODEL_6_0;
    D3D12FeatureAnswers features;

    void release() {
        releaseInterface(device);
        releaseInterface(adapter);
    }
};

} // namespace

// Takes the answers as plain data, so they remain usable whatever happens to the device they came
// from. chooseAdapter asks each candidate and turns only the winner's answers into capabilities.
D3D12FeatureAnswers queryFeatures(ID3D12Device* device) {
    D3D12FeatureAnswers a;
    a.options2 = SUCCEEDED(
        device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &a.options2Data, sizeof(a.options2Data)));
    a.options5 = SUCCEEDED(
        device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &a.options5Data, sizeof(a.options5Data)));
    // NodeIndex is an input of this query: it names the GPU node being asked about, here the first
    // one.
    a.architecture1Data.NodeIndex = 0;
    a.architecture1 = SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &a.architecture1Data,
                                                            sizeof(a.architecture1Data)));
    return a;
}

// Works from the answers alone and never touches a device. Each value taken from a data block is
// guarded by the flag of its query, so a failed query reads as an unsupported feature. Fields that
// are not assigned here keep what they had.
void fillCapabilities(const D3D12FeatureAnswers& a, uint64_t dedicatedVideoMemory, RenderDeviceCapabilities& caps) {
    caps.raytracing = a.options5 && a.options5Data.RaytracingTier >= D3D12_RAYTRACING_TIER_1_0;
    // Strictly above tier 1.0: a tier 1.0 device gets raytracing without state updates, a tier 1.1
    // device gets both.
    caps.raytracingStateUpdate = a.options5 && a.options5Data.RaytracingTier > D3D12_RAYTRACING_TIER_1_0;
    caps.sampleLocations = a.options2 && a.options2Data.ProgrammableSamplePositionsTier >
                                             D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_NOT_SUPPORTED;
    // Depends on the OPTIONS2 query succeeding, not on a value inside its data.
    caps.resolveModes = a.options2;
    caps.uma = a.architecture1 && a.architecture1Data.UMA;
    // Upload heaps follow unified memory, the same condition that makes the constructor build the
    // custom upload pool.
    caps.gpuUploadHeap = caps.uma;
    // The comparison is strict, so an adapter with exactly 512 MiB does not prefer HDR.
    caps.preferHDR = dedicatedVideoMemory > kPreferHDRMemory;
}

// Has no return value to report failure with: callers must test d3d afterwards, as
// D3D12Interface::createDevice does. Nothing below the null check may move above it, because the
// allocator takes d3d and the other objects are built on this device.
D3D12Device::D3D12Device(D3D12Interface* iface, const std::string& preferredDeviceName) : renderInterface(iface) {
    chooseAdapter(preferredDeviceName);
    if (d3d == nullptr) {
        platform::log_error("Unable to create a D3D12 device with the required features.");
        return;
    }

    // Default pools are not zeroed, multisampled textures always get memory of their own,
    // and small buffers are sub-allocated like any other.
    allocator = std::make_unique<D3D12ResourceAllocator>(d3d, true);

    // The two layouts differ only in isLocal, so one description serves both. Without raytracing
    // the pointers stay null.
    if (capabilities.raytracing) {
        RenderPipelineLayoutDesc empty;
        emptyGlobalPipelineLayout = std::make_unique<D3D12PipelineLayout>(this, empty);
        empty.isLocal = true;
        emptyLocalPipelineLayout = std::make_unique<D3D12PipelineLayout>(this, empty);
    }

    // These values hold for whichever adapter was chosen. None of them is a field that
    // fillCapabilities sets, so the queried answers survive.
    capabilities.geometryShader = true;
    capabilities.descriptorIndexing = true;
    capabilities.scalarBlockLayout = true;
    capabilities.bufferDeviceAddress = true;
    capabilities.samplerMirrorClampToEdge = true;
    capabilities.presentWait = true;
    capabilities.displayTiming = false;
    capabilities.maxTextureSize = 16384;
    capabilities.triangleFan = false;
    capabilities.dynamicDepthBias = false;

    // Four heaps, one for each descriptor type. The render-target and depth-stencil heaps share
    // one size constant but are separate, so a slot index is only meaningful together with the
    // allocator it came from.
    viewHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, kViewHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    samplerHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, kSamplerHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    colorTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, kTargetHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    depthTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, kTargetHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

    // createBuffer and createPool read this flag later, and createBuffer takes a set flag to mean
    // that customUploadPool exists. Keep the two in step.
    customUploadPoolEnabled = capabilities.uma;
    if (customUploadPoolEnabled) {
        RenderPoolDesc poolDesc;
        poolDesc.heapType = RenderHeapType::GPU_UPLOAD;
        customUploadPool = std::make_unique<D3D12Pool>(this, poolDesc, true);
    }

    // The timestamp frequency of the direct queue, from a queue made for the question.
    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    queueDesc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    ID3D12CommandQueue* queue = nullptr;
    // The queue lives only until the frequency has been read. Everything else is already built at
    // this point, so the early return on failure skips nothing but the frequency, which keeps its
    // default of 1.
    HRESULT res = d3d->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue));
    if (FAILED(res)) {
        reportFailure("CreateCommandQueue", res);
        return;
    }
    // Read into a local, so that a failed call cannot overwrite the default in timestampFrequency.
    UINT64 frequency = 0;
    res = queue->GetTimestampFrequency(&frequency);
    if (FAILED(res)) {
        platform::log_error("GetTimestampFrequency failed with error code 0x%lX. Timestamps will be inaccurate.",
                            static_cast<unsigned long>(static_cast<uint32_t>(res)));
    } else {
        timestampFrequency = frequency;
    }
    queue->Release();
}

// Walks the adapters in DXGI order and keeps the best one so far in held, with at most one other
// candidate open at a time. Remote and software adapters are passed over, as are those on which no
// ID3D12Device8 can be created. On success the references in held move to the device's members,
// which the destructor releases.
void D3D12Device::chooseAdapter(const std::string& preferredDeviceName) {
    IDXGIFactory4* factory = renderInterface->dxgiFactory;
    Candidate held;
    for (UINT i = 0;; i++) {
        Candidate c;
        // The end of the list is the only way out of the loop besides a name match. No adapter was
        // returned then, so c has nothing to release.
        if (factory->EnumAdapters1(i, &c.adapter) == DXGI_ERROR_NOT_FOUND) break;
        if (c.adapter == nullptr || FAILED(c.adapter->GetDesc1(&c.desc)) ||
            (c.desc.Flags & (DXGI_ADAPTER_FLAG_REMOTE | DXGI_ADAPTER_FLAG_SOFTWARE)) != 0) {
            c.release();
            continue;
        }
        HRESULT res = renderInterface->entryPoints.createDevice(c.adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&c.device));
        if (FAILED(res)) {
            // Cleared so that release() sees no device and gives back only the adapter.
            c.device = nullptr;
            c.release();
            continue;
        }
        // Runtimes that do not know a newer shader model answer E_INVALIDARG; 6.0 is then the answer.
        D3D12_FEATURE_DATA_SHADER_MODEL model = {D3D_SHADER_MODEL_6_0};
        res = c.device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &model, sizeof(model));
        if (FAILED(res) && res != E_INVALIDARG) {
            c.release();
            continue;
        }
        // A failure that gets this far can only be E_INVALIDARG, since the others were skipped
        // above.
        c.shaderModel = FAILED(res) ? D3D_SHADER_MODEL_6_0 : model.HighestShaderModel;
        c.features = queryFeatures(c.device);
        c.name = toUtf8(c.desc.Description, std::size(c.desc.Description));

        const bool matches = c.name == preferredDeviceName;
        // The first usable adapter is taken, then any with strictly more dedicated memory, and a
        // name match regardless of memory. With 2, 8 and 4 GiB adapters and no match, the second
        // wins; if the third carries the preferred name, it replaces the second and ends the
        // search. On equal memory the earlier adapter stays.
        const bool take = held.device == nullptr || c.desc.DedicatedVideoMemory > held.desc.DedicatedVideoMemory || matches;
        if (!take) {
            c.release();
            continue;
        }
        // The old holder must be released before the copy overwrites its pointers. The copy takes
        // over c's references, so c is not released on this path.
        held.release();
        held = c;
        if (matches) break;
    }
    // d3d stays null, which is how the constructor learns that no adapter was usable.
    if (held.device == nullptr) return;

    d3d = held.device;
    adapter = held.adapter;
    shaderModel = held.shaderModel;
    fillCapabilities(held.features, held.desc.DedicatedVideoMemory, capabilities);
    description.name = held.name;
    description.dedicatedVideoMemory = held.desc.DedicatedVideoMemory;
    description.vendorId = held.desc.VendorId;
    LARGE_INTEGER version = {};
    if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version))) {
        description.driverVersion = uint64_t(version.QuadPart);
    }
}

// The resets are explicit because members are destroyed only after this body has run, when d3d
// would already be released. Everything built on the device therefore goes first, then the device,
// then its adapter.
D3D12Device::~D3D12Device() {
    viewHeapAllocator.reset();
    samplerHeapAllocator.reset();
    emptyGlobalPipelineLayout.reset();
    emptyLocalPipelineLayout.reset();
    customUploadPool.reset();
    colorTargetHeapAllocator.reset();
    depthTargetHeapAllocator.reset();
    allocator.reset();
    releaseInterface(d3d);
    releaseInterface(adapter);
}

// The create functions from here on never return null: each gives back whatever its constructor
// produced. The new object receives a raw pointer to this device, so the device has to outlive it.
std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<D3D12DescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                        RenderShaderFormat format) {
    return std::make_unique<D3D12Shader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<D3D12Sampler>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<D3D12ComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<D3D12GraphicsPipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                      const RenderPipeline* previousPipeline) {
    return std::make_unique<D3D12RaytracingPipeline>(this, desc, previousPipeline);
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<D3D12CommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc& desc) {
    // Only GPU_UPLOAD buffers on a device with the custom pool go to that pool. Every other case
    // passes a null pool, including GPU_UPLOAD when the pool is disabled.
    D3D12Pool* pool = desc.heapType == RenderHeapType::GPU_UPLOAD && customUploadPoolEnabled ? customUploadPool.get()
                                                                                              : nullptr;
    return std::make_unique<D3D12Buffer>(this, pool, desc);
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<D3D12Texture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure>
D3D12Device::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<D3D12AccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc& desc) {
    // The pool is told whether custom upload pools are in use, the same argument that the
    // constructor gives as true for the device's own pool.
    return std::make_unique<D3D12Pool>(this, desc, customUploadPoolEnabled);
}

std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<D3D12PipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
    return std::make_unique<D3D12CommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    return std::make_unique<D3D12CommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<D3D12Framebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t queryCount) {
    return std::make_unique<D3D12QueryPool>(this, queryCount);
}

// The sample counts double as bits of the mask: a format that supports 1, 2, 4 and 8 samples
// returns 1 + 2 + 4 + 8 = 15. Seven counts are tried, from 1 to 64.
uint32_t D3D12Device::getSampleCountsSupported(RenderFormat format) const {
    uint32_t mask = 0;
    for (uint32_t count = 1; count <= 64; count *= 2) {
        // Built anew for each count, because the query writes its answer into the same structure
        // that carries the question.
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {};
        levels.Format = toDXGI(format);
        levels.SampleCount = count;
        levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
        const HRESULT res = d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels));
        // The query can succeed for a count that the format lacks; zero quality levels is what
        // says so.
        if (SUCCEEDED(res) && levels.NumQualityLevels != 0) mask |= count;
    }
    return mask;
}

} // namespace grael
