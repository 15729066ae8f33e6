// The stand-in DXGI: a factory of the configured adapters and swap chains whose back
// buffers are resources with CPU memory. Windows are SDL windows named by their id.
#include "d3d12/standin_objects.h"

#include <SDL.h>

#include <sys/eventfd.h>
#include <unistd.h>

namespace grael::standin {

namespace {

// Presents one configured adapter. It keeps its own copy of the configuration, which
// `createDevice` later reads back and hands to the device.
class Adapter final : public Object<DefaultDXGIAdapter1> {
public:
    bool answers(REFIID riid) const override { return isOneOf<IDXGIObject, IDXGIAdapter, IDXGIAdapter1>(riid); }
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
        *desc = {};
        // `Description` holds 128 characters and `copy` writes no terminator. Capping at 127
        // leaves the last zero from the cleared structure in place, so a 200-character name is cut
        // to 127 and still ends properly.
        config.name.copy(desc->Description, std::min<size_t>(config.name.size(), 127));
        desc->VendorId = config.vendorId;
        desc->DedicatedVideoMemory = config.dedicatedVideoMemory;
        desc->Flags = config.flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID name, LARGE_INTEGER* version) override {
        // Only the IDXGIDevice query is answered, since that is the one through which DXGI reports
        // the user-mode driver version.
        if (config.driverVersionFails || !same(name, __uuidof(IDXGIDevice))) return DXGI_ERROR_UNSUPPORTED;
        version->QuadPart = config.driverVersion;
        return S_OK;
    }
    AdapterConfig config;
};

// Owns one reference to its queue and one to each back buffer. `queue`, `hwnd`, `desc` and
// `waitable` have to be set before `makeBuffers` and the first present, as
// `CreateSwapChainForHwnd` does.
class SwapChain final : public Object<DefaultDXGISwapChain3> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<IDXGIObject, IDXGIDeviceSubObject, IDXGISwapChain, IDXGISwapChain1, IDXGISwapChain2,
                       IDXGISwapChain3>(riid);
    }
    ~SwapChain() override {
        for (ID3D12Resource* b : buffers) b->Release();
        queue->Release();
    }
    // The caller gets its own reference, which it must release before `ResizeBuffers` will
    // succeed.
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** out) override {
        if (index >= buffers.size()) return DXGI_ERROR_INVALID_CALL;
        return buffers[index]->QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) override {
        Platform* platform = queue->device->platform;
        if ((flags & DXGI_PRESENT_ALLOW_TEARING) && (syncInterval != 0 || !(desc.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING))) {
            platform->report("Present: tearing needs sync interval 0 and a swap chain made for it");
            return DXGI_ERROR_INVALID_CALL;
        }
        // The present runs on the queue after the work before it.
        const UINT index = current;
        Resource* buffer = static_cast<Resource*>(buffers[index]);
        QueueOperation op;
        op.present = [=, this] {
            // The state is checked when the operation runs, not when `Present` is called, so
            // transitions made by work queued earlier count. A wrong state is reported, yet the
            // present is still recorded and the waitable signalled.
            if (buffer->state != D3D12_RESOURCE_STATE_PRESENT) {
                platform->report("Present: the back buffer is in state " + std::to_string(buffer->state) +
                                 ", not PRESENT");
            }
            std::lock_guard lock(platform->recordMutex);
            platform->presents.push_back({syncInterval, flags, index});
            signalEvent(waitable);
        };
        // Moves on at once without waiting for the queue: with three buffers the index goes 0, 1,
        // 2, 0.
        current = (current + 1) % UINT(buffers.size());
        queue->enqueue(std::move(op));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override {
        // Every reference to the back buffers must be gone, as DXGI requires.
        for (ID3D12Resource* b : buffers) {
            // The count of 1 is the chain's own reference. The test comes before `desc` is
            // touched, so a refused resize leaves the chain as it was.
            if (static_cast<Resource*>(b)->referenceCount() != 1) {
                queue->device->platform->report("ResizeBuffers: a back buffer is still referenced");
                return DXGI_ERROR_INVALID_CALL;
            }
        }
        // A count of 0 or an unknown format keeps the present value. Flags are always replaced, so
        // a caller must pass the tearing and waitable flags again to keep them.
        if (count != 0) desc.BufferCount = count;
        if (format != DXGI_FORMAT_UNKNOWN) desc.Format = format;
        desc.Flags = flags;
        desc.Width = width;
        desc.Height = height;
        makeBuffers();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) override {
        // A latency can be set only on a chain whose flags ask for the waitable object, and it
        // must be at least 1.
        if (latency == 0 || !(desc.Flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT)) return DXGI_ERROR_INVALID_CALL;
        maximumLatency = latency;
        return S_OK;
    }
    HANDLE STDMETHODCALLTYPE GetFrameLatencyWaitableObject() override {
        // The caller owns (and closes) the handle it gets.
        const int fd = dup(int(reinterpret_cast<intptr_t>(waitable)));
        return fd >= 0 ? reinterpret_cast<HANDLE>(intptr_t(fd)) : nullptr;
    }
    UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override { return current; }

    // Back buffers of the window's size when the description leaves it 0.
    void makeBuffers() {
        // Used both for creation, when the list is empty, and for resizing, when the old buffers
        // must go first.
        for (ID3D12Resource* b : buffers) b->Release();
        buffers.clear();
        UINT w = desc.Width, h = desc.Height;
        // If either dimension is 0, both come from the window: a request of 800 by 0 on a 1024 by
        // 768 pixel window gives 1024 by 768. `desc` keeps its zeros.
        if (SDL_Window* window = SDL_GetWindowFromID(Uint32(hwnd)); window != nullptr && (w == 0 || h == 0)) {
            int pw = 0, ph = 0;
            SDL_GetWindowSizeInPixels(window, &pw, &ph);
            w = UINT(pw), h = UINT(ph);
        }
        width = w;
        height = h;
        D3D12_RESOURCE_DESC bufferDesc = {};
        bufferDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        // A texture cannot have a zero dimension, so a window without area still gets buffers of
        // at least 1 by 1, while `width` and `height` keep the real size.
        bufferDesc.Width = std::max<UINT>(w, 1);
        bufferDesc.Height = std::max<UINT>(h, 1);
        bufferDesc.DepthOrArraySize = 1;
        bufferDesc.MipLevels = 1;
        bufferDesc.Format = desc.Format;
        bufferDesc.SampleDesc = {1, 0};
        bufferDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        D3D12_HEAP_PROPERTIES properties = {};
        properties.Type = D3D12_HEAP_TYPE_DEFAULT;
        for (UINT i = 0; i < desc.BufferCount; i++) {
            ID3D12Resource* buffer = nullptr;
            // Buffers start in the PRESENT state, the one `Present` checks for, so a buffer that
            // was never transitioned can be presented.
            queue->device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                                   D3D12_RESOURCE_STATE_PRESENT, nullptr, IID_PPV_ARGS(&buffer));
            buffers.push_back(buffer);
        }
        // The new set starts from buffer 0, whatever the index was before a resize.
        current = 0;
    }

    CommandQueue* queue = nullptr;
    HWND hwnd = 0;
    DXGI_SWAP_CHAIN_DESC1 desc = {};
    std::vector<ID3D12Resource*> buffers;
    UINT current = 0;
    UINT width = 0, height = 0;
    UINT maximumLatency = 3;
    HANDLE waitable = nullptr;
};

