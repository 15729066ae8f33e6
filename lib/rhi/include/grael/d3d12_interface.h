#pragma once
// Entry to the Direct3D 12 back end. Its entry points are looked up at run time in the
// platform's libraries; where they are missing, CreateD3D12Interface returns null.

#include <grael/d3d12_factory.h>
#include <grael/d3d12_platform.h>

#include <memory>

namespace grael {

// The legacy HLSL compiler's D3DCompile.
using D3DCompileProc = HRESULT (*)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR, LPCSTR,
                                   UINT, UINT, ID3DBlob**, ID3DBlob**);

// The platform functions the back end starts from. A table with a missing entry makes no
// interface; tests hand in their own.
struct D3D12EntryPoints {
    PFN_CREATE_DXGI_FACTORY2 createDXGIFactory2 = nullptr;
    PFN_D3D12_CREATE_DEVICE createDevice = nullptr;
    PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE serializeVersionedRootSignature = nullptr;
    // Optional: without it the debug layer is never switched on.
    PFN_D3D12_GET_DEBUG_INTERFACE getDebugInterface = nullptr;
    // Optional, for code that draws with Direct3D 12 itself (the inspector's overlay).
    PFN_D3D12_SERIALIZE_ROOT_SIGNATURE serializeRootSignature = nullptr;
    D3DCompileProc legacyCompile = nullptr;
};

// The entry points found in the platform's libraries (d3d12 and dxgi), which stay loaded
// until the process ends; false, with every missing one null, when any required one is missing.
bool loadD3D12EntryPoints(D3D12EntryPoints* out);

// DxcCreateInstance from the platform's DXC library (dxcompiler, with dxil for signing
// where the platform has it), which stays loaded; null when it is missing.
DxcCreateInstanceProc loadDxcCreateInstance();

struct D3D12InterfaceOptions {
    // Switches the platform's debug layer on before any device is made.
    bool debugLayer = false;
};

// With the platform's entry points, or with the given table when it is not null.
std::unique_ptr<RenderInterface> CreateD3D12Interface(const D3D12InterfaceOptions& options,
                                                      const D3D12EntryPoints* entryPoints = nullptr);

// For code that records its own Direct3D 12 drawing into this back end's lists (the renderer
// inspector's overlay): the native objects behind a device and one of its swap chains.
struct D3D12NativeHandles {
    ID3D12Device* device = nullptr;
    ID3D12CommandQueue* queue = nullptr;
    // The shader-visible heap of shader-resource views and one free descriptor of it that the
    // caller may use; the CPU and GPU handles of that descriptor.
    ID3D12DescriptorHeap* viewHeap = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE viewCpuHandle = {};
    D3D12_GPU_DESCRIPTOR_HANDLE viewGpuHandle = {};
    DXGI_FORMAT swapChainFormat = DXGI_FORMAT_UNKNOWN;
    UINT swapChainTextureCount = 0;
    // The platform's serialiser of version 1.0 root signatures and its legacy compiler, or null.
    PFN_D3D12_SERIALIZE_ROOT_SIGNATURE serializeRootSignature = nullptr;
    D3DCompileProc legacyCompile = nullptr;
};
// False when either object is not of this back end or has no native object. The view
// descriptor is reserved for the caller until releaseNativeHandles.
bool getNativeHandles(RenderDevice* device, RenderSwapChain* swapChain, D3D12NativeHandles* out);
void releaseNativeHandles(RenderDevice* device, const D3D12NativeHandles& handles);

// The graphics command list of a recording list, with the device's shader-visible heaps
// bound; null when the list is not of this back end.
ID3D12GraphicsCommandList* beginNativeCommands(RenderCommandList* list);

} // namespace grael
