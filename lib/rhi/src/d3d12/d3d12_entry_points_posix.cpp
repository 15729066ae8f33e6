// The platform libraries of Direct3D 12, DXGI and DXC under their Linux names (the ones a
// Direct3D 12 runtime for Linux installs). They are opened once and stay loaded.
#include <grael/d3d12_interface.h>

#include <platform/dynamic_library.h>

#include <map>
#include <mutex>
#include <string>

namespace grael {

namespace {

// Never unloaded: the runtime's objects outlive any owner we could give the library.
platform::DynamicLibrary& library(const char* name) {
    static std::mutex mutex;
    static auto* opened = new std::map<std::string, platform::DynamicLibrary>;
    std::lock_guard lock(mutex);
    auto it = opened->find(name);
    if (it == opened->end()) it = opened->emplace(name, platform::DynamicLibrary(name)).first;
    return it->second;
}

} // namespace

bool loadD3D12EntryPoints(D3D12EntryPoints* out) {
    *out = {};
    platform::DynamicLibrary& d3d12 = library("libd3d12.so");
    platform::DynamicLibrary& dxgi = library("libdxgi.so");
    d3d12.find(out->createDevice, "D3D12CreateDevice");
    d3d12.find(out->serializeVersionedRootSignature, "D3D12SerializeVersionedRootSignature");
    d3d12.find(out->getDebugInterface, "D3D12GetDebugInterface");
    d3d12.find(out->serializeRootSignature, "D3D12SerializeRootSignature");
    library("libd3dcompiler_47.so").find(out->legacyCompile, "D3DCompile");
    dxgi.find(out->createDXGIFactory2, "CreateDXGIFactory2");
    return out->createDevice != nullptr && out->serializeVersionedRootSignature != nullptr &&
           out->createDXGIFactory2 != nullptr;
}

DxcCreateInstanceProc loadDxcCreateInstance() {
    // The validator signs what the compiler makes; the compiler finds it loaded by name.
    library("libdxil.so");
    DxcCreateInstanceProc create = nullptr;
    library("libdxcompiler.so").find(create, "DxcCreateInstance");
    return create;
}

bool isD3D12Available() {
    D3D12EntryPoints entryPoints;
    return loadD3D12EntryPoints(&entryPoints);
}

} // namespace grael
