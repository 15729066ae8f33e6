/*
 * Sets up DXGI and leads from the entry points to a device. CreateD3D12Interface obtains a table
 * of entry points, checks the required ones and builds the interface, whose constructor creates
 * the factory, tests for tearing support and lists the adapter names. Constructors cannot return
 * failure, so a null dxgiFactory or d3d marks it, and the creating functions turn that into a null
 * result.
 */
#include "d3d12/d3d12_interface.h"

#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_text.h"
#include "platform/log.h"

namespace grael {

D3D12Interface::D3D12Interface(const D3D12InterfaceOptions& options, const D3D12EntryPoints& table)
    : entryPoints(table) {
    // The debug layer only takes effect when it is on before the first device.
    if (options.debugLayer && entryPoints.getDebugInterface != nullptr) {
        ID3D12Debug* debug = nullptr;
        if (SUCCEEDED(entryPoints.getDebugInterface(IID_PPV_ARGS(&debug)))) {
            debug->EnableDebugLayer();
            debug->Release();
        } else {
            platform::log_error("The Direct3D 12 debug layer was asked for but is not installed.");
        }
    }

    HRESULT res = entryPoints.createDXGIFactory2(0, IID_PPV_ARGS(&dxgiFactory));
    if (FAILED(res)) {
        reportFailure("CreateDXGIFactory2", res);
        dxgiFactory = nullptr;
        return;
    }

    // IDXGIFactory5 is optional: without it tearingSupported keeps its default.
    IDXGIFactory5* factory5 = nullptr;
    if (SUCCEEDED(dxgiFactory->QueryInterface(IID_PPV_ARGS(&factory5)))) {
        BOOL allowTearing = FALSE;
        res = factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowTearing, sizeof(allowTearing));
        tearingSupported = SUCCEEDED(res) && allowTearing != FALSE;
        factory5->Release();
    }

    capabilities.shaderFormat = RenderShaderFormat::DXIL;

    IDXGIAdapter1* adapter = nullptr;
    for (UINT i = 0; dxgiFactory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; i++) {
        if (adapter == nullptr) continue;
        DXGI_ADAPTER_DESC1 desc = {};
        if (SUCCEEDED(adapter->GetDesc1(&desc)) &&
            (desc.Flags & (DXGI_ADAPTER_FLAG_REMOTE | DXGI_ADAPTER_FLAG_SOFTWARE)) == 0) {
            // Uses the same adapter filter and text conversion as D3D12Device::chooseAdapter, so a
            // name from this list can be passed as the preferred device.
            deviceNames.push_back(toUtf8(desc.Description, std::size(desc.Description)));
        }
        releaseInterface(adapter);
    }
}

D3D12Interface::~D3D12Interface() { releaseInterface(dxgiFactory); }

std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<D3D12Device>(this, preferredDeviceName);
    // Returning here destroys the half-built device.
    if (device->d3d == nullptr) return nullptr;
    return device;
}

std::unique_ptr<RenderInterface> CreateD3D12Interface() {
    D3D12InterfaceOptions options;
#ifndef NDEBUG
    options.debugLayer = true;
#endif
    return CreateD3D12Interface(options);
}

std::unique_ptr<RenderInterface> CreateD3D12Interface(const D3D12InterfaceOptions& options,
                                                      const D3D12EntryPoints* entryPoints) {
    D3D12EntryPoints table;
    if (entryPoints != nullptr) {
        table = *entryPoints;
    } else if (!loadD3D12EntryPoints(&table)) {
        return nullptr;
    }
    // Repeated for the sake of tables supplied by the caller, which did not pass through the
    // loader's check. Other entries may be null; getDebugInterface is tested where it is used.
    if (table.createDXGIFactory2 == nullptr || table.createDevice == nullptr ||
        table.serializeVersionedRootSignature == nullptr) {
        return nullptr;
    }
    auto iface = std::make_unique<D3D12Interface>(options, table);
    if (iface->dxgiFactory == nullptr) return nullptr;
    return iface;
}

} // namespace grael
