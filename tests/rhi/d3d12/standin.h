#pragma once
// A software stand-in of the platform calls the Direct3D 12 back end makes (Direct3D 12,
// DXGI and DXC), installed in place of the looked-up entry points. Resources keep CPU
// memory; queues carry out copies, clears, resolves and timestamps on it and record draws,
// dispatches and ray dispatches. Like the platform's debug layer, it keeps each resource's
// state, with the platform's promotion and decay rules, and reports a barrier whose
// "before" state is not the resource's state and a use of a resource in the wrong state.
// Calls it does not implement answer E_NOTIMPL.

#include <grael/d3d12_interface.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace grael::standin {

// One adapter DXGI lists, and how its device answers.
struct AdapterConfig {
    std::wstring name = L"Stand-in Adapter";
    uint64_t dedicatedVideoMemory = 2ull << 30;
    UINT vendorId = 0x10DE;
    UINT flags = 0; // DXGI_ADAPTER_FLAG
    int64_t driverVersion = 0x1E0000000E1D5B;
    bool driverVersionFails = false;
    bool deviceFails = false;        // D3D12CreateDevice fails
    HRESULT shaderModelResult = S_OK; // the shader-model query's answer
    D3D_SHADER_MODEL shaderModel = D3D_SHADER_MODEL_6_5;
    // The feature queries: a null answer means the query fails.
    bool options2 = true;
    D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER samplePositionsTier = D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_2;
    bool options5 = true;
    D3D12_RAYTRACING_TIER raytracingTier = D3D12_RAYTRACING_TIER_1_1;
    bool architecture1 = true;
    bool uma = false;
    uint32_t sampleCounts = 0xF; // supported counts as a mask
    HRESULT timestampFrequencyResult = S_OK;
};

struct PlatformConfig {
    std::vector<AdapterConfig> adapters = {AdapterConfig{}};
    bool factoryFails = false;
    bool tearing = true;
    bool debugInterface = true;
    HRESULT descriptorHeapResult = S_OK;
};

// What a draw, dispatch or ray dispatch saw when it ran.
struct WorkRecord {
    enum Kind { DRAW, DRAW_INDEXED, DISPATCH, DISPATCH_RAYS } kind = DRAW;
    uint32_t counts[5] = {};
    const void* pipelineState = nullptr;
    const void* rootSignature = nullptr;
    uint32_t topology = 0;
    uint32_t stencilReference = 0;
    D3D12_DISPATCH_RAYS_DESC rays = {};
};

// A list command that sets state the tests look at, as it ran.
struct CommandRecord {
    std::string name;
    std::vector<uint64_t> values;
};

struct PresentRecord {
    UINT syncInterval = 0;
    UINT flags = 0;
    UINT bufferIndex = 0;
};

// The root signature the stand-in serialised and the back end made, read back from the blob.
struct RootSignatureRecord {
    struct Parameter {
        D3D12_ROOT_PARAMETER_TYPE type = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
        D3D12_SHADER_VISIBILITY visibility = D3D12_SHADER_VISIBILITY_ALL;
        std::vector<D3D12_DESCRIPTOR_RANGE> ranges; // tables
        D3D12_ROOT_CONSTANTS constants = {};
        D3D12_ROOT_DESCRIPTOR descriptor = {};
    };
    std::vector<Parameter> parameters;
    std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
    D3D12_ROOT_SIGNATURE_FLAGS flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
    bool nullParameters = false;
    bool nullStaticSamplers = false;
};

// A descriptor written into a heap: what kind, over what, with which description.
struct DescriptorRecord {
    enum Kind { NONE, CBV, SRV, UAV, SAMPLER, RTV, DSV } kind = NONE;
    ID3D12Resource* resource = nullptr;
    D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {};
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    bool hasDesc = false;
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
    D3D12_SAMPLER_DESC sampler = {};
    D3D12_RENDER_TARGET_VIEW_DESC rtv = {};
    D3D12_DEPTH_STENCIL_VIEW_DESC dsv = {};
};

struct DxcConfig {
    bool compilerFails = false;
    bool utilsFails = false;
    bool linkerFails = false;
};

struct DxcCall {
    std::string what; // "compile" or "link"
    std::wstring entryPoint, targetProfile;
    std::vector<std::wstring> arguments; // compile arguments, or the linked library names
    std::string source;
};

// The stand-in system. One is installed at a time; its entry points reach it.
class Platform {
public:
    explicit Platform(PlatformConfig config = {});
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    static Platform* current();
    D3D12EntryPoints entryPoints() const;

    // Reports of state errors and misuse since the last call.
    std::vector<std::string> takeReports();
    void report(std::string message);

    PlatformConfig config;
    std::atomic<bool> debugLayerEnabled{false};
    std::atomic<uint64_t> ticks{0}; // the timestamp counter
    // Records of work and list commands, in execution order.
    std::mutex recordMutex;
    std::vector<WorkRecord> work;
    std::vector<CommandRecord> commands;
    std::vector<PresentRecord> presents;
    int devicesOpened = 0; // D3D12CreateDevice calls that made a device

    // Descriptor reads by CPU handle value; a slot never written reads NONE.
    DescriptorRecord descriptorAt(SIZE_T cpuHandle) const;
    static RootSignatureRecord rootSignatureOf(ID3D12RootSignature* signature);
    static D3D12_RESOURCE_STATES stateOf(ID3D12Resource* resource);
    static D3D12_HEAP_FLAGS heapFlagsOf(ID3D12Resource* resource); // 0 for committed resources
    static bool isPlaced(ID3D12Resource* resource);
    static D3D12_GRAPHICS_PIPELINE_STATE_DESC graphicsDescOf(ID3D12PipelineState* pipeline);

    // The DXC stand-in.
    DxcConfig dxc;
    std::vector<DxcCall> dxcCalls;
    static HRESULT STDMETHODCALLTYPE DxcCreateInstance(REFCLSID clsid, REFIID riid, LPVOID* out);

    // Internal registries.
    struct Registry;
    std::unique_ptr<Registry> registry;

private:
    std::mutex reportMutex;
    std::vector<std::string> reports;
};

} // namespace grael::standin
