/*
 * Ties ImGui's Direct3D 12 back end to native handles obtained from the render device. create gets
 * the handles, passes on the compile functions and starts the back end, giving null if the handles
 * or the back end fail. Frames then go through newFrame and draw, and the destructor undoes create
 * in reverse order.
 */
#include "inspector_overlay/inspector_d3d12.h"

#include <grael/d3d12_interface.h>
#include <imgui.h>
#include <imgui_impl_dx12.h>

#include "imgui_dx12/imgui_dx12_functions.h"

namespace Prismo {

struct InspectorD3D12::Handles {
    grael::D3D12NativeHandles native;
};

std::unique_ptr<InspectorD3D12> InspectorD3D12::create(grael::RenderDevice* device,
                                                       grael::RenderSwapChain* swapChain) {
    auto handles = std::make_unique<Handles>();
    if (!grael::getNativeHandles(device, swapChain, &handles->native)) return nullptr;
    const grael::D3D12NativeHandles& h = handles->native;
    // The back end finds the serialiser and compiles its shaders through these.
    setImGuiDx12Platform(h.serializeRootSignature, h.legacyCompile);
    if (!ImGui_ImplDX12_Init(h.device, int(h.swapChainTextureCount), h.swapChainFormat, h.viewHeap, h.viewCpuHandle,
                             h.viewGpuHandle)) {
        // No object exists yet whose destructor would release the handles, so this path does it.
        grael::releaseNativeHandles(device, h);
        return nullptr;
    }
    return std::unique_ptr<InspectorD3D12>(new InspectorD3D12(device, std::move(handles)));
}

InspectorD3D12::InspectorD3D12(grael::RenderDevice* d, std::unique_ptr<Handles> h) : device(d), handles(std::move(h)) {}

InspectorD3D12::~InspectorD3D12() {
    // The back end stops first because it was started on the device and heap from these handles.
    ImGui_ImplDX12_Shutdown();
    grael::releaseNativeHandles(device, handles->native);
}

// Makes the device objects (the font texture among them) the first time.
void InspectorD3D12::newFrame() { ImGui_ImplDX12_NewFrame(); }

void InspectorD3D12::draw(ImDrawData* data, grael::RenderCommandList* list) {
    ID3D12GraphicsCommandList* commands = grael::beginNativeCommands(list);
    // With no native command list the overlay is left out of this frame.
    if (commands != nullptr) ImGui_ImplDX12_RenderDrawData(data, commands);
}

} // namespace Prismo