class Factory final : public Object<DefaultDXGIFactory5> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<IDXGIObject, IDXGIFactory, IDXGIFactory1, IDXGIFactory2, IDXGIFactory3, IDXGIFactory4,
                       IDXGIFactory5>(riid);
    }
    // Callers enumerate by raising the index until they get DXGI_ERROR_NOT_FOUND. Each call makes
    // a new adapter object, so asking twice for one index gives two distinct objects.
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
        const auto& adapters = Platform::current()->config.adapters;
        if (index >= adapters.size()) {
            *out = nullptr;
            return DXGI_ERROR_NOT_FOUND;
        }
        auto* adapter = new Adapter;
        adapter->config = adapters[index];
        *out = adapter;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE feature, void* data, UINT size) override {
        // The size must match BOOL exactly, because the answer is written through `data` as a
        // BOOL.
        if (feature != DXGI_FEATURE_PRESENT_ALLOW_TEARING || size != sizeof(BOOL)) return E_INVALIDARG;
        *static_cast<BOOL*>(data) = Platform::current()->config.tearing ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                     const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*, IDXGIOutput*,
                                                     IDXGISwapChain1** out) override {
        ID3D12CommandQueue* queue = nullptr;
        // For Direct3D 12 the `device` argument is the command queue. This query adds a reference,
        // which passes to the chain on success and is released if the description is refused.
        if (device == nullptr || FAILED(device->QueryInterface(IID_PPV_ARGS(&queue)))) return DXGI_ERROR_INVALID_CALL;
        if (desc->BufferCount < 2 || desc->SwapEffect != DXGI_SWAP_EFFECT_FLIP_DISCARD || SDL_GetWindowFromID(Uint32(hwnd)) == nullptr) {
            queue->Release();
            return DXGI_ERROR_INVALID_CALL;
        }
        auto* chain = new SwapChain;
        chain->queue = static_cast<CommandQueue*>(queue);
        chain->hwnd = hwnd;
        chain->desc = *desc;
        // The counter starts at 1, so the first wait on the frame latency object returns before
        // anything has been presented.
        chain->waitable = reinterpret_cast<HANDLE>(intptr_t(eventfd(1, EFD_CLOEXEC)));
        chain->makeBuffers();
        *out = chain;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND hwnd, UINT flags) override {
        return SDL_GetWindowFromID(Uint32(hwnd)) != nullptr ? S_OK : DXGI_ERROR_INVALID_CALL;
    }
};

} // namespace

HRESULT WINAPI createFactory(UINT, REFIID riid, void** out) {
    if (Platform::current()->config.factoryFails) return E_FAIL;
    auto* factory = new Factory;
    const HRESULT res = factory->QueryInterface(riid, out);
    // Leaves the caller holding the only reference, or destroys the factory if `riid` was refused.
    factory->Release();
    return res;
}

HRESULT WINAPI createDevice(IUnknown* adapterUnknown, D3D_FEATURE_LEVEL level, REFIID riid, void** out) {
    Platform* platform = Platform::current();
    IDXGIAdapter1* adapter = nullptr;
    if (adapterUnknown == nullptr || FAILED(adapterUnknown->QueryInterface(IID_PPV_ARGS(&adapter)))) return E_INVALIDARG;
    // Copied before the adapter is released, since that release may destroy the object holding it.
    // The cast relies on the adapter having come from this file's factory.
    const AdapterConfig config = static_cast<Adapter*>(adapter)->config;
    adapter->Release();
    // Feature levels up to 12_1 are accepted; anything higher is refused as on an adapter that
    // lacks it.
    if (config.deviceFails || level > D3D_FEATURE_LEVEL_12_1) return DXGI_ERROR_UNSUPPORTED;
    auto* device = new Device;
    device->platform = platform;
    device->adapter = config;
    // Counted before the interface query, so a device whose `riid` is then refused is included.
    platform->devicesOpened++;
    const HRESULT res = device->QueryInterface(riid, out);
    device->Release();
    return res;
}

} // namespace grael::standin
